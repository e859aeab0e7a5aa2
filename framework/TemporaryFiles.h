// The temporary files that this process has made beside message files and not yet
// renamed away or removed, so that a stop can remove them even while the threads
// writing them are still running. Process-wide; the FILE streams belong to the callers.
#pragma once

#include <cstdio>
#include <string>

class TemporaryFiles {
 public:
  TemporaryFiles() = delete;

  // Creates `path` as a new file of this process (mode 0600, never through a link:
  // whatever stands under the name is removed first) and records it. Returns the
  // stream opened with `mode` ("w" or "w+"), or null with errno set; after
  // removeAll() every creation is refused (ECANCELED) and nothing is created.
  [[nodiscard]] static FILE* create(const std::string& path, const char* mode);
  // Removes the file `path` and its record; does nothing when it is not recorded
  // (removeAll() has taken it already).
  static void remove(const std::string& path);
  // Drops the record of `path` without touching the name (it was renamed away).
  static void forget(const std::string& path);
  // Removes every recorded file and refuses later creations: the stop of a process
  // whose threads may still be writing them. Returns how many were removed.
  static int removeAll();
};
