// EvidenceLine.cpp: the checks of data and mate evidence lines and of the
// contigs an evidence file holds.
#include "algo/sv/detect/EvidenceLine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/FieldParse.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VcfRecordCheck.h"

namespace sv {

namespace {

// Upper bound for the counts parsed below, so that their casts to std::uint32_t cannot cut a
// value.
constexpr std::int64_t kUint32Max = 4294967295LL;
constexpr std::int64_t kInt32Max = 2147483647LL;

// Shared exit of the checks. Being noreturn, it lets a caller use a lookup result right after the
// test for end().
[[noreturn]] void refuse(std::string_view place, const std::string& what) {
  throw std::runtime_error(std::string(place) + ": " + what);
}

// The view runs to the first NUL after the offset, so the whole-column comparisons below need each
// column of the event's text to be NUL-ended.
std::string_view column(const VCFCache::Event& e, std::uint32_t offset) { return e.line + offset; }

void requireStar(const VCFCache::Event& e, std::uint32_t offset, const char* name, std::string_view place) {
  const std::string_view v = column(e, offset);
  if (v != "*") refuse(place, std::string(name) + " " + quotedField(v) + " is not \"*\", as evidence lines have it");
}

// The eight columns of an evidence line and no more: the readers pass over
// text after INFO, which a line run into another leaves there. (A ninth
// column left empty splits alike; checkEvidenceFile counts the tabs.)
void requireEightColumns(const VCFCache::Event& e, std::string_view place) {
  if (e.formatOffset != e.sampleOffset)
    refuse(place, "a column after INFO " + quotedField(column(e, e.formatOffset)) + ": evidence lines have eight");
}

// The contig of the line and its POS, 1 to the contig's length.
std::uint32_t placedLength(const VCFCache::Event& e, std::string_view place, const ContigLengths& contigs,
                           std::string_view from) {
  // e.line read as a C string is the CHROM column alone.
  auto c = contigs.find(std::string_view(e.line));
  if (c == contigs.end()) refuse(place, "contig " + quotedField(e.line) + " is not in " + std::string(from));
  // e.pos is 0-based and the messages are 1-based: on a contig of 1000 bases, e.pos 999 (POS 1000)
  // passes and e.pos 1000 (POS 1001) is refused. Widening before the + 1 keeps the largest
  // position from overflowing in the message.
  if (e.pos < 0 || std::uint32_t(e.pos) >= c->second)
    refuse(place, "POS " + std::to_string(std::int64_t(e.pos) + 1) + " is out of range (from 1 to " +
                      std::to_string(c->second) + ", the length of " + c->first + ")");
  return c->second;
}

// The INFO values of the keys `names`, each present once and no other key;
// `values` in the order of `names`.
template <std::size_t N>
void infoValues(const VCFCache::Event& e, std::string_view place, const char* const (&names)[N],
                std::string_view (&values)[N]) {
  // One flag per key. Unknown and repeated keys are refused inside the loop, so once the last loop
  // finds every flag set, the line holds exactly these N keys, in whatever order.
  bool seen[N] = {};
  EventFieldIterator it;
  for (EventFieldIterator::init(&it, &e, -1); it.ordinal >= 0; EventFieldIterator::next(&it)) {
    const std::string_view key(it.key, std::size_t(it.keyLength));
    std::size_t k = 0;
    while (k < N && key != names[k]) ++k;
    if (k == N) refuse(place, "INFO key " + quotedField(key) + " is not one of an evidence line");
    if (seen[k]) refuse(place, "INFO key " + std::string(key) + " is given twice");
    if (!it.value) refuse(place, "INFO key " + std::string(key) + " has no value");
    seen[k] = true;
    // A view into the event's text, not a copy: it lasts no longer than that text.
    values[k] = std::string_view(it.value, std::size_t(it.valueLength));
  }
  for (std::size_t k = 0; k < N; ++k)
    if (!seen[k]) refuse(place, "INFO key " + std::string(names[k]) + " is missing");
}

// Takes letters of either case, not just base codes, and lets an empty text through, since there
// is no byte to refuse.
void requireLetters(std::string_view text, const char* what, std::string_view place) {
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
      refuse(place, std::string(what) + " " + quotedField(text) + " holds a byte that is no base letter");
}

}  // namespace

std::string evidencePlace(const std::string& path, const VCFCache::Event& e) {
  return path + ": the line at " + e.line + ":" + std::to_string(std::int64_t(e.pos) + 1);
}

// Checks contig and position first, then the fixed columns, then INFO, so the message names the
// leftmost kind of fault. The ref and alt of the result point into the event's text, which must
// outlive them.
DataEvidence parseDataEvidence(const VCFCache::Event& e, std::string_view place, const ContigLengths& contigs,
                               std::string_view from) {
  placedLength(e, place, contigs, from);
  requireEightColumns(e, place);
  requireStar(e, e.idOffset, "ID", place);
  requireStar(e, e.refOffset, "REF", place);
  requireStar(e, e.altOffset, "ALT", place);
  requireStar(e, e.qualOffset, "QUAL", place);
  requireStar(e, e.filterOffset, "FILTER", place);
  // The order here fixes the indices into v below; a key added or moved must be followed there.
  static const char* const kKeys[] = {"end", "rct", "type", "ref", "alt", "tmapq", "rd"};
  std::string_view v[7];
  infoValues(e, place, kKeys, v);
  DataEvidence d;
  // The line stands at its breakpoint and "end" names the base after it.
  const std::int64_t pos = std::int64_t(e.pos) + 1;
  // Lower and upper bound are the same, so this is purely a check and the value is dropped: e.pos
  // 99 is POS 100, and end must then be 101.
  fieldInteger(v[0], pos + 1, pos + 1, place, "end");
  // Parsed before tmapq because it sets that field's upper bound: rct 3 allows a tmapq up to 765,
  // rct 0 allows nothing but 0, and for very large counts the bound stops at kUint32Max so that
  // the sum still fits its field.
  d.rct = std::uint32_t(fieldInteger(v[1], 0, kUint32Max, place, "rct"));
  if (v[2] != "L" && v[2] != "R") refuse(place, "type " + quotedField(v[2]) + " is neither L nor R");
  d.type = v[2][0];
  requireLetters(v[3], "ref", place);
  requireLetters(v[4], "alt", place);
  d.ref = v[3];
  d.alt = v[4];
  // A sum of mapping qualities, each at most 255.
  d.tmapq = std::uint32_t(fieldInteger(v[5], 0, std::min<std::int64_t>(255LL * d.rct, kUint32Max), place,
                                       "tmapq (the sum of the mapping qualities of rct reads)"));
  d.rd = std::uint32_t(fieldInteger(v[6], 0, kUint32Max, place, "rd"));
  return d;
}

// CHROM and POS of the line place the mate, while the apr fields and the flag describe the read
// that wrote it. ownContig points into the event's text, which must outlive the result.
MateEvidence parseMateEvidence(const VCFCache::Event& e, std::string_view place, const ContigLengths& contigs,
                               std::string_view from) {
  placedLength(e, place, contigs, from);
  requireEightColumns(e, place);
  const std::string_view name = column(e, e.idOffset);
  // BAM stores the length of a read name, with its closing NUL, in one byte, hence at most 254
  // characters.
  if (name.empty() || name.size() > 254)
    refuse(place, "read name " + quotedField(name) + " is not 1 to 254 characters");
  for (char c : name)
    if (!isPrintableAscii(static_cast<unsigned char>(c)))
      refuse(place, "read name " + quotedField(name) + " holds a byte that is no printable character");
  requireStar(e, e.refOffset, "REF", place);
  requireStar(e, e.altOffset, "ALT", place);
  requireStar(e, e.filterOffset, "FILTER", place);
  MateEvidence m;
  // The range is that of the 16-bit flag field, so the cast keeps the value whole.
  m.flag = std::uint16_t(fieldInteger(column(e, e.qualOffset), 0, 65535, place, "flag (QUAL)"));
  static const char* const kKeys[] = {"AR", "TN", "OR", "aprrname", "aprpos", "aprmapq", "aprend"};
  std::string_view v[7];
  infoValues(e, place, kKeys, v);
  m.kind = int(fieldInteger(v[0], 0, 2, place, "AR"));
  m.tumor = int(fieldInteger(v[1], 0, 1, place, "TN"));
  m.forward = int(fieldInteger(v[2], 0, 1, place, "OR"));
  m.ownContig = v[3];
  // aprrname has to be a known contig before aprpos can be checked, since its length bounds that
  // 0-based position.
  auto own = contigs.find(v[3]);
  if (own == contigs.end()) refuse(place, "aprrname " + quotedField(v[3]) + " is not in " + std::string(from));
  m.start = fieldInteger(v[4], 0, std::int64_t(own->second) - 1, place, "aprpos");
  m.mapq = fieldInteger(v[5], 0, 255, place, "aprmapq");
  // The end may equal the start but not precede it; above, it is held to the 32-bit range and not
  // to the contig's length.
  m.end = fieldInteger(v[6], m.start, kInt32Max, place, "aprend");
  // The writer's read: paired and mapped, its kind and strand from its flag.
  const unsigned f = m.flag;
  // Kind 2 is an unmapped mate, 1 both reads on the same strand, 0 opposite strands. Flag 73
  // (0x49) has 0x8 and gives 2, flag 65 (0x41) has neither strand bit and gives 1, flag 97 (0x61)
  // has 0x20 without 0x10 and gives 0; all three need OR=1. classifyRead compares AR with the
  // group it works out itself, so a disagreement here would lose the pair there.
  const int kind = (f & 0x8) ? 2 : (((f & 0x10) != 0) == ((f & 0x20) != 0)) ? 1 : 0;
  if ((f & 0x5) != 0x1 || kind != m.kind || m.forward != int(!(f & 0x10)))
    refuse(place, "flag " + std::to_string(f) + " is not that of a mapped, paired read of kind AR=" +
                      std::to_string(m.kind) + " on strand OR=" + std::to_string(m.forward));
  return m;
}

void checkEvidenceContigs(VCFCache& file, const std::string& path, const ContigLengths& contigs) {
  std::vector<const VCFCache::Event*> events;
  for (const Contig& c : file.getContigs()) {
    auto ref = contigs.find(std::string_view(c.name));
    if (ref == contigs.end())
      throw std::runtime_error(path + ": its index lists contig " + quotedField(c.name) +
                               ", which is not in the reference");
    // Records the window walks stop short of.
    file.setContig(c.name);
    // Moves to the first base past the contig, so the query below asks for nothing but the tail
    // that should be empty.
    file.advance(ref->second, 0xFFFFFFFFu);
    events.clear();
    file.getEvents(ref->second, 0xFFFFFFFFu, events);
    for (const VCFCache::Event* e : events)
      if (e->pos >= 0 && std::uint32_t(e->pos) >= ref->second)
        throw std::runtime_error(evidencePlace(path, *e) + ": POS is past the end of " + std::string(c.name) + " (" +
                                 std::to_string(ref->second) + " bases)");
  }
}

// Reads the file as a stream, without an index: each data line is checked as text, laid out as an
// event and given to the same parser the indexed readers use, then compared with the line before
// it for order.
void checkEvidenceFile(const std::string& path, bool mates, const std::vector<Contig>& order, std::string_view from) {
  std::unique_ptr<IOHandle> in = openIOHandleGz(path.c_str(), "r");
  if (!in)
    throw std::runtime_error(formatErrorMessage("Failed to open file %s: %s", path.c_str(), openFailureText(path).c_str()));
  ContigLengths lengths;
  std::map<std::string, std::size_t, std::less<>> rank;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Contig::end serves as the length. Both maps are filled from the same list, so a name found
    // in one is in the other; of a repeated name both keep the first entry.
    lengths.emplace(order[i].name, order[i].end);
    rank.emplace(order[i].name, i);
  }
  std::string line;
  std::vector<char> text;
  std::int64_t number = 0;
  bool data = false;
  std::size_t lastContig = 0;
  // Together with lastContig 0 this lets the first data line through at any position, as a parsed
  // e.pos is at least 0.
  std::int32_t lastPos = -1;
  char buffer[65536];
  for (;;) {
    line.clear();
    ssize_t n;
    // A line longer than the buffer arrives in pieces, which are joined until one ends in a
    // newline or the file ends.
    while ((n = in->read_until(buffer, sizeof buffer, '\n')) > 0) {
      line.append(buffer, std::size_t(n));
      if (buffer[n - 1] == '\n') break;
    }
    if (n < 0)
      throw std::runtime_error(formatErrorMessage("Failed to read file %s: %s", path.c_str(), in->error_text()));
    // Nothing was read, so this is the end of the file. A blank line still holds its newline here
    // and goes on to the checks.
    if (line.empty()) break;
    ++number;
    if (line.back() == '\n') line.pop_back();
    const std::string place = path + " line " + std::to_string(number);
    if (!line.empty() && line[0] == '#') {
      if (data) refuse(place, "a header line after the data lines");
      continue;
    }
    data = true;
    requirePlainLine(line, place);
    VcfLineColumns split;
    const std::string fault = vcfRecordFault(line, 0, &split);
    if (!fault.empty()) refuse(place, fault);
    if (split.tabCount != 7)
      refuse(place, std::to_string(std::count(line.begin(), line.end(), '\t') + 1) +
                        " columns: evidence lines have eight");
    // The event is laid over this NUL-ended copy, so e and the views parsed from it hold until the
    // next line is assigned.
    text.assign(line.begin(), line.end());
    text.push_back('\0');
    // The check's tabs, moved to the copy (eight columns: no FORMAT's end).
    for (int i = 0; i < split.tabCount; ++i) split.tabs[i] = text.data() + (split.tabs[i] - line.c_str());
    VCFCache::Event e{};
    VCFCache::Event::place(&e, text.data(), line.size(), split);
    if (mates)
      parseMateEvidence(e, place, lengths, from);
    else
      parseDataEvidence(e, place, lengths, from);
    // The lookup cannot miss: the parse above has refused a contig that is not in the list.
    const std::size_t contig = rank.find(std::string_view(e.line))->second;
    // Equal positions are in order. With chr1 listed before chr2, chr1:100 may follow chr1:100,
    // but chr1:900 after chr2:5 is refused.
    if (contig < lastContig || (contig == lastContig && e.pos < lastPos))
      refuse(place, std::string(e.line) + ":" + std::to_string(std::int64_t(e.pos) + 1) +
                        " comes after a line at " + order[lastContig].name + ":" + std::to_string(lastPos + 1) +
                        ": the file is not sorted");
    lastContig = contig;
    lastPos = e.pos;
  }
  (void)in->close();
}

}  // namespace sv
