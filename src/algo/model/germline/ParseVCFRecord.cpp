// ParseVCFRecord.cpp: filling a VCFRecord from an event's columns.
#include "algo/model/germline/ParseVCFRecord.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "readdata/vcf/Allele.h"
#include "readdata/vcf/VCFHeader.h"

namespace model {

namespace {

bool isMissing(std::string_view text) { return text == "."; }

// Every piece between commas, empty ones too (n commas give n + 1 pieces).
VCFRecord::Values splitValues(std::string_view text) {
  VCFRecord::Values out;
  for (;;) {
    std::size_t comma = text.find(',');
    out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

// A bracketed name the symbolic table knows becomes its code. Any other
// name keeps its text: code 0 would make "<DEL>" and "<INS>" one allele of
// one base, and their records SNPs.
Allele alleleOf(const char* text, std::size_t length) {
  Allele a;
  a.bases = text;
  a.length = static_cast<std::int32_t>(length);
  if (length > 2 && text[0] == '<' && text[length - 1] == '>') {
    const char* code = symbolicAlleleCode(text, a.length);
    if (*code != 0) {
      a.bases = code;
      a.length = 1;
    }
  }
  a.extra = 0;
  return a;
}

}  // namespace

VCFRecord& parseVCFRecord(const VCFCache::Event& event, const VCFHeader& header,
                          VCFRecord& record) {
  record.clear();
  const char* line = event.line;
  record.chrom = line;
  record.pos = event.pos;
  record.end = static_cast<std::int32_t>(event.end);

  std::string_view id(line + event.idOffset);
  if (!isMissing(id)) record.id = id;

  const char* ref = line + event.refOffset;
  record.ref = alleleOf(ref, std::strlen(ref));

  const char* alt = line + event.altOffset;
  if (!isMissing(alt)) {
    // Empty entries are not valid VCF; skipping them keeps every allele a
    // real one.
    for (const char* p = alt;;) {
      std::size_t n = std::strcspn(p, ",");
      if (n > 0) record.alts.push_back(alleleOf(p, n));
      if (p[n] != ',') break;
      p += n + 1;
    }
  }

  const char* qual = line + event.qualOffset;
  record.qual = isMissing(qual) ? std::nan("") : std::strtod(qual, nullptr);

  std::string_view filter(line + event.filterOffset);
  if (!isMissing(filter)) {
    for (;;) {
      std::size_t semi = filter.find(';');
      record.filters.emplace(filter.substr(0, semi));
      if (semi == std::string_view::npos) break;
      filter.remove_prefix(semi + 1);
    }
  }

  EventFieldIterator it;
  for (EventFieldIterator::init(&it, &event, -1); it.ordinal >= 0; EventFieldIterator::next(&it)) {
    std::string key(it.key, static_cast<std::size_t>(it.keyLength));
    if (key == ".") continue;
    if (it.value == nullptr)
      record.setInfoFlag(key, true);
    else
      record.info[key] = splitValues(std::string_view(it.value, static_cast<std::size_t>(it.valueLength)));
  }

  for (std::size_t i = 0; i < header.samples.size(); ++i) {
    VCFRecord::FormatMap* values = nullptr;
    for (EventFieldIterator::init(&it, &event, static_cast<int>(i)); it.ordinal >= 0;
         EventFieldIterator::next(&it)) {
      std::string_view value(it.value, static_cast<std::size_t>(it.valueLength));
      if (isMissing(value)) continue;
      if (values == nullptr) values = &record.samples[header.samples[i]];
      (*values)[std::string(it.key, static_cast<std::size_t>(it.keyLength))] = splitValues(value);
    }
  }
  return record;
}

}  // namespace model
