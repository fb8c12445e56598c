// NoReference.cpp: the fuzz target reads no reference ("=" bases read as N
// without one), so the reference's fetch is never called there; this stands
// in for it so that the target links without the reference layer.
#include "readdata/ref/FAHandle.h"

std::int32_t FAHandle::fetch(const char*, std::uint32_t, std::uint32_t, char*, FAHandle::Bases) { return 0; }
