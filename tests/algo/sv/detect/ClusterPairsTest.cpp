// ClusterPairsTest.cpp: read-pair clustering's chunking: one task per chunk length of each contig,
// the last chunk cut at the contig end, one progress line per 5-percent step.
#include "algo/sv/detect/ClusterPairs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/sv/detect/QualScore.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/ref/Contig.h"
#include "readdata/vcf/VCFCache.h"
#include "testutil/RunningPool.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace sv {
namespace {

// Returns the bare numbers, so a line with "progress 33%" gives "33"; the 9 is the length of
// "progress ". Other text on stderr is dropped.
std::vector<std::string> progressLines(const std::string& err) {
  std::vector<std::string> out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find("progress ");
    if (line.rfind("TNsv 3rd stage: ", 0) == 0 && at != std::string::npos)
      out.push_back(line.substr(at + 9, line.find('%') - at - 9));
  }
  return out;
}

TEST(ClusterPairsTest, ChunksCoverEachContigOnceAndReportProgress) {
  const std::string fixture = KESTROVA_SV_FIXTURE;
  TempDir dir("cluster_pairs");
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // bgzip reads it. It holds a header and no records.
  std::ofstream(dir.file("mates.vcf")) << "##fileformat=VCFv4.1\n##contig=<ID=chrA,length=300000>\n"
                                       << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  ASSERT_EQ(runCommand("bgzip -f " + dir.file("mates.vcf") + " && tabix -p vcf " + dir.file("mates.vcf.gz")).status, 0);
  VCFCache mates(dir.file("mates.vcf.gz"));
  std::vector<std::unique_ptr<BAMHandle>> bams;
  // ReadCache is given a raw pointer, so bams keeps ownership and has to outlive reads.
  bams.push_back(BAMHandle::open(fixture + "/tumor.bam", nullptr, true));
  ReadCache reads({bams.back().get()}, {});
  struct Case { std::uint32_t length; std::vector<std::string> lines; };
  // Progress is measured in bases, not chunks. With 2500 bases the chunks end at 1000, 2000 and
  // 2500, giving 40, 80 and 100; counting chunks would give 33 and 66.
  const Case cases[] = {
      {3000, {"33", "66", "100"}},  // three whole chunks
      {2500, {"40", "80", "100"}},  // the third chunk ends at the contig end
  };
  for (const Case& c : cases) {
    for (int threads : {0, 2}) {
      SCOPED_TRACE(std::to_string(c.length) + " bases, " + std::to_string(threads) + " threads");
      Contig contig{"chrA", 0, c.length};
      std::vector<const Contig*> contigs{&contig};
      std::map<std::string, std::int32_t> numbers{{"chrA", 0}};
      ReadNameFilter filter;
      EvidenceMap evidence;
      GroupList groups;
      ClusterSetup s;
      std::unique_ptr<RunningPool> pool;
      if (threads) pool = std::make_unique<RunningPool>(threads);
      // With 0 threads the pool pointer is null and the chunks are worked through in order.
      s.pool = pool ? pool->get() : nullptr;
      s.mates = &mates;
      s.reads = &reads;
      s.contigs = &contigs;
      s.contigNumbers = &numbers;
      s.filter = &filter;
      s.evidence = &evidence;
      s.groups = &groups;
      s.chunkLength = 1000;
      BreakendPairMap pairs;
      InsertionMap insertions;
      IntervalTable intervals;
      std::string out;
      SvWriterState writer;
      QualScore score;
      PairWriteContext ctx{out, writer, groups, score, 0, 30, nullptr, contigs};
      UsedPositionTable used;
      Recording rec{used, 30};
      std::uint64_t count = 0;
      ClusterInputs in{pairs, insertions, intervals, ctx, rec, count};
      // googletest allows one stderr capture at a time, so each run has to collect its own before
      // the next begins.
      testing::internal::CaptureStderr();
      ClusterPairs(s, in);
      const std::vector<std::string> lines = progressLines(testing::internal::GetCapturedStderr());
      if (threads == 0) {
        EXPECT_EQ(lines, c.lines);
      } else {
        // If the short last chunk of 2500 finishes first, the run starts at 20 instead of 40, so
        // only the number of lines and the final 100 are fixed.
        EXPECT_EQ(lines.size(), c.lines.size());  // the order follows the threads
        EXPECT_EQ(lines.empty() ? "" : lines.back(), "100");
      }
      // The mate file has no records and the pair and insertion maps are empty, so there is
      // nothing to write.
      EXPECT_EQ(out, "");
    }
  }
}

}  // namespace
}  // namespace sv
