// AlgoOptionDomainsTest.cpp: every algorithm the executable registers, linked
// in-process, has each numeric option of its rows swept: junk, trailing junk,
// NaN and a value past its domain are refused naming the option and the value,
// and a value inside it parses. Only the option parse runs: the rows' inspector
// stops each constructor once its values are stored and checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoBuilder.h"
#include "algo/AlgoRegistry.h"
#include "algo/OptionRows.h"
#include "testutil/Argv.h"

namespace {

// Thrown by the inspector: the segment's options parsed.
struct Parsed {};

// What the sweep needs of a numeric row.
struct NumericRow {
  std::string name;
  bool whole = false;
  bool hasLow = false, hasHigh = false;
  double low = 0, high = 0;
  std::optional<double> current;  // the stored value, when the row stores one
};

std::vector<NumericRow> numericRows(const OptionRows& rows) {
  std::vector<NumericRow> out;
  for (const OptionRows::Row& row : rows.rows()) {
    if (row.rule != OptionRows::Rule::kWhole && row.rule != OptionRows::Rule::kReal) continue;
    NumericRow n{row.spec.name, row.rule == OptionRows::Rule::kWhole, row.hasLow, row.hasHigh, row.low, row.high, {}};
    if (const auto* t = std::get_if<std::int32_t*>(&row.target)) n.current = **t;
    if (const auto* t = std::get_if<std::int64_t*>(&row.target)) n.current = static_cast<double>(**t);
    if (const auto* t = std::get_if<double*>(&row.target)) n.current = **t;
    out.push_back(n);
  }
  return out;
}

std::string number(const NumericRow& row, double value) {
  char text[64];
  if (row.whole) std::snprintf(text, sizeof text, "%.0f", value);
  else std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

bool inDomain(const NumericRow& row, double value) {
  return (!row.hasLow || value >= row.low) && (!row.hasHigh || value <= row.high);
}

// A value the row must take: its own default where that lies in its domain.
std::string validValue(const NumericRow& row) {
  if (row.current && inDomain(row, *row.current)) return number(row, *row.current);
  if (row.hasLow && row.hasHigh) return number(row, row.whole ? row.low : (row.low + row.high) / 2);
  if (row.hasLow) return number(row, row.whole ? row.low : row.low + 1);
  if (row.hasHigh) return number(row, row.whole ? row.high : row.high - 1);
  return "0";
}

// Values just past each bound; a side without one is past its type's range.
std::vector<std::string> outsideValues(const NumericRow& row) {
  std::vector<std::string> out;
  const auto step = [](double bound) { return std::max(1.0, std::fabs(bound)); };
  if (row.hasLow) out.push_back(number(row, row.low - step(row.low)));
  if (row.hasHigh) out.push_back(number(row, row.high + step(row.high)));
  if (out.empty()) out.push_back(row.whole ? "9223372036854775808" : "1e400");
  return out;
}

class Sweep {
 public:
  Sweep() {
    OptionRows::setInspector([this](const OptionRows& rows) {
      seen_ = numericRows(rows);
      throw Parsed{};
    });
  }
  ~Sweep() { OptionRows::setInspector(nullptr); }
  Sweep(const Sweep&) = delete;
  Sweep& operator=(const Sweep&) = delete;

  // "" when the segment's options parsed; the refusal's text otherwise.
  // `parsed` tells whether the inspector was reached at all.
  std::string parse(AlgoBuilder& builder, const std::string& algo, std::vector<std::string> options,
                    bool* parsed = nullptr) {
    std::vector<std::string> words{algo};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back("sweep_out.vcf");
    std::vector<char*> argv = argvOf(words);
    AlgoContext context;
    context.mode = kModeNormal;
    if (parsed) *parsed = false;
    try {
      builder.create(&context, static_cast<int>(words.size()), argv.data());
    } catch (const Parsed&) {
      if (parsed) *parsed = true;
      return "";
    } catch (const std::invalid_argument& e) {
      return e.what();
    } catch (const std::exception& e) {
      return std::string("not an invalid argument: ") + e.what();
    }
    return "constructed past the option parse";
  }

  const std::vector<NumericRow>& seen() const { return seen_; }

 private:
  std::vector<NumericRow> seen_;
};

}  // namespace

TEST(AlgoOptionDomainsTest, EveryNumericOptionRefusesWhatLiesOutsideItsDomain) {
  Sweep sweep;
  int algorithms = 0, options = 0;
  for (const auto& [algo, builder] : AlgoRegistry::instance().builders()) {
    SCOPED_TRACE(algo);
    bool parsed = false;
    ASSERT_EQ(sweep.parse(*builder, algo, {}, &parsed), "");
    ASSERT_TRUE(parsed);
    ++algorithms;
    const std::vector<NumericRow> rows = sweep.seen();
    for (const NumericRow& row : rows) {
      SCOPED_TRACE(row.name);
      ++options;
      const std::string option = "--" + row.name;
      const std::string valid = validValue(row);
      EXPECT_EQ(sweep.parse(*builder, algo, {option, valid}), "") << valid;
      std::vector<std::string> bad = {"abc", valid + "x", "nan", "", " " + valid};
      for (const std::string& v : outsideValues(row)) bad.push_back(v);
      for (const std::string& value : bad) {
        const std::string error = sweep.parse(*builder, algo, {option, value});
        EXPECT_NE(error.find(row.name), std::string::npos) << "[" << value << "] " << error;
        EXPECT_NE(error.find(value), std::string::npos) << "[" << value << "] " << error;
        EXPECT_EQ(error.find("not an invalid argument"), std::string::npos) << error;
      }
    }
  }
  // Every registered algorithm, and the numeric options of the callers among them.
  EXPECT_GE(algorithms, 35);
  EXPECT_GE(options, 400);
}

// The values first reported as taken, each with the message it now gets.
TEST(AlgoOptionDomainsTest, ReportedValuesAreRefused) {
  struct Case {
    const char* algo;
    std::vector<std::string> options;
    const char* message;
  };
  const Case cases[] = {
      {"TNsnv", {"--min_tumor_lod", "8,5"}, "Error: TNsnv: Invalid min_tumor_lod value 8,5"},
      {"TNsnv", {"--min_tumor_lod", "nan"}, "Error: TNsnv: Invalid min_tumor_lod value nan"},
      {"TNsnv", {"--max_indel", "-3"}, "Error: TNsnv: max_indel val -3 is not an integer >= 0"},
      {"TNhaplotyper", {"--min_tumor_lod", "nan"}, "Error: TNhaplotyper: Invalid min_tumor_lod value nan"},
      {"TNhaplotyper", {"--phmm_chunk_size", "1x"}, "Error: TNhaplotyper: Invalid phmm_chunk_size value 1x"},
      {"TNhaplotyper", {"--phasing", "5"}, "Error: TNhaplotyper: phasing val 5 is out of range [0, 1]"},
      {"TNhaplotyper2", {"--min_init_tumor_lod", "nan"}, "Error: TNhaplotyper2: Invalid min_init_tumor_lod value nan"},
      {"TNhaplotyper2", {"--tumor_contamination_frac", "-1"},
       "Error: TNhaplotyper2: tumor_contamination_frac val -1 is out of range [0, 1]"},
      {"TNhaplotyper2", {"--tumor_contamination_frac", "2"},
       "Error: TNhaplotyper2: tumor_contamination_frac val 2 is out of range [0, 1]"},
      {"TNhaplotyper2", {"--default_af", "1.5"}, "Error: TNhaplotyper2: default_af val 1.5 is out of range [0, 1]"},
      {"Haplotyper", {"--phasing", "5"}, "Error: Haplotyper: phasing val 5 is out of range [0, 1]"},
      {"ContaminationAssessment", {"--trim_frac", "2"},
       "Error: ContaminationAssessment: trim_frac val 2 is out of range [0, 1]"},
      {"SequenceArtifactMetricsAlgo", {"--min_insert_size", "700", "--max_insert_size", "650"},
       "Error: SequenceArtifactMetricsAlgo: min_insert_size 700 is greater than max_insert_size 650"},
      {"VarCal", {"--max_gaussians", "100000"}, "Error: VarCal: max_gaussians val 100000 is out of range [1, 100]"},
      {"WgsMetricsAlgo", {"--coverage_cap", "2147483647"},
       "WgsMetricsAlgo: coverage_cap must be between 1 and 100000, not 2147483647"},
      {"WgsMetricsAlgo", {"--coverage_cap", "1e8"}, "Error: WgsMetricsAlgo: Invalid coverage_cap  value 1e8"},
      // Bounds print as numbers a reader takes in at a glance.
      {"TNsnv", {"--min_tumor_lod", "1e400"},
       "Error: TNsnv: min_tumor_lod val 1e400 is out of range [-1.79769e+308, 1.79769e+308]"},
  };
  Sweep sweep;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.algo) + " " + c.options[0]);
    AlgoBuilder* builder = AlgoRegistry::instance().find(c.algo);
    ASSERT_NE(builder, nullptr);
    EXPECT_EQ(sweep.parse(*builder, c.algo, c.options), c.message);
  }
}
