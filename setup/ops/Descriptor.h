// An open file or socket descriptor that is closed when the object goes out of scope, so
// that every early return of the wizard's host and server operations gives it back.
#pragma once

#include <unistd.h>

class Descriptor {
 public:
  // Takes `fd` over; a negative value stands for none.
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  // The descriptor, still owned by this object; negative for none.
  int get() const { return fd; }

 private:
  int fd;
};
