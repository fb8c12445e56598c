// OverclippingFilter.cpp: the over-clipping filter and its registration.
#include "readdata/filter/OverclippingFilter.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/text/TextParsers.h"
#include "readdata/filter/FilterParams.h"
#include "readdata/reads/Read.h"

// Registers a filter that measures how many bases of a read lie outside its end soft clips. apply
// first lets through reads that are long enough, and looks at which ends are clipped only for the
// short ones. setOptions sets the length limit and the both-ends choice, which apply only reads.
static TemplateReadFilterBuilder<OverclippingFilter> overclippingFilterBuilder(
    "OverclippingFilter");

OverclippingFilter::OverclippingFilter() : ReadFilter("OverclippingFilter") {}
OverclippingFilter::~OverclippingFilter() = default;

std::unique_ptr<Read> OverclippingFilter::apply(std::unique_ptr<Read> read) const {
  int left = 0, right = 0;
  // Minimum quality 0: every base of the two end soft clips counts.
  read->countClippedHighQualBases(left, right, 0);
  std::int32_t aligned = read->len - left - right;
  // A short read may still pass. With limit 30 and length 100, clips of 40 and 35 leave 25 bases
  // and the read is dropped when both ends must be clipped; a single clip of 75 also leaves 25,
  // but the read is then kept.
  if (aligned >= minAlignLen_)
    return read;
  bool clipped = countBothEnds_ ? (left > 0 && right > 0) : (left > 0 || right > 0);
  return clipped ? nullptr : std::move(read);
}

bool OverclippingFilter::setOptions(const char* text) {
  if (!text)
    return true;
  const char* name = this->name().c_str();
  FilterParamList items;
  bool ok = splitFilterParams(name, text, items);
  for (const auto& [key, value] : items) {
    if (key == "min_align_len") {
      std::int64_t minAlignLen = 0;
      // The upper bound is the largest value the 32-bit member can hold, so the cast below keeps
      // the number.
      if (readFilterWhole(name, key, value, 0, INT32_MAX, minAlignLen))
        minAlignLen_ = static_cast<std::int32_t>(minAlignLen);
      else
        ok = false;
    } else if (key == "count_both_ends") {
      if (parseBool(value.c_str(), countBothEnds_) != 0) {
        std::fprintf(stderr, "%s: Unknown count_both_ends val %s\n", name, value.c_str());
        ok = false;
      }
    } else {
      std::fprintf(stderr, "%s: Unknown option %s\n", name, key.c_str());
      ok = false;
    }
  }
  return ok;
}

void OverclippingFilter::printHelp() const {
  std::fprintf(stderr, "%s option:\n", name().c_str());
  std::fprintf(stderr, "\n  --read_filter %s,min_align_len=INT,count_both_ends=true/false\n",
               name().c_str());
  std::fprintf(stderr, "\n");
}
