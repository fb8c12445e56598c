// MetricReads.h: what the metric plug-ins share about reads: SAM flag bits, the
// record's aux fields, and reads stored without qualities.
#pragma once
#include <cstdint>

#include "readdata/reads/Read.h"

struct bam1_t;

namespace metricflags {
inline constexpr std::uint16_t kPaired = 0x1;
inline constexpr std::uint16_t kUnmapped = 0x4;
inline constexpr std::uint16_t kMateUnmapped = 0x8;
inline constexpr std::uint16_t kReverse = 0x10;
inline constexpr std::uint16_t kMateReverse = 0x20;
inline constexpr std::uint16_t kFirst = 0x40;
inline constexpr std::uint16_t kSecond = 0x80;
inline constexpr std::uint16_t kSecondary = 0x100;
inline constexpr std::uint16_t kQcFail = 0x200;
inline constexpr std::uint16_t kDuplicate = 0x400;
inline constexpr std::uint16_t kSupplementary = 0x800;
}  // namespace metricflags

// A record stored without qualities (SAM "*"); the quality histograms leave its
// bases out, since the quality the callers weigh them at was not measured.
inline bool lacksQualities(const Read& read) { return read.qualsAbsent; }

// The BAM record behind a read from the read cache, for its aux fields; null
// for a read that has none.
const bam1_t* bamRecordOf(const Read& read);
