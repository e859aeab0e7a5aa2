#include "framework/Thread.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <new>

#include "framework/CriticalSection.h"

CriticalSection* Thread::globalCS = nullptr;
int Thread::globalCount = 0;

namespace {

// Lowers the count of running threads and wakes waitAll when it reaches 0.
void uncount() {
  CriticalSection::Guard counted(*Thread::globalCS);
  --Thread::globalCount;
  // Cannot fail on the section's own condition.
  if (Thread::globalCount <= 0) Thread::globalCS->signalAll(0);
}

// Any failure in a thread of a daemon ends the whole process group at once.
[[noreturn]] void killProcessGroup() {
  kill(0, SIGKILL);
  _exit(-1);
}

}  // namespace

Thread::Thread() : running(0), detached(0), handle(nullptr) {}

Thread::~Thread() {
  if (handle != nullptr) {
    // A detached object is deleted by its own thread; a joinable one is joined here.
    if (!detached && !pthread_equal(*handle, pthread_self())) {
      try {
        (void)join();  // run()'s result has no taker once the object goes
      } catch (...) {
      }
    }
    delete handle;
    handle = nullptr;
  }
}

void Thread::start(int detachedFlag) {
  if (detached != 0 || handle != nullptr) throw std::exception();
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) throw std::exception();
  if (detachedFlag != 0 && pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) != 0) {
    pthread_attr_destroy(&attributes);
    throw std::exception();
  }
  pthread_attr_setstacksize(&attributes, kStackSize);

  pthread_t* newHandle = new (std::nothrow) pthread_t;
  if (newHandle == nullptr) {
    pthread_attr_destroy(&attributes);
    throw std::bad_alloc();
  }
  detached = detachedFlag;
  handle = newHandle;
  {
    CriticalSection::Guard counted(*globalCS);
    ++globalCount;
  }
  running = 1;

  // A detached thread may end and delete this object before pthread_create returns,
  // so the new thread's id is taken locally and stored only for joinable threads.
  pthread_t id;
  int created = pthread_create(&id, &attributes, &Thread::thstart, this);
  pthread_attr_destroy(&attributes);
  if (created == 0) {
    if (!detachedFlag) *newHandle = id;
    errno = 0;
    return;
  }
  running = 0;
  uncount();
  delete handle;
  handle = nullptr;
  detached = 0;
  // The reason (EAGAIN at a process or thread limit, ENOMEM) stays for the caller's message.
  errno = created;
  throw std::exception();
}

int Thread::run() { return 0; }

int Thread::join() {
  if (handle == nullptr || detached != 0) throw std::exception();
  void* result = nullptr;
  if (pthread_join(*handle, &result) != 0) throw std::exception();
  delete handle;
  handle = nullptr;
  return static_cast<int>(reinterpret_cast<long>(result));
}

void* Thread::thstart(void* object) {
  if (object == nullptr) return nullptr;
  Thread* thread = static_cast<Thread*>(object);
  int result = 0;
  try {
    result = thread->run();
  } catch (...) {
    killProcessGroup();
  }
  int wasDetached = thread->detached;
  thread->running = 0;
  if (wasDetached) delete thread;
  uncount();
  return reinterpret_cast<void*>(static_cast<long>(result));
}

int Thread::waitAll(int ms) {
  CriticalSection::Guard counted(*globalCS);
  while (globalCount > 0) {
    if (counted.wait(0, ms) == -1) break;
  }
  return globalCount;
}

void Thread::init() {
  if (globalCS == nullptr) globalCS = new CriticalSection(1);
}

void Thread::cleanup() {
  if (globalCS == nullptr) return;
  int left = 0;
  {
    CriticalSection::Guard counted(*globalCS);
    left = globalCount;
  }
  if (left <= 0) {
    delete globalCS;
    globalCS = nullptr;
  }
}

long Thread::getId() const {
  return handle == nullptr || detached ? -1 : static_cast<long>(*handle);
}

void Thread::sleep(unsigned ms) {
  timespec delay{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&delay, &delay) != 0) {
  }
}

long Thread::getCurrentThreadId() { return static_cast<long>(pthread_self()); }
