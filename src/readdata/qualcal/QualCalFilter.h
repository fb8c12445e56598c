// QualCalFilter.h: the settings of base-quality recalibration on input, as
// the driver parses them from -q/--qual_cal or --read_filter QualCalFilter
// (the registered name). It filters nothing: at start-up the driver puts the
// QualTransform it configures in its place (driver/RunQualCal.cpp).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readdata/filter/ReadFilter.h"

class QualCalTable;

class QualCalFilter : public ReadFilter {
 public:
  // Bits of flags(), handed on to the QualTransform.
  static constexpr std::int32_t kNoIndel = 0x1;      // "indel=false"
  static constexpr std::int32_t kKeepOq = 0x2;       // save the old qualities in OQ
  static constexpr std::int32_t kUseOq = 0x4;        // restore qualities from OQ instead
  static constexpr std::int32_t kRemoveBiBd = 0x8;   // restoring drops BI and BD
  static constexpr std::int32_t kRemoveOq = 0x10;    // restoring drops OQ

  QualCalFilter();
  ~QualCalFilter() override;

  // Passes every read unchanged: the driver puts a QualTransform in its place.
  std::unique_ptr<Read> apply(std::unique_ptr<Read> read) const override;
  // "table=PATH,prior=FLOAT,min_qual=INT,indel=BOOL,levels=L1/L2,
  // rounding_down=BOOL,keep_oq=BOOL" or "use_oq=true[,remove_bi_bd=BOOL,
  // remove_oq=BOOL]". Prints every problem and returns false when any.
  bool setOptions(const char* text) override;
  void printHelp() const override;

  // Copies the options that belong to the table into it (before its init):
  // static levels when given, and rounding_down, prior and min_qual when their
  // keys were given.
  void configure(QualCalTable& table) const;

  const std::string& table() const { return table_; }
  std::int32_t flags() const { return flags_; }
  const std::vector<int>& levels() const { return levels_; }

 private:
  std::string table_;
  double prior_ = 0;
  std::int32_t minQual_ = 0;
  std::vector<int> levels_;
  std::int32_t flags_ = 0;
  bool roundingDown_ = true;
  std::map<std::string, std::string> givenOptions_;
};
