// VCFRecord.h: one VCF data line in memory, filled through its adders and
// written as one line of text.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "readdata/vcf/Allele.h"

class IOHandle;
struct GQBlock;

// Built for writing: INFO and FORMAT values are finished text, formatted when
// added; the alleles borrow their text from the producer, which keeps it
// alive until the record is written or cleared. Maps and sets keep their own
// order, so the order of the add calls changes only the order of one key's
// values. Used by one thread at a time; as a rule one per engine, cycled
// through clear, fill, write.
class VCFRecord {
 public:
  using Values = std::vector<std::string>;
  using FormatMap = std::map<std::string, Values>;  // FORMAT key -> values

  Allele ref;                // bases borrowed
  std::vector<Allele> alts;  // ALT-column order; bases borrowed
  std::string chrom;         // empty: missing
  std::int32_t pos = 0;      // 0-based position of the first REF base
  std::int32_t end = 0;      // 0-based exclusive end of the span; not written
  std::string id;            // empty: missing
  std::set<std::string> filters;
  double qual;                          // NaN: missing
  std::map<std::string, Values> info;   // a key without values is a flag
  std::map<std::string, FormatMap> samples;

  VCFRecord();
  // The reference-block record of an open gVCF block: REF borrows the block's
  // first reference base, so write the record before the block changes.
  VCFRecord(const GQBlock& block, const std::string& contig, const std::string& sample);

  // Empties everything but `ref`, which every producer sets anew.
  void clear();

  // on: the key is present without values; off: the key is removed.
  void setInfoFlag(const std::string& key, bool on);

  // Appends one printf-formatted value to the key's values (never truncated).
  void vaddInfo(const std::string& key, const char* format, va_list args);
  void addInfo(const std::string& key, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  void addInfo(const std::string& key, int value);          // "%d"
  void addInfo(const std::string& key, long value);         // "%ld"
  void addInfo(const std::string& key, std::size_t value);  // "%zu"
  void addInfo(const std::string& key, double value);       // "%.2f"

  // The same for one FORMAT key of one sample, creating both when absent.
  void vaddFormat(const std::string& sample, const std::string& key, const char* format,
                  va_list args);
  void addFormat(const std::string& sample, const std::string& key, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  void addFormat(const std::string& sample, const std::string& key, int value);
  void addFormat(const std::string& sample, const std::string& key, long value);
  void addFormat(const std::string& sample, const std::string& key, std::size_t value);
  void addFormat(const std::string& sample, const std::string& key, double value);

  // The values of one sample's key; a shared empty list when the sample or
  // the key is absent (nothing is created).
  const Values& getFormat(const std::string& sample, const std::string& key) const;

  // Writes the record as one line: eight columns when `sampleNames` is
  // empty, else FORMAT (keys of every sample, GT first) and one column per
  // name. Values that read as not-a-number or infinity never reach the text:
  // an INFO key whose one value is such is left out, and any other such value
  // is written ".". Stream errors stay in the stream for the caller.
  void write(IOHandle* stream, const std::vector<std::string>& sampleNames) const;

  // Writes exactly what VCFRecord(block, contig, sampleNames[0] or "")
  // .write(stream, sampleNames) writes, without building the record: a gVCF
  // holds hundreds of thousands of reference blocks.
  static void writeBlock(IOHandle* stream, const GQBlock& block, std::string_view contig,
                         const std::vector<std::string>& sampleNames);
};
