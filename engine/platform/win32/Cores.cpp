#include "Cores.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

namespace kestrane {

unsigned UsableCores() {
  // A process's affinity mask covers its processor group (at most 64).
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace kestrane
