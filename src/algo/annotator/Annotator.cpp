// Annotator.cpp: header lines and the key-checking writers every annotator shares.
#include "algo/annotator/Annotator.h"

#include <cstdarg>

#include "algo/annotator/RawData.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

// Header definitions and record values are gated by the same two key sets, so a key missing from
// them gets neither a header line nor a value here. The sets start empty and must be filled before
// addHeaderLines or a writer is called. The writers change only the record they are given.
Annotator::Annotator(const AnnotationDescriptor* table, bool gvcf)
    : descriptors(table), gvcfMode(gvcf) {}

Annotator::~Annotator() = default;

void Annotator::addHeaderLines(VCFHeader& header) {
  for (const AnnotationDescriptor* d = descriptors; d && d->id; ++d) {
    if (d->kind == AnnotationDescriptor::kInfo) {
      // Removal comes before the enabled test: a definition already in the header goes even when
      // the key is off.
      header.removeInfo(d->id);
      if (isInfoEnabled(d->id)) header.addInfo(d->id, d->number, d->type, d->description);
    } else {
      header.removeFormat(d->id);
      if (isFormatEnabled(d->id)) header.addFormat(d->id, d->number, d->type, d->description);
    }
  }
}

std::unique_ptr<Annotator::RawData> Annotator::newRawData(const std::string&) { return nullptr; }

void Annotator::setInfo(VCFRecord& record, const std::string& key, const char* format, ...) const {
  if (!isInfoEnabled(key)) return;
  va_list args;
  va_start(args, format);
  record.vaddInfo(key, format, args);
  va_end(args);
}

void Annotator::setInfoInt(VCFRecord& record, const std::string& key,
                           const std::int32_t* value) const {
  // The pointer is read only for an enabled key, and then it must not be null.
  if (isInfoEnabled(key)) record.addInfo(key, static_cast<int>(*value));
}

void Annotator::setInfoDouble(VCFRecord& record, const std::string& key, const double* value) const {
  if (isInfoEnabled(key)) record.addInfo(key, *value);
}

void Annotator::setFormat(VCFRecord& record, const std::string& sample, const std::string& key,
                          std::int32_t value) const {
  if (isFormatEnabled(key)) record.addFormat(sample, key, static_cast<int>(value));
}
