// QualCovariates.h: the covariates of base-quality recalibration that counting
// and recalibration share: sequencing platforms, read-group keys, base
// contexts and sequencing cycles.
#pragma once
#include <cstdint>
#include <string>

// Event types, in the order of every table.
enum QualEvent : int { kMismatch = 0, kInsertion = 1, kDeletion = 2 };
inline constexpr int kEventCount = 3;
inline constexpr char kEventLetters[] = "MID";

// Platform indexes; 1 (SOLiD) and -1 are not recalibrated, 4 and 7 are unused.
inline constexpr int kPlatformSolid = 1;
inline constexpr int kPlatformPacBio = 2;

namespace qcal_detail {
// Per byte value: its base code and its complement. Tables, because every
// counted base is looked up several times.
struct BaseTables {
  signed char codes[256];
  char complements[256];
};
constexpr BaseTables makeBaseTables() {
  BaseTables t{};
  for (int c = 0; c < 256; ++c) {
    t.codes[c] = -1;
    t.complements[c] = static_cast<char>(c);
  }
  const char upper[] = "ACGT", lower[] = "acgt", complement[] = "TGCA";
  for (int i = 0; i < 4; ++i) {
    t.codes[static_cast<unsigned char>(upper[i])] = t.codes[static_cast<unsigned char>(lower[i])] =
        static_cast<signed char>(i);
    t.complements[static_cast<unsigned char>(upper[i])] = t.complements[static_cast<unsigned char>(lower[i])] =
        complement[i];
  }
  return t;
}
inline constexpr BaseTables kBaseTables = makeBaseTables();
}  // namespace qcal_detail

// 0-3 for A, C, G, T in either case, -1 for every other character.
inline int baseCode(char base) { return qcal_detail::kBaseTables.codes[static_cast<unsigned char>(base)]; }
// T, G, C, A for A, C, G, T in either case; any other character itself.
inline char complementBase(char base) {
  return qcal_detail::kBaseTables.complements[static_cast<unsigned char>(base)];
}

// The platform index of a PL text: the value of the first platform name, in
// byte order of the names, that occurs in the upper-cased text; -1 when none
// does. SOLiD texts give kPlatformSolid.
int platformOfText(const char* pl);
// True for the platforms whose cycles are counted per base (0 to 3); flow
// platforms (5, 6, 8, 9) count one cycle per flow pass.
bool hasDiscreteCycles(int platform);

// "PU" + the platform unit when there is one, else "RG" + the ID.
std::string readGroupKey(const char* id, const char* pu);

// One key per base: 0 to 4^k - 1 for the k bases ending at the base in
// sequencing order, 4^k (no context) outside [goodBegin, goodEnd) or when the
// window holds a base that is not A, C, G or T. `keys` holds `length` entries.
void contextKeys(const char* bases, int length, int k, bool reverse, int goodBegin, int goodEnd,
                 std::int32_t* keys);

// How cycles become keys: a cycle c in [lowest, highest] has key c - lowest,
// any other cycle, and the bases that have none, get `noCycle`. `discrete`
// holds four blocks of `maxCycle` keys: of cycles 1..M, M..1, -1..-M, -M..-1.
struct CycleKeyRule {
  std::int32_t lowest = 0;
  std::int32_t highest = 0;
  std::int32_t noCycle = 0;
  std::int32_t maxCycle = 0;
  const std::int32_t* discrete = nullptr;
};

// Fills `mismatchKeys` and `indelKeys` (`length` entries each) with the cycle
// keys of a read's bases. Throws std::invalid_argument for a discrete-cycle
// read longer than maxCycle and for a platform that has no cycle covariate.
void cycleKeys(const char* bases, int length, int platform, bool reverse, bool secondOfPair,
               const CycleKeyRule& rule, std::int32_t* mismatchKeys, std::int32_t* indelKeys);

// The four blocks of discrete cycle keys of `rule.discrete`, maxCycle entries each.
void buildDiscreteCycleKeys(const CycleKeyRule& rule, std::int32_t* table);
