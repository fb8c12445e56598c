// QualCalTable.h: what QualTransform needs of a loaded base-quality
// recalibration table, and how the driver obtains one without depending on
// the recalibration library, whose ReadQualCal (algo/qcal/ReadQualCal.h)
// implements it and registers the factory.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Read;
class thread_coop;

// Which table serves an input read group: an index into the transform's
// tables and the read group's index inside that table, -1 for none.
struct QualReadGroupEntry {
  std::int32_t tableIndex = -1;
  std::int32_t groupIndex = -1;
};

// Call order: the setters, init, delayed_init when init deferred the lookup
// tables, mapReadGroup for every input read group (one thread, before reads
// flow), then recalibrateRead from any number of threads at once.
class QualCalTable {
 public:
  virtual ~QualCalTable();

  // Static quantization levels; an empty list warns and changes nothing.
  virtual void setQuantizationLevels(const std::vector<int>& levels) = 0;
  virtual void setRoundingDown(bool roundingDown) = 0;
  virtual void setPrior(double prior) = 0;
  virtual void setMinQual(int minQual) = 0;
  // Loads the table file; with `deferLookups` the per-read-group lookup
  // tables wait for delayed_init. std::invalid_argument naming the file when
  // it cannot be loaded (the reason is on stderr).
  virtual void init(bool deferLookups) = 0;
  // Builds deferred lookup tables, one job per read group on `pool` (may be null).
  virtual void delayed_init(thread_coop* pool) = 0;
  // The table's index of read group `id`, -1 when it has none. With a
  // platform (the PL text), also -1 when the platform is not one the table
  // can recalibrate, and the platform is recorded for that read group.
  virtual int mapReadGroup(const char* id, const char* platform) = 0;
  // Rewrites `quals` (Phred values) and, when given, the BI/BD texts
  // `insQuals` and `delQuals` of `read` in place. 1 when the read was
  // recalibrated, 0 when left alone. Throws std::invalid_argument when the
  // read cannot have cycles (too long for the table, unknown platform).
  virtual int recalibrateRead(Read& read, std::uint8_t* quals, char* insQuals, char* delQuals,
                              const QualReadGroupEntry& entry) const = 0;

  // Makes a table for the file at `path` (nothing loaded yet).
  using Factory = std::unique_ptr<QualCalTable> (*)(const std::string& path);
  // Set by a static initializer of the recalibration library.
  static void setFactory(Factory factory);
  // std::runtime_error when no recalibration library is linked in.
  static std::unique_ptr<QualCalTable> create(const std::string& path);
};
