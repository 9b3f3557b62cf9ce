// How many processors a run's worker threads can keep busy.
#pragma once

#include <string>

namespace kestrane {

// The processors this process may run on: those its affinity mask allows,
// fewer where a CPU quota (a cgroup's cpu.max on Linux) grants less time
// than that. At least 1. std::thread::hardware_concurrency() counts every
// processor of the machine, whatever the process may use. While a
// ScopedCoresForTest lives, its count instead.
unsigned UsableCores();

#ifndef _WIN32
// The whole processors a cgroup v2 "cpu.max" line grants ("QUOTA PERIOD",
// rounded up); 0 for "max" or a line that can't be read.
unsigned CoresOfQuota(const std::string& cpuMax);
#endif

// For tests only: while alive, UsableCores() answers `cores` (at least 1)
// on every thread, so that a split, join or verify, which take their
// thread counts from it, can be run as on any machine. One at a time; the
// count before comes back when it goes.
class ScopedCoresForTest {
 public:
  explicit ScopedCoresForTest(unsigned cores);
  ~ScopedCoresForTest();
  ScopedCoresForTest(const ScopedCoresForTest&) = delete;
  ScopedCoresForTest& operator=(const ScopedCoresForTest&) = delete;

 private:
  unsigned before_;
};

}  // namespace kestrane
