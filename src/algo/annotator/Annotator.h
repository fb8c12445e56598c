// Annotator.h: the interface of the annotators, which write a group of INFO
// and FORMAT values of an emitted record from the site under annotation, and
// the descriptor rows that define their keys.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>

class AnnotationContext;
class VCFHeader;
class VCFRecord;

// One key of an annotator class. Tables are static arrays ended by a row
// whose id is null; their order is the order of header lines and of
// registration.
struct AnnotationDescriptor {
  static constexpr int kInfo = 1;
  static constexpr int kFormat = 2;
  int kind;                 // kInfo or kFormat
  const char* id;
  const char* number;       // as written in the header: "1", "A", "R", "."
  const char* type;         // "Integer", "Float", "String", "Flag"
  const char* description;  // with its double quotes
};

// One instance per annotator class and algorithm, shared by every engine
// thread: annotate runs concurrently on one instance, so an annotator keeps
// nothing of a call in itself, and its key sets are fixed before the
// traversal (filled by the algorithm, adjusted at most once in
// addHeaderLines).
class Annotator {
 public:
  class RawData;  // combiner of raw gVCF values across records (RawData.h)

  Annotator(const AnnotationDescriptor* descriptors, bool gvcfMode);
  virtual ~Annotator();
  Annotator(const Annotator&) = delete;
  Annotator& operator=(const Annotator&) = delete;

  // Writes this annotator's enabled keys for one site.
  virtual void annotate(VCFRecord& record, const AnnotationContext& context) const = 0;
  // For each row of the table: drops the header's line of that id, then adds
  // the row's definition when the key is enabled.
  virtual void addHeaderLines(VCFHeader& header);

  // The combiner of a raw INFO key, or null when the key is not combined.
  // Annotator classes that combine keys hide this with their own.
  static std::unique_ptr<RawData> newRawData(const std::string& key);

  bool isInfoEnabled(const std::string& key) const { return infoKeys.count(key) != 0; }
  bool isFormatEnabled(const std::string& key) const { return formatKeys.count(key) != 0; }

  // Writers that skip keys not enabled, so annotators need not test each key.
  // setInfo appends one printf-formatted value (several make a list).
  void setInfo(VCFRecord& record, const std::string& key, const char* format, ...) const
      __attribute__((format(printf, 4, 5)));
  void setInfoInt(VCFRecord& record, const std::string& key, const std::int32_t* value) const;
  void setInfoDouble(VCFRecord& record, const std::string& key, const double* value) const;  // "%.2f"
  void setFormat(VCFRecord& record, const std::string& sample, const std::string& key,
                 std::int32_t value) const;  // "%d"

  const AnnotationDescriptor* descriptors;  // static table, not owned
  bool gvcfMode;  // the output is a gVCF: raw per-sample data instead of statistics
  std::set<std::string> infoKeys;
  std::set<std::string> formatKeys;
};
