#include "milter/MilterSocketPool.h"

#include "framework/Utils.h"
#include "milter/MilterProperties.h"
#include "milter/MilterSocketJob.h"

SocketJob* MilterSocketPool::createJob() {
  return new MilterSocketJob(log, properties, this);
}

int MilterSocketPool::queueLimitMs() {
  unsigned seconds = Utils::isNumberInInterval(properties->valueOf("RWTimeout"), 1, 65535);
  return seconds == Utils::kInvalidNumber ? -1 : static_cast<int>(seconds) * 1000;
}

const char* MilterSocketPool::busyAnswer() {
  return "ERROR:%20No%20worker%20free%20to%20serve%20the%20request\r\n";
}
