// RunPart.cpp: the text form of a part's description, one line that every
// kind of part file can hold: fields "key=value" between ";", list items
// between ",", every name percent-escaped so that no separator, blank or
// control byte of a contig, sample or option word can break it.
#include "algo/RunPart.h"

#include <cstdio>

#include "readdata/header/ReadGroup.h"
#include "readdata/ref/Contig.h"

namespace {

// text() writes this value first, and parse() calls any other value damaged, so changing it makes
// every part written before unreadable.
constexpr char kVersion[] = "1";

// escapeInto() and unescape() share this test, so the two must keep agreeing on it. "-" and "."
// pass unescaped although a stretch also uses them as separators; parse() copes by taking the
// coordinates before the names.
bool isPlain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

void escapeInto(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  // Bytes are taken unsigned so that one above 0x7f still gives indexes 0 to 15 into kHex. "A*01"
  // comes out as "A%2A01".
  for (unsigned char c : text) {
    if (isPlain(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The escaped text back, or nullopt for a stray "%", a byte escaping should
// have hidden, or an escaped control byte (no name may hold one).
std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // Two digits must follow the "%": in "%4" the index 0 + 2 reaches the size 2 and is refused,
      // in "%41" it stays below 3.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      const int value = hi * 16 + lo;
      if (value < 0x20 || value == 0x7f) return std::nullopt;
      out += static_cast<char>(value);
      i += 2;
    } else if (isPlain(c)) {
      out += static_cast<char>(c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> pieces;
  // An empty value is a list of no items, not of one empty item. Elsewhere empty pieces are kept:
  // "a,,b" gives three. The pieces are views, so the text must outlive them.
  if (text.empty()) return pieces;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(by, from);
    pieces.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return pieces;
}

bool parseNumber(std::string_view text, std::uint32_t& value) {
  // Ten digits hold every 32-bit value and cannot overflow the 64-bit sum; 4294967296 passes here
  // and is refused by the range check below. `value` is set only on success.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xffffffffull) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

void appendList(std::string& out, const std::vector<std::string>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    escapeInto(out, items[i]);
  }
}

bool parseList(std::string_view text, std::vector<std::string>& items) {
  // Items read before a damaged one stay in `items`; the caller must drop the list on false, as
  // parse() does with the whole part.
  for (std::string_view piece : split(text, ',')) {
    std::optional<std::string> item = unescape(piece);
    if (!item) return false;
    items.push_back(std::move(*item));
  }
  return true;
}

// A place as the text holds it: the escaped contig, ":" and the 1-based
// position, or the bare name of the unmapped reads.
void appendPlace(std::string& out, const std::string& contig, std::uint32_t pos) {
  escapeInto(out, contig);
  if (contig != "NO_COOR") out += ':' + std::to_string(pos);
}

bool parsePlace(std::string_view text, std::string& contig, std::uint32_t& pos) {
  // A colon inside a contig name is written "%3A", so the one bare colon is the separator. With a
  // second bare colon, the name would hold the first and unescape() would refuse it.
  const std::size_t colon = text.rfind(':');
  std::optional<std::string> name = unescape(colon == std::string_view::npos ? text : text.substr(0, colon));
  if (!name || name->empty()) return false;
  contig = std::move(*name);
  if (colon == std::string_view::npos) {
    pos = 0;
    return contig == "NO_COOR";
  }
  // Positions are 1-based, so 0 is refused, and "NO_COOR" is accepted only without a position,
  // just as appendPlace() writes it.
  return contig != "NO_COOR" && parseNumber(text.substr(colon + 1), pos) && pos > 0;
}

bool parseCoordinate(std::string_view text, std::uint32_t& region, std::uint32_t& offset) {
  const std::size_t dot = text.find('.');
  // A second "." falls into the offset, where parseNumber() refuses it: "3.1500" is region 3,
  // offset 1500, while "3.15.0" fails.
  return dot != std::string_view::npos && parseNumber(text.substr(0, dot), region) &&
         parseNumber(text.substr(dot + 1), offset);
}

bool isDigest(std::string_view text) {
  if (text.size() != 16) return false;
  // Upper case is refused because digestText() writes lower case: a digest then has one spelling,
  // and equal digests are equal texts.
  for (char c : text)
    if (hexValue(c) < 0 || (c >= 'A' && c <= 'F')) return false;
  return true;
}

// "<count>:<digest>".
bool isCountedDigest(std::string_view text) {
  const std::size_t colon = text.find(':');
  std::uint32_t count = 0;
  return colon != std::string_view::npos && parseNumber(text.substr(0, colon), count) &&
         isDigest(text.substr(colon + 1));
}

}  // namespace

std::string PartStretch::from() const {
  return fromContig == "NO_COOR" ? fromContig : fromContig + ":" + std::to_string(fromPos);
}

std::string PartStretch::to() const {
  return toContig == "NO_COOR" ? toContig : toContig + ":" + std::to_string(toPos);
}

// The result can be passed back as the seed, so digesting "ab" equals digesting "b" with the
// digest of "a" as seed. The multiplication wraps modulo 2^64 by design of the hash.
std::uint64_t partDigest(std::string_view bytes, std::uint64_t seed) {
  std::uint64_t h = seed;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string digestText(std::uint64_t digest) {
  // Sixteen zero-padded digits and the terminating null.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
  return text;
}

std::vector<std::string> partReadGroups(const std::vector<ReadGroup>& groups) {
  std::vector<std::string> texts;
  texts.reserve(groups.size());
  // A missing tag becomes an empty word but keeps its blank: id "g1", sample "s1", no library and
  // platform "p" give "g1 s1  p", so the platform does not slide into the library's place.
  const auto tag = [](const char* t) { return std::string(t ? t : ""); };
  for (const ReadGroup& rg : groups)
    texts.push_back(rg.id + " " + tag(rg.sample) + " " + tag(rg.library) + " " + tag(rg.platform));
  return texts;
}

std::string partContigs(const std::vector<Contig>& contigs) {
  std::uint64_t h = partDigest("");
  for (const Contig& c : contigs) {
    h = partDigest(c.name, h);
    // The tab and newline keep name and length apart: "a1" with end 2 and "a" with end 12 would
    // otherwise feed the same bytes. The order of the contigs counts too.
    const std::string length = "\t" + std::to_string(c.end) + "\n";
    h = partDigest(length, h);
  }
  return std::to_string(contigs.size()) + ":" + digestText(h);
}

std::string RunPart::text() const {
  std::string out = "v=";
  out += kVersion;
  out += ";algo=";
  escapeInto(out, algo);
  // Only where it tells one output's parts from another's.
  if (!output.empty()) {
    out += ";output=";
    escapeInto(out, output);
  }
  out += ";read_groups=";
  appendList(out, readGroups);
  out += ";samples=";
  appendList(out, samples);
  // These fields go out unescaped, so they must already have the form parse() checks, such as "-"
  // or "<count>:<digest>".
  out += ";contigs=" + contigs + ";sequence=" + sequence + ";options=";
  appendList(out, options);
  out += ";intervals=" + intervals + ";regions=" + std::to_string(regions) + ";genome=";
  // A genome place is escaped whole, its colon included: "chrA:1" becomes "chrA%3A1". In a stretch
  // the colon stays bare.
  escapeInto(out, genomeFrom);
  out += '~';
  escapeInto(out, genomeTo);
  out += ";stretch=";
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    const PartStretch& s = stretches[i];
    if (i > 0) out += ',';
    // A stretch reads "0.700000-0.1400000@chrA:700001~chrA:1400000": the half-open coordinates
    // first, then the places as users write them.
    out += std::to_string(s.fromRegion) + '.' + std::to_string(s.fromOffset) + '-' + std::to_string(s.toRegion) +
           '.' + std::to_string(s.toOffset) + '@';
    appendPlace(out, s.fromContig, s.fromPos);
    out += '~';
    appendPlace(out, s.toContig, s.toPos);
  }
  return out;
}

// Fields may come in any order. `fault` is set only on failure, and the half-filled part is then
// dropped, so a case below may store a value it has found damaged.
std::optional<RunPart> RunPart::parse(std::string_view text, std::string& fault) {
  RunPart part;
  // Every field but the last, output, must be there.
  constexpr int kKeyCount = 12, kRequired = 11;
  bool seen[kKeyCount] = {};
  // The position of a key here is its case number in the switch and its slot in `seen`. The
  // required keys must come first, since the last loop over `seen` checks just the first
  // kRequired.
  static const char* const kKeys[kKeyCount] = {"v",       "algo",      "read_groups", "samples", "contigs", "sequence",
                                               "options", "intervals", "regions",     "genome",  "stretch", "output"};
  // An empty text has no field and fails below as missing "v"; a trailing ";" leaves an empty
  // field, which has no "=".
  for (std::string_view field : split(text, ';')) {
    const std::size_t eq = field.find('=');
    if (eq == std::string_view::npos) {
      fault = "a field without \"=\"";
      return std::nullopt;
    }
    const std::string_view key = field.substr(0, eq), value = field.substr(eq + 1);
    int k = -1;
    for (int i = 0; i < kKeyCount; ++i)
      if (key == kKeys[i]) k = i;
    if (k < 0) continue;  // a later version's field
    if (seen[k]) {
      fault = "field " + std::string(key) + " given twice";
      return std::nullopt;
    }
    seen[k] = true;
    bool ok = true;
    switch (k) {
      case 0: ok = value == kVersion; break;
      case 1: {
        std::optional<std::string> a = unescape(value);
        ok = a && !a->empty();
        if (ok) part.algo = std::move(*a);
        break;
      }
      case 2: ok = parseList(value, part.readGroups); break;
      case 3: ok = parseList(value, part.samples); break;
      case 4: ok = isCountedDigest(value); part.contigs = value; break;
      case 5: ok = value == "-" || isDigest(value); part.sequence = value; break;
      case 6: ok = parseList(value, part.options); break;
      case 7: ok = value == "-" || isCountedDigest(value); part.intervals = value; break;
      case 8: ok = parseNumber(value, part.regions); break;
      case 9: {
        const std::size_t tilde = value.find('~');
        std::optional<std::string> a, b;
        if (tilde != std::string_view::npos) {
          a = unescape(value.substr(0, tilde));
          b = unescape(value.substr(tilde + 1));
        }
        ok = a && b;
        if (ok) {
          part.genomeFrom = std::move(*a);
          part.genomeTo = std::move(*b);
        }
        break;
      }
      case 10:
        for (std::string_view piece : split(value, ',')) {
          PartStretch s;
          // The first "-" is the one between the coordinates, as contig names with a "-" come
          // after the "@". A missing "-" gives npos, the largest value, so `dash < at` refuses it
          // too.
          const std::size_t at = piece.find('@'), dash = piece.find('-'), tilde = piece.find('~');
          ok = at != std::string_view::npos && dash < at && tilde != std::string_view::npos && tilde > at &&
               parseCoordinate(piece.substr(0, dash), s.fromRegion, s.fromOffset) &&
               parseCoordinate(piece.substr(dash + 1, at - dash - 1), s.toRegion, s.toOffset) &&
               parsePlace(piece.substr(at + 1, tilde - at - 1), s.fromContig, s.fromPos) &&
               parsePlace(piece.substr(tilde + 1), s.toContig, s.toPos);
          // This leaves only the loop over the pieces; `ok` stays false and is reported after the
          // switch.
          if (!ok) break;
          part.stretches.push_back(std::move(s));
        }
        break;
      case 11: {
        std::optional<std::string> o = unescape(value);
        ok = o && !o->empty();
        if (ok) part.output = std::move(*o);
        break;
      }
    }
    if (!ok) {
      fault = "field " + std::string(key) + " is damaged";
      return std::nullopt;
    }
  }
  for (int i = 0; i < kRequired; ++i)
    if (!seen[i]) {
      fault = std::string("field ") + kKeys[i] + " is missing";
      return std::nullopt;
    }
  // Each stretch covers something, begins past the end of the one before and
  // ends inside the genome.
  for (std::size_t i = 0; i < part.stretches.size(); ++i) {
    const PartStretch& s = part.stretches[i];
    // The exclusive end is put in the place of a start so that startsBefore() can compare it.
    const PartStretch end{s.toRegion, s.toOffset};
    // The genome's very end is written as the region past the last, offset 0: with 3 regions, 3.0
    // is accepted and 3.1 is not. Offsets inside a region are not checked against its length,
    // which is unknown here.
    bool ok = s.startsBefore(end) && (s.toRegion < part.regions || (s.toRegion == part.regions && s.toOffset == 0));
    // Starting exactly at the previous end is accepted, as ends are exclusive: after 0.0-0.500, a
    // start at 0.500 passes and 0.499 is refused.
    if (i > 0) ok = ok && !s.startsBefore(PartStretch{part.stretches[i - 1].toRegion, part.stretches[i - 1].toOffset});
    if (!ok) {
      fault = "field stretch is damaged";
      return std::nullopt;
    }
  }
  return part;
}
