// QualTransform.h: the read filter a QualCalFilter becomes at start-up: it
// recalibrates the qualities of every read on input with the tables that
// cover its read group, or restores the qualities saved in OQ ("use_oq").
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "readdata/filter/ReadFilter.h"
#include "readdata/qualcal/QualCalTable.h"

class InputHeaderSet;

// Configured once on the driver's thread, then only read by every worker
// thread at once. Owns neither the tables nor the header set, which must
// outlive it.
class QualTransform : public ReadFilter {
 public:
  explicit QualTransform(const InputHeaderSet* headerSet);
  ~QualTransform() override;

  // Maps every read group of the header set to the table that lists it
  // (entries of `tables` may be null: a use_oq filter), with `flags` the
  // QualCalFilter bits of each table. Prints the conflicts and warnings;
  // throws std::invalid_argument "Conflicting QualCal tables" when a read
  // group is in more than one table.
  void setTables(const std::vector<QualCalTable*>& tables, const std::vector<std::int32_t>& flags);

  // The read itself, recalibrated in place (made over its own record again
  // when keep_oq adds OQ, or use_oq restores it); never null.
  std::unique_ptr<Read> apply(std::unique_ptr<Read> read) const override;
  bool wantsIndelQuals(const ReadGroup* group) const override;

  const std::vector<QualReadGroupEntry>& readGroupEntries() const { return entries_; }

 private:
  std::unique_ptr<Read> recalibrate(std::unique_ptr<Read> read, const QualReadGroupEntry& entry) const;
  std::unique_ptr<Read> restore(std::unique_ptr<Read> read) const;

  std::vector<QualCalTable*> tables_;
  std::vector<std::int32_t> tableFlags_;
  std::vector<QualReadGroupEntry> entries_;  // by the read group's index in the header set
  const InputHeaderSet* headerSet_;
  bool useOq_ = false;
  bool removeBiBd_ = false;
  bool removeOq_ = false;
  mutable std::atomic<bool> warnedOq_{false};
};
