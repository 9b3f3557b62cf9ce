// How many processors a run's worker threads can keep busy.
#pragma once

#include <string>

namespace kestrane {

// The processors this process may run on: those its affinity mask allows,
// fewer where a CPU quota (a cgroup's cpu.max on Linux) grants less time
// than that. At least 1. std::thread::hardware_concurrency() counts every
// processor of the machine, whatever the process may use.
unsigned UsableCores();

#ifndef _WIN32
// The whole processors a cgroup v2 "cpu.max" line grants ("QUOTA PERIOD",
// rounded up); 0 for "max" or a line that can't be read.
unsigned CoresOfQuota(const std::string& cpuMax);
#endif

}  // namespace kestrane
