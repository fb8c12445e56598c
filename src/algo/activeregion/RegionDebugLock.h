// RegionDebugLock.h: the one lock that keeps a region's debug listing (the
// regions of dbgloc) together on standard error, whichever caller prints it.
#pragma once
#include <mutex>

namespace activeregion {

// Held by every caller of active regions while it prints one region's or one
// gVCF gap piece's debug listing, so that neither two threads of one caller
// nor two callers of one run interleave their listings. Recursive: a thread
// that holds it and helps the pool while it waits (thread_coop::run) may run
// another caller's region task there, which takes it again; that listing then
// nests inside the first rather than the thread waiting for itself.
std::recursive_mutex& regionDebugLock();

}  // namespace activeregion
