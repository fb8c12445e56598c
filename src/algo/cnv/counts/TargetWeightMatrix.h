// TargetWeightMatrix.h: read counts, or values derived from them, per target
// (row) and sample (column), with the sample names, the target records and
// cached row and column medians. The working matrix of the copy-number code.
#pragma once
#include <string>
#include <vector>

#include "algo/cnv/math/Matrix.h"
#include "readdata/ref/Interval.h"

namespace cnv {

// Rows are stored one vector each, so rows and columns can be removed and
// reordered cheaply. Copies are deep, names and targets included; a target's
// `contig` text is not owned and must outlive every copy (the readers of this
// folder intern theirs for the life of the process).
//
// The median caches follow the values lazily: set() drops both; removing a row
// keeps the row medians and drops the column medians, removing a column the
// other way round; reordering and appending drop both. cachedColumnMedians()
// reads the cache as it stands, so a loop of set() calls keeps seeing the
// medians from before the loop. Index arguments are not checked. Not for
// concurrent use.
class TargetWeightMatrix : public Matrix {
 public:
  // Takes the rows over (each `cols` values); no names, no targets.
  TargetWeightMatrix(int rows, int cols, std::vector<std::vector<double>> rowData);
  // All zeros, with both median caches valid (all zero).
  TargetWeightMatrix(int rows, int cols);
  // A copy of every element; both median caches computed.
  explicit TargetWeightMatrix(const RowMajorMatrix& source);

  double get(int row, int col) const override { return rowData_[row][col]; }
  void set(int row, int col, double value) override;
  std::vector<std::vector<double>> toRowArrays() const override { return rowData_; }
  std::vector<double> toRowMajorArray() const override;
  std::vector<double> toColumnMajorArray() const override;

  const std::vector<std::string>& sampleNames() const { return sampleNames_; }
  void setSampleNames(std::vector<std::string> names) { sampleNames_ = std::move(names); }
  const std::vector<NamedInterval>& targets() const { return targets_; }
  void setTargets(std::vector<NamedInterval> targets) { targets_ = std::move(targets); }
  const std::vector<double>& row(int r) const { return rowData_[r]; }

  // `which` is "row", "column" or "all"; computes the named caches that are not
  // valid. Any other text does nothing.
  void computeMedians(const std::string& which);
  std::vector<double> getRowMedians();
  std::vector<double> getColumnMedians();
  const std::vector<double>& cachedRowMedians() const { return rowMedians_; }
  const std::vector<double>& cachedColumnMedians() const { return columnMedians_; }
  std::vector<double> columnMeans() const;
  std::vector<double> getColumn(int col) const;
  std::vector<double> getRow(int row) const { return rowData_[row]; }

  void removeRow(int index);
  void removeColumn(int index);
  // Removes the first column of that sample name; nothing when there is none.
  void removeSample(const std::string& name);
  // `indices` strictly ascending and in range.
  void removeRows(const std::vector<int>& indices);
  // Reorders the rows to follow `list`, matched by target name: a row per list
  // entry, of zeros for a name the matrix lacks; rows whose names the list lacks
  // are dropped. With duplicate names in the matrix only the first row counts.
  // `list` may be targets() itself.
  void alignTargets(const std::vector<NamedInterval>& list);
  // Appends other's columns and names; `other` has at least as many rows, in
  // this matrix's target order (not verified).
  void appendSamples(const TargetWeightMatrix& other);
  // Whether the rows are `list`'s targets: `ordered` compares contig, start and
  // name position by position; otherwise each list entry must have a row of the
  // same name with the same contig and start, in any order. At a `debugLevel`
  // of 1 and more, a mismatch is described on stderr.
  bool matchesTargets(const std::vector<NamedInterval>& list, bool ordered, int debugLevel = 0) const;

 private:
  std::vector<std::string> sampleNames_;
  std::vector<NamedInterval> targets_;
  std::vector<std::vector<double>> rowData_;
  std::vector<double> rowMedians_;
  std::vector<double> columnMedians_;
  bool rowMediansValid_ = false;
  bool columnMediansValid_ = false;
};

}  // namespace cnv
