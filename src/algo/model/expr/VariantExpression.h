// VariantExpression.h: a list of arithmetic feature expressions over the
// numeric INFO and FORMAT fields and the QUAL of VCF data lines, compiled
// once against a header and then evaluated line by line.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "readdata/vcf/VCFCache.h"

class VCFHeader;
class VCFRecord;

namespace model {

// The language: + - * / % with the usual precedence, one sign before a
// primary, parentheses, number literals (also nan, inf) and variables
// NAME[<sample>][[subscript]]. NAME alone is an INFO field, NAME<n> the FORMAT
// field of sample column n, QUAL the QUAL column; a list field gives the sum
// of its values, or the subscripted one. x/0 and x%0 are 0.5; an absent field
// is NaN.
//
// Construction parses, compiles and checks every text against `header`, which
// must outlive the object; any failure throws std::runtime_error:
// "Failed to parse expression <text>", "boost::spirit::qi::expectation_failure"
// (a missing operand, ")" or bracket part), "Unknown genotype field <name>",
// "Invalid sample index <n>", "Unknown info field <name>", "Non-numeric field
// <name>", "Subscript for scalar field <name>", "Subscript out of bound for
// array field <name>", "Non-ASCII character in expression <text>" and
// "Expression nested too deeply: <text>" (its evaluation would need more than
// kMaxStack values). Evaluation never fails and may run on any number of
// threads at once.
class VariantExpression {
 public:
  static constexpr int kMaxStack = 4096;

  VariantExpression(const VCFHeader* header, const std::vector<std::string>& texts);
  ~VariantExpression();
  VariantExpression(const VariantExpression&) = delete;
  VariantExpression& operator=(const VariantExpression&) = delete;

  // One value per expression, in list order, into `out` (emptied first).
  // The event must be split by VCFCache::Event::parse. QUAL "." reads 0 on a
  // line and NaN on a record (whose qual is NaN then).
  bool evaluate(const VCFCache::Event& event, std::vector<double>& out) const;
  bool evaluate(const VCFRecord& record, std::vector<double>& out) const;

  std::size_t size() const { return entries_.size(); }

  // A variable as written: name, optional sample index and subscript.
  struct Variable {
    std::string name;
    std::optional<std::uint32_t> sample;
    std::optional<std::uint32_t> subscript;
    bool operator<(const Variable& o) const;
  };

 private:
  class Parser;
  struct Field {
    std::int32_t slot;
    std::optional<std::uint32_t> sample;
    std::optional<std::uint32_t> subscript;
  };

  void check();
  void run(const double* slots, std::vector<double>& out) const;

  const VCFHeader* header_;
  std::vector<std::int32_t> code_;
  std::vector<double> constants_;
  std::map<Variable, std::int32_t> variables_;
  std::vector<std::int32_t> entries_;
  int maxDepth_ = 0;
  int qualSlot_ = -1;
  // Variables by field name (QUAL excluded): INFO ones and FORMAT ones apart,
  // looked up with the line's key text.
  std::map<std::string, std::vector<Field>, std::less<>> infoFields_;
  std::map<std::string, std::vector<Field>, std::less<>> formatFields_;
};

}  // namespace model
