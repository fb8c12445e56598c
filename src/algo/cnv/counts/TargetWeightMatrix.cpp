// TargetWeightMatrix.cpp: the per-target, per-sample matrix and its caches.
#include "algo/cnv/counts/TargetWeightMatrix.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "algo/cnv/math/OrderStatistics.h"
#include "algo/cnv/math/Transpose.h"

namespace cnv {


// Holds a table of values as one vector per row, with optional sample names and targets kept in
// step as rows and columns are removed, reordered or appended. Each median cache has a validity
// flag: edits clear the flags whose medians they may change, and computeMedians refills only what
// is flagged stale. The cache vectors keep one entry per row or column even while stale, because
// the removal methods erase from them by index. Targets are matched by name when rows are
// realigned, and by contig, start and name when a caller checks them against a list.
TargetWeightMatrix::TargetWeightMatrix(int rows, int cols, std::vector<std::vector<double>> rowData)
    : Matrix(rows, cols), rowData_(std::move(rowData)), rowMedians_(rows, 0.0),
      columnMedians_(cols, 0.0) {}

// Both flags can start out true because the median of a row or column of zeros is the zero already
// stored.
TargetWeightMatrix::TargetWeightMatrix(int rows, int cols)
    : Matrix(rows, cols), rowData_(rows, std::vector<double>(cols, 0.0)), rowMedians_(rows, 0.0),
      columnMedians_(cols, 0.0), rowMediansValid_(true), columnMediansValid_(true) {}

TargetWeightMatrix::TargetWeightMatrix(const RowMajorMatrix& source)
    : TargetWeightMatrix(source.rows(), source.cols(), source.toRowArrays()) {
  // The delegated constructor leaves both flags false, so this call really computes both caches.
  computeMedians("all");
}

void TargetWeightMatrix::set(int row, int col, double value) {
  rowData_[row][col] = value;
  rowMediansValid_ = false;
  columnMediansValid_ = false;
}

std::vector<double> TargetWeightMatrix::toRowMajorArray() const {
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(rows_) * cols_);
  for (const std::vector<double>& r : rowData_) out.insert(out.end(), r.begin(), r.begin() + cols_);
  return out;
}

std::vector<double> TargetWeightMatrix::toColumnMajorArray() const {
  // Element (r, c) lands at c * rows + r: with 3 rows, row 2 of column 1 goes to index 5.
  std::vector<double> out(static_cast<std::size_t>(rows_) * cols_);
  // In tiles of rows, so the scattered writes stay in the cache.
  for (std::size_t r0 = 0; r0 < static_cast<std::size_t>(rows_); r0 += kTransposeTile) {
    const std::size_t r1 = std::min<std::size_t>(rows_, r0 + kTransposeTile);
    for (std::size_t c = 0; c < static_cast<std::size_t>(cols_); ++c)
      for (std::size_t r = r0; r < r1; ++r) out[c * rows_ + r] = rowData_[r][c];
  }
  return out;
}

void TargetWeightMatrix::computeMedians(const std::string& which) {
  const bool all = which == "all";
  if ((all || which == "row") && !rowMediansValid_) {
    rowMedians_.resize(rows_);
    for (int r = 0; r < rows_; ++r)
      rowMedians_[r] = median(std::span<const double>(rowData_[r].data(), cols_));
    rowMediansValid_ = true;
  }
  if ((all || which == "column") && !columnMediansValid_) {
    columnMedians_.resize(cols_);
    // One buffer serves all columns. It is refilled completely for each, so whatever order
    // medianInPlace leaves behind does not matter.
    std::vector<double> scratch(rows_);
    for (int c = 0; c < cols_; ++c) {
      for (int r = 0; r < rows_; ++r) scratch[r] = rowData_[r][c];
      columnMedians_[c] = medianInPlace(scratch);
    }
    columnMediansValid_ = true;
  }
}

std::vector<double> TargetWeightMatrix::getRowMedians() {
  computeMedians("row");
  return rowMedians_;
}

std::vector<double> TargetWeightMatrix::getColumnMedians() {
  computeMedians("column");
  return columnMedians_;
}

std::vector<double> TargetWeightMatrix::columnMeans() const {
  std::vector<double> sums(cols_, 0.0);
  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < cols_; ++c) sums[c] += rowData_[r][c];
  // With no rows this divides zero by zero, so each mean is NaN.
  for (double& s : sums) s /= rows_;
  return sums;
}

std::vector<double> TargetWeightMatrix::getColumn(int col) const {
  std::vector<double> out(rows_);
  for (int r = 0; r < rows_; ++r) out[r] = rowData_[r][col];
  return out;
}

void TargetWeightMatrix::removeRow(int index) {
  rowData_.erase(rowData_.begin() + index);
  // Dropping the entry keeps the other row medians lined up with their rows. They stay as valid as
  // they were, since no other row's values changed, whereas each column has lost a value.
  rowMedians_.erase(rowMedians_.begin() + index);
  // Targets are set separately from the values, so a matrix without them has nothing to erase
  // here.
  if (!targets_.empty()) targets_.erase(targets_.begin() + index);
  --rows_;
  columnMediansValid_ = false;
}

void TargetWeightMatrix::removeColumn(int index) {
  for (std::vector<double>& r : rowData_) r.erase(r.begin() + index);
  columnMedians_.erase(columnMedians_.begin() + index);
  if (!sampleNames_.empty()) sampleNames_.erase(sampleNames_.begin() + index);
  --cols_;
  rowMediansValid_ = false;
}

void TargetWeightMatrix::removeSample(const std::string& name) {
  for (std::size_t c = 0; c < sampleNames_.size(); ++c)
    if (sampleNames_[c] == name) {
      removeColumn(static_cast<int>(c));
      // Returning at once matters, as removeColumn has just shifted the names being looped over.
      return;
    }
}

void TargetWeightMatrix::removeRows(const std::vector<int>& indices) {
  std::vector<std::vector<double>> keptRows;
  std::vector<double> keptMedians;
  std::vector<NamedInterval> keptTargets;
  std::size_t next = 0;
  for (int r = 0; r < rows_; ++r) {
    // One cursor walks the indices alongside the rows, which is why they must ascend strictly:
    // with {3, 1} row 3 goes, then the cursor waits for a row 1 already passed, and row 1 stays.
    if (next < indices.size() && indices[next] == r) {
      ++next;
      continue;
    }
    keptRows.push_back(std::move(rowData_[r]));
    keptMedians.push_back(rowMedians_[r]);
    if (!targets_.empty()) keptTargets.push_back(std::move(targets_[r]));
  }
  rowData_ = std::move(keptRows);
  rowMedians_ = std::move(keptMedians);
  if (!targets_.empty()) targets_ = std::move(keptTargets);
  rows_ = static_cast<int>(rowData_.size());
  columnMediansValid_ = false;
}

namespace {

bool sameTarget(const NamedInterval& a, const NamedInterval& b) {
  // Contigs are compared by pointer here, not by text. Equal texts at different addresses merely
  // send alignTargets down its slower path, which matches by name.
  return a.contig == b.contig && a.start == b.start && a.end == b.end && a.reverseStrand == b.reverseStrand &&
         a.name == b.name;
}

// Whether aligning `rows` (with one data row each) to `list` would leave
// everything as it is: the same targets position by position, and no name
// twice (a repeated name gets a row of zeros).
bool alignsToItself(const std::vector<NamedInterval>& rows, const std::vector<NamedInterval>& list) {
  if (rows.size() != list.size()) return false;
  if (&rows != &list)
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (!sameTarget(rows[i], list[i])) return false;
  std::vector<std::string_view> names;
  names.reserve(rows.size());
  for (const NamedInterval& t : rows) names.push_back(t.name);
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) == names.end();
}

}  // namespace

void TargetWeightMatrix::alignTargets(const std::vector<NamedInterval>& list) {
  // A file written in the run's target order needs no hash of every name.
  const bool inOrder = static_cast<std::size_t>(rows_) == targets_.size() && rowData_.size() == targets_.size() &&
                       alignsToItself(targets_, list);
  if (!inOrder) {
    std::unordered_map<std::string, int> byName;
    for (int r = 0; r < static_cast<int>(targets_.size()) && r < rows_; ++r)
      byName.emplace(targets_[r].name, r);
    std::vector<std::vector<double>> aligned;
    aligned.reserve(list.size());
    for (const NamedInterval& t : list) {
      auto it = byName.find(t.name);
      if (it == byName.end()) {
        aligned.emplace_back(cols_, 0.0);
      } else {
        aligned.push_back(std::move(rowData_[it->second]));
        // The row has been moved out, so its name must go too; a later entry with the same name
        // then gets zeros instead of an emptied row. Rows named A, B aligned to B, C, B become B's
        // values, zeros, zeros.
        byName.erase(it);
      }
    }
    rowData_ = std::move(aligned);
    // When the list is targets() itself this is a self-assignment, and nothing before it has
    // altered the list.
    targets_ = list;
    rows_ = static_cast<int>(list.size());
  }
  // Runs on the in-order path too, so cached row medians read as zero after any alignment until
  // they are computed again.
  rowMedians_.assign(rows_, 0.0);
  rowMediansValid_ = false;
  columnMediansValid_ = false;
}

void TargetWeightMatrix::appendSamples(const TargetWeightMatrix& other) {
  sampleNames_.insert(sampleNames_.end(), other.sampleNames_.begin(), other.sampleNames_.end());
  for (int r = 0; r < rows_; ++r) {
    const std::vector<double>& extra = other.rowData_[r];
    // Only this matrix's row count is visited, so further rows of the other matrix are ignored.
    rowData_[r].insert(rowData_[r].end(), extra.begin(), extra.begin() + other.cols_);
  }
  cols_ += other.cols_;
  // Gives the new columns a slot, zero until recomputed, so that removeColumn can erase by index.
  columnMedians_.resize(cols_, 0.0);
  rowMediansValid_ = false;
  columnMediansValid_ = false;
}

bool TargetWeightMatrix::matchesTargets(const std::vector<NamedInterval>& list, bool ordered, int debugLevel) const {
  if (static_cast<int>(list.size()) != rows_) {
    if (debugLevel >= 1)
      std::fprintf(stderr, "Number of rows do not match: %u vs. %u.\n",
                   static_cast<unsigned>(list.size()), static_cast<unsigned>(rows_));
    return false;
  }
  if (!ordered) {
    if (targets_.size() < list.size()) return false;
    // The map points into targets_, which stays unchanged for the length of this const call.
    std::unordered_map<std::string, const NamedInterval*> byName;
    for (const NamedInterval& t : targets_) byName.emplace(t.name, &t);
    for (const NamedInterval& t : list) {
      auto it = byName.find(t.name);
      if (it == byName.end() || std::strcmp(it->second->contig, t.contig) != 0 ||
          it->second->start != t.start)
        return false;
    }
    return true;
  }
  if (targets_.size() < list.size()) return false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const NamedInterval& a = list[i];
    const NamedInterval& b = targets_[i];
    // Contigs are compared as text, so lists whose names are stored at different addresses can
    // still match. The end is not compared, though the message prints it.
    if (std::strcmp(a.contig, b.contig) != 0 || a.start != b.start || a.name != b.name) {
      if (debugLevel >= 1)
        std::fprintf(stderr, "mismatch row: %s:%u-%u vs. %s:%u-%u", a.contig, a.start, a.end,
                     b.contig, b.start, b.end);
      return false;
    }
  }
  return true;
}

}  // namespace cnv
