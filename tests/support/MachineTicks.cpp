#include "support/MachineTicks.h"

#include <fstream>
#include <string>

namespace zuv::test {

MachineTicks machineTicks() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  stat >> cpu;
  MachineTicks ticks;
  double field;
  // user nice system idle iowait irq softirq steal guest guest_nice: guest time is
  // already inside user, so the first eight make the total.
  for (int i = 0; i < 8 && stat >> field; ++i) {
    ticks.total += field;
    if (i == 7) ticks.steal = field;
  }
  return ticks;
}

double stolenShare(const MachineTicks& before, const MachineTicks& after) {
  double all = after.total - before.total;
  return all > 0 ? (after.steal - before.steal) / all : 0;
}

}  // namespace zuv::test
