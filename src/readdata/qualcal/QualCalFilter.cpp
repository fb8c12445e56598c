// QualCalFilter.cpp: parsing and checking the settings of recalibration on
// input. It registers in QualCalFilterRegistration.cpp.
#include "readdata/qualcal/QualCalFilter.h"

#include <cstdio>

#include "base/text/TextParsers.h"
#include "readdata/filter/FilterParams.h"
#include "readdata/qualcal/QualCalTable.h"
#include "readdata/reads/Read.h"

// Turns the option text of the recalibration filter into a table path, numeric settings and a word
// of flag bits. setOptions collects key=value pairs into givenOptions_, decodes them in two passes
// and then checks that exactly one mode was chosen: a table, or restoring from OQ. configure later
// hands the table-related settings to a QualCalTable, so it must run after setOptions. Reads pass
// through apply untouched.
static constexpr int kMaxQual = 255;

QualCalFilter::QualCalFilter() : ReadFilter("QualCalFilter") {}
QualCalFilter::~QualCalFilter() = default;

std::unique_ptr<Read> QualCalFilter::apply(std::unique_ptr<Read> read) const { return read; }

bool QualCalFilter::setOptions(const char* text) {
  if (!text) return true;
  FilterParamList items;
  bool error = !splitFilterParams(name(), text, items);
  // insert never overwrites, so a key already given in an earlier call keeps its first value.
  givenOptions_.insert(items.begin(), items.end());
  const char* me = name().c_str();
  auto readBool = [&](const std::string& key, const std::string& value, bool& out) {
    // parseBool returns 0 on success; on failure the caller's flag stays as it was and parsing
    // goes on, so that one run reports further problems too.
    if (parseBool(value.c_str(), out) == 0) return true;
    std::fprintf(stderr, "%s: Unknown %s val %s\n", me, key.c_str(), value.c_str());
    error = true;
    return false;
  };
  auto setBit = [&](std::int32_t bit, bool on) { flags_ = on ? flags_ | bit : flags_ & ~bit; };
  for (const auto& [key, value] : givenOptions_) {
    bool b = false;
    // The map iterates in key order, so these two would come before use_oq, which sets or clears
    // their bits itself; they wait for the second pass.
    if (key == "remove_bi_bd" || key == "remove_oq") continue;
    if (key == "table") {
      table_ = value;
    } else if (key == "prior") {
      // Qualities, here and below, are Phred values held in a byte.
      if (!readFilterReal(me, key, value, 0, kMaxQual, prior_)) error = true;
    } else if (key == "min_qual") {
      std::int64_t minQual = 0;
      if (readFilterWhole(me, key, value, 0, kMaxQual, minQual)) minQual_ = static_cast<std::int32_t>(minQual);
      else error = true;
    } else if (key == "indel") {
      // The bit is stored inverted: indel=false sets kNoIndel, indel=true clears it.
      if (readBool(key, value, b)) setBit(kNoIndel, !b);
    } else if (key == "levels") {
      std::vector<std::string> pieces;
      splitString(value.c_str(), "/", pieces);
      // "20/" or "20//30" would hide a level the user meant to give.
      if (pieces.empty() || value.back() == '/') pieces.emplace_back();
      for (const std::string& piece : pieces) {
        std::int64_t level = 0;
        if (readFilterWhole(me, "levels", piece, 0, kMaxQual, level)) levels_.push_back(static_cast<int>(level));
        else error = true;
      }
    } else if (key == "rounding_down") {
      if (readBool(key, value, b)) roundingDown_ = b;
    } else if (key == "keep_oq") {
      if (readBool(key, value, b)) setBit(kKeepOq, b);
    } else if (key == "use_oq") {
      // Restoring drops BI, BD and OQ by default: use_oq=true sets 0x4, 0x8 and 0x10, giving 0x1c,
      // and a later remove_oq=false leaves 0x0c.
      if (readBool(key, value, b)) setBit(kUseOq | kRemoveBiBd | kRemoveOq, b);
    } else {
      std::fprintf(stderr, "%s: Unknown param %s\n", me, key.c_str());
      error = true;
    }
  }
  // After use_oq, so that "use_oq=true,remove_oq=false" keeps OQ.
  for (const auto& [key, value] : givenOptions_) {
    if (key != "remove_bi_bd" && key != "remove_oq") continue;
    if (!(flags_ & kUseOq)) {
      std::fprintf(stderr, "%s: %s should be used with use_oq=true\n", me, key.c_str());
      error = true;
    }
    bool b = false;
    if (readBool(key, value, b)) setBit(key == "remove_bi_bd" ? kRemoveBiBd : kRemoveOq, b);
  }
  if (!table_.empty() && (flags_ & kUseOq)) {
    std::fprintf(stderr, "%s: table and use_oq cannot be used together\n", me);
    return false;
  }
  // An empty table value counts as missing, since only the text is tested.
  if (table_.empty() && !(flags_ & kUseOq)) {
    std::fprintf(stderr, "%s: missing param table\n", me);
    return false;
  }
  return !error;
}

void QualCalFilter::printHelp() const {
  const char* me = name().c_str();
  std::fprintf(stderr, "%s option:\n", me);
  std::fprintf(stderr,
               "\n  --read_filter %s,table=qctable_file,prior=FLOAT,min_qual=INT,indel=true/false,"
               "levels=l1/l2/l3,rounding_down=true/false,keep_oq=true/false\n",
               me);
  std::fprintf(stderr, "\n  --read_filter %s,use_oq=true", me);
  std::fprintf(stderr, "\n");
}

// Settings whose keys were not given are not passed on, so the table keeps its own defaults
// instead of receiving this class's initial values.
void QualCalFilter::configure(QualCalTable& table) const {
  if (!levels_.empty()) table.setQuantizationLevels(levels_);
  if (givenOptions_.count("rounding_down")) table.setRoundingDown(roundingDown_);
  if (givenOptions_.count("prior")) table.setPrior(prior_);
  if (givenOptions_.count("min_qual")) table.setMinQual(minQual_);
}
