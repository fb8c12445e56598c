// PairHMMModelSupport.h (private to the pair-HMM models): reading model fields
// from a parameter map, and the read trace line of prepareRead.
#pragma once
#include "algo/pairhmm/PairHMM.h"

#include <cstdint>

struct ReadClip;

namespace pairhmm {

namespace phmm_params {

// Each returns false after printing why when the key is present with an
// invalid value, leaving the field unchanged; true otherwise.

// A Phred value or cap: within 1e-9 of an integer in 0..255.
bool applyByte(const PairHMM::Params& params, const char* key, uint8_t& field);
// Within 1e-9 of an integer in the 32-bit signed range.
bool applyInt(const PairHMM::Params& params, const char* key, int32_t& field);
// Anything but an infinity (NaN is taken). `given` is set when the key was
// applied.
bool applyDouble(const PairHMM::Params& params, const char* key, double& field, bool* given = nullptr);

// Writes to standard error the read name, the clip's 1-based start and its end,
// then its bases and the three quality columns (Phred + 33) of `len` bases.
void writeReadTrace(const ReadClip& clip, int len, const char* bases, const uint8_t* quals, const char* ins,
                    const char* del);

}  // namespace phmm_params

}  // namespace pairhmm
