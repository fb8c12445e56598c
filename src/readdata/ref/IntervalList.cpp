// IntervalList.cpp: filling an IntervalList from region strings, BED files, Picard-style
// interval lists and files of region strings.
#include "readdata/ref/IntervalList.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include <strings.h>
#include <unistd.h>

#include "base/errors/ErrorFormatCatalog.h"
#include "readdata/stream/LineReader.h"

namespace {

bool startsWith(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A path, or a name ending as interval files do, which contig names hardly ever are.
bool looksLikeFileName(const std::string& name) {
  static const char* const kSuffixes[] = {".bed", ".bed.gz", ".interval_list", ".intervals", ".list", ".txt"};
  if (name.find('/') != std::string::npos) return true;
  for (const char* suffix : kSuffixes) {
    const std::size_t n = std::strlen(suffix);
    if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0) return true;
  }
  return false;
}

// Coordinates are plain base-10 numbers that fit in 32 bits: no sign, no "0x", no
// trailing text. Anything else would read as a wrapped or silently cut value.
bool parseDecimalU32(const char* text, std::uint32_t& value) {
  if (*text == '\0') return false;
  std::uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<unsigned>(*p - '0');
    if (v > 0xFFFFFFFFu) return false;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

// Removes leading and trailing white space in place; returns the new start.
char* trim(char* s) {
  while (isSpace(*s)) ++s;
  std::size_t n = std::strlen(s);
  while (n > 0 && isSpace(s[n - 1])) s[--n] = '\0';
  return s;
}

// Cuts a BED line in place into fields separated by single tabs or runs of spaces.
// An empty field (two tabs, or a tab next to a space) ends the list: what follows it
// is ignored. Returns the number of fields.
std::size_t splitBedFields(char* line, std::vector<char*>& fields) {
  fields.clear();
  char* p = trim(line);
  while (*p != '\0') {
    char* field = p;
    while (*p != '\0' && *p != '\t' && *p != ' ') ++p;
    if (p == field) break;
    fields.push_back(field);
    if (*p == '\0') break;
    if (*p == '\t') {
      *p++ = '\0';
    } else {
      *p++ = '\0';
      while (*p == ' ') ++p;
    }
  }
  return fields.size();
}

// Cuts `s` in place at every tab; empty fields count.
void splitTabs(char* s, std::vector<char*>& fields) {
  fields.clear();
  fields.push_back(s);
  for (char* p = s; (p = std::strchr(p, '\t')) != nullptr;) {
    *p++ = '\0';
    fields.push_back(p);
  }
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// "<path> line <n>", as the messages of a bad line name it.
std::string placeOf(const std::string& path, int lineNo) { return path + " line " + std::to_string(lineNo); }

// A line holding a NUL or other control byte is damage, whatever the file's
// kind: read as text it would end at the NUL ("chr1:100-\0 200" would read
// as "chr1:100-", to the contig's end). Says so on stderr; false for such a line.
bool plainLine(const LineReader& r, const std::string& path) {
  try {
    r.requirePlain(placeOf(path, r.lineNo()));
    return true;
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return false;
  }
}

}  // namespace

IntervalList::IntervalList() = default;
IntervalList::~IntervalList() = default;

IntervalList::ContigIndexMap::iterator IntervalList::enterContig(const std::string& name) {
  return contigIndex_.try_emplace(name, static_cast<std::int32_t>(contigIndex_.size())).first;
}

void IntervalList::add(const std::string& contig, std::uint32_t start, std::uint32_t end,
                       std::uint8_t reverse, std::string name) {
  auto it = enterContig(contig);
  auto index = static_cast<std::size_t>(it->second);
  if (perContig_.size() < index + 1) perContig_.resize(index + 1);
  perContig_[index].push_back({it->first.c_str(), start, end, reverse, std::move(name)});
  targets_.clear();
}

bool IntervalList::parseRegions(const char* text) {
  std::string copy(text);
  std::vector<Interval> parsed;
  bool ok = parseRegionList(copy.data(), parsed);
  for (const Interval& iv : parsed) {
    add(iv.contig, iv.start, iv.end, 0, {});
    if (looksLikeFileName(iv.contig)) fileLikeNames_.insert(iv.contig);
  }
  return ok;
}

bool IntervalList::load(const std::string& path) {
  sourcePath_ = path;
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "r"));
  if (!f) {
    std::fprintf(stderr, "Failed to open file %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  IntervalListKind kind;
  if (!detectKind(f.get(), kind)) return false;
  std::rewind(f.get());
  kind_ = kind;
  switch (kind) {
    case IntervalListKind::kPicard:
      if (!loadPicard(f.get())) {
        std::fprintf(stderr, "Failed to load Picard style interval list %s\n", path.c_str());
        return false;
      }
      break;
    case IntervalListKind::kBed:
      if (!loadBed(f.get())) {
        std::fprintf(stderr, "Failed to load BED file %s\n", path.c_str());
        return false;
      }
      break;
    case IntervalListKind::kRegions:
      if (!loadRegionFile(f.get())) {
        std::fprintf(stderr, "Failed to load intervals from file %s\n", path.c_str());
        return false;
      }
      break;
  }
  loadedCount_ = 0;
  for (const auto& v : perContig_) loadedCount_ += static_cast<std::int64_t>(v.size());
  return true;
}

// The first line that decides wins: an "@HD" line makes a Picard-style list; a
// "browser"/"track" line or one with a tab or space makes BED; with no deciding line
// the file holds region strings.
bool IntervalList::detectKind(std::FILE* f, IntervalListKind& kind) {
  LineReader r(f);
  while (r.next()) {
    const char* s = r.data();
    if (s[0] == '#') continue;
    if (s[0] == '@') {
      if (startsWith(s, "@HD\t")) {
        kind = IntervalListKind::kPicard;
        return true;
      }
      continue;
    }
    if (startsWith(s, "browser") || startsWith(s, "track") || std::strpbrk(s, "\t ") != nullptr) {
      kind = IntervalListKind::kBed;
      return true;
    }
  }
  if (r.failed()) {
    std::fprintf(stderr, "Failed to read header at line %d: %s\n", r.lineNo(),
                 std::strerror(errno));
    return false;
  }
  kind = IntervalListKind::kRegions;
  return true;
}

bool IntervalList::loadRegionFile(std::FILE* f) {
  LineReader r(f);
  while (r.next()) {
    if (!plainLine(r, sourcePath_)) return false;
    r.chomp();
    char* s = r.data();
    if (s[0] == '#') continue;
    Interval iv;
    if (!parseRegion(iv, s)) {
      std::fprintf(stderr, "Failed to parse string %s at line %d\n", s, r.lineNo());
      return false;
    }
    if (iv.contig[0] != '\0') add(iv.contig, iv.start, iv.end, 0, {});
  }
  if (r.failed()) {
    std::fprintf(stderr, "Failed to read file at line %d: %s\n", r.lineNo() + 1,
                 std::strerror(errno));
    return false;
  }
  return true;
}

// Reports every bad line of the file before failing; after the first one nothing more
// is added, so a failed load never looks like a shorter good one.
bool IntervalList::loadBed(std::FILE* f) {
  LineReader r(f);
  std::vector<char*> fields;
  bool error = false;
  while (r.next()) {
    // A damaged line is one more bad line: the rest of the file is still checked.
    if (!plainLine(r, sourcePath_)) {
      error = true;
      continue;
    }
    r.chomp();
    char* s = r.data();
    if (s[0] == '#' || startsWith(s, "browser") || startsWith(s, "track")) continue;
    std::string copy(s);
    std::size_t n = splitBedFields(s, fields);
    if (n == 0) continue;
    if (n < 3) {
      std::fprintf(stderr, lookupErrorFormat("BED: Invalid line \"%s\" at line %d\n"),
                   copy.c_str(), r.lineNo());
      error = true;
      continue;
    }
    enterContig(fields[0]);
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    bool ok = true;
    for (int i = 1; i <= 2; ++i) {
      if (!parseDecimalU32(fields[i], i == 1 ? start : end)) {
        std::fprintf(stderr, lookupErrorFormat("%s: Invalid %s value %s\n"), "BED", "locus",
                     fields[i]);
        ok = false;
      }
    }
    if (ok && start > end) {
      std::fprintf(stderr, lookupErrorFormat("BED: chromStart > chromEnd for line \"%s\" at line %d\n"),
                   copy.c_str(), r.lineNo());
      ok = false;
    }
    if (!ok) error = true;
    if (!error) add(fields[0], start, end, 0, n > 3 ? std::string(fields[3]) : std::string());
  }
  if (r.failed()) {
    std::fprintf(stderr, "Failed to read file at line %d: %s\n", r.lineNo() + 1,
                 std::strerror(errno));
    return false;
  }
  return !error;
}

// Enters an "@SQ" contig in the header, or checks a repeated one against its entry.
void IntervalList::checkHeaderContig(const std::string& name, std::uint32_t length, int line,
                                     int& errors) {
  auto known = headerPos_.find(name);
  if (known != headerPos_.end()) {
    if (header_[static_cast<std::size_t>(known->second)].end != length) {
      std::fprintf(stderr, "Inconsistent LN in @SQ header at line %d\n", line);
      ++errors;
    }
    return;
  }
  auto it = enterContig(name);
  headerPos_.emplace(name, static_cast<std::int32_t>(header_.size()));
  header_.push_back({it->first.c_str(), 0, length});
}

bool IntervalList::loadPicard(std::FILE* f) {
  LineReader r(f);
  std::vector<char*> fields;
  int errors = 0;
  bool more;
  while ((more = r.next())) {
    if (!plainLine(r, sourcePath_)) return false;
    char* s = r.data();
    if (s[0] != '#' && s[0] != '@') break;
    if (s[0] == '#') continue;
    r.chomp();
    char* tab = std::strchr(s, '\t');
    if (tab == nullptr) continue;
    *tab = '\0';
    if (std::strcmp(s + 1, "SQ") != 0) continue;
    const char* sn = nullptr;
    const char* ln = nullptr;
    splitTabs(tab + 1, fields);
    for (char* field : fields) {
      char* colon = std::strchr(field, ':');
      const char* value = "";
      if (colon != nullptr) {
        *colon = '\0';
        value = colon + 1;
      }
      if (std::strcmp(field, "SN") == 0) sn = value;
      if (std::strcmp(field, "LN") == 0) ln = value;
    }
    if (sn == nullptr) {
      std::fprintf(stderr, "Missing SN in @SQ header at line %d\n", r.lineNo());
      ++errors;
      continue;
    }
    if (ln == nullptr) {
      std::fprintf(stderr, "Missing LN in @SQ header at line %d\n", r.lineNo());
      ++errors;
      continue;
    }
    std::uint32_t length = 0;
    if (!parseDecimalU32(ln, length)) {
      std::string where = "Interval list line " + std::to_string(r.lineNo());
      std::fprintf(stderr, lookupErrorFormat("%s: Invalid %s value %s\n"), where.c_str(), "LN", ln);
      ++errors;
      continue;
    }
    checkHeaderContig(sn, length, r.lineNo(), errors);
  }
  if (r.failed()) {
    std::fprintf(stderr, "Failed to read header at line %d: %s\n", r.lineNo() + 1,
                 std::strerror(errno));
    return false;
  }
  if (errors > 0) return false;
  // Header contigs without rows get empty vectors. Never shrink: intervals that other
  // inputs added before this list stay.
  if (perContig_.size() < contigIndex_.size()) perContig_.resize(contigIndex_.size());
  if (!more) return true;

  const int headerEnd = r.lineNo();
  do {
    // The line that ended the header was checked there.
    if (r.lineNo() > headerEnd && !plainLine(r, sourcePath_)) return false;
    char* s = r.data();
    if (s[0] == '#') continue;
    splitTabs(trim(s), fields);
    int line = r.lineNo();
    if (fields.size() != 5) {
      std::fprintf(stderr, "5 tab separated columns expected, got %d at line %d\n",
                   static_cast<int>(fields.size()), line);
      return false;
    }
    auto pos = headerPos_.find(fields[0]);
    if (pos == headerPos_.end()) {
      std::fprintf(stderr, "Cannot find contig %s at line %d\n", fields[0], line);
      return false;
    }
    // 1-based inclusive rows; a start of 0 is not a position and must not wrap.
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    for (int i = 1; i <= 2; ++i) {
      std::uint32_t& value = i == 1 ? first : end;
      if (!parseDecimalU32(fields[i], value) || (i == 1 && value == 0)) {
        std::string where = "Interval list line " + std::to_string(line);
        std::fprintf(stderr, lookupErrorFormat("%s: Invalid %s value %s\n"), where.c_str(),
                     "locus", fields[i]);
        return false;
      }
    }
    std::uint8_t reverse;
    if (std::strcmp(fields[3], "+") == 0) {
      reverse = 0;
    } else if (std::strcmp(fields[3], "-") == 0) {
      reverse = 1;
    } else {
      std::fprintf(stderr, "Invalid strand flag %s at line %d\n", fields[3], line);
      return false;
    }
    // start = end + 1 is an empty interval, as Picard writes one; a start
    // further on is an inverted row, which Picard refuses: it must not vanish
    // in the merge as if the file had not held it.
    if (first > static_cast<std::uint64_t>(end) + 1) {
      std::fprintf(stderr,
                   lookupErrorFormat("Interval list %s line %d: start %u is greater than end %u + 1\n"),
                   sourcePath_.c_str(), line, first, end);
      return false;
    }
    if (end > header_[static_cast<std::size_t>(pos->second)].end)
      std::fprintf(stderr, "Warning: target out of bound at line %d\n", line);
    add(pos->first, first - 1, end, reverse, fields[4]);
  } while (r.next());
  if (r.failed()) {
    std::fprintf(stderr, "Failed to read file at line %d: %s\n", r.lineNo() + 1,
                 std::strerror(errno));
    return false;
  }
  return true;
}

namespace {

bool byStartEnd(const NamedInterval& a, const NamedInterval& b) {
  return a.start != b.start ? a.start < b.start : a.end < b.end;
}

}  // namespace

void IntervalList::pad(std::int32_t amount) {
  targets_.clear();
  if (amount == 0) return;
  // Computed in 64 bits so that INT32_MIN has a magnitude.
  std::int64_t a = amount;
  auto m = static_cast<std::uint32_t>(a < 0 ? -a : a);
  for (auto& intervals : perContig_) {
    for (NamedInterval& iv : intervals) {
      if (iv.start >= iv.end) continue;
      if (a > 0) {
        iv.start = iv.start < m ? 0 : iv.start - m;
        // Saturates: an end of "to the end of the contig" must stay that, not wrap
        // to a few bases. Users clip the end to the contig anyway.
        iv.end = iv.end > kIntervalToEnd - m ? kIntervalToEnd : iv.end + m;
      } else {
        // Narrowing may leave the interval empty or inverted; sortMerge drops it.
        iv.start = iv.start > kIntervalToEnd - m ? kIntervalToEnd : iv.start + m;
        iv.end = iv.end < m ? 0 : iv.end - m;
      }
    }
  }
}

void IntervalList::sortMerge() {
  for (auto& intervals : perContig_) {
    if (intervals.empty()) continue;
    std::sort(intervals.begin(), intervals.end(), byStartEnd);
    std::vector<NamedInterval> merged;
    for (NamedInterval& iv : intervals) {
      if (iv.start >= iv.end) continue;
      // Touching intervals ([0, 10) and [10, 20)) join as well as overlapping ones.
      if (!merged.empty() && merged.back().end >= iv.start) {
        merged.back().end = std::max(merged.back().end, iv.end);
        merged.back().appendName(iv);
      } else {
        merged.push_back(std::move(iv));
      }
    }
    intervals = std::move(merged);
  }
  targets_.clear();
}

void IntervalList::splitOverlaps() {
  for (auto& intervals : perContig_) {
    for (std::size_t i = 0; i + 1 < intervals.size(); ++i) {
      NamedInterval& a = intervals[i];
      NamedInterval& b = intervals[i + 1];
      if (a.end > b.start) {
        // The middle of the overlap, rounded up; 64 bits so the sum cannot wrap.
        auto cut = static_cast<std::uint32_t>(
            (static_cast<std::uint64_t>(a.end) + b.start + 1) / 2);
        a.end = cut;
        b.start = cut;
      }
    }
  }
  targets_.clear();
}

void IntervalList::splitLong(std::uint64_t binSize) {
  targets_.clear();
  if (binSize == 0) return;  // no bins to cut into
  for (auto& intervals : perContig_) {
    if (intervals.empty()) continue;
    std::vector<NamedInterval> pieces;
    pieces.reserve(intervals.size());
    for (NamedInterval& iv : intervals) {
      std::uint64_t len = iv.start < iv.end ? iv.end - iv.start : 0;
      if (len < 2 * binSize) {
        pieces.push_back(std::move(iv));
        continue;
      }
      std::uint64_t k = len / binSize;
      std::uint64_t step = len / k;
      for (std::uint64_t j = 0; j < k; ++j) {
        NamedInterval piece{iv.contig, static_cast<std::uint32_t>(iv.start + j * step),
                            j + 1 == k ? iv.end : static_cast<std::uint32_t>(iv.start + (j + 1) * step),
                            iv.reverseStrand, std::string()};
        if (!iv.name.empty()) piece.name = iv.name + "_" + std::to_string(j);
        pieces.push_back(std::move(piece));
      }
    }
    intervals = std::move(pieces);
  }
}

void IntervalList::getContigRanges(RegionMap& out) const {
  for (const auto& intervals : perContig_) {
    for (const NamedInterval& iv : intervals) {
      auto it = out.try_emplace(iv.contig).first;
      it->second.push_back({it->first.c_str(), iv.start, iv.end});
    }
  }
}

bool IntervalList::checkContigs(const std::vector<Contig>& contigs, bool againstReads) const {
  if (!againstReads) {
    // Contigs that no "@SQ" line describes must be in the reference by name: without
    // a header that is every contig; a header is compared as a whole below.
    std::unordered_set<std::string_view> known;
    for (const Contig& c : contigs) known.insert(c.name);
    bool allFound = true;
    for (const auto& [name, index] : contigIndex_) {
      if (name == "NO_COOR" || headerPos_.count(name) != 0 || known.count(name) != 0) continue;
      // The caller reads an argument it cannot open as region strings: one that
      // names no contig but looks like a file is a file that is missing.
      const int openError = fileLikeNames_.count(name) != 0 && ::access(name.c_str(), R_OK) != 0 ? errno : 0;
      if (openError != 0)
        std::fprintf(stderr, lookupErrorFormat("Interval: Cannot open interval file %s: %s\n"), name.c_str(),
                     std::strerror(openError));
      else if (!sourcePath_.empty())
        std::fprintf(stderr,
                     lookupErrorFormat("Interval: Contig %s from file %s is not present in reference\n"),
                     name.c_str(), sourcePath_.c_str());
      else
        std::fprintf(stderr, lookupErrorFormat("Interval: Contig %s is not present in reference\n"),
                     name.c_str());
      allFound = false;
    }
    if (!allFound) return false;
    // An interval that starts past its contig's end selects nothing.
    for (const Contig& c : contigs) {
      auto index = contigIndex_.find(c.name);
      if (index == contigIndex_.end() || static_cast<std::size_t>(index->second) >= perContig_.size()) continue;
      for (const NamedInterval& iv : perContig_[static_cast<std::size_t>(index->second)]) {
        if (iv.start < c.end) continue;
        std::fprintf(stderr, lookupErrorFormat("Interval: %s:%u starts past the end of contig %s (length %u)\n"),
                     c.name, iv.start + 1, c.name, c.end);
        allFound = false;
      }
    }
    if (!allFound) return false;
  }
  if (header_.empty()) return true;

  if (!againstReads) {
    // A Picard-style header describes the reference it was made for: it must be it.
    if (header_.size() != contigs.size()) {
      std::fprintf(stderr,
                   "interval list header and ref contigs have different number of contigs, %ld vs %ld\n",
                   static_cast<long>(header_.size()), static_cast<long>(contigs.size()));
      return false;
    }
    for (std::size_t i = 0; i < header_.size(); ++i) {
      if (std::strcmp(header_[i].name, contigs[i].name) != 0) {
        std::fprintf(stderr,
                     "interval list header and ref contigs have different contig name for contig %d, %s vs %s\n",
                     static_cast<int>(i), header_[i].name, contigs[i].name);
        return false;
      }
      if (header_[i].end != contigs[i].end) {
        std::fprintf(stderr,
                     "interval list header and ref contigs have different length for contig %s, %d vs %d\n",
                     header_[i].name, static_cast<int>(header_[i].end),
                     static_cast<int>(contigs[i].end));
        return false;
      }
    }
    return true;
  }

  // The reads may use a subset of the header's contigs, in the header's order.
  std::int32_t previous = -1;
  for (const Contig& c : contigs) {
    auto pos = headerPos_.find(c.name);
    if (pos == headerPos_.end()) {
      std::fprintf(stderr, "Contig %s in bam files is not in interval list file header\n", c.name);
      return false;
    }
    if (pos->second < previous) {
      std::fprintf(stderr,
                   "Contig %s in bam files is out of order compared to interval list file header\n",
                   c.name);
      return false;
    }
    previous = pos->second;
    const Contig& h = header_[static_cast<std::size_t>(pos->second)];
    if (h.start != c.start || h.end != c.end) {
      std::fprintf(stderr,
                   "Contig %s in bam file has different size then in the interval list file header\n",
                   c.name);
      return false;
    }
  }
  return true;
}

const TargetMap& IntervalList::getTargets() {
  if (kind_ != IntervalListKind::kPicard && kind_ != IntervalListKind::kBed)
    throw std::runtime_error(lookupErrorFormat("Interval list has no target information"));
  std::lock_guard<std::mutex> lock(targetsMutex_);
  if (!targets_.empty() || perContig_.empty()) return targets_;
  std::vector<const std::string*> names(contigIndex_.size());
  for (const auto& [name, index] : contigIndex_) names[static_cast<std::size_t>(index)] = &name;
  for (std::size_t i = 0; i < perContig_.size(); ++i) {
    std::vector<NamedInterval>& entry = targets_[*names[i]];
    entry.insert(entry.end(), perContig_[i].begin(), perContig_[i].end());
    std::sort(entry.begin(), entry.end(), byStartEnd);
  }
  return targets_;
}
