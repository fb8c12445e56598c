// SegmentFileTest.cpp: segment calls and the segment file: the neutral pool and
// its threshold, the file read back over the same targets, and the reader's
// refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "algo/cnv/cbs/SegmentTestSignal.h"
#include "algo/cnv/cbs/Segments.h"
#include "testutil/TempDir.h"

namespace {

using namespace cnv;

// Segments of `sizes` probes over `values`, with the given means.
std::unique_ptr<Segments> withSegments(const SegmentTestSignal& sig, const std::vector<int>& sizes,
                                       const std::vector<double>& means) {
  // `sizes` and `means` run in parallel, and the sizes may not add up to more than the signal's
  // probes.
  auto s = sig.segments();
  int from = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // The contig is that of the first probe, so a size must not reach across a contig border.
    // s.get() stays valid as the owner after the return, because only the unique_ptr moves, not
    // the object.
    s->segments.push_back(std::make_unique<Segment>(sig.targets[from].contig, from, from + sizes[i], s.get()));
    s->segments.back()->mean = means[i];
    from += sizes[i];
  }
  return s;
}

// Means are linear while values are log2: a mean of 4.0 is compared as 2, 0.25 as -2 and 1.0 as 0.
// In the first case 2 and -2 lie beyond the SD of 1.04 and are called 1 and -1; in the second, a
// mean of 2.0 is log2 1 and stays neutral.
TEST(SegmentFileTest, CallsFromTheNeutralPool) {
  struct Case {
    std::vector<double> values;
    std::vector<int> sizes;
    std::vector<double> means;
    double keepFactor;
    std::vector<int> want;
    const char* why;
  };
  // The last case shows what keepFactor does: the pool 0, 1, 2 has mean 1 and SD 1, so a factor of
  // 0.5 keeps only the value 1. The deviation of one value is NaN, no comparison with NaN holds,
  // and even log2 mean 2 is called 0.
  const Case cases[] = {
      {{0.1, -0.1, 0.2, -0.2, 0.05, 2, 2.1, -2, -2.2}, {5, 2, 2}, {1.0, 4.0, 0.25}, 2.0, {0, 1, -1},
       "the neutral segment and the deep loss (one-sided) form the pool; SD about 1.04"},
      {{0.1, -0.1, 0.2, -0.2, 0.05, 1, 1.1, -2, -2.2}, {5, 2, 2}, {1.0, 2.0, 0.25}, 2.0, {0, 0, -1},
       "log2 mean 1 lies within that SD"},
      {{1, 1.2, 0.9, 1.1}, {2, 2}, {2.0, 4.0}, 2.0, {1, 1}, "no neutral segment: empty pool, threshold 0"},
      {{1, 1.2, 0.0}, {2, 1}, {2.0, 1.0}, 2.0, {1, 0},
       "a one-value pool keeps nothing: threshold 0; a log2 mean of exactly 0 stays neutral"},
      {{0, 1, 2, 5, 5}, {3, 2}, {1.0, 4.0}, 0.5, {0, 0}, "one kept value: no deviation (NaN), every call neutral"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SegmentTestSignal sig(c.values, {"chr1"});
    auto s = withSegments(sig, c.sizes, c.means);
    s->callSegments(0.1, c.keepFactor);
    std::vector<int> calls;
    for (const auto& seg : s->segments) calls.push_back(seg->call);
    EXPECT_EQ(calls, c.want);
  }
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a reader opens it. Earlier content is replaced, and a NUL inside the string is written
// like any other byte.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(SegmentFileTest, FileReadsBackOverTheSameTargets) {
  SegmentTestSignal sig({0.1, 0.2, 1.1, 1.2, 1.3, -1, -0.9},
                        {"chr2", "chr2", "chr2", "chr2", "chr2", "chr10", "chr10"});
  // The first two means have more digits than the file's six decimals, so that the rounding on the
  // way out and back is exercised.
  auto s = withSegments(sig, {2, 3, 2}, {1.0717734625362931, 2.2973967099940698, 0.5});
  s->segments[1]->call = 1;
  s->segments[2]->call = -1;
  const TempDir dir("kestrova_segfile");
  const std::string path = dir.file("rt.seg");
  // chr1 is listed but has no segment, and no line is expected for it. Starts are written one
  // higher than in the targets: the second segment covers probes 2 to 4, bases 200 to 450, and is
  // written as 201 and 450.
  s->writeSegmentFile(path, "tumor", {"chr1", "chr2", "chr10"});
  std::ifstream in(path);
  // Stream buffer iterators skip no white space, so tabs and line ends are compared too.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n"
            "tumor\tchr2\t1\t150\t2\t1.071773\t0\n"
            "tumor\tchr2\t201\t450\t3\t2.297397\t+\n"
            "tumor\tchr10\t501\t650\t2\t0.500000\t-\n");
  auto back = readSegmentFile("tumor", path, sig.pointers(), sig.values.data());
  ASSERT_EQ(back->segments.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back->segments[i]->start, s->segments[i]->start);
    EXPECT_EQ(back->segments[i]->end, s->segments[i]->end);
    // Half a unit of the sixth decimal is the most that rounding can take away.
    EXPECT_NEAR(back->segments[i]->mean, s->segments[i]->mean, 5e-7);
    EXPECT_EQ(back->segments[i]->call, s->segments[i]->call);
  }
  // The file holds no probe values; these come from the signal given to the reader, at probes 2 to
  // 4.
  EXPECT_EQ(back->segments[1]->values, (std::vector<double>{1.1, 1.2, 1.3}));
}

TEST(SegmentFileTest, ReaderSkipsCommentsAndRefusesBadLines) {
  SegmentTestSignal sig(std::vector<double>(10, 0.0), {"chr1"});
  // Valid for the first two targets, [0, 50) and [100, 150): start 1 is base 0, and 150 is the end
  // of the second one.
  const std::string good = "tumor\tchr1\t1\t150\t2\t1.0\t0\n";
  struct Case {
    // A std::string rather than a char pointer, so that the case with a NUL keeps the bytes after
    // it. There 24 characters come before the NUL, hence column 25, counted from 1.
    std::string text;
    const char* error;  // null: reads
    const char* why;
  };
  const Case cases[] = {
      {"# note\nSample\tChromosome\n" + good + "Sample again\n" + "tumor\tchr1\t201\t350\t2\t1\tx\n", nullptr,
       "comments and repeated headers anywhere; call x reads as 0"},
      {"tumor\tchr1\t010\t150\t2\t1\t0\n", "Interval list contig/start/end locus does not match those in the CNV "
                                          "result file.",
       "octal start 010 is 8, minus 1: 7, not target 0's start"},
      {good + "\n", "CNV result file  is ill-formed.", "an empty line has one field"},
      {"tumor\tchr1\t1\t150\t2\t1.0\n", "CNV result file  is ill-formed.", "six fields"},
      {"normal\tchr1\t1\t150\t2\t1.0\t0\n", "Sample name of the CNV result file does not match.", "another sample"},
      {"tumor\tchr1\t1\t150\t3\t1.0\t0\n", "Interval list contig/start/end locus does not match those in the CNV "
                                          "result file.",
       "end is not the third target's end"},
      {"tumor\tchr1\t1\t950\t11\t1.0\t0\n", "Interval list contig/start/end locus does not match those in the CNV "
                                           "result file.",
       "more probes than targets"},
      {"tumor\tchr1\t1\t150\t0\t1.0\t0\n", "Interval list contig/start/end locus does not match those in the CNV "
                                          "result file.",
       "no probes"},
      {"tumor\tchr1\t1\t150\t2\tabc\t0\n", "bad.seg line 1: the segment mean \"abc\" is not a number",
       "a mean that is text"},
      {"tumor\tchr1\t1\t150\t2\t-0.5\t0\n", "bad.seg line 1: the segment mean -0.5 is negative", "negative mean"},
      {"tumor\tchr1\t1\t150\t2\tnan\t0\n", "bad.seg line 1: the segment mean \"nan\" is not a number",
       "a mean that is not finite"},
      {"tumor\tchr1\t1x\t150\t2\t1.0\t0\n", "bad.seg line 1: the start \"1x\" is not a whole number",
       "a start with trailing text"},
      {"tumor\tchr1\t1\t150\t2.0\t1.0\t0\n", "bad.seg line 1: the probe count \"2.0\" is not a whole number",
       "a probe count that is no whole number"},
      {std::string("tumor\tchr1\t1\t150\t2\t1.0\t0") + '\0' + "x\n", "bad.seg line 1: a NUL byte at column 25",
       "a NUL byte ends no line"},
  };
  const TempDir dir("kestrova_segfile");
  const std::string path = dir.file("bad.seg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    writeText(path, c.text);
    if (c.error == nullptr) {
      auto s = readSegmentFile("tumor", path, sig.pointers(), sig.values.data());
      // Two data lines remain once the comment and both header lines are skipped. The second
      // covers probes 2 and 3, bases 200 to 350.
      ASSERT_EQ(s->segments.size(), 2u);
      EXPECT_EQ(s->segments[1]->call, 0);
      continue;
    }
    try {
      readSegmentFile("tumor", path, sig.pointers(), sig.values.data());
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
      // The message, then the file, the line and what it holds.
      const std::string what = e.what();
      // Errors that begin with the file name are compared whole, after dir.file has put the folder
      // in front. The others are only the start of the message, since the file and line follow
      // them.
      if (std::string(c.error).rfind("bad.seg", 0) == 0)
        EXPECT_EQ(what, dir.file(c.error)) << what;
      else
        EXPECT_EQ(what.rfind(c.error, 0), 0u) << what;
      EXPECT_NE(what.find(path + " line "), std::string::npos) << what;
    }
  }
  // std::invalid_argument is no std::runtime_error, so a missing file can be told apart from bad
  // content by type.
  EXPECT_THROW(readSegmentFile("tumor", path + ".missing", sig.pointers(), sig.values.data()), std::invalid_argument);
}

TEST(SegmentFileTest, UnwritablePathIsAnError) {
  SegmentTestSignal sig({0.1, 0.2}, {"chr1"});
  auto s = withSegments(sig, {2}, {1.0});
  try {
    // The folder does not exist, so opening fails before any line could be written.
    s->writeSegmentFile("/nonexistent/dir/out.seg", "tumor", {"chr1"});
    ADD_FAILURE() << "written";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("CNV: Failed to open file /nonexistent/dir/out.seg"), std::string::npos);
  }
}

}  // namespace
