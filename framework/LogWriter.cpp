#include "framework/LogWriter.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace {

// Stack of the writer thread.
constexpr size_t kWriterStack = 256 * 1024;

}  // namespace

LogWriter::LogWriter(const char* name)
    : sinks(name), queue(sinks), pid(getpid()), batch(new char[LogSinks::kBatchBytes]) {}

void* LogWriter::threadMain(void* argument) {
  auto* holder = static_cast<std::shared_ptr<LogWriter>*>(argument);
  std::shared_ptr<LogWriter> writer = std::move(*holder);
  delete holder;
  writer->run();
  return nullptr;
}

void LogWriter::start() {
  // The writer takes no asynchronous signal: the daemon's main thread waits for them.
  sigset_t all, previous;
  sigfillset(&all);
  for (int fault : {SIGILL, SIGABRT, SIGFPE, SIGSEGV, SIGBUS}) sigdelset(&all, fault);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kWriterStack);
  auto* holder = new std::shared_ptr<LogWriter>(shared_from_this());
  queue.running = true;
  if (pthread_create(&thread, &attributes, &threadMain, holder) != 0) {
    delete holder;
    queue.running = false;
    queue.direct = true;
  } else {
    joinable = true;
    queue.direct = false;
  }
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void LogWriter::end(const timespec& until) {
  queue.stopping = true;
  pthread_cond_signal(&queue.wake);
  while (queue.running) {
    if (pthread_cond_timedwait(&queue.progress, &queue.mutex, &until) == ETIMEDOUT) break;
  }
  if (!queue.running && joinable) {
    // It has let go of the lock and returns: the join is short.
    pthread_join(thread, nullptr);
    joinable = false;
  }
}

void LogWriter::abandon() {
  if (!joinable) return;
  pthread_detach(thread);
  joinable = false;
}

void LogWriter::run() {
  LogQueue& q = queue;
  pthread_mutex_lock(&q.mutex);
  for (;;) {
    // Records to write, and no thread that logs writes them itself right now.
    while ((q.empty() || q.writing) && !(q.stopping && q.empty())) {
      // Lines often follow one another within microseconds (the threads that wait for
      // their file lines log the next at once): the writer watches for them a short
      // while before it sleeps, so that such a line needs no wake-up.
      // What came or changed while it watched without the lock (a record that found it
      // awake was queued without a wake-up; the stop may have begun) is looked at again.
      if (q.empty() && !q.writing && !q.stopping &&
          (watchForRecords() || !q.empty() || q.stopping)) {
        continue;
      }
      q.sleeping = true;
      pthread_cond_wait(&q.wake, &q.mutex);
      q.sleeping = false;
    }
    if (q.empty()) break;
    writeQueued();
  }
  q.writerEnded();
  pthread_mutex_unlock(&q.mutex);
}

void LogWriter::writeQueued() {
  size_t bytes = queue.takeBatch(batch.get(), LogSinks::kBatchBytes);
  pthread_mutex_unlock(&queue.mutex);
  sinks.writeBatch(batch.get(), bytes);
  pthread_mutex_lock(&queue.mutex);
  queue.batchWritten();
}

bool LogWriter::watchForRecords() {
  const uint64_t seen = queue.queuedNow.load(std::memory_order_acquire);
  pthread_mutex_unlock(&queue.mutex);
  bool arrived =
      LogQueue::spinUntil([&] { return queue.queuedNow.load(std::memory_order_acquire) != seen; });
  pthread_mutex_lock(&queue.mutex);
  return arrived;
}

void LogWriter::beforeFork(int timeoutMs) {
  timespec until = LogQueue::deadlineAfter(timeoutMs);
  queue.lock(-1);
  // A writer that has ended is joined, so that the process forks with one thread.
  end(until);
  // The lock stays held across the fork, so the child's copy of the queue is whole.
}

void LogWriter::afterFork() {
  LogQueue& q = queue;
  q.stopping = false;
  if (getpid() != pid) {
    // The child: no writer thread came along; what the old one held is lost.
    pid = getpid();
    joinable = false;
    q.forgetWriter();
    start();
  } else if (!q.running) {
    if (joinable) pthread_join(thread, nullptr);
    joinable = false;
    start();
  }
  q.unlock();
}
