// RegionDebugLock.cpp: the process-wide lock of region debug listings.
#include "algo/activeregion/RegionDebugLock.h"

namespace activeregion {

std::recursive_mutex& regionDebugLock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace activeregion
