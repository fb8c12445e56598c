// SystemInfo.h: a description of the machine for the run header, clocks and
// memory gauges, and start-up priming of the compression library.
#pragma once
#include <cstdint>

// Operating system, processor vendor, signature, feature bits and brand, one
// item per line. Built on the first call (call it before starting threads) and
// the same text afterwards.
const char* describeSystem();

// Seconds since the epoch, with microseconds.
double wallClockSeconds();

// The process's peak resident set size in bytes.
std::uint64_t peakMemoryBytes();

// The process's current resident set size in bytes; 0 when it cannot be read.
std::uint64_t residentMemoryBytes();

// Sets up and ends one deflate stream so the compression library's one-time
// initialisation happens at start-up rather than in the first worker.
void primeDeflate();
