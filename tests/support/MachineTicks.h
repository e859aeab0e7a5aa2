// Processor time of the whole machine as /proc/stat counts it, for benchmarks: all of it,
// and the part a virtual machine's host gave to others (steal). Figures taken while the
// host steals much of the time move a lot between runs.
#pragma once

namespace zuv::test {

struct MachineTicks {
  double total = 0;
  double steal = 0;
};

// The machine's counters now (zeros when /proc/stat cannot be read).
MachineTicks machineTicks();

// The share of the processor time between `before` and `after` that the host stole.
double stolenShare(const MachineTicks& before, const MachineTicks& after);

}  // namespace zuv::test
