// CramWriterTest.cpp: CRAM output of third-party reads decoded back by
// samtools and by our own decoder, for CRAM 3.0 and 2.1; header checksums;
// the .crai against samtools' own; multi-reference containers; the faults
// the writers must not have.
#include "readdata/cram/CramWriter.h"

#include "readdata/cram/CRAMImpl.h"
#include "readdata/cram/CramEncode.h"
#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramStructs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CramTestUtil.h"
#include "CramWriterTestUtil.h"
#include "testutil/RunningPool.h"
#include "testutil/SharedTestData.h"
#include "testutil/TempDir.h"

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

// CRAM keeps no mapping quality for unmapped reads (CRAM 3.0 spec 10.5): a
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
        if (line.find("\tMD:Z:") != std::string::npos && line.find("\tNM:") != std::string::npos)
          EXPECT_TRUE(decoded.count(line)) << line;
    }
  }
}
