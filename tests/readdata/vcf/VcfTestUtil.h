// VcfTestUtil.h: an in-memory stream, whole-file text of plain and BGZF
// files, a random reference with a call set on it, region queries through a
// file's index, and gVCF block marks, for the variant-file tests.
#pragma once
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "readdata/index/GenomeIndex.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"
#include "testutil/FileText.h"
#include "testutil/Lcg.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace vcftest {

// A stream over a string: reads from `text`, or appends to it. `failWrites`
// makes every write fail with ENOSPC, as a full disk would.
class StringStream : public IOHandle {
 public:
  explicit StringStream(std::string content = "", bool write = false)
      : IOHandle(write), text(std::move(content)) {}

  std::unique_ptr<IOHandle> clone() override { return std::make_unique<StringStream>(text); }
  std::unique_ptr<IOHandle> open(const char*, const char*) override { return nullptr; }
  int close() override { return errnum ? -1 : 0; }
  ssize_t read(void* dst, std::size_t n) override {
    n = std::min(n, text.size() - pos);
    std::memcpy(dst, text.data() + pos, n);
    pos += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const void* src, std::size_t n) override {
    if (failWrites) {
      errnum = ENOSPC;
      return -1;
    }
    text.append(static_cast<const char*>(src), n);
    return static_cast<ssize_t>(n);
  }
  std::int64_t seek(std::int64_t p, int whence) override {
    if (whence == SEEK_CUR && p == 0) return static_cast<std::int64_t>(isWriter() ? text.size() : pos);
    if (whence != SEEK_SET || p < 0 || static_cast<std::size_t>(p) > text.size()) return -1;
    pos = static_cast<std::size_t>(p);
    return p;
  }
  ssize_t read_until(void* dst, std::size_t n, char delim) override {
    std::size_t i = 0;
    char* out = static_cast<char*>(dst);
    while (i < n && pos < text.size()) {
      out[i++] = text[pos++];
      if (out[i - 1] == delim) break;
    }
    return static_cast<ssize_t>(i);
  }
  int flush() override { return 0; }
  int error() override { return errnum; }
  const char* error_text() override { return errnum ? std::strerror(errnum) : ""; }

  std::string text;
  std::size_t pos = 0;
  bool failWrites = false;
};

// The whole uncompressed text of a plain or BGZF file.
inline std::string fileText(const std::string& path) {
  std::unique_ptr<IOHandle> in = openIOHandleGz(path.c_str(), "r");
  EXPECT_TRUE(in) << path;
  if (!in) return "";
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = in->read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// The lines of a text that do not begin with '#'.
inline std::vector<std::string> dataLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    if (text[start] != '#') lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

struct RefContig {
  std::string name;
  std::string bases;
};

// A reference of random bases.
inline std::vector<RefContig> makeReference(
    const std::vector<std::pair<std::string, int>>& contigs, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<RefContig> ref;
  for (const auto& [name, length] : contigs) {
    RefContig c{name, std::string(static_cast<std::size_t>(length), 'A')};
    for (char& b : c.bases) b = "ACGT"[gen() % 4];
    ref.push_back(std::move(c));
  }
  return ref;
}

// Writes the reference as FASTA with its .fai (samtools).
inline void writeReference(const std::string& path, const std::vector<RefContig>& ref) {
  std::string fasta;
  for (const RefContig& c : ref) {
    fasta += ">" + c.name + "\n";
    for (std::size_t i = 0; i < c.bases.size(); i += 60) fasta += c.bases.substr(i, 60) + "\n";
  }
  writeFile(path, fasta);
  EXPECT_EQ(runCommand("samtools faidx " + path).status, 0);
}

// The mark a record over [recordStart, recordEnd) leaves, `base` the
// reference base at its end.
inline GQBlock markAfter(std::int32_t recordStart, std::int32_t recordEnd, char base) {
  GQBlock b;
  b.start = recordEnd;
  b.end = recordStart;
  b.refBases = {base};
  return b;
}

// The message of the exception `action` throws, or "no error".
inline std::string failure(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Runs a peer and returns its standard output; its standard error (where
// peers warn) goes to `err`.
inline std::string runPeer(const std::string& command, const std::string& errPath,
                           std::string& err, int* status = nullptr) {
  CommandResult r = runCommand(command + " 2>" + errPath);
  err = readFile(errPath);
  if (status) *status = r.status;
  else EXPECT_EQ(r.status, 0) << command << "\n" << err;
  return r.out;
}

}  // namespace vcftest

namespace vcftest {

// One variant of a test call set; REF comes from the reference.
struct Site {
  std::size_t contig;  // index in the reference
  std::int32_t pos;    // 0-based
  std::int32_t refLength;
  std::string alt;     // "<DEL>" for a structural deletion with INFO END
  std::int32_t depth;
  std::int32_t end() const { return pos + refLength; }
};

// Sorted sites: SNPs, insertions, short and long deletions and structural
// deletions (whose END reaches far), some at equal positions and some
// overlapping, so that records start inside others.
inline std::vector<Site> makeSites(const std::vector<RefContig>& ref, std::uint64_t seed,
                                   int meanGap) {
  Lcg rng(seed);
  std::vector<Site> sites;
  for (std::size_t c = 0; c < ref.size(); ++c) {
    const std::string& bases = ref[c].bases;
    const int length = static_cast<int>(bases.size());
    for (int pos = static_cast<int>(rng.next(50)); pos < length - 1;
         pos += static_cast<int>(rng.next(2 * static_cast<std::uint32_t>(meanGap)))) {
      Site s{c, pos, 1, "", 1 + static_cast<std::int32_t>(rng.next(80))};
      std::uint32_t kind = rng.next(100);
      if (kind < 70) {
        s.alt = std::string(1, "ACGT"[(std::string("ACGT").find(bases[pos]) + 1 + rng.next(3)) % 4]);
      } else if (kind < 82) {
        s.alt = bases.substr(pos, 1) + "ACGT"[rng.next(4)] + "T";
      } else if (kind < 95) {
        s.refLength = 2 + static_cast<std::int32_t>(rng.next(kind < 92 ? 20 : 400));
        s.alt = bases.substr(pos, 1);
      } else {
        s.refLength = 500 + static_cast<std::int32_t>(rng.next(20000));
        s.alt = "<DEL>";
      }
      if (s.end() > length) continue;
      sites.push_back(s);
    }
  }
  return sites;
}

}  // namespace vcftest


namespace vcftest {

// A region in 0-based, half-open form, printed as tabix takes it.
struct Region {
  std::string contig;
  std::uint32_t start, end;
  std::string text() const {
    return contig + ":" + std::to_string(start + 1) + "-" + std::to_string(end);
  }
};

inline std::vector<Contig> contigList(const std::vector<RefContig>& ref) {
  std::vector<Contig> list;
  for (const RefContig& c : ref)
    list.push_back({c.name.c_str(), 0, static_cast<std::uint32_t>(c.bases.size())});
  return list;
}

// The header every test call set is written with: its contigs, the keys
// its records use, and the given samples.
inline VCFHeader makeHeader(const std::vector<RefContig>& ref, const std::vector<std::string>& samples) {
  VCFHeader h;
  for (const RefContig& c : ref)
    h.addEntry("contig", c.name.c_str(), "length", std::to_string(c.bases.size()).c_str(), nullptr);
  h.addInfo("DP", "1", "Integer", "\"Depth\"");
  h.addInfo("END", "1", "Integer", "\"End position\"");
  h.addInfo("SVTYPE", "1", "String", "\"Structural variant type\"");
  h.addEntry("ALT", "DEL", "Description", "\"Deletion\"", nullptr);
  h.addEntry("ALT", "NON_REF", "Description", "\"Any other allele\"", nullptr);
  h.addFormat("GT");
  h.addFormat("DP");
  h.addFormat("GQ");
  h.addFormat("PL");
  h.addFormat("MIN_DP", "1", "Integer", "\"Minimum depth of a block\"");
  h.addLine("source", "kestrova-test");
  h.samples = samples;
  return h;
}

// The record of one site; its REF borrows the reference's text.
inline void fillRecord(VCFRecord& r, const std::vector<RefContig>& ref, const Site& s,
                       const std::vector<std::string>& samples) {
  r.clear();
  r.chrom = ref[s.contig].name;
  r.pos = s.pos;
  r.end = s.end();
  bool structural = s.alt[0] == '<';
  r.ref.bases = ref[s.contig].bases.data() + s.pos;
  r.ref.length = structural ? 1 : s.refLength;
  r.alts.push_back(Allele(s.alt.c_str(), static_cast<std::int32_t>(s.alt.size())));
  r.qual = 10.0 + s.depth / 3.0;
  r.addInfo("DP", s.depth);
  if (structural) {
    r.addInfo("END", s.end());
    r.addInfo("SVTYPE", "%s", "DEL");
  }
  for (std::size_t i = 0; i < samples.size(); ++i) {
    r.addFormat(samples[i], "GT", (i + s.depth) % 3 ? "0/1" : "1/1");
    r.addFormat(samples[i], "DP", static_cast<int>(s.depth + i));
  }
}

// The data lines of `path` that overlap `r`, read through the file's own
// index (.tbi or .idx), in file order. Without `filter`, every data line of
// the chunks the index names.
inline std::vector<std::string> indexedLines(const std::string& path, const Region& r,
                                             bool filter = true) {
  std::vector<std::string> lines;
  std::unique_ptr<GenomeIndex> index = GenomeIndex::create(path, GenomeIndex::Param{});
  EXPECT_TRUE(index->load(path)) << path;
  GenomeIndex::ContigIndex* ci = index->getContigIndex(r.contig);
  if (!ci) return lines;
  std::vector<GenomeIndex::Chunk> chunks;
  if (ci->query(r.start, r.end, chunks)) {
    std::unique_ptr<IOHandle> in = openIOHandleGz(path.c_str(), "r");
    for (const auto& [begin, end] : chunks) {
      EXPECT_GE(in->seek(begin, SEEK_SET), 0);
      std::string buf(1 << 20, '\0');
      while (in->seek(0, SEEK_CUR) < end) {
        ssize_t n = in->read_until(buf.data(), buf.size(), '\n');
        if (n <= 0) break;
        std::string line(buf.data(), static_cast<std::size_t>(n - 1));
        if (!filter) {
          if (line[0] != '#') lines.push_back(line);
          continue;
        }
        std::vector<std::string> cols;
        std::size_t at = 0;
        for (int k = 0; k < 8; ++k) {
          std::size_t tab = line.find('\t', at);
          cols.push_back(line.substr(at, tab - at));
          if (tab == std::string::npos) break;
          at = tab + 1;
        }
        if (cols.size() < 8 || cols[0] != r.contig) continue;
        std::uint32_t start = static_cast<std::uint32_t>(std::stoul(cols[1]) - 1);
        std::uint32_t stop = start + static_cast<std::uint32_t>(cols[3].size());
        std::string info = ";" + cols[7];
        std::size_t e = info.find(";END=");
        if (e != std::string::npos) stop = static_cast<std::uint32_t>(std::stoul(info.substr(e + 5)));
        if (start < r.end && r.start < stop) lines.push_back(line);
      }
    }
  }
  index->releaseContigIndex(ci);
  return lines;
}

// The same by scanning the text.
inline std::vector<std::string> scannedLines(const std::string& text, const Region& r) {
  std::vector<std::string> out;
  for (const std::string& line : dataLines(text)) {
    std::size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1), t3 = line.find('\t', t2 + 1),
                t4 = line.find('\t', t3 + 1);
    if (line.compare(0, t1, r.contig) != 0 || t1 != r.contig.size()) continue;
    std::uint32_t start = static_cast<std::uint32_t>(std::stoul(line.substr(t1 + 1)) - 1);
    std::uint32_t stop = start + static_cast<std::uint32_t>(t4 - t3 - 1);
    std::size_t t7 = t4;
    for (int k = 0; k < 3 && t7 != std::string::npos; ++k) t7 = line.find('\t', t7 + 1);
    std::string info = ";" + line.substr(t7 + 1, line.find('\t', t7 + 1) - t7 - 1);
    std::size_t e = info.find(";END=");
    if (e != std::string::npos) stop = static_cast<std::uint32_t>(std::stoul(info.substr(e + 5)));
    (void)t2;
    if (start < r.end && r.start < stop) out.push_back(line);
  }
  return out;
}

// Random regions over the contigs, and regions that start inside long records.
inline std::vector<Region> makeRegions(const std::vector<RefContig>& ref,
                                       const std::vector<Site>& sites, std::uint64_t seed) {
  Lcg rng(seed);
  std::vector<Region> regions;
  for (const RefContig& c : ref) {
    std::uint32_t length = static_cast<std::uint32_t>(c.bases.size());
    regions.push_back({c.name, 0, length});
    for (int i = 0; i < 10; ++i) {
      std::uint32_t start = rng.next(length);
      regions.push_back({c.name, start, start + 1 + rng.next(i < 5 ? 300 : 30000)});
    }
  }
  for (const Site& s : sites)
    if (s.refLength > 30 && rng.next(3) == 0) {
      std::uint32_t inside = static_cast<std::uint32_t>(s.pos + s.refLength / 2);
      regions.push_back({ref[s.contig].name, inside, inside + 1 + rng.next(50)});
    }
  return regions;
}

}  // namespace vcftest
