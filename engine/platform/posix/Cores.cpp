/*
 * Works out how many processors this process may use: the smaller of its affinity mask and its
 * tightest cgroup CPU quota. A count set for a test overrides both. In the quota functions 0 means
 * no limit, while the final count is at least 1. Nothing is cached, so a call without the override
 * reads the system's state afresh.
 */
#include "Cores.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestrane {
namespace {

// A test's count, while a ScopedCoresForTest lives; 0 otherwise.
std::atomic<unsigned> coresForTest{0};

unsigned AffinityCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // More processors than a cpu_set_t holds, or no answer: the machine's.
  return std::max(std::thread::hardware_concurrency(), 1u);
}

// A file that can't be opened gives an empty line, which CoresOfQuota reads as no limit.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The tightest quota of this process's cgroup and the cgroups above it.
unsigned QuotaCores() {
  std::ifstream groups("/proc/self/cgroup");
  std::string line, path;
  while (std::getline(groups, line)) {
    // The "0::" entry is cgroup v2's; lines of v1 hierarchies are passed over.
    if (line.rfind("0::", 0) == 0) path = line.substr(3);
  }
  if (path.empty() || path[0] != '/') return 0;
  unsigned tightest = 0;
  for (;;) {
    const unsigned cores = CoresOfQuota(FirstLine("/sys/fs/cgroup" + path + "/cpu.max"));
    if (cores > 0 && (tightest == 0 || cores < tightest)) tightest = cores;
    if (path == "/") break;
    // Climbs one level a turn: "/a/b", "/a", then "/", where the loop ends after reading it.
    const std::size_t slash = path.find_last_of('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return tightest;
}

}  // namespace

unsigned CoresOfQuota(const std::string& cpuMax) {
  std::istringstream in(cpuMax);
  std::string quotaText;
  std::uint64_t period = 0;
  if (!(in >> quotaText >> period) || period == 0 || quotaText == "max") return 0;
  std::uint64_t quota = 0;
  for (const char c : quotaText) {
    // Checked before multiplying, so that quota * 10 + 9 can't overflow.
    if (c < '0' || c > '9' || quota > (UINT64_MAX - 9) / 10) return 0;
    quota = quota * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (quota == 0) return 0;
  // Rounds up: a quota of 150000 over a period of 100000 gives 1 + 1 = 2 cores.
  const std::uint64_t cores = quota / period + (quota % period != 0);
  return static_cast<unsigned>(std::min<std::uint64_t>(cores, 1u << 16));
}

unsigned UsableCores() {
  if (const unsigned cores = coresForTest.load(std::memory_order_relaxed)) return cores;
  const unsigned affinity = AffinityCores();
  const unsigned quota = QuotaCores();
  return quota > 0 ? std::min(affinity, quota) : affinity;
}

// Keeps the previous count for the destructor, so nested scopes must end in reverse order. At
// least 1 is stored, since 0 would mean no override.
ScopedCoresForTest::ScopedCoresForTest(unsigned cores)
    : before_(coresForTest.exchange(std::max(cores, 1u))) {}

ScopedCoresForTest::~ScopedCoresForTest() { coresForTest.store(before_); }

}  // namespace kestrane
