// FlagFilter.h: the drop/pass language over SAM flag bits, as a read filter and
// as the parser of the algorithms' read_flag_mask options.
#pragma once
#include <cstdint>
#include <vector>

#include "readdata/filter/ReadFilter.h"

// One row of bamFlagTable.
struct BamFlagName {
  const char* abbreviation;
  std::uint32_t bit;
  const char* description;
};
// The twelve SAM flag bits (SAM spec 1.4), in bit order.
extern const BamFlagName bamFlagTable[12];

// One "pass" or "drop" item: the union of the flag bits it names, within
// 0xfff; exactly 0xfff means "all".
struct FlagRule {
  bool isPass;
  std::uint32_t bits;
};

// Not registered: built directly by the code that needs it. apply only reads
// the filter.
class FlagFilter : public ReadFilter {
 public:
  explicit FlagFilter(const char* name = nullptr);  // null: "FlagFilter"
  ~FlagFilter() override;

  // "pass=FLAGS,drop=FLAGS,..." with FLAGS "all" or flag words joined by "+"
  // (abbreviations in any case, or numbers within 0xfff); an empty text names no
  // rule and is refused. Reports every problem and returns
  // false when any; the rules read so far are folded in all the same.
  bool setOptions(const char* text) override;
  std::unique_ptr<Read> apply(std::unique_ptr<Read> read) const override;
  void printHelp() const override;

  // The mask of an algorithm's read_flag_mask option: the rules of `text` applied
  // to `defaultMask`, except the bits of `fixedBits`, which keep their value.
  // A read whose mask word shares a bit with the result is ignored. Throws
  // std::invalid_argument on a bad text. Safe from any thread.
  static std::uint32_t parseMask(std::uint32_t defaultMask, const char* text,
                                 std::uint32_t fixedBits);
  // Checks `text` as parseMask does, for options whose mask is made later
  // (its default depends on other options): bad text fails at start-up.
  static void checkMask(const char* text);

  const std::vector<FlagRule>& rules() const { return rules_; }
  bool defaultPass() const { return defaultPass_; }
  std::uint32_t mask() const { return mask_; }

 private:
  std::vector<FlagRule> rules_;
  bool defaultPass_ = true;  // decision for reads that share no bit with mask_
  std::uint32_t mask_ = 0;   // bits whose presence reverses the decision
};
