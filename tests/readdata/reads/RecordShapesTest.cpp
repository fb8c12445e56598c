// RecordShapesTest.cpp: how the read cache reads the record shapes: one
// spelling of every alignment, "=" bases as the reference's, reads without
// bases kept from base evidence but counted, long CIGARs restored as htslib
// restores them, and the records a run must refuse.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/bam/LongCigar.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/InputHeaderSet.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/ref/FAHandle.h"
#include "testutil/RecordShapes.h"

namespace {

// A read cache over one input, and a thread's copy of it with the reference.
struct Cache {
  explicit Cache(const std::string& path) : input(BAMHandle::open(path, nullptr, true)), ref(shapes::ref()) {
    base = std::make_unique<ReadCache>(std::vector<BAMHandle*>{input.get()}, std::vector<const ReadHeaderModifier*>{});
    copy = base->clone(&ref);
  }
  std::unique_ptr<BAMHandle> input;
  FAHandle ref;
  std::unique_ptr<ReadCache> base;
  std::unique_ptr<ReadCache> copy;
};

// What the alignment of a read says, whatever its spelling: its aligned
// blocks (reference start, query start, length) and its indels (reference
// position, kind and length), none from N.
std::string alignmentOf(const Read& r) {
  std::string out;
  std::int64_t ref = r.pos, query = 0;
  for (int i = 0; i < r.cigarLen; ++i) {
    const std::uint32_t op = r.cigarOp(i) & 15, n = r.cigarOp(i) >> 4;
    if (op == kCigarMatch) out += "M" + std::to_string(ref) + "," + std::to_string(query) + "," + std::to_string(n) + " ";
    if (op == kCigarIns) out += "I" + std::to_string(ref) + "," + std::to_string(n) + " ";
    if (op == kCigarDel) out += "D" + std::to_string(ref) + "," + std::to_string(n) + " ";
    if (cigarConsumesQuery(op)) query += n;
    if (cigarConsumesRef(op)) ref += n;
  }
  return out;
}

struct Seen {
  std::string alignment, bases, stored;
  int cigarLen = 0;
  bool lacksBases = false;
};

// Every read of every contig, by name and flag, walked in windows of 1000
// as the traversal walks them; `bases` as ReadCache::getReads takes them.
// `withoutBases` counts the reads stored without bases, window by window.
std::map<std::string, Seen> readAll(const std::string& path, ReadCache::Bases bases,
                                    std::int64_t* withoutBases = nullptr) {
  Cache c(path);
  std::map<std::string, Seen> seen;
  for (const Contig& contig : c.copy->headerSet().contigs()) {
    c.copy->setContig(contig.name);
    for (Locus start = 0; start < contig.end; start += 1000) {
      c.copy->advance(start, start + 1000);
      if (withoutBases) *withoutBases += c.copy->countWithoutBases(start, start + 1000);
      ReadList reads;
      c.copy->getReads(start, start + 1000, 0, reads, bases);
      for (Read* r : reads) {
        if (r->pos < start) continue;
        Seen& s = seen[std::string(r->name) + "/" + std::to_string(r->flag)];
        s.alignment = alignmentOf(*r);
        s.bases = r->lacksBases() ? "" : std::string(r->getBases(), static_cast<std::size_t>(r->len));
        s.stored = r->storedCigarString();
        s.cigarLen = r->cigarLen;
        s.lacksBases = r->lacksBases();
      }
    }
  }
  return seen;
}

}  // namespace

TEST(ReadingCigarTest, OneSpellingOfEveryAlignment) {
  struct Case {
    const char* stored;
    const char* reading;  // "" when the stored CIGAR is read as it stands
  };
  const Case cases[] = {
      {"100M", ""},
      {"5S90M2I3M", ""},
      {"10H40M2D60M5S", ""},
      {"30M200N70M", ""},
      {"50M2I3D45M", ""},
      {"3I97M", ""},  // an insertion at an end is evidence for some callers
      {"75M0M75M", "150M"},
      {"0M150M", "150M"},
      {"0S75M0I0D75M0S", "150M"},
      {"70M2P80M", "150M"},
      {"5M1I2P3I5M", "5M4I5M"},
      {"40M60M", "100M"},
      {"20M1D2D80M", "20M3D80M"},
      {"100=", "100M"},
      {"6=1X11=1X81=", "100M"},
      {"50=50M4D10M", "100M4D10M"},
      {"5D100M", "5N100M"},
      {"100M4D", "100M4N"},
      {"5S3D92M", "5S3N92M"},
      {"2D3S", "2N3S"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::vector<std::uint32_t> stored = bamtest::parseCigar(c.stored);
    std::vector<std::uint32_t> reading{7};
    const bool differs = readingCigar(stored.data(), static_cast<int>(stored.size()), reading);
    EXPECT_EQ(differs, *c.reading != 0);
    if (differs) EXPECT_EQ(cigarToString(static_cast<int>(reading.size()), reading.data()), c.reading);
    else EXPECT_EQ(reading, std::vector<std::uint32_t>{7});
  }
}

// Every read of respelled.bam aligns, base for base, as its twin of plain.bam
// does, and its bases read the same ("=" as the reference's); the record
// keeps its own spelling.
TEST(RecordShapesTest, EverySpellingReadsAsThePlainRead) {
  const auto plain = readAll(shapes::bam("plain"), ReadCache::Bases::required);
  const auto respelled = readAll(shapes::bam("respelled"), ReadCache::Bases::required);
  ASSERT_GT(plain.size(), 8000u);
  ASSERT_EQ(plain.size(), respelled.size());
  int spelledOtherwise = 0;
  for (const auto& [key, p] : plain) {
    SCOPED_TRACE(key);
    auto it = respelled.find(key);
    ASSERT_NE(it, respelled.end());
    const Seen& r = it->second;
    EXPECT_EQ(r.alignment, p.alignment) << r.stored;
    EXPECT_EQ(r.bases, p.bases);
    spelledOtherwise += r.stored != p.stored;
  }
  EXPECT_GT(spelledOtherwise, 2000);
  // The "=" lane is read back through the reference.
  const std::string stored = commandOutput("samtools view " + shapes::bam("respelled") +
                                           " chrA:5500-5500 | cut -f 10 | grep -c =");
  EXPECT_GT(std::stoi(stored), 10);
}

// Reads without bases: none is handed out for base evidence, all are when
// asked for, each is counted once in the window where it starts, and the
// long one reads its real CIGAR from its CG tag (0S placeholder).
TEST(RecordShapesTest, ReadsWithoutBasesAreCountedNotRead) {
  const auto plain = readAll(shapes::bam("plain"), ReadCache::Bases::optional);
  std::int64_t counted = 0;
  const auto required = readAll(shapes::bam("baseless"), ReadCache::Bases::required, &counted);
  const auto optional = readAll(shapes::bam("baseless"), ReadCache::Bases::optional);
  EXPECT_EQ(required.size(), plain.size() + 1);  // long_bases has bases
  const std::string stored =
      commandOutput("samtools view " + shapes::bam("baseless") + " | awk '$10 == \"*\"' | wc -l");
  EXPECT_EQ(counted, std::stoll(stored));
  EXPECT_EQ(optional.size(), required.size() + static_cast<std::size_t>(counted));
  for (const auto& [key, s] : required) EXPECT_FALSE(s.lacksBases) << key;

  const Seen& noBases = optional.at("long_nobases/0");
  EXPECT_TRUE(noBases.lacksBases);
  EXPECT_EQ(noBases.cigarLen, 70002);
  const std::string cigar =
      commandOutput("samtools view " + shapes::bam("baseless") + " chrL | awk '$1 == \"long_nobases\" {printf \"%s\", $6}'");
  EXPECT_EQ(noBases.stored, cigar);
  EXPECT_EQ(optional.at("long_bases/0").cigarLen, 70002);
}

// A placeholder whose CG tag holds fewer operations than it is kept as it
// stands, as htslib keeps it; one without bases (0S) is restored.
TEST(RecordShapesTest, LongCigarRestoredAsHtslibRestoresIt) {
  const auto counted = readAll(shapes::bam("counted"), ReadCache::Bases::optional);
  EXPECT_EQ(counted.at("cg_mismatch/0").stored, "100S50N");
  struct Case {
    const char* cigar;
    int bases;
    const char* cg;
    const char* read;  // as samtools view shows it
  };
  const Case cases[] = {
      {"150S50N", 150, "150M", "150S50N"},  // one operation for two: kept
      {"150S", 150, "150M", "150M"},
      {"0S100N", 0, "50M50D", "50M50D"},
      {"0S50N", 0, "100M", "0S50N"},
      {"150S100N", 150, "50M100N100M", "50M100N100M"},
      {"150S50N0M", 150, "140M10S", "150S50N0M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigar);
    std::vector<std::uint32_t> cg = bamtest::parseCigar(c.cg);
    std::vector<std::uint8_t> value{'I'};
    for (std::uint8_t byte : bamtest::le32(static_cast<std::uint32_t>(cg.size()))) value.push_back(byte);
    for (std::uint32_t op : cg)
      for (std::uint8_t byte : bamtest::le32(op)) value.push_back(byte);
    auto b = bamtest::makeRecord("r", 100, c.cigar, std::string(static_cast<std::size_t>(c.bases), 'A'), 0,
                                 bamtest::auxField("CG", 'B', value));
    restoreLongCigar(b.get());
    EXPECT_EQ(cigarToString(static_cast<int>(b->n_cigar), bamCigar(b.get())), c.read);
  }
}

// The rules of SAM's fixed fields and CIGAR that a run holds a record to, one
// row each: what it says of a record that breaks one, and that the shapes
// the format allows (every one a real writer may give) pass. Before, every
// refusal below but the first two passed.
TEST(RecordShapesTest, EveryRuleOfTheFixedFieldsAndTheCigar) {
  struct Case {
    const char* cigar;
    std::uint16_t flag;
    std::int32_t tid, pos;
    const char* name;
    int quality;          // of the read's last base
    const char* refused;  // a part of the reason, or null
  };
  const Case cases[] = {
      {"150M", 0, 0, 100, "r", 30, nullptr},
      {"140M10S5H", 0, 0, 100, "r", 30, nullptr},
      {"5H10S140M", 0, 0, 100, "r", 30, nullptr},
      {"5H5H140M", 0, 0, 100, "r", 30, nullptr},         // one hard clip, spelled in two
      {"10S5S135M", 0, 0, 100, "r", 30, nullptr},
      {"70M0S80M", 0, 0, 100, "r", 30, nullptr},        // a 0S is no element
      {"2H2P150M", 0, 0, 100, "r", 30, nullptr},        // P places nothing
      {"5S2I143M", 0, 0, 100, "r", 30, nullptr},
      {"150I", 0, 0, 100, "r", 30, nullptr},            // places no reference base: read
      {"75S75I", 0, 0, 100, "r", 30, nullptr},
      {"2D150M", 0, 0, 100, "r", 30, nullptr},
      {"70M10S70M", 0x4, 0, 100, "r", 30, nullptr},     // unmapped: its CIGAR says nothing
      {"150M", 0x4, -1, 100, "r", 30, nullptr},         // no contig: its POS says nothing
      {"150M", 0x900, 0, 100, "r", 30, nullptr},        // secondary and supplementary
      {"150M", 0x1000, 0, 100, "r", 30, nullptr},       // a flag bit SAM does not define
      {"150M", 0x48, 0, 100, "r", 30, nullptr},         // mate bits of an unpaired read mean nothing
      {"150M", 0, 0, 100, "r 1@", 30, nullptr},         // Picard and samtools read both
      {"150M", 0, 0, 100, "*", 30, nullptr},
      {"150M", 0, 0, 100, "r", 93, nullptr},
      {"60M5B90M", 0, 0, 100, "r", 30, "B (back)"},
      {"150M", 0, 0, 100, "r", 30, nullptr},
      {"70M10S70M", 0, 0, 100, "r", 30, "soft clip (S) between other operations"},
      {"5S5D140M", 0, 0, 100, "r", 30, nullptr},
      {"5S5D5S135M", 0, 0, 100, "r", 30, "soft clip (S) between other operations"},
      {"70M5H75M", 0, 0, 100, "r", 30, "hard clip (H) between other operations"},
      {"5S5H140M", 0, 0, 100, "r", 30, "hard clip (H) between other operations"},
      {"140M5H5S", 0, 0, 100, "r", 30, "hard clip (H) between other operations"},
      {"150S", 0, 0, 100, "r", 30, "places no base"},
      {"5H150S5H", 0, 0, 100, "r", 30, "places no base"},
      {"150M", 0, -1, -1, "r", 30, "placed on no contig"},
      {"150M", 0x4, 0, -1, "r", 30, "names a contig but no position"},
      {"150M", 0, 0, -7, "r", 30, "position is negative"},
      {"150M", 0, 0, 100, "", 30, "name is empty"},
      {"150M", 0, 0, 100, "r\t1", 30, "no printable character"},
      {"150M", 0, 0, 100, "r\xc3\xa9", 30, "no printable character"},
      {"150M", 0, 0, 100, "r", 94, "base quality above 93"},
      {"150M", 0, 0, 100, "r", 254, "base quality above 93"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cigar) + " flag " + std::to_string(c.flag) + " name " + c.name);
    std::vector<std::uint32_t> ops = bamtest::parseCigar(c.cigar);
    const auto length = static_cast<std::size_t>(cigarQueryLength(ops.data(), static_cast<int>(ops.size())));
    std::vector<std::uint8_t> quals(length, 30);
    if (!quals.empty()) quals.back() = static_cast<std::uint8_t>(c.quality);
    auto b = bamtest::makeRecord(c.name, 100, c.cigar, std::string(length, 'A'), c.flag, {}, quals);
    b->tid = c.tid;
    b->pos = c.pos;
    const char* why = checkBamAlignment(b.get());
    if (!c.refused) {
      EXPECT_EQ(why, nullptr) << why;
    } else {
      ASSERT_NE(why, nullptr);
      EXPECT_NE(std::string(why).find(c.refused), std::string::npos) << why;
    }
  }
}

// A base stored as an IUPAC code is evidence for no one base: read as N by
// every algorithm; the record keeps the code for every writer.
TEST(RecordShapesTest, IupacCodesReadAsN) {
  auto b = bamtest::makeRecord("r", 100, "16M", "ACGTNRYMKSWBDHVA");
  BAMRead read(b.get(), nullptr, false, 0);
  EXPECT_EQ(std::string(read.getBases(), 16), "ACGTNNNNNNNNNNNA");
  bam1_t* out = newBamRecord();
  read.toBam(out);
  std::string stored(16, ' ');
  decodeBamBases(out, stored.data(), false);
  freeBamRecord(out);
  EXPECT_EQ(stored, "ACGTNRYMKSWBDHVA");

  // Over the fixture: every read of iupac.bam reads as its twin of iupac_n.bam.
  const auto iupac = readAll(shapes::bam("iupac"), ReadCache::Bases::required);
  const auto withN = readAll(shapes::bam("iupac_n"), ReadCache::Bases::required);
  ASSERT_EQ(iupac.size(), withN.size());
  for (const auto& [key, n] : withN) EXPECT_EQ(iupac.at(key).bases, n.bases) << key;
  const std::string coded = commandOutput("samtools view " + shapes::bam("iupac") +
                                          " | awk '$10 ~ /[RYMKSWBDHV]/' | wc -l");
  EXPECT_GT(std::stoi(coded), 100);
}

// Without 0x1 (a template of one segment) the bits 0x2, 0x8, 0x20, 0x40 and
// 0x80 mean nothing (SAM 1.4): a read that stores them reads as the same read
// without them, and toBam writes them back as stored. Before, `flag` held
// them: an unpaired forward read with 0x40 counted as a first of pair.
TEST(RecordShapesTest, PairBitsOfAReadOfOneSegmentMeanNothing) {
  struct Case {
    const char* what;
    std::uint16_t stored, read;
  };
  const Case cases[] = {
      {"a pair's first read keeps every bit", 0x1 | 0x2 | 0x20 | 0x40, 0x1 | 0x2 | 0x20 | 0x40},
      {"a pair's read that lost only 0x1", 0x2 | 0x20 | 0x40, 0},
      {"reverse, mate unmapped, last", 0x10 | 0x8 | 0x80, 0x10},
      {"every pair bit beside a duplicate", 0x400 | kPairOnlyFlagBits, 0x400},
      {"a read of one segment as it should be", 0x10 | 0x100, 0x10 | 0x100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = bamtest::makeRecord("r", 100, "4M", "ACGT", c.stored);
    BAMRead read(b.get(), nullptr, false, 0);
    EXPECT_EQ(read.flag, c.read);
    EXPECT_EQ(read.maskWord() & 0xffff, c.read);
    EXPECT_EQ(read.storedFlag(), c.stored);
    BamRecordPtr out(newBamRecord());
    read.toBam(out.get());
    EXPECT_EQ(out->flag, c.stored);
  }

  // Over the fixture: every read of unpaired_stale.bam reads as its twin of
  // unpaired.bam, flag as read included.
  const auto stale = readAll(shapes::bam("unpaired_stale"), ReadCache::Bases::required);
  const auto clean = readAll(shapes::bam("unpaired"), ReadCache::Bases::required);
  ASSERT_EQ(stale.size(), clean.size());
  for (const auto& [key, s] : clean) {
    ASSERT_TRUE(stale.count(key)) << key;
    EXPECT_EQ(stale.at(key).alignment, s.alignment) << key;
  }
  const std::string withBits =
      commandOutput("samtools view -c -F 1 -e 'flag & 0xea' " + shapes::bam("unpaired_stale"));
  EXPECT_GT(std::stoi(withBits), 1000);
}
