// RefSeqTable.cpp: loading a RefSeq gene table and finding the genes at a range.
#include "readdata/ref/RefSeqTable.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "base/text/FieldParse.h"
#include "readdata/stream/LineReader.h"

namespace {

// Columns: bin, name, chrom, strand, txStart, txEnd, cdsStart, cdsEnd, exonCount,
// exonStarts, exonEnds, score, name2, cdsStartStat, cdsEndStat, exonFrames.
constexpr std::size_t kColumns = 16;

constexpr std::int32_t kMaxInt = INT32_MAX;

// "RefSeq file <path> line <n>", where the messages of a bad line point.
std::string placeOf(const std::string& path, int lineNo) {
  return "RefSeq file " + path + " line " + std::to_string(lineNo);
}

std::int32_t field(const char* text, std::int32_t low, std::int32_t high, const std::string& place,
                   const char* what) {
  return static_cast<std::int32_t>(fieldInteger(text, low, high, place, what));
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

// Lists end with a comma in the file, which adds an empty last piece: it is cut
// off when the list would hold more than exonCount values with it (and read as 0
// when it makes the count). The values must then be exactly exonCount many.
bool parseExonList(char* text, std::int32_t exonCount, std::vector<std::int32_t>& out, std::int32_t low,
                   std::int32_t high, const std::string& place, const char* what) {
  std::size_t pieces = 1;
  for (const char* p = text; (p = std::strchr(p, ',')) != nullptr; ++p) ++pieces;
  const std::size_t n = std::strlen(text);
  if (pieces > static_cast<std::size_t>(exonCount) && (n == 0 || text[n - 1] == ',')) {
    if (n == 0) return exonCount == 0;  // no exons, no values
    text[n - 1] = '\0';
  }
  parseIntList(text, out, low, high, place, what);
  return out.size() == static_cast<std::size_t>(exonCount);
}

bool hasCodingStatus(CdsStatus s) { return s == kCdsIncomplete || s == kCdsComplete; }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

void parseIntList(char* text, std::vector<std::int32_t>& out, std::int32_t low, std::int32_t high,
                  std::string_view place, std::string_view what) {
  for (char* piece = text; piece != nullptr;) {
    char* comma = std::strchr(piece, ',');
    if (comma != nullptr) *comma = '\0';
    // The piece after a trailing comma, or an empty list, reads as 0.
    out.push_back(comma == nullptr && *piece == '\0'
                      ? 0
                      : static_cast<std::int32_t>(fieldInteger(piece, low, high, place, what)));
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
    const std::string place = placeOf(path, r.lineNo());
    try {
      // Read as text, a NUL would end the line early and hide what follows it.
      r.requirePlain(place);
    } catch (const std::runtime_error& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return false;
    }
    r.chomp();
    char* s = r.data();
    if (s[0] == '#') continue;
    std::string copy(s, r.size());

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
    bool listsMatch = true;
    try {
      t->bin = field(fields[0], 0, kMaxInt, place, "the bin");
      t->name = fields[1];
      t->strand = std::strcmp(fields[3], "+") == 0 ? -1 : 1;
      t->txStart = field(fields[4], 0, kMaxInt, place, "txStart");
      t->txEnd = field(fields[5], t->txStart, kMaxInt, place, "txEnd");
      t->cdsStart = field(fields[6], 0, kMaxInt, place, "cdsStart");
      t->cdsEnd = field(fields[7], t->cdsStart, kMaxInt, place, "cdsEnd");
      t->exonCount = field(fields[8], 0, kMaxInt, place, "exonCount");
      listsMatch &= parseExonList(fields[9], t->exonCount, t->exonStarts, 0, kMaxInt, place, "an exonStarts value");
      listsMatch &= parseExonList(fields[10], t->exonCount, t->exonEnds, 0, kMaxInt, place, "an exonEnds value");
      t->score = field(fields[11], INT32_MIN, kMaxInt, place, "the score");
    } catch (const std::runtime_error& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return false;
    }
    const char* contig = fields[2];
    const char* geneName = fields[12];
    if (!parseCdsStatus(fields[13], t->cdsStartStat) || !parseCdsStatus(fields[14], t->cdsEndStat)) {
      std::fprintf(stderr, "Unknown cds stat descr at line \"%s\" in RefSeq file %s\n",
                   copy.c_str(), path.c_str());
      return false;
    }
    try {
      // genePredExt frames: -1 for an exon without coding bases, else 0, 1 or 2.
      listsMatch &= parseExonList(fields[15], t->exonCount, t->exonFrames, -1, 2, place, "an exonFrames value");
      for (std::size_t i = 0; listsMatch && i < t->exonStarts.size(); ++i)
        if (t->exonStarts[i] > t->exonEnds[i])
          throw std::runtime_error(place + ": exon " + std::to_string(i + 1) + " starts at " +
                                   std::to_string(t->exonStarts[i]) + ", past its end " +
                                   std::to_string(t->exonEnds[i]));
    } catch (const std::runtime_error& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return false;
    }
    if (!listsMatch) {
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
