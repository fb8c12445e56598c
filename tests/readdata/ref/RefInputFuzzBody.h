// RefInputFuzzBody.h: feeds arbitrary bytes to the readers of reference and
// interval inputs (.fai, FASTA, BED, interval lists, region strings and files,
// the RefSeq gene table) and, when a reader takes them, through what the run
// does next with what it read. Each body aborts on a broken promise of the
// reader (an interval that ends before it starts, a fetch that gives more
// than it was asked or a byte that is no base); ASan and UBSan catch the rest.
// Shared by the libFuzzer targets in fuzz/ and the bounded mutation tests.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "readdata/ref/FAHandle.h"
#include "readdata/ref/Interval.h"
#include "readdata/ref/IntervalList.h"
#include "readdata/ref/RefSeqTable.h"
#include "readdata/ref/RegionMap.h"

namespace reffuzz {

// The reference the .fai and FASTA bodies read: contigs of several line
// widths, lower case, IUPAC letters and gap marks, CRLF and blank-padded line
// ends, an empty contig and a last line without its newline; kFastaIndex is
// what samtools faidx writes for it, with the empty contig added.
inline constexpr char kFasta[] =
    ">chr1 first contig\nACGTACGTAC\nGTACGTACGT\nacgtnACG\n>chr2\nNNNNRYKMSW\nBDHV*-.X\n>empty\n"
    ">crlf\r\nACGTA\r\nCGT\r\n>blank\nACGT  \nAC\n>last\nTTTTGGGGCC";
inline constexpr char kFastaIndex[] =
    "chr1\t28\t19\t10\t11\nchr2\t18\t56\t10\t11\nempty\t0\t83\t0\t0\ncrlf\t8\t90\t5\t7\nblank\t6\t109\t4\t7\n"
    "last\t10\t125\t10\t11\n";

// The contigs interval files are checked against: those of kFasta.
inline std::vector<Contig> referenceContigs() {
  return {{"chr1", 0, 28}, {"chr2", 0, 18}, {"empty", 0, 0}, {"crlf", 0, 8}, {"blank", 0, 6}, {"last", 0, 10}};
}

[[noreturn]] inline void brokenPromise(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

// A directory of its own, made once per process, for the files the readers open.
class Scratch {
 public:
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/reffuzz_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) brokenPromise("no scratch directory");
    dir_ = pattern;
  }
  ~Scratch() {
    for (const std::string& f : files_) ::unlink(f.c_str());
    ::rmdir(dir_.c_str());
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Writes `size` bytes to the file `name` in the directory; returns its path.
  std::string write(const char* name, const void* data, std::size_t size) {
    std::string path = dir_ + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) brokenPromise("cannot write a scratch file");
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::write(fd, static_cast<const char*>(data) + done, size - done);
      if (n <= 0) brokenPromise("cannot write a scratch file");
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (std::find(files_.begin(), files_.end(), path) == files_.end()) files_.push_back(path);
    return path;
  }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

inline Scratch& scratch() {
  static Scratch s;
  return s;
}

// A few ranges of a contig of `length` bases: the whole (capped), its ends,
// ranges across line ends, and one past the end.
inline std::vector<std::pair<std::uint32_t, std::uint32_t>> rangesOf(std::uint32_t length) {
  constexpr std::uint32_t kCap = 1u << 16;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out = {{0, std::min(length, kCap)}, {0, 1}};
  if (length > 0) out.push_back({length - 1, length});
  for (std::uint32_t s : {3u, 9u, 10u, 11u, length / 2})
    if (s < length) out.push_back({s, s + std::min<std::uint32_t>(7, length - s)});
  out.push_back({length, length + 5});
  out.push_back({length > 3 ? length - 3 : 0, length + 100});
  return out;
}

// Fetches ranges of every contig, through the handle and a copy, as calling
// and as written; every count is what was asked for or less, every byte a base.
inline void fetchEverything(FAHandle& fa) {
  std::vector<Contig> contigs;
  fa.getContigs(contigs);
  FAHandle copy(fa);
  std::vector<char> buf;
  for (const Contig& c : contigs) {
    for (const auto& [start, end] : rangesOf(c.end)) {
      for (FAHandle* h : {&fa, &copy}) {
        for (FAHandle::Bases how : {FAHandle::Bases::kCalling, FAHandle::Bases::kAsWritten}) {
          const std::size_t want = end > start ? end - start : 0;
          buf.assign(want + 1, '\x7f');
          const std::int32_t got = h->fetch(c.name, start, end, buf.data(), how);
          if (got < -1 || (got >= 0 && static_cast<std::size_t>(got) > want)) brokenPromise("fetch count");
          if (buf[want] != '\x7f') brokenPromise("fetch wrote past its range");
          for (std::int32_t i = 0; i < got; ++i) {
            const unsigned char b = static_cast<unsigned char>(buf[static_cast<std::size_t>(i)]);
            if (b <= 0x20 || b >= 0x7f || b == '>' || (b >= 'a' && b <= 'z')) brokenPromise("fetch gave no base");
          }
        }
      }
    }
  }
  char none[1];
  if (fa.fetch("no_such_contig", 0, 1, none) != -1) brokenPromise("unknown contig fetched");
}

// Opens the reference with `fasta` and `fai` and fetches from it; whether it opened.
inline bool exerciseReference(const void* fasta, std::size_t fastaSize, const void* fai, std::size_t faiSize) {
  const std::string path = scratch().write("ref.fa", fasta, fastaSize);
  scratch().write("ref.fa.fai", fai, faiSize);
  std::unique_ptr<FAHandle> fa;
  try {
    fa = std::make_unique<FAHandle>(path);
  } catch (const std::invalid_argument&) {
    return false;  // refused at open
  }
  fetchEverything(*fa);
  return true;
}

// A damaged .fai beside the undamaged reference.
inline bool exerciseFai(const std::uint8_t* data, std::size_t size) {
  return exerciseReference(kFasta, sizeof kFasta - 1, data, size);
}

// A damaged reference beside the index of the undamaged one.
inline bool exerciseFasta(const std::uint8_t* data, std::size_t size) {
  return exerciseReference(data, size, kFastaIndex, sizeof kFastaIndex - 1);
}

// What a list promises once loaded: each contig's intervals under its own name,
// none ending before it starts (a Picard row's start - 1 may equal its end).
inline void checkList(const IntervalList& list) {
  for (const auto& [name, index] : list.contigIndex()) {
    if (index < 0 || static_cast<std::size_t>(index) >= list.contigIndex().size()) brokenPromise("contig index");
    if (static_cast<std::size_t>(index) >= list.perContig().size()) continue;
    for (const NamedInterval& iv : list.perContig()[static_cast<std::size_t>(index)]) {
      if (iv.contig != name.c_str()) brokenPromise("interval contig name");
      if (iv.start > iv.end) brokenPromise("interval ends before it starts");
    }
  }
}

// Everything a run does with a loaded list, on copies of it built anew.
inline void normalise(IntervalList& list) {
  const std::vector<Contig> contigs = referenceContigs();
  (void)list.checkContigs(contigs, false);
  (void)list.checkContigs(contigs, true);
  list.pad(7);
  list.sortMerge();
  for (const auto& intervals : list.perContig())
    for (std::size_t i = 1; i < intervals.size(); ++i)
      if (intervals[i - 1].end >= intervals[i].start) brokenPromise("sortMerge left an overlap");
  // Binning makes a piece per 5 bases: only over what a target file of this
  // reference could cover (ends past a contig are clipped by their users).
  std::uint64_t covered = 0;
  for (const auto& intervals : list.perContig())
    for (const NamedInterval& iv : intervals) covered += iv.end - iv.start;
  if (covered <= 100000) list.splitLong(5);
  list.splitOverlaps();
  list.pad(-3);
  RegionMap ranges;
  list.getContigRanges(ranges);
  (void)mergeRegionMap(ranges);
  try {
    (void)list.getTargets();
  } catch (const std::runtime_error&) {
    // a list of region strings has no targets
  }
}

// An interval file of any kind (recognised from its lines, as a run does);
// whether it loaded.
inline bool exerciseIntervalFile(const std::uint8_t* data, std::size_t size) {
  const std::string path = scratch().write("intervals", data, size);
  IntervalList list;
  if (!list.load(path)) return false;
  checkList(list);
  normalise(list);
  return true;
}

// Region strings as --interval and --shard take them, and the same bytes as a
// file of region strings; whether the strings or the file were read.
inline bool exerciseRegions(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string upToNul = text.substr(0, text.find('\0'));
  {
    std::string one = upToNul;
    Interval iv;
    if (parseRegion(iv, one.data())) {
      if (iv.start > iv.end) brokenPromise("region ends before it starts");
      if (iv.contig != one.data()) brokenPromise("region contig");
      if (std::strlen(iv.contig) > upToNul.size()) brokenPromise("region contig length");
    }
  }
  IntervalList list;
  const bool strings = list.parseRegions(upToNul.c_str());
  if (strings) checkList(list);
  normalise(list);
  std::string shard = upToNul;
  RegionMap regions;
  if (parseShardSpec(shard.data(), regions)) {
    (void)checkShardRanges(regions, referenceContigs());
    (void)mergeRegionMap(regions);
  }
  const std::string path = scratch().write("regions.txt", data, size);
  IntervalList fromFile;
  if (!fromFile.load(path)) return strings;
  checkList(fromFile);
  normalise(fromFile);
  return true;
}

// A RefSeq gene table, and the queries coverage reports make of it; whether it loaded.
inline bool exerciseRefSeq(const std::uint8_t* data, std::size_t size) {
  const std::string path = scratch().write("refGene.txt", data, size);
  RefSeqTable table;
  if (!table.load(path)) return false;
  std::int64_t transcripts = 0;
  for (const auto& [contig, list] : table.byContig()) {
    for (const RefSeqTranscript* t : list) {
      const auto n = static_cast<std::size_t>(t->exonCount);
      if (t->exonCount < 0 || t->exonStarts.size() != n || t->exonEnds.size() != n || t->exonFrames.size() != n)
        brokenPromise("exon lists");
      if (t->contig != contig.c_str() || t->gene == nullptr) brokenPromise("transcript links");
      ++transcripts;
    }
    std::vector<RefSeqGene*> genes;
    for (std::int32_t start : {0, 50, 100, 1000, 100000})
      for (bool repeats : {false, true})
        (void)table.findTranscripts(contig.c_str(), start, start + 500, genes, repeats);
  }
  if (transcripts != table.transcriptCount()) brokenPromise("transcript count");
  for (std::size_t id = 0; id < table.genesById().size(); ++id)
    if (table.genesById()[id]->id != static_cast<std::int32_t>(id)) brokenPromise("gene ids");
  return true;
}

}  // namespace reffuzz
