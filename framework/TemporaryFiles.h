// The temporary files that this process has made beside message files and not yet
// renamed away or removed, so that a stop can remove them even while the threads
// writing them are still running. Process-wide; the FILE streams belong to the callers.
//
// A temporary is held under an exclusive lock (flock) for as long as it is recorded, so
// that two requests on one message, in this process or in another daemon, never share
// one: a temporary found locked belongs to a request at work and is left alone; one found
// unlocked is the leftover of a process that ended and is replaced. A name is removed or
// renamed only by the holder of the lock on the file it names.
#pragma once

#include <cstdio>
#include <string>

class TemporaryFiles {
 public:
  TemporaryFiles() = delete;

  // Creates `name` in the folder `folder` (AT_FDCWD: a path) as a new file (mode 0600,
  // never through a link) and locks it exclusively. A regular file found under the name
  // that no one holds locked is a leftover: it is removed and the name taken; anything
  // else but a folder is removed as well. Returns the read-write descriptor, which holds
  // the lock until it (and every duplicate of it) is closed, or -1 with errno: EBUSY
  // when another request holds the name, else the error of the step that failed.
  [[nodiscard]] static int createLocked(int folder, const std::string& name);

  // Creates `path` as createLocked does and records it, holding its lock until remove()
  // or forget(). Returns the stream opened with `mode` ("w" or "w+"), or null with errno
  // set (EBUSY as above); after removeAll() every creation is refused (ECANCELED) and
  // nothing is created.
  [[nodiscard]] static FILE* create(const std::string& path, const char* mode);
  // Removes the file `path` and its record, then lets go of its lock; does nothing when
  // it is not recorded (removeAll() has taken it already).
  static void remove(const std::string& path);
  // Drops the record of `path` and its lock without touching the name (it was renamed
  // away).
  static void forget(const std::string& path);
  // Removes every recorded file and refuses later creations: the stop of a process
  // whose threads may still be writing them. Returns how many were removed.
  static int removeAll();
};
