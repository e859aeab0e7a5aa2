/*
 * Supplies the pool's hooks: one MilterSocketJob per worker, the configured time-out as the queue
 * wait, and the percent-encoded busy answer.
 */
#include "milter/MilterSocketPool.h"

#include "milter/MilterProperties.h"
#include "milter/MilterSocketJob.h"

SocketJob* MilterSocketPool::createJob() { return new MilterSocketJob(log, properties, this); }

int MilterSocketPool::queueLimitMs() { return properties->timeoutMs(); }

const char* MilterSocketPool::busyAnswer() {
  return "ERROR:%20No%20worker%20free%20to%20serve%20the%20request\r\n";
}
