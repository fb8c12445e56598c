// VCFHeader.cpp: reading, writing, building and querying VCF headers (VCF
// 4.2, section 1.4 for the meta-information lines).
#include "readdata/vcf/VCFHeader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/LineInput.h"

namespace {

// Shared by read, which matches it as a prefix, and write, which prints it, so a change here
// alters both what is accepted and what is produced.
const char kColumns[] = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
const char kFormatColumn[] = "\tFORMAT\t";

struct StandardFormat {
  const char* id;
  const char* number;
  const char* type;
  const char* description;
};

// The descriptions carry their own double quotes because addEntry copies values exactly as given.
const StandardFormat kStandardFormats[] = {
    {"AD", ".", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {"DP", "1", "Integer", "\"Read depth\""},
    {"GQ", "1", "Integer", "\"Genotype quality\""},
    {"GT", "1", "String", "\"Genotype\""},
    {"PL", "G", "Integer", "\"The phred-scaled genotype likelihoods rounded to the closest integer\""},
};

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Whether the meta line is "key=...".
bool isLineOf(const std::string& line, const char* key) {
  // The '=' must follow the key directly, so a key that is only the beginning of a longer one does
  // not match. The size test comes first so that line[n] is a real character.
  std::size_t n = std::strlen(key);
  return line.size() > n && line[n] == '=' && line.compare(0, n, key) == 0;
}

// Cuts "a,b,c" at the commas that are not inside double quotes, so that a
// description holding commas stays one attribute.
void splitAttributes(const std::string& body, std::vector<std::string>& pieces) {
  std::size_t start = 0;
  bool quoted = false;
  // Runs one step past the last character so that the final piece is stored too; an empty body
  // gives one empty piece.
  for (std::size_t i = 0; i <= body.size(); ++i) {
    if (i == body.size() || (body[i] == ',' && !quoted)) {
      pieces.push_back(body.substr(start, i - start));
      start = i + 1;
    } else if (body[i] == '"' && (i == 0 || body[i - 1] != '\\')) {
      // A quote after a backslash is part of the text and does not open or close a quoted stretch.
      quoted = !quoted;
    }
  }
}

// Returns 0 with all three pointers null when the id is not defined; an attribute the entry lacks
// also stays null. The pointers lead into the entry's own strings, so they hold only until that
// entry is changed or removed. If an attribute is repeated, the last one counts.
int getDefinition(const VCFHeader& h, const char* section, const char* id, const char** number,
                  const char** type, const char** description) {
  *number = *type = *description = nullptr;
  int index = 0;
  const VCFHeaderEntry* e = h.findEntry(section, id, index);
  if (!e) return 0;
  for (const std::string& a : e->attrs) {
    if (startsWith(a, "Number="))
      *number = a.c_str() + 7;
    else if (startsWith(a, "Type="))
      *type = a.c_str() + 5;
    else if (startsWith(a, "Description="))
      *description = a.c_str() + 12;
  }
  return 1;
}

}  // namespace

// Replaces whatever the header held, and stops at the first line that does not begin with '#'.
// Success needs an error-free stream, a fileformat line and a column line with FORMAT and samples;
// on failure the parts already read remain in the header.
bool VCFHeader::read(IOHandle* stream) {
  lines.clear();
  samples.clear();
  sections_.clear();
  idPositions_.clear();
  bool fileformatSeen = false, samplesSeen = false;
  // Taken before the first read, so that a stream starting directly with a data line can also be
  // put back where it was.
  std::int64_t lineStart = stream->seek(0, SEEK_CUR);
  std::string line;
  while (vcfline::read(stream, line) > 0) {
    if (line[0] != '#') {
      // The first data line stays unread.
      (void)stream->seek(lineStart, SEEK_SET);
      break;
    }
    // After each header line this is where the next line starts, the place to return to if that
    // one turns out to be data.
    lineStart = stream->seek(0, SEEK_CUR);
    if (startsWith(line, kColumns) &&
        line.compare(sizeof kColumns - 1, sizeof kFormatColumn - 1, kFormatColumn) == 0) {
      if (line.back() == '\n') line.pop_back();
      // A CRLF file's carriage return is no part of the last name.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::size_t start = sizeof kColumns - 1 + sizeof kFormatColumn - 1;
      // Each name runs to the next tab and the last one to the end of the line, so names A and B
      // split by a tab give two samples. Repeated names are kept.
      while (true) {
        std::size_t tab = line.find('\t', start);
        samples.push_back(line.substr(start, tab == std::string::npos ? std::string::npos
                                                                      : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      samplesSeen = true;
      continue;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == '\t'))
      line.pop_back();
    if (line.size() < 2 || line[1] != '#') continue;  // also a #CHROM line without FORMAT
    std::size_t eq = line.find('=');
    // A meta line without '=' is kept whole, less its leading ##, and write puts that back.
    if (eq == std::string::npos) {
      lines.push_back(line.substr(2));
      continue;
    }
    std::string key = line.substr(2, eq - 2);
    if (eq + 1 < line.size() && line[eq + 1] == '<' && line.back() == '>') {
      VCFHeaderEntry entry;
      std::vector<std::string> pieces;
      // Takes the text between the angle brackets. In ##INFO=<ID=DP,Number=1> the '=' is at 6 and
      // the size is 23, so 14 characters from position 8 are split.
      splitAttributes(line.substr(eq + 2, line.size() - eq - 3), pieces);
      for (std::string& p : pieces) {
        // The ID is held apart from the other attributes, which keep their name=value text and
        // order. Entries are appended even when the id repeats, unlike in addEntry, which
        // replaces.
        if (startsWith(p, "ID="))
          entry.id = p.substr(3);
        else
          entry.attrs.push_back(std::move(p));
      }
      sections_[key].push_back(std::move(entry));
    } else if (key == "fileformat") {
      fileformatSeen = true;  // the reader checks the version, not the header
    } else {
      lines.push_back(line.substr(2));
    }
  }
  return stream->error() == 0 && fileformatSeen && samplesSeen;
}

// Builds the whole text in memory and hands it to the stream in one call. It also reorders the
// header itself: INFO and FORMAT entries stay sorted by id afterwards, while other sections keep
// their order.
bool VCFHeader::write(IOHandle* stream) {
  // Sized first: a million contig lines would otherwise be copied as the
  // text grows.
  std::size_t size = 64;
  for (const auto& [key, entries] : sections_)
    for (const VCFHeaderEntry& e : entries) {
      // The fixed 10 covers ##, =<ID= and the closing bracket with its newline, nine characters in
      // all. The sum is only a reservation, so a small error costs at most another growth of the
      // text.
      size += key.size() + e.id.size() + 10;
      for (const std::string& a : e.attrs) size += a.size() + 1;
    }
  for (const std::string& l : lines) size += l.size() + 3;
  for (const std::string& s : samples) size += s.size() + 1;
  std::string text;
  text.reserve(size);
  text = "##fileformat=VCFv4.2\n";
  for (auto& [key, entries] : sections_) {
    if (key == "INFO" || key == "FORMAT") {
      // Sorting moves entries, so the positions remembered for their ids would be wrong;
      // firstWithId enters them again when next needed.
      idPositions_.erase(key);
      std::stable_sort(entries.begin(), entries.end(),
                       [](const VCFHeaderEntry& a, const VCFHeaderEntry& b) { return a.id < b.id; });
    }
    // Appended piece by piece: a million contig lines make no temporaries.
    for (const VCFHeaderEntry& e : entries) {
      text.append("##").append(key).append("=<ID=").append(e.id);
      for (const std::string& a : e.attrs) text.append(1, ',').append(a);
      text.append(">\n");
    }
  }
  for (const std::string& l : lines) text.append("##").append(l).append(1, '\n');
  text += kColumns;
  // Without samples the FORMAT column is left out as well. read does not report success for such a
  // header, since it looks for FORMAT and a sample.
  if (!samples.empty()) {
    text += "\tFORMAT";
    for (const std::string& s : samples) text += "\t" + s;
  }
  text += "\n";
  (void)stream->write(text.data(), text.size());
  // The result of the write call is not used; the stream's error state decides.
  return stream->error() == 0;
}

// Returns the position of an entry with this id, or entries.size() when there is none. The table
// holds positions only and looks ids up through idAt, so entries already counted must not move,
// vanish or change id while it exists; code that does so has to drop the table first.
std::size_t VCFHeader::firstWithId(const std::vector<VCFHeaderEntry>& entries, IdPositions& known,
                                   const std::string& id) {
  auto idAt = [&entries](std::int32_t k) -> const std::string& { return entries[static_cast<std::size_t>(k)].id; };
  // Catches up with entries appended since the last call: with 3 counted and 5 present, positions
  // 3 and 4 are entered. This is why read and addEntry can append without touching the table.
  for (; known.counted < entries.size(); ++known.counted) known.first.enter(static_cast<std::int32_t>(known.counted), idAt);
  const std::int32_t at = known.first.find(id, idAt);
  return at < 0 ? entries.size() : static_cast<std::size_t>(at);
}

// Only makes room and adds no entry. It does create the section if missing, but write prints
// nothing for an empty one.
void VCFHeader::reserveEntries(const char* section, std::size_t count) {
  std::vector<VCFHeaderEntry>& entries = sections_[section];
  entries.reserve(count);
  // The ids' table too: grown a doubling at a time, it would hash every id
  // again at each.
  IdPositions& known = idPositions_[section];
  known.first.reserve(count, [&entries](std::int32_t k) -> const std::string& {
    return entries[static_cast<std::size_t>(k)].id;
  });
}

// The arguments after `id` are pairs of C strings, name then value, closed by a null. An id
// already in the section keeps its place and has its attributes replaced; a new one goes to the
// end.
void VCFHeader::addEntry(const char* section, const char* id, ...) {
  // A header may gain a million contig lines: one look-up of the section each.
  const std::string key(section);
  std::vector<VCFHeaderEntry>& entries = sections_[key];
  // Copied before the vector can grow, since `id` might point into one of its entries and growth
  // would move them.
  std::string name(id);
  const std::size_t at = firstWithId(entries, idPositions_[key], name);
  VCFHeaderEntry& e = at < entries.size() ? entries[at] : entries.emplace_back();
  e.id = std::move(name);
  e.attrs.clear();
  va_list args;
  va_start(args, id);
  while (const char* name = va_arg(args, const char*)) {
    const char* value = va_arg(args, const char*);
    if (!value) break;  // a trailing name without a value
    std::string& attr = e.attrs.emplace_back();
    attr.reserve(std::strlen(name) + 1 + std::strlen(value));
    attr.append(name).append(1, '=').append(value);
  }
  va_end(args);
}

// The description needs its own double quotes. A null argument ends the attribute list early: with
// a null type, only Number is stored.
void VCFHeader::addInfo(const char* id, const char* number, const char* type,
                        const char* description) {
  addEntry("INFO", id, "Number", number, "Type", type, "Description", description, nullptr);
}

void VCFHeader::addFormat(const char* id, const char* number, const char* type,
                          const char* description) {
  addEntry("FORMAT", id, "Number", number, "Type", type, "Description", description, nullptr);
}

// An id outside the standard table adds nothing, and the caller is not told.
void VCFHeader::addFormat(const char* id) {
  for (const StandardFormat& f : kStandardFormats)
    if (std::strcmp(f.id, id) == 0) addFormat(f.id, f.number, f.type, f.description);
}

void VCFHeader::addLine(const std::string& key, const std::string& value) {
  lines.push_back(key + "=" + value);
}

void VCFHeader::addSample(const std::string& name) { samples.push_back(name); }

void VCFHeader::removeLine(const char* key) {
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return isLineOf(l, key); }),
              lines.end());
}

// A null id removes the whole section; otherwise every entry with that id goes, and the section
// too once it is empty.
void VCFHeader::removeEntry(const char* section, const char* id) {
  auto s = sections_.find(section);
  if (s == sections_.end()) return;
  // Removal shifts the later entries, so the remembered positions cannot be kept.
  idPositions_.erase(section);
  if (id) {
    auto& entries = s->second;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const VCFHeaderEntry& e) { return e.id == id; }),
                  entries.end());
    if (!entries.empty()) return;
  }
  sections_.erase(s);
}

void VCFHeader::removeInfo(const char* id) { removeEntry("INFO", id); }

void VCFHeader::removeFormat(const char* id) { removeEntry("FORMAT", id); }

// `index` is the caller's cursor: start at 0 and pass it again to get the next match. With
// source=A, x=1 and source=B, the key source gives A and sets 1, then B and sets 3, then null. A
// null key returns each line whole rather than the part after '='.
const char* VCFHeader::findLine(const char* key, int& index) const {
  if (index < 0) index = 0;
  if (!key) {
    if (static_cast<std::size_t>(index) >= lines.size()) return nullptr;
    return lines[static_cast<std::size_t>(index++)].c_str();
  }
  while (static_cast<std::size_t>(index) < lines.size()) {
    const std::string& l = lines[static_cast<std::size_t>(index++)];
    if (isLineOf(l, key)) return l.c_str() + std::strlen(key) + 1;
  }
  return nullptr;
}

// Steps through a section with the same kind of cursor, and a null id matches every entry. The
// pointer leads into the section's vector, so adding or removing entries there can invalidate it.
const VCFHeaderEntry* VCFHeader::findEntry(const char* section, const char* id,
                                           int& index) const {
  auto s = sections_.find(section);
  if (s == sections_.end()) return nullptr;
  const auto& entries = s->second;
  if (index < 0) index = 0;
  while (static_cast<std::size_t>(index) < entries.size()) {
    const VCFHeaderEntry& e = entries[static_cast<std::size_t>(index++)];
    if (!id || e.id == id) return &e;
  }
  return nullptr;
}

int VCFHeader::getInfo(const char* id, const char** number, const char** type,
                       const char** description) const {
  return getDefinition(*this, "INFO", id, number, type, description);
}

int VCFHeader::getFormat(const char* id, const char** number, const char** type,
                         const char** description) const {
  return getDefinition(*this, "FORMAT", id, number, type, description);
}

std::map<std::string, std::vector<Contig>> VCFHeader::getContigs() const {
  std::map<std::string, std::vector<Contig>> groups;
  auto s = sections_.find("contig");
  if (s == sections_.end()) return groups;
  // Kept across the loop, so a contig without an assembly attribute joins the group of the last
  // one named; those before any named assembly share the empty key.
  std::string assembly;
  for (const VCFHeaderEntry& e : s->second) {
    // The end stays kUnknownLength unless a length attribute is found. The contig is stored after
    // all its attributes are read, so their order does not matter.
    Contig c{e.id.c_str(), 0, kUnknownLength};
    for (const std::string& a : e.attrs) {
      if (startsWith(a, "length="))
        c.end = static_cast<std::uint32_t>(std::strtol(a.c_str() + 7, nullptr, 10));
      else if (startsWith(a, "assembly="))
        assembly = a.substr(9);
    }
    groups[assembly].push_back(c);
  }
  return groups;
}
