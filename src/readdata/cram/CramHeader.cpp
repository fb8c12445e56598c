// CramHeader.cpp: parsing, lookup and regeneration of the SAM header text.
#include "readdata/cram/CramHeader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The new header starts with a count of one, which belongs to the caller and is given up through
// cram_header_release.
CramHeader* cram_header_create() { return new CramHeader; }

// The count is a plain int, so holders on different threads must not take or drop references at
// the same time.
void cram_header_release(CramHeader* h) {
  if (h && --h->refCount <= 0) delete h;
}

// Compares exactly two characters because Line::type has no terminating NUL, which rules out
// strcmp.
static bool sameType(const CramHeader::Line& l, const char* t) { return l.type[0] == t[0] && l.type[1] == t[1]; }

// The result points at the whole stored string, key and colon included, so the value starts at
// offset 3. It points into the line's tags and can dangle once a tag or line is added.
const std::string* cram_header_find_tag(const CramHeader* h, int line, const char* key) {
  if (line < 0 || line >= static_cast<int>(h->lines.size())) return nullptr;
  for (const std::string& t : h->lines[static_cast<std::size_t>(line)].tags)
    if (t.size() >= 3 && t[0] == key[0] && t[1] == key[1] && t[2] == ':') return &t;
  return nullptr;
}

// An absent tag and an empty value both come back as an empty string; only `found` tells them
// apart.
static std::string tagValue(const CramHeader* h, int line, const char* key, bool* found) {
  const std::string* t = cram_header_find_tag(h, line, key);
  *found = t != nullptr;
  return t ? t->substr(3) : std::string();
}

// Enters the references, read groups and programs of a new line.
static void indexLine(CramHeader* h, int li) {
  const CramHeader::Line& l = h->lines[static_cast<std::size_t>(li)];
  bool has;
  if (sameType(l, "SQ")) {
    CramHeader::Ref r;
    r.name = tagValue(h, li, "SN", &has);
    bool hasLen;
    std::string len = tagValue(h, li, "LN", &hasLen);
    r.length = hasLen ? std::strtoll(len.c_str(), nullptr, 10) : 0;
    r.line = li;
    // The size is taken before the push and so is the new entry's own index. A line without SN
    // still gets a slot, which keeps reference ids equal to the position among the stored @SQ
    // lines.
    if (has) h->refIndex[r.name] = static_cast<int>(h->refs.size());
    h->refs.push_back(std::move(r));
  } else if (sameType(l, "RG")) {
    CramHeader::Group g;
    g.name = tagValue(h, li, "ID", &has);
    g.line = li;
    if (has) h->groupIndex[g.name] = static_cast<int>(h->readGroups.size());
    h->readGroups.push_back(std::move(g));
  } else if (sameType(l, "PG")) {
    CramHeader::Program p;
    p.name = tagValue(h, li, "ID", &has);
    p.line = li;
    bool hasPP;
    std::string pp = tagValue(h, li, "PP", &hasPP);
    // PP is looked up before this program's own ID is entered, so it can only link to a program
    // added earlier; a parent that appears later in the text leaves prev at -1.
    if (hasPP)
      if (auto it = h->programIndex.find(pp); it != h->programIndex.end()) p.prev = it->second;
    if (has) h->programIndex[p.name] = static_cast<int>(h->programs.size());
    h->programs.push_back(std::move(p));
  }
}

static int parseError(const char* msg, int lineNo, const char* line, const char* end) {
  // The quoted text stops at the newline or at the end of the buffer, since the input need not end
  // in a NUL.
  const char* nl = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
  int n = static_cast<int>((nl ? nl : end) - line);
  std::fprintf(stderr, "%s at line %d: \"%.*s\"\n", msg, lineNo, n, line);
  return -1;
}

int cram_header_add_text(CramHeader* h, const char* text, std::size_t length) {
  if (!text) return 0;
  if (length == 0) length = std::strlen(text);
  // The whole text is appended before parsing, so after a parse error it also holds the rejected
  // line and what follows it.
  h->text.append(text, length);
  const char* p = text;
  const char* end = text + length;
  for (int lineNo = 1; p < end; ++lineNo) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* eol = nl ? nl : end;
    // Tolerate CRLF line ends.
    const char* stop = eol > p && eol[-1] == '\r' ? eol - 1 : eol;
    if (p[0] != '@') return parseError("Header line does not start with '@'", lineNo, p, end);
    // The length test comes first so that p[1] and p[2] are read only when they lie within the
    // line. An empty line has already failed the '@' test.
    if (stop - p < 3 || p[1] < 'A' || p[1] > 'z' || p[2] < 'A' || p[2] > 'z')
      return parseError("Header line does not have a two character key", lineNo, p, end);
    // A bare three-character line such as "@CO" is accepted but adds no Line.
    if (stop - p > 3) {
      CramHeader::Line l;
      l.type[0] = p[1];
      l.type[1] = p[2];
      l.order = 0;
      // Searching backwards meets the highest number of this type first: a third @SQ finds order 1
      // and gets 2.
      for (auto it = h->lines.rbegin(); it != h->lines.rend(); ++it)
        if (sameType(*it, l.type)) {
          l.order = it->order + 1;
          break;
        }
      const char* q = p + 3;
      // A comment may hold tabs and need not have key:value form, so it is kept unsplit as a
      // single tag.
      if (sameType(l, "CO")) {
        if (*q != '\t') return parseError("Missing tab", lineNo, p, end);
        l.tags.emplace_back(q + 1, stop);
      } else {
        // Each pass starts on a tab: "\tSN:chr1\tLN:5" gives "SN:chr1", then "LN:5". A trailing
        // tab leaves an empty field, which is rejected as malformed.
        while (q < stop) {
          if (*q != '\t') return parseError("Missing tab", lineNo, p, end);
          ++q;
          const char* f = q;
          while (q < stop && *q != '\t') ++q;
          if (q - f < 3 || f[2] != ':') return parseError("Malformed key:value pair", lineNo, p, end);
          l.tags.emplace_back(f, q);
        }
      }
      h->lines.push_back(std::move(l));
      // Indexing follows the push because indexLine reads the line back by its number; a line that
      // fails to parse reaches neither the lines nor the tables.
      indexLine(h, static_cast<int>(h->lines.size()) - 1);
    }
    p = nl ? nl + 1 : end;
  }
  return 0;
}

CramHeader* cram_header_from_text(const char* text, std::size_t length) {
  CramHeader* h = cram_header_create();
  if (cram_header_add_text(h, text, length) < 0) {
    cram_header_release(h);
    return nullptr;
  }
  return h;
}

int cram_header_find_line(const CramHeader* h, const char* type, const char* key, const char* value) {
  // With duplicate names the tables answer with the last line added, whereas the scan below
  // returns the first match. Other types and keys, @PG included, take the scan.
  if (key && value) {
    const std::unordered_map<std::string, int>* names = nullptr;
    if (!std::strcmp(type, "SQ") && !std::strcmp(key, "SN")) names = &h->refIndex;
    else if (!std::strcmp(type, "RG") && !std::strcmp(key, "ID")) names = &h->groupIndex;
    if (names) {
      auto it = names->find(value);
      if (it == names->end()) return -1;
      return type[0] == 'S' ? h->refs[static_cast<std::size_t>(it->second)].line
                            : h->readGroups[static_cast<std::size_t>(it->second)].line;
    }
  }
  for (std::size_t i = 0; i < h->lines.size(); ++i) {
    if (!sameType(h->lines[i], type)) continue;
    if (!key) return static_cast<int>(i);
    const std::string* t = cram_header_find_tag(h, static_cast<int>(i), key);
    if (t && (!value || t->compare(3, std::string::npos, value) == 0)) return static_cast<int>(i);
  }
  return -1;
}

// The result indexes readGroups and is not a line number.
int cram_header_find_read_group(const CramHeader* h, const std::string& name) {
  auto it = h->groupIndex.find(name);
  return it == h->groupIndex.end() ? -1 : it->second;
}

// Only the line's tags change. The name tables and the stored lengths keep what they held when the
// line was parsed, even if SN, ID or LN is set here.
int cram_header_set_tag(CramHeader* h, int line, const char* key, const std::string& value) {
  if (line < 0 || line >= static_cast<int>(h->lines.size())) return -1;
  std::string tag = std::string(key, 2) + ":" + value;
  for (std::string& t : h->lines[static_cast<std::size_t>(line)].tags)
    if (t.size() >= 3 && t[0] == key[0] && t[1] == key[1] && t[2] == ':') {
      t = tag;
      return 0;
    }
  h->lines[static_cast<std::size_t>(line)].tags.push_back(tag);
  return 0;
}

int cram_header_rebuild_text(CramHeader* h) {
  // @HD first (its first line only), then every other type in order of its
  // first appearance, each type's lines in order of addition.
  std::string out;
  // A comment's single tag gets its tab back here, and every line ends in a plain newline even if
  // it was read with CRLF.
  auto emit = [&](const CramHeader::Line& l) {
    out += '@';
    out.append(l.type, 2);
    for (const std::string& t : l.tags) {
      out += '\t';
      out += t;
    }
    out += '\n';
  };
  for (const auto& l : h->lines)
    if (sameType(l, "HD")) {
      emit(l);
      break;
    }
  // Lines added as HD, SQ, RG, SQ give the types SQ, RG, so the text comes out as HD, SQ, SQ, RG.
  std::vector<std::string> types;
  for (const auto& l : h->lines) {
    std::string t(l.type, 2);
    if (t != "HD" && std::find(types.begin(), types.end(), t) == types.end()) types.push_back(t);
  }
  for (const std::string& t : types)
    for (const auto& l : h->lines)
      if (sameType(l, t.c_str())) emit(l);
  h->text = std::move(out);
  return 0;
}
