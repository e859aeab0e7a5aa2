#include "dkdaemons/DKProcessEnd.h"

#include <cstdio>
#include <unistd.h>

#include "framework/Thread.h"

int endProcess(int status) {
  // The thread bookkeeping is kept past its clean-up only while threads are counted.
  if (Thread::globalCS != nullptr) {
    std::fflush(nullptr);
    _exit(status & 0xff);
  }
  return status;
}
