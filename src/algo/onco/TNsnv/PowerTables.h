// PowerTables.h: TNsnv's per-depth detection powers: of a somatic ALT at a
// given fraction in the tumor, and of a germline heterozygote in the normal.
#pragma once
#include <cstdint>
#include <vector>

namespace onco::tnsnv {

// The probability that a normal of `depth` reads, truly homozygous
// reference, reaches a hom-ref against het LOD of `threshold` with per-base
// error `error`; 0 when no read count reaches it.
double normalDetectionPower(std::uint32_t depth, double error, double threshold);

// Values filled once (init) and only read afterwards; depths past the table
// are computed on the spot.
class AlleleFracPowerTable {
 public:
  void init(std::uint32_t maxDepth, double error, double contamination, double threshold, double alleleFraction,
            bool errorSwitch);
  double power(std::uint32_t depth) const;

 private:
  double compute(std::uint32_t depth) const;
  double error_ = 0, contamination_ = 0, threshold_ = 0, alleleFraction_ = 0;
  bool errorSwitch_ = false;
  std::vector<double> power_;
};

class NormalHomRefPowerTable {
 public:
  void init(std::uint32_t maxDepth, double error, double threshold);
  double power(std::uint32_t depth) const;

 private:
  double error_ = 0, threshold_ = 0;
  std::vector<double> power_;
};

}  // namespace onco::tnsnv
