#include "framework/SocketPool.h"

#include <chrono>
#include <memory>

#include "framework/InetSocket.h"
#include "framework/LogClient.h"
#include "framework/SocketJob.h"

SocketPool::SocketPool(int maxWorkers, InetSocket* listenSocket, LogClient* log)
    : state(0),
      idleWorkers(0),
      spinnerActive(false),
      servingWorkers(0),
      queuedCount(0),
      listenSocket(listenSocket),
      log(log),
      maxWorkers(maxWorkers),
      workerCount(0),
      workerLock(1),
      queueLock(1) {}

SocketPool::~SocketPool() {
  CriticalSection::Guard queued(queueLock);
  for (InetSocket* connection : queue) delete connection;
  queue.clear();
}

int SocketPool::startPool() {
  CriticalSection::Guard workers(workerLock);
  state.store(kRunning);
  start(1);
  return 0;
}

int SocketPool::stopPool() {
  CriticalSection::Guard workers(workerLock);
  CriticalSection::Guard queued(queueLock);
  state.store(kStopping);
  (void)queueLock.signalAll(0);  // cannot fail on the section's own condition
  return 0;
}

void SocketPool::startWorker() {
  SocketJob* job = createJob();
  job->start(1);
  ++workerCount;
}

int SocketPool::run() {
  InetSocket* spare = nullptr;
  int last = 0;
  while (state.load() != kStopping) {
    if (last != -2 || spare == nullptr) spare = new InetSocket;
    last = listenSocket->accept(spare, kAcceptTimeoutMs);
    if (last == -2) continue;
    if (last == -1) {
      delete spare;
      spare = nullptr;
      if (state.load() == kStopping) break;
      // An accept that fails at once (no descriptors left, for instance) would
      // otherwise spin this thread.
      Thread::sleep(kAcceptErrorPauseMs);
      continue;
    }
    // Queue the connection first, then decide on a new worker: a worker that is
    // ending looks at the queue after lowering the count (stopWorker), so one of the
    // two always sees the other's step and the connection is never stranded.
    // A worker already waiting takes the connection; a new one is started only when
    // more connections wait than idle workers, so idle workers are not multiplied.
    // A worker watching the queue (spinnerActive) counts as waiting; it takes the
    // first connection without a wake-up, since it looks at the queue again under the
    // lock before it sleeps.
    bool needWorker = false;
    bool wake = false;
    {
      CriticalSection::Guard queued(queueLock);
      queue.push_back(spare);
      queuedCount.store(queue.size(), std::memory_order_release);
      size_t waiting = static_cast<size_t>(idleWorkers) + (spinnerActive ? 1 : 0);
      needWorker = queue.size() > waiting;
      wake = !spinnerActive || queue.size() > 1;
    }
    // Signalled after the lock is released, so that the woken worker does not run
    // straight into the held lock and sleep a second time.
    if (wake) (void)queueLock.signal(0);  // cannot fail on the section's own condition
    spare = nullptr;

    if (needWorker) {
      CriticalSection::Guard workers(workerLock);
      if (workerCount < maxWorkers && state.load() != kStopping) startWorker();
    }
  }
  delete spare;

  CriticalSection::Guard workers(workerLock);
  while (workerCount > 0) (void)workers.wait(0, -1);  // the loop looks at the count again
  return 0;
}

void SocketPool::spinForConnection() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicros);
  for (unsigned round = 1;; ++round) {
    if (queuedCount.load(std::memory_order_acquire) > 0 || state.load() == kStopping) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (round % 64 == 0 && std::chrono::steady_clock::now() >= deadline) return;
  }
}

namespace {
// Whether the calling worker thread is serving a connection it took from its pool
// (a worker belongs to one pool for its whole life).
thread_local bool workerServing = false;
}  // namespace

InetSocket* SocketPool::getSocket() {
  CriticalSection::Guard queued(queueLock);
  if (workerServing) {
    workerServing = false;
    --servingWorkers;
  }
  if (queue.empty()) {
    if (state.load() == kStopping) return nullptr;
    // When no other worker is busy, one worker watches the queue for a short while
    // before it sleeps: a connection that follows within microseconds is then taken
    // without waking a sleeping thread. With other workers busy the processors have
    // better use for the time, so nobody watches.
    if (!spinnerActive && servingWorkers == 0) {
      spinnerActive = true;
      queued.unlock();
      spinForConnection();
      queued.lock();
      spinnerActive = false;
    }
    if (queue.empty()) {
      if (state.load() == kStopping) return nullptr;
      // A wake-up can find the queue empty again: a worker that came back from its
      // previous request took the connection first. Such a worker waits again rather
      // than ending, so that the pool does not start a new thread for the next one.
      ++idleWorkers;
      do {
        (void)queued.wait(0, -1);  // the loop looks at the queue again
      } while (queue.empty() && state.load() != kStopping);
      --idleWorkers;
      if (state.load() == kStopping) return nullptr;
    }
  }
  InetSocket* connection = queue.front();
  queue.pop_front();
  queuedCount.store(queue.size(), std::memory_order_release);
  workerServing = true;
  ++servingWorkers;
  return connection;
}

void SocketPool::stopWorker() {
  CriticalSection::Guard workers(workerLock);
  --workerCount;
  (void)workerLock.signal(0);  // cannot fail on the section's own condition
  bool waiting = false;
  {
    CriticalSection::Guard queued(queueLock);
    waiting = !queue.empty();
  }
  if (waiting && workerCount < maxWorkers) startWorker();
}

int SocketPool::checkPeer(InetSocket* connection) {
  InetSocketAddr peer;
  if (connection->getRemoteAddress(peer) != 0) {
    log->logWarning("Connection closed: the peer's address is unknown");
    return -1;
  }
  if (localAddresses.contains(peer.raw().sin_addr)) return 0;
  std::unique_ptr<char[]> text(peer.toString());
  log->logWarning("Connection from a peer outside this host refused: %s",
                  text != nullptr ? text.get() : "?");
  return -1;
}
