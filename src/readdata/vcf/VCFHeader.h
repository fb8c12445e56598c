// VCFHeader.h: the header of a VCF file in memory: plain meta lines,
// structured definition lines grouped by key, and the sample names.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/memory/NameSlots.h"
#include "readdata/ref/Contig.h"

class IOHandle;

// One structured line, "##KEY=<ID=...,attr,attr>".
struct VCFHeaderEntry {
  std::string id;                  // empty when the line has no ID
  std::vector<std::string> attrs;  // every other attribute, "Name=value", quotes kept
};

// Reads headers of any VCF version and writes "##fileformat=VCFv4.2". Owns
// all its text; pointers handed out by the queries stay valid until the
// header changes. Used by one thread at a time.
class VCFHeader {
 public:
  // The length of a contig line without "length=".
  static constexpr std::uint32_t kUnknownLength = 0xFFFFFFFF;

  std::vector<std::string> lines;    // meta lines, the text after "##"
  std::vector<std::string> samples;  // sample names in column order

  // Structured lines by key ("INFO", "FORMAT", "contig", ...); keys in byte
  // order, entries in order of reading or adding. Changed only through the
  // members below, which keep the index of ids.
  const std::map<std::string, std::vector<VCFHeaderEntry>>& sections() const { return sections_; }

  // Replaces the header by the one at the stream's position and leaves the
  // stream at the first data line. Lines of any length are read. True when
  // the stream reported no error and both a fileformat line and a #CHROM
  // line with a FORMAT column were seen; the header holds what was read in
  // every case (a sites-only file gives false with all its definitions).
  bool read(IOHandle* stream);
  // Writes the header (INFO and FORMAT entries sorted by ID, which the
  // header keeps); false when the stream reports an error afterwards.
  bool write(IOHandle* stream);

  // Adds or replaces (the first entry with that id) an entry of `section`
  // with the attributes name=value, given as name, value, ..., ending with a
  // null pointer. Values are used as given: a description brings its quotes.
  void addEntry(const char* section, const char* id, ...) __attribute__((sentinel));
  // Room for `count` entries of `section` in all (a draft assembly's contigs).
  void reserveEntries(const char* section, std::size_t count);
  void addInfo(const char* id, const char* number, const char* type, const char* description);
  void addFormat(const char* id, const char* number, const char* type, const char* description);
  // The standard definition of AD, DP, GQ, GT or PL; any other id adds nothing.
  void addFormat(const char* id);
  void addLine(const std::string& key, const std::string& value);  // "key=value"
  void addSample(const std::string& name);

  // Removes every meta line "key=...".
  void removeLine(const char* key);
  // Removes the section's entries with `id` (the section when none is left),
  // or the whole section for a null id.
  void removeEntry(const char* section, const char* id);
  void removeInfo(const char* id);
  void removeFormat(const char* id);

  // Cursor queries; `index` starts at 0 and moves past what was examined.
  // With a key: the value of the next meta line "key=value", or null. With a
  // null key: the whole next meta line, or null.
  const char* findLine(const char* key, int& index) const;
  // With an id: the next entry with that id; with null: the next entry.
  // Null at the end, and (index untouched) when the section is absent.
  const VCFHeaderEntry* findEntry(const char* section, const char* id, int& index) const;
  // 1 when an INFO (FORMAT) entry `id` exists, with the texts after
  // "Number=", "Type=" and "Description=" (null when absent); 0 otherwise.
  int getInfo(const char* id, const char** number, const char** type,
              const char** description) const;
  int getFormat(const char* id, const char** number, const char** type,
                const char** description) const;
  // The contig lines by assembly name ("" for lines before any "assembly=");
  // a contig without "length=" has end kUnknownLength. The names point into
  // this header.
  std::map<std::string, std::vector<Contig>> getContigs() const;

  // Appends the samples, the meta lines this header lacks and the entries
  // whose id this header lacks; sampleIndex[i] is the column of other's
  // sample i here. False, the merge unfinished, when `other` defines a
  // contig this header lacks (contigs are never added).
  bool merge(const VCFHeader& other, std::vector<std::int32_t>& sampleIndex);
  // Renames repeated sample names to "name:c" (c = 1, 2, ...; raised past any
  // name already in use), so that every column has a name of its own. True
  // when there were repeated names.
  bool uniquifySamples();

 private:
  std::map<std::string, std::vector<VCFHeaderEntry>> sections_;

  // Where the first entry of each id stands in a section, so that adding
  // and merging stay linear in the entries (a draft assembly brings a
  // million contig lines). Entries are only appended, except by the members
  // that reorder or remove them, which drop their section's index; appended
  // entries are counted in on the next look-up.
  struct IdPositions {
    std::size_t counted = 0;  // entries [0, counted) are in `first`
    NameSlots first;          // positions in the section, keyed by their ids
  };
  // The position of the first of `entries` (a section, `known` its ids) with
  // `id`, or entries.size().
  static std::size_t firstWithId(const std::vector<VCFHeaderEntry>& entries, IdPositions& known,
                                 const std::string& id);
  std::map<std::string, IdPositions> idPositions_;
};
