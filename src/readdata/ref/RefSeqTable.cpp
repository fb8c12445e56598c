// RefSeqTable.cpp: loading a RefSeq gene table and finding the genes at a range.
#include "readdata/ref/RefSeqTable.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/TextParsers.h"
#include "readdata/stream/LineReader.h"

namespace {

// Columns: bin, name, chrom, strand, txStart, txEnd, cdsStart, cdsEnd, exonCount,
// exonStarts, exonEnds, score, name2, cdsStartStat, cdsEndStat, exonFrames.
constexpr std::size_t kColumns = 16;

// Decimal, as the table defines its numbers. A field without digits (the
// empty piece after a list's last comma) reads as 0; one past the int32 range
// as its nearest bound.
std::int32_t toInt(const char* text) {
  std::int64_t value = 0;
  (void)parseDecimalLong(text, value);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

bool parseCdsStatus(const char* text, CdsStatus& out) {
  static const struct {
    const char* name;
    CdsStatus code;
  } kNames[] = {{"none", kCdsNone}, {"unk", kCdsUnknown}, {"incmpl", kCdsIncomplete},
                {"cmpl", kCdsComplete}};
  for (const auto& n : kNames) {
    if (std::strcmp(text, n.name) == 0) {
      out = n.code;
      return true;
    }
  }
  return false;
}

// Lists end with a comma in the file, which adds a 0 that the count then cuts off.
void parseExonList(char* text, std::int32_t exonCount, std::vector<std::int32_t>& out) {
  parseIntList(text, out);
  if (exonCount >= 0 && out.size() > static_cast<std::size_t>(exonCount))
    out.resize(static_cast<std::size_t>(exonCount));
}

bool hasCodingStatus(CdsStatus s) { return s == kCdsIncomplete || s == kCdsComplete; }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

void parseIntList(char* text, std::vector<std::int32_t>& out) {
  for (char* piece = text; piece != nullptr;) {
    char* comma = std::strchr(piece, ',');
    if (comma != nullptr) *comma = '\0';
    out.push_back(toInt(piece));
    piece = comma != nullptr ? comma + 1 : nullptr;
  }
}

bool RefSeqTranscript::overlaps(std::int32_t start, std::int32_t end) const {
  if (!(txStart < end && start < txEnd) || exonCount <= 0) return false;
  for (std::size_t i = 0; i < exonStarts.size(); ++i)
    if (exonStarts[i] < end && start < exonEnds[i]) return true;
  return false;
}

RefSeqTable::RefSeqTable() = default;
RefSeqTable::~RefSeqTable() = default;

bool RefSeqTable::load(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "r"));
  if (!f) {
    std::fprintf(stderr, "Failed to open RefSeq file %s, %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  LineReader r(f.get());
  std::vector<char*> fields;
  // Published only at a successful end, like the rest of a good load.
  std::vector<RefSeqGene*> genesById;
  std::int32_t transcriptCount = 0;
  std::int32_t exonCount = 0;
  while (r.next()) {
    char* s = r.data();
    if (s[0] == '#') continue;
    std::string copy(s, r.size());
    while (!copy.empty() && (copy.back() == '\n' || copy.back() == '\r')) copy.pop_back();

    // The newline stays on the last field; the number readers stop before it.
    fields.assign(1, s);
    for (char* p = s; (p = std::strchr(p, '\t')) != nullptr;) {
      *p++ = '\0';
      fields.push_back(p);
    }
    if (fields.size() < kColumns) {
      std::fprintf(stderr,
                   "Failed to parse transcripts in RefSeq file %s, expecting at least 16 columns\n",
                   path.c_str());
      return false;
    }

    auto t = std::make_unique<RefSeqTranscript>();
    t->bin = toInt(fields[0]);
    t->name = fields[1];
    const char* contig = fields[2];
    t->strand = std::strcmp(fields[3], "+") == 0 ? -1 : 1;
    t->txStart = toInt(fields[4]);
    t->txEnd = toInt(fields[5]);
    t->cdsStart = toInt(fields[6]);
    t->cdsEnd = toInt(fields[7]);
    t->exonCount = toInt(fields[8]);
    parseExonList(fields[9], t->exonCount, t->exonStarts);
    parseExonList(fields[10], t->exonCount, t->exonEnds);
    t->score = toInt(fields[11]);
    const char* geneName = fields[12];
    if (!parseCdsStatus(fields[13], t->cdsStartStat) || !parseCdsStatus(fields[14], t->cdsEndStat)) {
      std::fprintf(stderr, "Unknown cds stat descr at line \"%s\" in RefSeq file %s\n",
                   copy.c_str(), path.c_str());
      return false;
    }
    parseExonList(fields[15], t->exonCount, t->exonFrames);
    auto count = static_cast<std::size_t>(t->exonCount);
    if (t->exonCount < 0 || t->exonStarts.size() != count || t->exonEnds.size() != count ||
        t->exonFrames.size() != count) {
      std::fprintf(stderr,
                   "Exon starts or ends or frames count does not match exonCount at line \"%s\" "
                   "in RefSeq file %s\n",
                   copy.c_str(), path.c_str());
      return false;
    }
    // Only transcripts with a known coding region take part in the coverage of genes.
    if (!hasCodingStatus(t->cdsStartStat) || !hasCodingStatus(t->cdsEndStat) ||
        t->cdsStart == t->cdsEnd)
      continue;

    RefSeqGene& gene = byGene_[geneName];
    gene.name = geneName;
    if (gene.id == -1) {
      gene.id = static_cast<std::int32_t>(genesById.size());
      genesById.push_back(&gene);
    }
    t->gene = &gene;
    gene.transcripts.push_back(t.get());
    auto entry = byContig_.try_emplace(contig).first;
    t->contig = entry->first.c_str();
    entry->second.push_back(t.get());
    ++transcriptCount;
    exonCount += t->exonCount;
    owned_.push_back(std::move(t));
  }
  if (r.failed()) {
    std::fprintf(stderr, "Failed to read RefSeq file %s, %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  genesById_ = std::move(genesById);
  transcriptCount_ = transcriptCount;
  exonCount_ = exonCount;
  return true;
}

bool RefSeqTable::overlappingTranscripts(const char* contig, std::int32_t start, std::int32_t end,
                                         std::vector<RefSeqTranscript*>& out) const {
  out.clear();
  auto it = byContig_.find(contig);
  if (it == byContig_.end()) return false;
  for (RefSeqTranscript* t : it->second)
    if (t->overlaps(start, end)) out.push_back(t);
  return !out.empty();
}

bool RefSeqTable::findTranscripts(const char* contig, std::int32_t start, std::int32_t end,
                                  std::vector<RefSeqGene*>& out, bool withRepeats) const {
  out.clear();
  std::vector<RefSeqTranscript*> transcripts;
  if (!overlappingTranscripts(contig, start, end, transcripts)) return false;
  for (RefSeqTranscript* t : transcripts) {
    // A range touches few genes: a linear search beats a set here.
    if (withRepeats || std::find(out.begin(), out.end(), t->gene) == out.end())
      out.push_back(t->gene);
  }
  return true;
}
