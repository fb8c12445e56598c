// CnvTestTargets.h: capture targets for the copy-number tests.
#pragma once
#include <cstdint>

#include "readdata/ref/Interval.h"

// A target of `contig` over [start, end) named `name`; the texts must outlive it.
inline NamedInterval target(const char* contig, std::uint32_t start, std::uint32_t end, const char* name) {
  NamedInterval t;
  t.contig = contig;
  t.start = start;
  t.end = end;
  t.name = name;
  return t;
}
