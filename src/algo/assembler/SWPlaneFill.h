// SWPlaneFill.h: private to the plane fills (SWFill.cpp, SWFillAvx2.cpp).
#pragma once
#include <cstdint>

#include "algo/assembler/SWFill.h"

namespace SMITHWATERMAN {

// Row 0 and column 0 of H, row 0 of V, and the profile rows.
void fillVectorisedBoundary(const char* read, int32_t refLen, int32_t readLen, const SWParameters& p,
                            int32_t strategy, const SWPlanes& planes);
// The profile row a reference byte is scored with ('N' for anything but A, C, G, T).
const int32_t* profileRowFor(const SWPlanes& planes, char base);

}  // namespace SMITHWATERMAN
