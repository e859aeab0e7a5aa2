// The accepting thread of a daemon: accepts connections on the listening socket,
// queues them and starts worker jobs lazily (up to maxWorkers). Heap object started
// detached; it deletes itself when its accept loop has ended and every worker is gone.
// Only peers on this host whose socket belongs to root or to the daemon's own account are
// served; others are closed unanswered, the first of a run logged, the rest counted and
// the count logged every kRefusalLogIntervalMs (and before the stop ends). A worker that cannot be started is logged once per
// run of failures and tried again later; the pool goes on with the workers it has, and
// while it has none, a connection that waits longer than queueLimitMs() is answered
// busyAnswer() and closed.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <deque>

#include "framework/CriticalSection.h"
#include "framework/EventCount.h"
#include "framework/LocalAddressSet.h"
#include "framework/Thread.h"

class InetSocket;
class LogClient;
class PeerOwner;
class SocketJob;

class SocketPool : public Thread {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kRunning = 1;
  static constexpr int kStopping = 2;
  // Wait of one accept before the stop flag is looked at again, in milliseconds.
  static constexpr int kAcceptTimeoutMs = 1000;
  // Pause after a failed accept, so that a persistent failure does not spin.
  static constexpr int kAcceptErrorPauseMs = 100;
  // How long one worker that found the queue empty watches it before it sleeps.
  static constexpr int kSpinMicros = 100;
  // After a worker could not be started, the next start is tried this much later.
  static constexpr int kStartRetryMs = 500;
  // The base pool's queueLimitMs().
  static constexpr int kDefaultQueueLimitMs = 60000;
  // Most bytes of a late connection's request read and dropped before its answer, so that
  // closing it does not reset the connection under the answer.
  static constexpr int kDrainBytes = 16384;
  // Connections answered busy are logged once, then counted and logged at most this often.
  static constexpr int kBusyLogIntervalMs = 10000;
  // Refused connections likewise, each reason on its own.
  static constexpr int kRefusalLogIntervalMs = 10000;

  // `listenSocket` and `log` are not owned and must outlive the pool.
  SocketPool(int maxWorkers, InetSocket* listenSocket, LogClient* log);
  // Closes connections still queued.
  ~SocketPool() override;

  // Takes the account to serve (the effective user id now: after the start-up's change of
  // identity), marks the pool running and starts the accept thread (detached). 0, or -1
  // (logged) when the accept thread cannot be started; the pool is then not running and
  // the caller deletes it.
  [[nodiscard]] int startPool();
  // Marks the pool stopping, wakes the waiting workers and stops the listening socket
  // (the port refuses connections from now on); cannot fail, returns 0. The pool object
  // must not be touched afterwards (it deletes itself).
  int stopPool();

  // The accept loop.
  [[nodiscard]] int run() override;
  // A new, unstarted job of the daemon bound to this pool.
  virtual SocketJob* createJob() = 0;
  // How long an accepted connection may wait for a worker to be started while none runs
  // (none could be started), in milliseconds (below 0: no limit); asked once, by
  // startPool. The base: kDefaultQueueLimitMs. A daemon gives the time in which it
  // promises to read a request (its rwTimeout). With a worker running, connections wait
  // their turn without a limit, as they do while all workers are busy.
  virtual int queueLimitMs();
  // The whole answer line (with its CR LF) of a connection that no worker took in time.
  // The base: "ERROR: No worker free to serve the request\r\n", as the DomainKeys daemons
  // answer; a daemon that encodes its answers gives the encoded form.
  virtual const char* busyAnswer();

  // For a worker: the next queued connection (the caller owns it), waiting for one
  // while the pool runs; null, which ends the worker, once the pool stops.
  InetSocket* getSocket();
  // For a worker that ends: lowers the worker count; when connections are still
  // queued, starts a replacement so that none is stranded.
  void stopWorker();
  int incWorkerCount() { return 0; }

  // For a worker: 0 when `connection`'s peer is an address of this host and its socket
  // belongs to root or to the account the pool serves, as `owner` finds it; else -1
  // (the first refusal of a run logged as a warning naming the peer, the rest counted).
  [[nodiscard]] int checkPeer(InetSocket* connection, PeerOwner& owner);

  LogClient* getLog() const { return log; }

 protected:
  // A connection in the queue and when it was accepted.
  struct Queued {
    InetSocket* connection;
    Clock::time_point since;
  };

  std::atomic<int> state;
  int idleWorkers;     // workers waiting in getSocket (guarded by queueLock)
  bool spinnerActive;  // a worker watches the queue before it sleeps (queueLock)
  int servingWorkers;  // workers between taking a connection and asking again (queueLock)
  std::atomic<size_t> queuedCount;  // queue.size(), readable without the lock
  InetSocket* listenSocket;
  LogClient* log;
  int maxWorkers;
  int workerCount;
  CriticalSection workerLock;
  std::deque<Queued> queue;
  CriticalSection queueLock;
  LocalAddressSet localAddresses;

 private:
  // What a worker start found, to be logged once the lock is released.
  struct StartNote {
    enum Kind { kNothing, kFirstFailure, kStartedAgain };
    Kind kind = kNothing;  // the first failure of a run, or a start after failures
    int error = 0;
    int workers = 0;
    int failures = 0;
  };

  // With workerLock held: starts one worker and counts it; false when it cannot.
  bool startWorker(StartNote& note);
  void logStartNote(const StartNote& note);
  // Accept thread: queues an accepted connection and starts a worker when one is needed.
  void queueConnection(InetSocket* connection, Clock::time_point now);
  // Accept thread: tries again to start a worker that is missing, answers and closes the
  // connections that waited past the limit while no worker runs, and sets wakeAt to the
  // next such moment.
  void serveWaiting(Clock::time_point now);
  // Accept thread: the busy answer to a connection no worker took in time, then closes it.
  void refuse(InetSocket* connection, Clock::time_point now);
  // Accept thread: how long the next accept may wait, in milliseconds.
  int acceptWaitMs(Clock::time_point now) const;
  // Without the lock: returns when a connection is queued, the pool stops, or
  // kSpinMicros have passed.
  void spinForConnection();
  // Accept thread: logs the counts of refused connections and failed accepts that are due
  // (all with `all`).
  void logRefusals(Clock::time_point now, bool all);

  // Set by startPool, read by the workers.
  uid_t servedUid;
  uid_t ambiguousUid;         // the kernel's "unmapped" user id here, never taken as an owner
  sockaddr_in listenAddress;  // the listening socket's address...
  bool listenSpecific;        // ...when it is one address (then every connection's own)
  int queueLimit;

  // Guarded by workerLock: the current run of failed worker starts.
  int failedStarts;
  Clock::time_point nextStartTry;

  // Accept thread only.
  Clock::time_point wakeAt;     // serveWaiting is due (max(): nothing is due)
  long busyAnswered;            // connections answered busy and not yet logged
  Clock::time_point busyLogAt;  // until then a busy answer is counted, not logged

  // Connections refused by the workers, by reason.
  EventCount outsideRefusals;  // the peer is no address of this host
  EventCount unknownRefusals;  // the account of the peer's socket is unknown
  EventCount accountRefusals;  // the peer's socket belongs to another account
  EventCount acceptFailures;   // accepts that failed (no descriptor left, for instance)
};
