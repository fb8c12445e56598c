// RandomSeed.h: a seed drawn from the system's entropy source, for runs asked
// to be unrepeatable.
#pragma once
#include <cstdint>

// Four bytes of /dev/urandom in the machine's byte order. Never throws: a
// failing read prints the system error (prefixed "/dev/urandom") once and the
// bytes not read stay 0, so an unreadable source gives 0.
std::int32_t randomSeed();
