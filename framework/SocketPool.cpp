#include "framework/SocketPool.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "framework/InetSocket.h"
#include "framework/LogClient.h"
#include "framework/PeerOwner.h"
#include "framework/SocketJob.h"

namespace {

// The text of an error number (strerror_r, safe in every thread).
std::string errorText(int error) {
  char buffer[128];
  return strerror_r(error, buffer, sizeof buffer);
}

// The user id that the kernel reports for an account that has no name in this process's
// user namespace (its overflow id), when the namespace does not map every id; (uid_t)-1
// when it maps them all (the machine's own namespace), so that no id is ambiguous.
uid_t unmappedUserId() {
  std::ifstream map("/proc/self/uid_map");
  unsigned long inside = 0, outside = 0, count = 0;
  std::string rest;
  if (map >> inside >> outside >> count && inside == 0 && outside == 0 && count == 4294967295ul &&
      !(map >> rest)) {
    return static_cast<uid_t>(-1);
  }
  std::ifstream overflow("/proc/sys/kernel/overflowuid");
  unsigned long id = 65534;
  if (!(overflow >> id)) id = 65534;
  return static_cast<uid_t>(id);
}

int millisecondsUntil(SocketPool::Clock::time_point now, SocketPool::Clock::time_point then) {
  if (then <= now) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(then - now).count() + 1;
  return ms > SocketPool::kAcceptTimeoutMs ? SocketPool::kAcceptTimeoutMs : static_cast<int>(ms);
}

}  // namespace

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
      queueLock(1),
      servedUid(geteuid()),
      ambiguousUid(static_cast<uid_t>(-1)),
      listenAddress{},
      listenSpecific(false),
      queueLimit(kDefaultQueueLimitMs),
      failedStarts(0),
      nextStartTry(),
      wakeAt(Clock::time_point::max()),
      busyAnswered(0),
      busyLogAt(),
      outsideRefusals(kRefusalLogIntervalMs),
      unknownRefusals(kRefusalLogIntervalMs),
      accountRefusals(kRefusalLogIntervalMs),
      acceptFailures(kRefusalLogIntervalMs) {}

SocketPool::~SocketPool() {
  CriticalSection::Guard queued(queueLock);
  for (const Queued& waiting : queue) delete waiting.connection;
  queue.clear();
}

int SocketPool::queueLimitMs() { return kDefaultQueueLimitMs; }

const char* SocketPool::busyAnswer() { return "ERROR: No worker free to serve the request\r\n"; }

int SocketPool::startPool() {
  // Served besides root: the account that the process runs as now, after the start-up
  // changed to the run-as account (or kept its own).
  servedUid = geteuid();
  ambiguousUid = unmappedUserId();
  // A listening socket on one address gives every connection that address and port, so
  // the connection's own end is known without asking.
  InetSocketAddr bound;
  if (listenSocket != nullptr && listenSocket->getAddress(bound) == 0 &&
      bound.raw().sin_addr.s_addr != htonl(INADDR_ANY)) {
    listenAddress = bound.raw();
    listenSpecific = true;
  }
  queueLimit = queueLimitMs();

  CriticalSection::Guard workers(workerLock);
  state.store(kRunning);
  try {
    start(1);
  } catch (const std::exception&) {
    int error = errno;
    state.store(0);
    log->logError("Could not start the thread that accepts connections: %s",
                  errorText(error).c_str());
    return -1;
  }
  return 0;
}

int SocketPool::stopPool() {
  InetSocket* listening = listenSocket;  // owned by the caller: it outlives the pool
  {
    CriticalSection::Guard workers(workerLock);
    CriticalSection::Guard queued(queueLock);
    state.store(kStopping);
    queueLock.signalAll(0);
  }
  // No connection is taken from now on, even when the process lives on for a while (a
  // thread held up by the system, a worker still serving): the port refuses them, and
  // the accept thread wakes at once.
  if (listening != nullptr) (void)listening->stopListening();
  return 0;
}

bool SocketPool::startWorker(StartNote& note) {
  SocketJob* job = nullptr;
  try {
    job = createJob();
    job->start(1);
  } catch (const std::exception&) {  // std::bad_alloc among them
    // A process or thread limit, or no memory: the pool goes on with the workers it has
    // and tries again later. A job that did not start can be deleted here.
    int error = errno;
    delete job;
    if (failedStarts++ == 0) {
      note.kind = StartNote::kFirstFailure;
      note.error = error;
      note.workers = workerCount;
    }
    nextStartTry = Clock::now() + std::chrono::milliseconds(kStartRetryMs);
    return false;
  }
  ++workerCount;
  if (failedStarts > 0) {
    note.kind = StartNote::kStartedAgain;
    note.workers = workerCount;
    note.failures = failedStarts;
    failedStarts = 0;
  }
  return true;
}

void SocketPool::logStartNote(const StartNote& note) {
  if (note.kind == StartNote::kFirstFailure) {
    log->logError("Could not start a worker thread: %s; going on with %d of %d workers "
                  "(further failures are not logged until a start succeeds)",
                  errorText(note.error).c_str(), note.workers, maxWorkers);
  } else if (note.kind == StartNote::kStartedAgain) {
    log->logWarning("A worker thread started again after %d failed starts: %d of %d workers",
                    note.failures, note.workers, maxWorkers);
  }
}

int SocketPool::acceptWaitMs(Clock::time_point now) const {
  if (wakeAt == Clock::time_point::max()) return kAcceptTimeoutMs;
  return millisecondsUntil(now, wakeAt);
}

void SocketPool::queueConnection(InetSocket* connection, Clock::time_point now) {
  // Queue the connection first, then decide on a new worker: a worker that is ending
  // looks at the queue after lowering the count (stopWorker), so one of the two always
  // sees the other's step and the connection is never stranded.
  // A worker already waiting takes the connection; a new one is started only when more
  // connections wait than idle workers, so idle workers are not multiplied. A worker
  // watching the queue (spinnerActive) counts as waiting; it takes the first connection
  // without a wake-up, since it looks at the queue again under the lock before it sleeps.
  bool needWorker = false;
  bool wake = false;
  {
    CriticalSection::Guard queued(queueLock);
    try {
      queue.push_back(Queued{connection, now});
    } catch (const std::bad_alloc&) {
      queued.unlock();
      refuse(connection, now);
      return;
    }
    queuedCount.store(queue.size(), std::memory_order_release);
    size_t waiting = static_cast<size_t>(idleWorkers) + (spinnerActive ? 1 : 0);
    needWorker = queue.size() > waiting;
    wake = !spinnerActive || queue.size() > 1;
  }
  // Signalled after the lock is released, so that the woken worker does not run
  // straight into the held lock and sleep a second time.
  if (wake) queueLock.signal(0);
  if (!needWorker) return;
  StartNote note;
  {
    CriticalSection::Guard workers(workerLock);
    if (workerCount < maxWorkers && state.load() != kStopping &&
        (failedStarts == 0 || now >= nextStartTry)) {
      (void)startWorker(note);  // a failure is noted and tried again from serveWaiting
    }
    if (failedStarts > 0) {
      wakeAt = std::min(wakeAt, nextStartTry);
      // Without any worker this connection waits for a start only as long as its time.
      if (workerCount == 0 && queueLimit >= 0) {
        wakeAt = std::min(wakeAt, now + std::chrono::milliseconds(queueLimit));
      }
    }
  }
  logStartNote(note);
}

void SocketPool::serveWaiting(Clock::time_point now) {
  // A missing worker is tried again first: a start that succeeds serves the queue.
  int workersNow = 0;
  bool retryDue = false;
  StartNote note;
  {
    CriticalSection::Guard workers(workerLock);
    if (failedStarts > 0 && now >= nextStartTry && workerCount < maxWorkers &&
        state.load() != kStopping &&
        queuedCount.load(std::memory_order_acquire) > static_cast<size_t>(0)) {
      (void)startWorker(note);
    }
    workersNow = workerCount;
    retryDue = failedStarts > 0;
  }
  logStartNote(note);

  // While no worker runs (none could be started), a connection that has waited its time
  // is answered busy: the oldest first, a few at a time so that the lock is held briefly;
  // more are taken on the next pass. With a worker running, connections wait their turn.
  constexpr int kLatePerPass = 64;
  InetSocket* late[kLatePerPass];
  int lateCount = 0;
  bool waiting = false;
  Clock::time_point oldest;
  {
    CriticalSection::Guard queued(queueLock);
    if (workersNow == 0 && queueLimit >= 0) {
      const auto limit = std::chrono::milliseconds(queueLimit);
      while (!queue.empty() && lateCount < kLatePerPass && now - queue.front().since >= limit) {
        late[lateCount++] = queue.front().connection;
        queue.pop_front();
      }
      queuedCount.store(queue.size(), std::memory_order_release);
    }
    waiting = !queue.empty();
    if (waiting) oldest = queue.front().since;
  }
  for (int i = 0; i < lateCount; ++i) refuse(late[i], now);

  if (busyAnswered > 0 && now >= busyLogAt) {
    log->logWarning("%ld more connections were answered busy: no worker took them in time",
                    busyAnswered);
    busyAnswered = 0;
    busyLogAt = now + std::chrono::milliseconds(kBusyLogIntervalMs);
  }
  wakeAt = Clock::time_point::max();
  if (lateCount == kLatePerPass) {
    wakeAt = now;
  } else if (waiting && workersNow == 0 && queueLimit >= 0) {
    wakeAt = oldest + std::chrono::milliseconds(queueLimit);
  }
  if (waiting && retryDue) {
    CriticalSection::Guard workers(workerLock);
    if (failedStarts > 0) wakeAt = std::min(wakeAt, nextStartTry);
  }
  if (busyAnswered > 0) wakeAt = std::min(wakeAt, busyLogAt);
}

void SocketPool::refuse(InetSocket* connection, Clock::time_point now) {
  // What the peer has sent is read first: a connection closed with unread data is reset,
  // and the reset could reach the peer before it has read the answer.
  int fd = connection->getFd();
  char drain[4096];
  for (int read = 0; read < kDrainBytes;) {
    ssize_t got = ::recv(fd, drain, sizeof drain, MSG_DONTWAIT);
    if (got <= 0) break;
    read += static_cast<int>(got);
  }
  const char* answer = busyAnswer();
  // A short answer into an empty send buffer: it goes whole or not at all.
  (void)::send(fd, answer, std::strlen(answer), MSG_DONTWAIT | MSG_NOSIGNAL);
  delete connection;

  // The first of a run is logged at once, the rest counted and logged every interval.
  if (now >= busyLogAt) {
    log->logWarning("A connection waited %d ms without a worker and was answered busy; "
                    "more are counted and logged every %d s",
                    queueLimit, kBusyLogIntervalMs / 1000);
    busyAnswered = 0;
    busyLogAt = now + std::chrono::milliseconds(kBusyLogIntervalMs);
  } else {
    ++busyAnswered;
    wakeAt = std::min(wakeAt, busyLogAt);
  }
}

int SocketPool::run() {
  InetSocket* spare = nullptr;
  int last = 0;
  while (state.load() != kStopping) {
    if (last != InetSocket::kNothingArrived || spare == nullptr) {
      spare = new (std::nothrow) InetSocket;
      if (spare == nullptr) {
        // No memory for the socket object: the connection waits in the backlog.
        Thread::sleep(kAcceptErrorPauseMs);
        last = -1;
        continue;
      }
    }
    last = listenSocket->accept(spare, acceptWaitMs(Clock::now()));
    if (last == -1) {
      int error = errno;
      delete spare;
      spare = nullptr;
      if (state.load() == kStopping) break;
      // Out of descriptors, say: the first of a run is logged with its reason.
      if (acceptFailures.note(Clock::now())) {
        log->logError("Could not accept a connection: %s; further failures are counted and "
                      "logged every %d s",
                      errorText(error).c_str(), kRefusalLogIntervalMs / 1000);
      }
      // An accept that fails at once (no descriptors left, for instance) would
      // otherwise spin this thread.
      Thread::sleep(kAcceptErrorPauseMs);
    }
    Clock::time_point now = Clock::now();
    if (last == 0) {
      queueConnection(spare, now);
      spare = nullptr;
    }
    if (now >= wakeAt) serveWaiting(now);
    logRefusals(now, false);
  }
  delete spare;

  {
    CriticalSection::Guard workers(workerLock);
    while (workerCount > 0) (void)workers.wait(0, -1);  // the loop looks at the count again
  }
  // What the workers refused since the last count is told before the stop's last lines.
  logRefusals(Clock::now(), true);
  return 0;
}

void SocketPool::logRefusals(Clock::time_point now, bool all) {
  if (long count = outsideRefusals.takeDue(now, all)) {
    log->logWarning("%ld more connections from peers outside this host were refused", count);
  }
  if (long count = unknownRefusals.takeDue(now, all)) {
    log->logWarning("%ld more connections were refused: the account of their socket was unknown",
                    count);
  }
  if (long count = acceptFailures.takeDue(now, all)) {
    log->logError("%ld more connections could not be accepted", count);
  }
  if (long count = accountRefusals.takeDue(now, all)) {
    log->logWarning("%ld more connections were refused: their socket belonged to another account "
                    "than root or this daemon's user id %u",
                    count, static_cast<unsigned>(servedUid));
  }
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
  InetSocket* connection = queue.front().connection;
  queue.pop_front();
  queuedCount.store(queue.size(), std::memory_order_release);
  workerServing = true;
  ++servingWorkers;
  return connection;
}

void SocketPool::stopWorker() {
  StartNote note;
  {
    CriticalSection::Guard workers(workerLock);
    bool waiting = false;
    {
      CriticalSection::Guard queued(queueLock);
      waiting = !queue.empty();
    }
    // Workers end only once the pool stops; a replacement that cannot start leaves the
    // queued connections to the workers still running, or to the pool's end. (This
    // worker still counts: there is room for the replacement once it has gone.)
    if (waiting && workerCount - 1 < maxWorkers &&
        (failedStarts == 0 || Clock::now() >= nextStartTry)) {
      (void)startWorker(note);
    }
  }
  logStartNote(note);
  // The last touch of the pool: once the count is lowered, the accept thread may find
  // no worker left, end and delete the pool.
  CriticalSection::Guard workers(workerLock);
  --workerCount;
  workerLock.signal(0);
}

int SocketPool::checkPeer(InetSocket* connection, PeerOwner& owner) {
  InetSocketAddr peer;
  if (connection->getRemoteAddress(peer) != 0) {
    log->logWarning("Connection closed: the peer's address is unknown");
    return -1;
  }
  if (!localAddresses.contains(peer.raw().sin_addr)) {
    if (outsideRefusals.note(Clock::now())) {
      std::unique_ptr<char[]> text(peer.toString());
      log->logWarning("Connection from a peer outside this host refused: %s; more are counted "
                      "and logged every %d s",
                      text != nullptr ? text.get() : "?", kRefusalLogIntervalMs / 1000);
    }
    return -1;
  }
  // Requests name files that the daemon reads and rewrites with its own rights: only root
  // and the daemon's own account may ask. The kernel names the owner of the peer's socket.
  sockaddr_in local = listenAddress;
  if (!listenSpecific) {
    InetSocketAddr own;
    if (connection->getAddress(own) != 0) {
      log->logWarning("Connection closed: its own address is unknown");
      return -1;
    }
    local = own.raw();
  }
  uid_t uid = 0;
  if (owner.lookup(peer.raw(), local, uid) != 0) {
    int error = errno;
    if (unknownRefusals.note(Clock::now())) {
      std::unique_ptr<char[]> text(peer.toString());
      char reason[128];
      log->logWarning("Connection from %s refused: the account of its socket is unknown (%s); "
                      "more are counted and logged every %d s",
                      text != nullptr ? text.get() : "?",
                      PeerOwner::reasonText(error, reason, sizeof reason),
                      kRefusalLogIntervalMs / 1000);
    }
    return -1;
  }
  if (uid != ambiguousUid && (uid == 0 || uid == servedUid)) return 0;
  if (accountRefusals.note(Clock::now())) {
    std::unique_ptr<char[]> text(peer.toString());
    log->logWarning("Connection from %s refused: its socket belongs to user id %u, not to root "
                    "or to this daemon's user id %u; more are counted and logged every %d s",
                    text != nullptr ? text.get() : "?", static_cast<unsigned>(uid),
                    static_cast<unsigned>(servedUid), kRefusalLogIntervalMs / 1000);
  }
  return -1;
}
