// The accepting thread of a daemon: accepts connections on the listening socket,
// queues them and starts worker jobs lazily (up to maxWorkers). Heap object started
// detached; it deletes itself when its accept loop has ended and every worker is gone.
// Connections from peers that are not addresses of this host are closed unanswered.
#pragma once

#include <atomic>
#include <deque>

#include "framework/CriticalSection.h"
#include "framework/LocalAddressSet.h"
#include "framework/Thread.h"

class InetSocket;
class LogClient;
class SocketJob;

class SocketPool : public Thread {
 public:
  static constexpr int kRunning = 1;
  static constexpr int kStopping = 2;
  // Wait of one accept before the stop flag is looked at again, in milliseconds.
  static constexpr int kAcceptTimeoutMs = 1000;
  // Pause after a failed accept, so that a persistent failure does not spin.
  static constexpr int kAcceptErrorPauseMs = 100;
  // How long one worker that found the queue empty watches it before it sleeps.
  static constexpr int kSpinMicros = 100;

  // `listenSocket` and `log` are not owned and must outlive the pool.
  SocketPool(int maxWorkers, InetSocket* listenSocket, LogClient* log);
  // Closes connections still queued.
  ~SocketPool() override;

  // Marks the pool running and starts the accept thread (detached). Returns 0.
  [[nodiscard]] int startPool();
  // Marks the pool stopping and wakes the waiting workers. Returns 0. The pool object
  // must not be touched afterwards (it deletes itself).
  [[nodiscard]] int stopPool();

  // The accept loop.
  [[nodiscard]] int run() override;
  // A new, unstarted job of the daemon bound to this pool.
  virtual SocketJob* createJob() = 0;

  // For a worker: the next queued connection (the caller owns it), waiting for one
  // while the pool runs; null, which ends the worker, once the pool stops.
  InetSocket* getSocket();
  // For a worker that ends: lowers the worker count; when connections are still
  // queued, starts a replacement so that none is stranded.
  void stopWorker();
  int incWorkerCount() { return 0; }

  // For a worker: 0 when `connection`'s peer is an address of this host, else -1
  // (after logging a warning naming the peer).
  [[nodiscard]] int checkPeer(InetSocket* connection);

  LogClient* getLog() const { return log; }
  int getState() const { return state.load(); }

 protected:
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
  std::deque<InetSocket*> queue;
  CriticalSection queueLock;
  LocalAddressSet localAddresses;

 private:
  // With workerLock held: starts one worker and counts it.
  void startWorker();
  // Without the lock: returns when a connection is queued, the pool stops, or
  // kSpinMicros have passed.
  void spinForConnection();
};
