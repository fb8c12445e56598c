// GQBlock.cpp: gVCF reference blocks: the "#FGQB" line that carries an
// unfinished block between the partial outputs of a sharded run, reading a
// block back from a reference-block record, and joining neighbouring blocks.
#include "readdata/vcf/GQBlock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "readdata/stream/IOHandle.h"

namespace {

using U32 = std::uint32_t;

// Positions are stored signed but compared and subtracted as unsigned, so values past INT32_MAX
// keep their order.
U32 u(std::int32_t v) { return static_cast<U32>(v); }

// Run-length text of a list: "5x3+7" for 5,5,5,7, then a tab.
void appendRuns(std::string& out, const std::vector<std::int32_t>& values) {
  char buf[48];
  for (std::size_t i = 0; i < values.size();) {
    std::size_t j = i + 1;
    while (j < values.size() && values[j] == values[i]) ++j;
    // The run that reaches the end of the list closes the field with a tab; the others are joined
    // by '+'.
    char sep = j == values.size() ? '\t' : '+';
    int n = j - i > 1 ? std::snprintf(buf, sizeof buf, "%dx%zu%c", values[i], j - i, sep)
                      : std::snprintf(buf, sizeof buf, "%d%c", values[i], sep);
    out.append(buf, static_cast<std::size_t>(n));
    i = j;
  }
  // An empty list still writes its tab, which Cursor::runs accepts as a list of size 0.
  if (values.empty()) out += '\t';
}

// A cursor over one "#FGQB" line held in memory.
struct Cursor {
  const char* p;
  const char* end;

  bool at(char c) const { return p < end && *p == c; }
  bool take(char c) {
    if (!at(c)) return false;
    ++p;
    return true;
  }
  // A decimal with an optional sign, at most 64-bit.
  bool number(long long& v) {
    // Works on a copy of the cursor, so p and v change only when a whole number was read.
    const char* q = p;
    bool neg = false;
    if (q < end && (*q == '-' || *q == '+')) neg = *q++ == '-';
    if (q == end || *q < '0' || *q > '9') return false;
    unsigned long long x = 0;
    while (q < end && *q >= '0' && *q <= '9') {
      x = x * 10 + static_cast<unsigned>(*q++ - '0');
      // Tested after each digit: x is at most 2^40 before the next multiplication by ten, so the
      // 64-bit value cannot overflow.
      if (x > (1ULL << 40)) return false;  // no field of the line comes near this
    }
    v = neg ? -static_cast<long long>(x) : static_cast<long long>(x);
    p = q;
    return true;
  }
  bool int32(std::int32_t& v, char terminator) {
    long long x;
    if (!number(x) || x < INT32_MIN || x > INT32_MAX || !take(terminator)) return false;
    v = static_cast<std::int32_t>(x);
    return true;
  }
  // "v" or "vxn" runs separated by '+', ending with a tab; exactly `size` values.
  bool runs(std::vector<std::int32_t>& out, std::size_t size) {
    out.clear();
    if (take('\t')) return size == 0;
    while (true) {
      long long v, n = 1;
      if (!number(v) || v < INT32_MIN || v > INT32_MAX) return false;
      if (take('x') && (!number(n) || n < 1)) return false;
      // Checked before inserting, so a huge repeat count in a bad line is refused without
      // allocating memory for it.
      if (out.size() + static_cast<unsigned long long>(n) > size) return false;
      out.insert(out.end(), static_cast<std::size_t>(n), static_cast<std::int32_t>(v));
      if (take('\t')) return out.size() == size;
      if (!take('+')) return false;
    }
  }
};

// One whole line with its newline; 0 at the end, -1 on a read error.
int readWholeLine(IOHandle* stream, std::string& line) {
  line.clear();
  char buf[1024];
  while (true) {
    // A line longer than the buffer arrives in pieces, and the loop appends them until one ends
    // with the newline.
    ssize_t n = stream->read_until(buf, sizeof buf, '\n');
    if (n < 0) return -1;
    if (n == 0) return line.empty() ? 0 : 1;
    line.append(buf, static_cast<std::size_t>(n));
    if (buf[n - 1] == '\n') return 1;
  }
}

// The leading decimal of a FORMAT value; 0 when there is none.
std::int32_t leadingInt(const std::string& text) {
  return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// Empty fields are kept: "a::b" gives three fields, and an empty text gives one empty field.
// parseGQBlock relies on this when it compares field counts.
void splitAt(const char* text, char sep, std::vector<std::string>& out) {
  out.clear();
  const char* start = text;
  for (const char* p = text;; ++p) {
    if (*p == sep || *p == '\0') {
      out.emplace_back(start, static_cast<std::size_t>(p - start));
      if (*p == '\0') break;
      start = p + 1;
    }
  }
}

// b2 takes b1: b2 receives all of b1, and b1 is emptied at b2's former end.
void takeOver(GQBlock& b1, GQBlock& b2) {
  std::int32_t formerEnd = b2.end;
  std::swap(b1, b2);
  b1.clear(formerEnd);
}

}  // namespace

void GQBlock::clear(std::int32_t x) {
  gqLow = gqHigh = -1;
  start = end = x;
  minPL.clear();
  GQs.clear();
  DPs.clear();
  refBases.clear();
}

void GQBlock::cutAt(std::int32_t x) {
  // For start 100 and x 103 the first three entries stay. The min keeps resize from lengthening a
  // list that is already shorter.
  std::size_t n = static_cast<std::size_t>(u(x) - u(start));
  end = x;
  GQs.resize(std::min(GQs.size(), n));
  DPs.resize(std::min(DPs.size(), n));
  refBases.resize(std::min(refBases.size(), n));
}

void GQBlock::dropFront(std::int32_t n) {
  // The min lets lists shorter than n simply become empty. The end stays put, so n must be less
  // than the block's length for it to remain open.
  auto drop = [n](auto& list) {
    list.erase(list.begin(), list.begin() + std::min<std::size_t>(list.size(), static_cast<std::size_t>(n)));
  };
  drop(GQs);
  drop(DPs);
  drop(refBases);
  start = static_cast<std::int32_t>(u(start) + u(n));
}

// The fields and their order must match what readLine parses, so the two have to change together.
bool GQBlock::writeLine(IOHandle* stream, const char* contig) const {
  std::string line;
  char head[128];
  // The length is signed: a mark with start 10 and end 7 writes -3, which is how readLine
  // recognises a mark.
  int n = std::snprintf(head, sizeof head, "#FGQB\t%d\t%d\t%d\t", end - start, gqLow, gqHigh);
  line.append(head, static_cast<std::size_t>(n));
  line += contig;
  n = std::snprintf(head, sizeof head, "\t%u\t", u(start) + 1);
  line.append(head, static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < refBases.size();) {
    std::size_t j = i + 1;
    while (j < refBases.size() && refBases[j] == refBases[i]) ++j;
    line += refBases[i];
    // The number counts the extra copies after the first base, so AAA becomes "A2" and a single A
    // stays "A".
    if (j - i > 1) line += std::to_string(j - i - 1);
    i = j;
  }
  line += '\t';
  appendRuns(line, DPs);
  appendRuns(line, GQs);
  for (std::size_t i = 0; i < minPL.size(); ++i) {
    if (i > 0) line += ',';
    line += std::to_string(minPL[i]);
  }
  line += '\n';
  (void)stream->write(line.data(), line.size());
  return stream->error() == 0;
}

bool GQBlock::readLine(IOHandle* stream, std::string& contig) {
  // Remembered so that a line of another kind can be handed back to the next reader by seeking to
  // its beginning.
  std::int64_t mark = stream->seek(0, SEEK_CUR);
  std::string line;
  int got = readWholeLine(stream, line);
  if (got < 0) return false;
  if (got == 0 || line.compare(0, 6, "#FGQB\t") != 0) {
    if (got > 0 && stream->seek(mark, SEEK_SET) < 0) return false;
    clear(end);
    contig.clear();
    return true;
  }
  Cursor c{line.data() + 6, line.data() + line.size()};
  std::int32_t length, low, high;
  if (!c.int32(length, '\t') || !c.int32(low, '\t') || !c.int32(high, '\t')) return false;
  // The contig name is whatever precedes the next tab, so it may hold any other punctuation.
  const char* tab = static_cast<const char*>(std::memchr(c.p, '\t', static_cast<std::size_t>(c.end - c.p)));
  if (!tab) return false;
  contig.assign(c.p, static_cast<std::size_t>(tab - c.p));
  c.p = tab + 1;
  long long position;
  if (!c.number(position) || position < 1 || position > 0xFFFFFFFFLL || !c.take('\t'))
    return false;
  gqLow = low;
  gqHigh = high;
  start = static_cast<std::int32_t>(static_cast<U32>(position - 1));
  // Position 11 with length -3 gives start 10 and end 7, the mark that writeLine wrote.
  end = static_cast<std::int32_t>(u(start) + u(length));
  // A mark carries one reference base but no DP or GQ values; otherwise each list must have
  // exactly one entry per position.
  std::size_t baseCount = length < 0 ? 1 : static_cast<std::size_t>(length);
  std::size_t valueCount = length < 0 ? 0 : static_cast<std::size_t>(length);
  refBases.clear();
  while (!c.at('\t')) {
    if (c.p == c.end || *c.p == '\n') return false;
    char b = *c.p++;
    long long extra = 0;
    if (c.p < c.end && *c.p >= '0' && *c.p <= '9' && !c.number(extra)) return false;
    // "A2" adds 2 + 1 = 3 bases; the total is tested before the insert, so an oversized count
    // allocates nothing.
    if (refBases.size() + static_cast<unsigned long long>(extra) + 1 > baseCount) return false;
    refBases.insert(refBases.end(), static_cast<std::size_t>(extra) + 1, b);
  }
  c.take('\t');
  if (refBases.size() != baseCount) return false;
  if (!c.runs(DPs, valueCount) || !c.runs(GQs, valueCount)) return false;
  minPL.clear();
  // A newline right after the GQ field means an empty PL list, which is valid.
  if (!c.at('\n')) {
    while (true) {
      long long v;
      if (!c.number(v) || v < INT32_MIN || v > INT32_MAX) return false;
      minPL.push_back(static_cast<std::int32_t>(v));
      if (!c.take(',')) break;
    }
  }
  // A last line cut off before its newline is refused, even when its fields parse.
  return c.take('\n') && c.p == c.end;
}

bool parseGQBlock(GQBlock& block, const char* keys, const char* values) {
  std::vector<std::string> k, v;
  splitAt(keys, ':', k);
  splitAt(values, ':', v);
  if (k.size() != v.size()) return false;
  // The caller's start and end set the list lengths. With start equal to end the lists stay empty
  // and the result is false.
  std::size_t n = static_cast<std::size_t>(u(block.end) - u(block.start));
  block.DPs.clear();
  block.GQs.clear();
  for (std::size_t i = 0; i < k.size(); ++i) {
    if (k[i] == "DP") {
      block.DPs.assign(n, leadingInt(v[i]));
    } else if (k[i] == "GQ") {
      block.GQs.assign(n, leadingInt(v[i]));
    } else if (k[i] == "PL") {
      std::vector<std::string> pl;
      splitAt(v[i].c_str(), ',', pl);
      block.minPL.clear();
      for (const std::string& p : pl) block.minPL.push_back(leadingInt(p));
    }
  }
  if (block.DPs.empty() || block.GQs.empty()) return false;
  block.refBases.assign(n, '.');
  block.gqLow = block.gqHigh = block.GQs[0];
  return true;
}

void mergeGQBlock(GQBlock& b1, GQBlock& b2) {
  // Bounds are copied before either block changes. An empty block is not a mark, so it takes the
  // same branches as an open one.
  const U32 s1 = u(b1.start), e1 = u(b1.end), s2 = u(b2.start), e2 = u(b2.end);
  const bool mark1 = b1.isMark(), mark2 = b2.isMark();
  if (!mark1 && !mark2) {
    // b2 ends at or before b1's start, so its contents are discarded and b1 moves into b2.
    if (e2 <= s1) {
      takeOver(b1, b2);
    } else if (s1 < e2 && e2 <= e1) {
      // With b1 [10,20) and b2 [12,15), b1 is cut to [10,15) and moves into b2, leaving b1 empty
      // at 15.
      b1.cutAt(b2.end);  // b2 lay inside b1
      takeOver(b1, b2);
    } else if (s2 > e1) {
      // a gap: nothing to join
    } else if (b1.gqLow == b2.gqLow) {
      // The number of leading b2 positions that b1 already covers. For b1 [10,20) and b2 [18,25)
      // it is 2, so b2's last 5 entries are appended and the joined block is [10,25). Touching
      // blocks give 0.
      std::size_t d = e1 - s2;
      // Tested before anything is changed, so both blocks are intact when this throws.
      if (b1.minPL.size() != b2.minPL.size())
        throw std::runtime_error("gVCF blocks of one GQ band with different numbers of PL values");
      auto appendFrom = [d](auto& to, const auto& from) {
        if (d < from.size()) to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(d), from.end());
      };
      appendFrom(b1.GQs, b2.GQs);
      appendFrom(b1.DPs, b2.DPs);
      appendFrom(b1.refBases, b2.refBases);
      for (std::size_t i = 0; i < b1.minPL.size(); ++i)
        b1.minPL[i] = std::min(b1.minPL[i], b2.minPL[i]);
      b1.end = b2.end;
      takeOver(b1, b2);
    } else {
      // In different bands the earlier block keeps the overlap: b1 [10,20) and b2 [18,25) leave b2
      // as [20,25). Since e2 is past e1 here, b2 never runs empty. An empty b1 has band -1, so it
      // too trims a banded b2 to its position.
      b2.dropFront(static_cast<std::int32_t>(e1 - s2));
    }
  } else if (mark1 && !mark2) {
    // b1's record covers [e1, s1). A b2 of [25,40) after a mark with start 30 loses five positions
    // and becomes [30,40), so no position covered by the record is repeated.
    if (e2 <= s1)
      takeOver(b1, b2);  // b2 lay inside the record; the mark moves on
    else if (s2 <= s1)
      b2.dropFront(static_cast<std::int32_t>(s1 - s2));
  } else if (!mark1 && mark2) {
    // b2's record begins at e2. A block [10,20) before a record covering [15,18) is cut to [10,15)
    // and the mark stays; a record beginning after e1 changes nothing.
    if (e2 < s1)
      takeOver(b1, b2);  // the mark is dropped
    else if (e2 <= e1)
      b1.cutAt(b2.end);
  } else if (!(e2 > e1 && s2 > s1)) {
    // b2's mark stays only when its record both begins and ends after b1's. For records [5,9) and
    // [6,8) the second ends earlier, so b1's mark moves on.
    takeOver(b1, b2);
  }
}
