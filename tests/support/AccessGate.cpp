/*
 * Watches one folder with fanotify and lets a test decide, per access, when one process may go on
 * with a file. The constructor makes the fanotify group, marks the folder, makes a wake pipe and
 * then starts a worker thread running serve(). The worker polls the group and the pipe, answers
 * other processes' accesses at once and passes the watched process's accesses to the handler.
 * Accesses the handler refuses go into a list shared under a mutex, which open() empties. The
 * destructor wakes and joins the worker, then opens the gate and closes everything.
 */
#include "support/AccessGate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace zuv::test {

AccessGate::AccessGate(const std::string& folder, pid_t pid, Handler handler)
    : pid(pid), handler(std::move(handler)) {
  // Permission events such as FAN_OPEN_PERM are only delivered to a group of content class; each
  // event then carries a read-only descriptor of the file, which must be closed.
  group = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  if (group < 0) {
    failure = std::string("fanotify_init: ") + std::strerror(errno);
    return;
  }
  // FAN_EVENT_ON_CHILD makes the mark on the folder report its direct files; the close event is a
  // notification only and needs no answer.
  const uint64_t events = FAN_OPEN_PERM | FAN_ACCESS_PERM | FAN_CLOSE_NOWRITE | FAN_EVENT_ON_CHILD;
  if (::fanotify_mark(group, FAN_MARK_ADD, events, AT_FDCWD, folder.c_str()) != 0 ||
      ::pipe2(wake, O_CLOEXEC) != 0) {
    failure = std::string("fanotify_mark ") + folder + ": " + std::strerror(errno);
    return;
  }
  // Started last, once group and wake are both valid, because serve() polls both.
  worker = std::thread([this] { serve(); });
}

AccessGate::~AccessGate() {
  // One byte on the wake pipe makes serve() return; it is only sent when the worker was started.
  if (worker.joinable()) {
    char stop = 0;
    if (::write(wake[1], &stop, 1) != 1) failure = "cannot stop the gate";
    worker.join();
  }
  // Runs after the join, so no new access can be held once the held list is emptied here.
  open();
  for (int fd : wake) {
    if (fd >= 0) ::close(fd);
  }
  // Closing the group lets through whatever is still waiting for an answer.
  if (group >= 0) ::close(group);
}

void AccessGate::open() {
  // The lock guards held and opened, which serve() also uses on the worker thread.
  std::lock_guard<std::mutex> guard(lock);
  opened = true;
  for (int fd : held) allow(fd);
  held.clear();
}

void AccessGate::allow(int eventFd) {
  fanotify_response response{};
  response.fd = eventFd;
  response.response = FAN_ALLOW;
  // The process may have gone meanwhile: then there is nobody left to answer.
  static_cast<void>(::write(group, &response, sizeof response));
  ::close(eventFd);
}

// The buffer is aligned so the event records can be read in place.
void AccessGate::serve() {
  alignas(fanotify_event_metadata) char buffer[8192];
  for (;;) {
    pollfd waits[2] = {{group, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop request is checked before the group is read, so stopping wins even with events
    // waiting.
    if (waits[1].revents != 0) return;
    ssize_t length = ::read(group, buffer, sizeof buffer);
    if (length <= 0) continue;
    auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
    for (; FAN_EVENT_OK(event, length); event = FAN_EVENT_NEXT(event, length)) {
      // An event without a descriptor (a queue overflow) has nothing to answer or close.
      if (event->fd < 0) continue;
      // Permission events block the process until answered; close events only need their
      // descriptor closed.
      const bool answer = (event->mask & (FAN_OPEN_PERM | FAN_ACCESS_PERM)) != 0;
      if (event->pid != pid) {
        if (answer) {
          allow(event->fd);
        } else {
          ::close(event->fd);
        }
        continue;
      }
      char path[PATH_MAX];
      std::string link = "/proc/self/fd/" + std::to_string(event->fd);
      // readlink does not end the text with a null, hence the room left for one; on failure the
      // path is empty.
      ssize_t got = ::readlink(link.c_str(), path, sizeof path - 1);
      path[got > 0 ? got : 0] = '\0';
      if (!answer) {
        // The file the event names stays open while its descriptor does: let it go
        // before the handler, which may want the file's number to be free.
        ::close(event->fd);
        handler(Access::kClose, path);
        continue;
      }
      // The handler runs without the lock, so it may call open() without deadlocking.
      bool pass = handler((event->mask & FAN_OPEN_PERM) != 0 ? Access::kOpen : Access::kRead, path);
      std::lock_guard<std::mutex> guard(lock);
      if (pass || opened) {
        allow(event->fd);
      } else {
        // The descriptor stays open and the process stays blocked in its open() or read() until
        // open() or the destructor answers it.
        held.push_back(event->fd);
      }
    }
  }
}

}  // namespace zuv::test
