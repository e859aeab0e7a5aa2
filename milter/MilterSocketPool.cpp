#include "milter/MilterSocketPool.h"

#include "milter/MilterSocketJob.h"

SocketJob* MilterSocketPool::createJob() {
  return new MilterSocketJob(log, properties, this);
}
