// CramWriterTest.cpp: CRAM output of third-party reads decoded back by
// samtools and by our own decoder, for CRAM 3.0 and 2.1; header checksums;
// the .crai against samtools' own; multi-reference containers; MD and NM of
// reads past their contig's end; the faults the writers must not have.
#include "readdata/cram/CramWriter.h"

#include "base/errors/ErrorFormatCatalog.h"
#include "base/threads/ThreadCoop.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/cram/CramEncode.h"
#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramStructs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "CramTestUtil.h"
#include "CramWriterTestUtil.h"
#include "base/files/RunFiles.h"
#include "testutil/FileText.h"
#include "testutil/RunningPool.h"
#include "testutil/SameText.h"
#include "testutil/SharedTestData.h"
#include "testutil/TempDir.h"

using cramwtest::containerRefs;
using cramwtest::normalized;
using cramwtest::q;
using cramwtest::samtoolsView;
using cramwtest::writeCram;

namespace {

struct Source {
  const char* sam;
  const char* ref;
};

// Third-party edge cases (htslib's round-trip set) and real reads.
const Source kSources[] = {
    {"htslib/test/ce#1000.sam", "htslib/test/ce.fa"},
    {"htslib/test/ce#5b.sam", "htslib/test/ce.fa"},
    {"htslib/test/ce#unmap.sam", "htslib/test/ce.fa"},
    {"htslib/test/ce#supp.sam", "htslib/test/ce.fa"},
    {"htslib/test/ce#large_seq.sam", "htslib/test/ce.fa"},
    {"htslib/test/ce#tag_padded.sam", "htslib/test/ce.fa"},
    {"htslib/test/c1#clip.sam", "htslib/test/c1.fa"},
    {"htslib/test/c1#noseq.sam", "htslib/test/c1.fa"},
    {"htslib/test/c1#pad3.sam", "htslib/test/c1.fa"},
    {"htslib/test/c1#unknown.sam", "htslib/test/c1.fa"},
    {"htslib/test/c1#bounds.sam", "htslib/test/c1.fa"},
    {"htslib/test/c2#pad.sam", "htslib/test/c2.fa"},
    {"htslib/test/auxf#values.sam", "htslib/test/auxf.fa"},
    {"htslib/test/md#1.sam", "htslib/test/md.fa"},
    {"htslib/test/xx#triplet.sam", "htslib/test/xx.fa"},
    {"htslib/test/xx#large_aux.sam", "htslib/test/xx.fa"},
    {"htslib/test/xx#tlen.sam", "htslib/test/xx.fa"},
    {"htslib/test/xx#rg.sam", "htslib/test/xx.fa"},
    {"freebayes/test/tiny/NA12878.chr22.tiny.bam", "freebayes/test/tiny/q.fa"},
};

// Input records as SAM, and the same with MD/NM as a decoder that makes them
// shows them: records that had them keep theirs.
std::string sortedBam(TempDir& dir, const std::string& sam) {
  std::string bam = dir.file("in.bam");
  commandOutput("samtools sort -o " + q(bam) + " " + q(sam) + " 2>/dev/null");
  return bam;
}

std::string refCopy(TempDir& dir, const std::string& ref) {
  std::string fa = dir.file("ref.fa");
  std::filesystem::copy_file(ref, fa);
  commandOutput("samtools faidx " + q(fa));
  return fa;
}

// The CRAM format keeps no mapping quality for unmapped reads: a
// decoder gives them 0.
std::vector<std::string> unmappedQualityZero(std::vector<std::string> lines) {
  for (std::string& l : lines) {
    std::size_t t1 = l.find('\t'), t2 = l.find('\t', t1 + 1), t3 = l.find('\t', t2 + 1), t4 = l.find('\t', t3 + 1),
                t5 = l.find('\t', t4 + 1);
    if (t5 == std::string::npos || !(std::stoi(l.substr(t1 + 1, t2 - t1 - 1)) & 4)) continue;
    l.replace(t4 + 1, t5 - t4 - 1, "0");
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace

TEST(CramWriterTest, ThirdPartyReadsDecodeBackUnchanged) {
  NEED_SHARED_TESTDATA();
  for (const Source& s : kSources) {
    for (const char* version : {"3.0", "2.1"}) {
      SCOPED_TRACE(std::string(s.sam) + " " + version);
      TempDir dir("cramw");
      std::string bam = sortedBam(dir, sharedTestData(s.sam));
      std::string ref = refCopy(dir, sharedTestData(s.ref));
      std::string cram = dir.file("out.cram");
      writeCram(bam, ref, cram, {{"version", version}});
      std::string input = commandOutput("samtools view --no-PG " + q(bam));
      // Every field and tag, MD and NM aside (a decoder makes them for reads
      // that had none)...
      auto expected = unmappedQualityZero(normalized(input, true));
      EXPECT_EQ(normalized(samtoolsView(cram, ref, false), true), expected) << "samtools";
      auto ours = cramtest::decodeCram(cram, ref, false);
      EXPECT_EQ(normalized([&] {
                  std::string text;
                  for (const std::string& l : ours) text += l + "\n";
                  return text;
                }(), true),
                expected)
          << "our decoder";
      // ...and MD and NM of reads that had them come back as they were.
      auto withMd = normalized(samtoolsView(cram, ref, true), false);
      std::set<std::string> decoded(withMd.begin(), withMd.end());
      for (const std::string& line : unmappedQualityZero(normalized(input, false)))
        if (line.find("\tMD:Z:") != std::string::npos && line.find("\tNM:") != std::string::npos) {
          EXPECT_TRUE(decoded.count(line)) << line;
        }
    }
  }
}

namespace {

// Records of a BAM, with its header, for writing by hand.
struct Records {
  explicit Records(const std::string& bam) : in(bam) {
    in.openFile("r");
    in.readHeader();
    bam1_t* b = nullptr;
    while (in.readRecord(b) > 0) {
      all.push_back(b);
      b = nullptr;
    }
    freeBamRecord(b);
  }
  ~Records() {
    for (bam1_t* b : all) freeBamRecord(b);
    in.close();
  }
  BAMImpl in;
  std::vector<bam1_t*> all;
};

struct Reference {
  explicit Reference(const std::string& fa) : fa(fa) {}
  ~Reference() { BAMHandle::releaseReference(&fa); }
  FAHandle fa;
};

// The message of what `f` throws, or "" when it throws nothing.
template <typename F>
std::string thrown(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(CramWriterTest, ContainersHoldOneContigAndTheCraiAnswersLikeSamtools) {
  TempDir dir("cramw_multi");
  cramwtest::makeManyContigs(dir.path(), 30, 400, 3);
  std::string ref = dir.file("ref.fa"), cram = dir.file("out.cram");
  // A change of contig closes the container, also in multi-reference mode
  // (the codec's option), whose containers then carry reference id -2.
  struct Case {
    std::map<std::string, std::string> options;
    int refId;
  };
  const std::vector<Case> cases = {{{}, 0},
                                   {{{"reads_per_slice", "40"}}, 0},
                                   {{{"multi_ref_per_slice", "1"}}, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refId);
    writeCram(dir.file("in.bam"), ref, cram, c.options);
    std::vector<int> refs = containerRefs(cram);
    ASSERT_EQ(refs.size(), 30u);
    for (size_t i = 0; i < refs.size(); ++i) EXPECT_EQ(refs[i], c.refId == -2 ? -2 : int(i));
    EXPECT_EQ(normalized(samtoolsView(cram, ref, true), false),
              normalized(commandOutput("samtools view --no-PG " + q(dir.file("in.bam"))), false));
    std::string theirs = dir.file("theirs.cram");
    std::filesystem::remove(theirs);
    std::filesystem::copy_file(cram, theirs);
    commandOutput("samtools index " + q(theirs));
    for (const char* region : {"ctg0", "ctg7:100-200", "ctg17:150", "ctg29", "ctg12:1-400"}) {
      SCOPED_TRACE(region);
      std::string ours = samtoolsView(cram, ref, true, region);
      EXPECT_FALSE(ours.empty());
      EXPECT_SAME_TEXT(ours, samtoolsView(theirs, ref, true, region));
    }
  }
}

TEST(CramWriterTest, NoRefKeepsMdNmAndAnUnknownReadGroupStaysATag) {
  TempDir dir("cramw_noref");
  cramwtest::makeManyContigs(dir.path(), 2, 600, 6);
  // A read group that the header does not name.
  commandOutput("cd " + q(dir.path()) +
                " && samtools view -h in.bam | grep -v '^@RG' | sed 's/RG:Z:g/RG:Z:nowhere/' | samtools view -b -o "
                "norg.bam - && samtools index norg.bam");
  std::string ref = dir.file("ref.fa"), cram = dir.file("out.cram");
  const std::string input = commandOutput("samtools view --no-PG " + q(dir.file("norg.bam")));
  ASSERT_NE(input.find("\tMD:Z:"), std::string::npos);
  ASSERT_NE(input.find("\tRG:Z:nowhere"), std::string::npos);
  for (const char* version : {"3.0", "2.1"}) {
    SCOPED_TRACE(version);
    // Without a reference the decoder can make no MD or NM: they are kept.
    writeCram(dir.file("norg.bam"), ref, cram, {{"no_ref", "1"}, {"version", version}});
    EXPECT_EQ(normalized(samtoolsView(cram, ref, false), false), normalized(input, false));
    // With one, they are left to the decoder; the read group stays a tag.
    writeCram(dir.file("norg.bam"), ref, cram, {{"version", version}});
    std::string decoded = samtoolsView(cram, ref, false);
    EXPECT_EQ(decoded.find("\tMD:Z:"), std::string::npos);
    EXPECT_EQ(normalized(decoded, true), normalized(input, true));
  }
}

TEST(CramWriterTest, FailuresRaiseErrorsAndLoseNothingSilently) {
  TempDir dir("cramw_fail");
  cramwtest::makeManyContigs(dir.path(), 2, 600, 6);
  Records recs(dir.file("in.bam"));
  Reference ref(dir.file("ref.fa"));
  std::string cram = dir.file("out.cram");
  auto writeAll = [&](const std::vector<bam1_t*>& records) {
    std::unique_ptr<ReadWriter> w = ReadWriter::create(cram, &ref.fa, {}, "cram");
    w->open(nullptr, recs.in.header(), 1, 1);
    for (const bam1_t* b : records) w->write(b);
    w->close();
  };
  // A tag of a type the container cannot describe, and a B array of an
  // unknown element type: the container fails, no tag is dropped.
  const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t badArray[6] = {'x', 1, 0, 0, 0, 7};
  for (int k = 0; k < 2; ++k) {
    bam1_t* b = cloneBamRecord(recs.all[3]);
    if (k == 0) appendAuxTag(b, "XD", 'd', 8, eight);
    else appendAuxTag(b, "XB", 'B', 6, badArray);
    std::vector<bam1_t*> records = recs.all;
    records[3] = b;
    EXPECT_EQ(thrown([&] { writeAll(records); }), lookupErrorFormat("CramWriter: Failed to encode container")) << k;
    EXPECT_FALSE(std::filesystem::exists(cram)) << k;
    freeBamRecord(b);
  }
  // A record of a contig the header does not have cannot be queued.
  bam1_t* b = cloneBamRecord(recs.all[3]);
  b->tid = 7;
  std::vector<bam1_t*> records = recs.all;
  records[3] = b;
  std::string queued = thrown([&] { writeAll(records); });
  EXPECT_NE(queued.find("could not be queued"), std::string::npos) << queued;
  freeBamRecord(b);

  // A shard part that cannot be positioned fails the merge and leaves no
  // end-of-file container or index behind it.
  std::unique_ptr<ParallelReadWriter> final = ParallelReadWriter::create(cram, &ref.fa, {}, "cram");
  final->open(recs.in.header());
  std::unique_ptr<ReadWriter> w = ReadWriter::create(cram, &ref.fa, {}, "cram");
  // A shard without records appends nothing and its part goes.
  // Parts are the run's own files, which the merge removes.
  std::string empty = runFiles().makeFile({}, dir.file("empty"), 0);
  w->open(empty.c_str(), recs.in.header(), 0, 1);
  w->close();
  final->merge(std::make_unique<ParallelReadWriter::Result>(empty, w->takeData()));
  EXPECT_FALSE(std::filesystem::exists(empty));
  std::string part = runFiles().makeFile({}, dir.file("part0"), 0);
  w->open(part.c_str(), recs.in.header(), 0, 1);
  for (const bam1_t* r : recs.all) w->write(r);
  w->close();
  auto data = w->takeData();
  auto* cd = dynamic_cast<CramData*>(data.get());
  ASSERT_NE(cd, nullptr);
  ASSERT_FALSE(cd->offsets.empty());
  cd->offsets[0] = -1;
  std::string merged = thrown([&] { final->merge(std::make_unique<ParallelReadWriter::Result>(part, std::move(data))); });
  EXPECT_NE(merged.find("Failed to merge tmp file " + part + ", "), std::string::npos) << merged;
  EXPECT_TRUE(std::filesystem::exists(part));
  final->close();
  EXPECT_FALSE(std::filesystem::exists(cram + ".crai"));
  EXPECT_NE(runCommand("samtools quickcheck " + q(cram)).status, 0);

  // A .crai built from a file of multi-reference slices, without the
  // reference, equals the one written with it; from a damaged file, none
  // can be built and no index with holes is left.
  writeCram(dir.file("in.bam"), dir.file("ref.fa"), cram, {{"reads_per_slice", "5"}, {"multi_ref_per_slice", "1"}});
  std::string rebuilt = dir.file("rebuilt.cram");
  std::filesystem::copy_file(cram, rebuilt);
  cram_fd* whole = cram_open_path(rebuilt.c_str(), "r");
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(cram_index_build(whole, rebuilt.c_str()), 0);
  cram_fd_close(whole);
  EXPECT_SAME_TEXT(commandOutput("zcat " + q(rebuilt + ".crai")), commandOutput("zcat " + q(cram + ".crai")));
  std::vector<int> refs = containerRefs(cram);
  EXPECT_NE(std::find(refs.begin(), refs.end(), -2), refs.end());
  std::filesystem::resize_file(cram, std::filesystem::file_size(cram) - 100);
  std::filesystem::remove(cram + ".crai");
  cram_fd* fd = cram_open_path(cram.c_str(), "r");
  ASSERT_NE(fd, nullptr);
  EXPECT_EQ(cram_index_build(fd, cram.c_str()), -1);
  cram_fd_close(fd);
  EXPECT_FALSE(std::filesystem::exists(cram + ".crai"));
}

TEST(CramWriterTest, PoolsOfAnySizeWriteTheSameBytes) {
  TempDir dir("cramw_pool");
  cramwtest::makeManyContigs(dir.path(), 3, 3000, 150);
  std::string ref = dir.file("ref.fa");
  // Small containers, so that most go to the pool once metrics are saved.
  const ReadWriter::Options options = {{"reads_per_slice", "100"}};
  writeCram(dir.file("in.bam"), ref, dir.file("serial.cram"), options);
  thread_coop idle;  // no worker threads: encoded on the calling thread
  writeCram(dir.file("in.bam"), ref, dir.file("idle.cram"), options, &idle);
  {
    RunningPool one(1);
    writeCram(dir.file("in.bam"), ref, dir.file("one.cram"), options, one.get());
  }
  {
    // Every worker busy with a task of its own: the writer encodes its
    // containers itself, from the same saved metrics as queued ones.
    RunningPool busy(2);
    std::atomic<int> started{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::future<void>> blockers;
    for (int i = 0; i < 2; ++i)
      blockers.push_back(busy.get()->submit([&started, released] {
        ++started;
        released.wait();
      }));
    while (started < 2) std::this_thread::yield();
    writeCram(dir.file("in.bam"), ref, dir.file("busy.cram"), options, busy.get());
    release.set_value();
    for (std::future<void>& f : blockers) f.wait();
  }
  RunningPool pool(4);
  writeCram(dir.file("in.bam"), ref, dir.file("pool.cram"), options, pool.get());
  // Once a representative container has set the encodings, every later one
  // starts from them, however many threads encode, queued or not.
  EXPECT_SAME_TEXT(readFile(dir.file("idle.cram")), readFile(dir.file("serial.cram")));
  EXPECT_SAME_TEXT(readFile(dir.file("pool.cram")), readFile(dir.file("one.cram")));
  EXPECT_SAME_TEXT(readFile(dir.file("busy.cram")), readFile(dir.file("one.cram")));
  const auto input = normalized(commandOutput("samtools view --no-PG " + q(dir.file("in.bam"))), false);
  for (const char* name : {"serial.cram", "pool.cram"})
    EXPECT_EQ(normalized(samtoolsView(dir.file(name), ref, true), false), input) << name;
}

TEST(CramWriterTest, FactoriesTakeTheirKeysAndCutContainersByBases) {
  TempDir dir("cramw_opts");
  cramwtest::makeManyContigs(dir.path(), 1, 3000, 40);  // 80 reads of 50 bases
  std::string ref = dir.file("ref.fa"), cram = dir.file("out.cram"), crai = dir.file("elsewhere.crai");
  writeCram(dir.file("in.bam"), ref, cram, {{"bases_per_container", "1000"}, {"output_index_file", crai}});
  EXPECT_EQ(containerRefs(cram).size(), 4u);  // 20 reads each
  EXPECT_TRUE(std::filesystem::exists(crai));
  EXPECT_FALSE(std::filesystem::exists(cram + ".crai"));
  writeCram(dir.file("in.bam"), ref, cram, {{"bases_per_container", "x"}});  // 0: a container per read
  EXPECT_EQ(containerRefs(cram).size(), 80u);
  for (const char* format : {"cram", "sam", ""}) {
    EXPECT_NE(dynamic_cast<CramWriter*>(ReadWriter::create(cram, nullptr, {}, format).get()), nullptr);
    EXPECT_NE(dynamic_cast<ParallelCramWriter*>(ParallelReadWriter::create(cram, nullptr, {}, format).get()), nullptr);
  }
  // Sharded CRAM output needs a reference before anything is written.
  auto p = ParallelReadWriter::create(dir.file("none.cram"), nullptr, {}, "cram");
  BamHeader header{};
  EXPECT_EQ(thrown([&] { p->open(&header); }), lookupErrorFormat("CramWriter: cram output requires reference"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.cram")));
}

TEST(CramWriterTest, HeaderChecksumsMatchSamtoolsDict) {
  TempDir dir("cramw_m5");
  auto m5s = [](const std::string& header) {
    std::vector<std::string> out;
    std::istringstream in(header);
    for (std::string line; std::getline(in, line);) {
      std::size_t at = line.find("M5:");
      if (line.rfind("@SQ", 0) == 0) out.push_back(at == std::string::npos ? "none" : line.substr(at + 3, 32));
    }
    return out;
  };
  // A header without M5 from the reference's dictionary.
  auto bareBam = [&](const std::string& fa) {
    commandOutput("cd " + q(dir.path()) + " && samtools faidx " + fa + " && samtools dict " + fa +
                  " | grep -v '^@HD' | sed 's/\tM5:[0-9a-f]*//; s/\tUR:[^\t]*//' | samtools view -b -o bare.bam -");
    return dir.file("bare.bam");
  };
  // Seventeen one-base references: sixteen digest groups of one, and the
  // seventeenth digested after the threads. Then one soft-masked reference
  // of 10,000,000 bases, digested in three pieces.
  std::string tiny;
  for (int i = 0; i < 17; ++i) tiny += ">t" + std::to_string(i) + "\n" + "ACGT"[i % 4] + "\n";
  std::string big = ">big\n";
  for (int i = 0; i < 10000000; ++i) {
    big += "ACGTTGCAACacgtn"[i / 7 % 15];
    if (i % 60 == 59) big += '\n';
  }
  big += "\n";
  // Masked bases (X, x and other printable bytes) count as written, upper-cased,
  // and blanks before the line ends not at all.
  const std::string masked = ">m\nACGTXXxx \nacgtNNnn \nAC#* \n>n\nAAAA\t\nCC \t\n";
  for (const auto& [name, fa] :
       {std::pair<std::string, std::string>{"tiny.fa", tiny}, {"big.fa", big}, {"masked.fa", masked}}) {
    SCOPED_TRACE(name);
    dir.write(name, fa);
    std::string cram = dir.file("out.cram");
    writeCram(bareBam(name), dir.file(name), cram);
    auto ours = m5s(commandOutput("samtools view -H " + q(cram)));
    EXPECT_EQ(ours.size(), name == "tiny.fa" ? 17u : name == "masked.fa" ? 2u : 1u);
    EXPECT_EQ(ours, m5s(commandOutput("samtools dict " + q(dir.file(name)))));
  }
  // A header contig the reference lacks fails the header, not silently.
  bareBam("tiny.fa");
  dir.write("short.fa", ">t0\nA\n");
  commandOutput("samtools faidx " + q(dir.file("short.fa")));
  std::string bad = dir.file("bad.cram");
  EXPECT_NE(thrown([&] { writeCram(dir.file("bare.bam"), dir.file("short.fa"), bad); }), "");
  EXPECT_FALSE(std::filesystem::exists(bad));
}

namespace {

// Read name -> its MD and NM tags as SAM text, in this order ("MD:Z:8
// NM:i:0"; "" for none).
std::map<std::string, std::string> mdNmByName(const std::vector<std::string>& samLines) {
  std::map<std::string, std::string> out;
  for (const std::string& line : samLines) {
    std::istringstream fields(line);
    std::string name, field, md, nm;
    std::getline(fields, name, '\t');
    for (int i = 1; std::getline(fields, field, '\t'); ++i) {
      if (i >= 11 && field.rfind("MD:Z:", 0) == 0) md = field;
      if (i >= 11 && field.rfind("NM:i:", 0) == 0) nm = field;
    }
    out[name] = md + (md.empty() || nm.empty() ? "" : " ") + nm;
  }
  return out;
}

}  // namespace

TEST(CramWriterTest, MdNmOfReadsPastTheContigEndComeBackAsWritten) {
  TempDir dir("cramw_mdend");
  // Reads running up to and past the end of a 60-base contig, with MD and NM
  // as aligners write them there: some count the bases past the end as
  // matches, some leave them out. The CRAM decoder leaves them out.
  const std::string ref = "ACGTTGCAAGCTTAGCCGATCGATGCTAGCTAGGCTTACGATCGTAGCTAGCTTAGCATG";
  ASSERT_EQ(ref.size(), 60u);
  auto at = [&](std::size_t from, std::size_t to) { return ref.substr(from, to - from); };
  struct Row {
    const char* name;
    int pos;  // 1-based
    const char* cigar;
    std::string seq;
    std::string md;
    int nm;
    std::string stored;  // the tags the file must keep: those the decoder would make otherwise
  };
  const std::string base53(1, ref[53]), base57(1, ref[57]);
  const Row rows[] = {
      {"atEnd", 51, "10M", at(50, 60), "10", 0, ""},
      {"mismatchThenPast", 51, "12M", at(50, 53) + (base53 == "A" ? "C" : "A") + at(54, 60) + "GG", "3" + base53 + "8",
       1, "MD:Z:3" + base53 + "8"},
      // Two bases past the end counted as matches (bcftools' indel-AD.1).
      {"pastCounted", 53, "10M", at(52, 60) + "AC", "10", 0, "MD:Z:10"},
      {"pastLeftOut", 53, "10M", at(52, 60) + "AC", "8", 0, ""},
      // NM counting the bases past the end as mismatches.
      {"pastNmCounted", 53, "10M", at(52, 60) + "AC", "8", 2, "NM:i:2"},
      {"deletionThenPast", 55, "3M1D5M", at(54, 57) + at(58, 60) + "TTT", "3^" + base57 + "5", 1,
       "MD:Z:3^" + base57 + "5"},
  };
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c\tLN:60\n";
  std::map<std::string, std::string> input;
  for (const Row& r : rows) {
    const std::string tags = "MD:Z:" + r.md + " NM:i:" + std::to_string(r.nm);
    sam += std::string(r.name) + "\t0\tc\t" + std::to_string(r.pos) + "\t60\t" + r.cigar + "\t*\t0\t0\t" + r.seq +
           "\t" + std::string(r.seq.size(), 'I') + "\tMD:Z:" + r.md + "\tNM:i:" + std::to_string(r.nm) + "\n";
    input[r.name] = tags;
  }
  dir.write("ref.fa", ">c\n" + ref + "\n");
  dir.write("in.sam", sam);
  commandOutput("cd " + q(dir.path()) + " && samtools faidx ref.fa && samtools view -b -o in.bam in.sam");
  const std::string fa = dir.file("ref.fa"), cram = dir.file("out.cram");
  for (const char* version : {"3.0", "2.1"}) {
    SCOPED_TRACE(version);
    writeCram(dir.file("in.bam"), fa, cram, {{"version", version}});
    // Our decoder and samtools', making MD and NM where the file has none,
    // give back what was written...
    EXPECT_EQ(mdNmByName(cramtest::decodeCram(cram, fa, true)), input) << "our decoder";
    EXPECT_EQ(mdNmByName(cramtest::splitLines(samtoolsView(cram, fa, true))), input) << "samtools";
    // ...and the file keeps the tags exactly where they would be made
    // otherwise: a tag the decoder makes again is left to it.
    const auto stored = mdNmByName(cramtest::splitLines(samtoolsView(cram, fa, false)));
    for (const Row& r : rows) EXPECT_EQ(stored.at(r.name), r.stored) << r.name;
  }
}
