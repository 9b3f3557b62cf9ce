#include "Cores.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <thread>

namespace kestrane {
namespace {

// A test's count, while a ScopedCoresForTest lives; 0 otherwise.
std::atomic<unsigned> coresForTest{0};

}  // namespace

unsigned UsableCores() {
  if (const unsigned cores = coresForTest.load(std::memory_order_relaxed)) return cores;
  // A process's affinity mask covers its processor group (at most 64).
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

ScopedCoresForTest::ScopedCoresForTest(unsigned cores)
    : before_(coresForTest.exchange(std::max(cores, 1u))) {}

ScopedCoresForTest::~ScopedCoresForTest() { coresForTest.store(before_); }

}  // namespace kestrane
