// ReadQualCal.h: one recalibration table file applied to reads: loaded,
// turned into per-read-group lookup tables of final qualities, and used to
// rewrite base, insertion and deletion qualities in place.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/qcal/QCalArguments.h"
#include "algo/qcal/QCalTableReader.h"
#include "readdata/qualcal/QualCalTable.h"

class ReadQualCal : public QualCalTable {
 public:
  // Loads nothing yet. In plot form init only parses the file (no read-group
  // index, no lookup tables) and the parsed form stays for the plot writer.
  ReadQualCal(std::string path, bool plotForm);
  ~ReadQualCal() override;

  void setQuantizationLevels(const std::vector<int>& levels) override;
  void setRoundingDown(bool roundingDown) override { roundingDown_ = roundingDown; }
  void setPrior(double prior) override { args_.prior = prior; }
  void setMinQual(int minQual) override { args_.min_qual = minQual; }
  void init(bool deferLookups) override;
  void delayed_init(thread_coop* pool) override;
  int mapReadGroup(const char* id, const char* platform) override;
  int recalibrateRead(Read& read, std::uint8_t* quals, char* insQuals, char* delQuals,
                      const QualReadGroupEntry& entry) const override;

  const QCalArguments& arguments() const { return args_; }
  // Null once the lookup tables are built.
  const QCalParsedTable* parsed() const { return parsed_.get(); }
  const std::map<std::string, std::int32_t>& readGroupIndex() const { return readGroupIndex_; }
  // The lookup table of read group `group` and `event`; empty when none.
  const std::vector<std::uint8_t>& lookupTable(int group, int event) const {
    return lookupTables_[static_cast<std::size_t>(group) * 3 + event];
  }
  // Number of cycle slots (1 when the table has no Cycle rows).
  std::int32_t cycleSlotCount() const { return cycleSlots_; }

 private:
  void buildLookupTables();
  // The job of one read group: fills its three lookup tables.
  void clearEPSVecOne(const std::string& id, int group);
  std::uint8_t quantizeQuality(double value) const;
  std::int32_t cycleSlotOf(std::int32_t cycle) const;

  std::string path_;
  bool plotForm_;
  QCalArguments args_;
  std::unique_ptr<QCalParsedTable> parsed_;
  std::map<std::string, std::int32_t> readGroupIndex_;
  std::vector<std::int32_t> readGroupPlatforms_;
  std::vector<int> staticLevels_;
  bool staticQuantization_ = false;
  bool roundingDown_ = false;
  bool deferred_ = false;
  thread_coop* pool_ = nullptr;
  std::vector<std::vector<std::uint8_t>> lookupTables_;
  std::vector<DimensionIndex> tableRanges_;
  std::vector<std::int32_t> cycleSlotTables_;  // four blocks of maximum_cycle_value slots
  std::vector<std::uint8_t> quantization_;     // level per quality
  std::int32_t lowestCycle_ = 0;
  std::int32_t highestCycle_ = 0;
  std::int32_t cycleSlots_ = 1;
};
