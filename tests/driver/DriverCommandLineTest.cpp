// DriverCommandLineTest.cpp: the shipped kestrova's answers to command lines
// that end during start-up: messages on stderr and exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunTool.h"

namespace {

// The usage text after its first line; option help starts at column 24, and a
// name reaching that column pushes its help to the next line.
const char* const kUsageBody =
    "\nOptions:\n"
    "  -r, --reference       Reference file (FASTA)\n"
    "  -i, --input           Read sequence input file (BAM/CRAM)\n"
    "  -q, --qual_cal        Base quality calibration table\n"
    "  -t, --thread_count    Number of threads (at most 1024)\n"
    "      --interval        Interval string or file (BED/Picard)\n"
    "      --interval_padding\n"
    "                        Amount to pad all intervals\n"
    "      --skip_no_coor    Skip unmapped reads\n"
    "      --temp_dir        Directory for temporary files\n"
    "      --cram_read_options\n"
    "                        CRAM read options\n"
    "      --version         Display version string\n"
    "  -h, --help            Display help information\n"
    "      --read_filter     Read filter name and params\n"
    "\nFor algo or other help information, type\n"
    "  driver --help algo\n"
    "  driver --help cram_read_options\n"
    "  driver --help cram_write_options\n"
    "  driver --help read_filter\n"
    "  driver --help read_flag_mask\n";

// The whole usage text for a tool started through KESTROVA_BINARY: the first line repeats that
// path, so it is put together here while the rest is constant. That line ends in a newline and
// kUsageBody begins with one, which gives the blank line before "Options:".
std::string usage() {
  return std::string("Usage: ") + KESTROVA_BINARY +
         " [options] --algo <algo_name> [algo_options]\n" + kUsageBody;
}

// One command line and the answer expected from it. `contains` comes last and defaults to false,
// so a case written with three values demands an exact match of stderr, and only a fourth value of
// true relaxes it.
struct Case {
  std::vector<std::string> args;
  int status;
  std::string err;  // the whole of stderr, unless `contains`
  bool contains = false;
};

// Gives each case a run of its own and compares exit status, stderr and stdout. The checks are
// EXPECTs, so after a failing case the following ones still run.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args)
      line += a + " ";
    SCOPED_TRACE(line);
    ToolResult r = runTool(KESTROVA_BINARY, c.args);
    EXPECT_EQ(r.status, c.status);
    // A substring is enough where a case leaves the surrounding text open, such as the words
    // before "unrecognized option". The exact comparison also fails on an extra message.
    if (c.contains)
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    else
      EXPECT_EQ(r.err, c.err);
    // Holds for help as well as errors, since these answers go to stderr. The --version run writes
    // to stdout and is therefore checked without this function.
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace

// Separates asking for help from leaving the algorithm out: no words at all or --help print the
// usage with status 0, while options without --algo print the same usage after an error line, with
// status 1.
TEST(DriverCommandLineTest, UsageAndMissingAlgo) {
  check({
      {{}, 0, usage()},
      {{"--help"}, 0, usage()},
      {{"-t", "4"}, 1, "Please specify at least one algo.\n" + usage()},
      {{"--bogus"}, 1, "unrecognized option '--bogus'\nUnknown option\n" + usage(), true},
      {{"-t"}, 1, "requires an argument -- 't'\nUnknown option\n" + usage(), true},
      // The unknown option ends the run before --version is reached.
      {{"--bogus", "--version"}, 1, "Unknown option\n", true},
  });
}

// Covers what follows --algo and the algorithm names given to help. A run echoes its command line
// before it complains about the algorithm, so the text expected there starts with "cmdline: "; a
// help request gives no echo.
TEST(DriverCommandLineTest, AlgoSegments) {
  const std::string cmd = std::string("cmdline: ") + KESTROVA_BINARY;
  // The list is in byte order, capitals before small letters: DNAModelApply precedes Dedup, and a
  // new name goes in by the same rule. With -h each --algo segment gets its own answer, parted by
  // a blank line, whereas --help algo stops at the unknown NoSuch and prints nothing for the Dedup
  // after it.
  check({
      {{"--algo"}, 1, cmd + " --algo\nMissing algo name\n"},
      {{"-t", "2", "--algo", "NoSuch", "-x"}, 1,
       cmd + " -t 2 --algo NoSuch -x\nUnknown algo NoSuch\n"},
      {{"--help", "algo"}, 0,
       "\nAvailable algos:\n"
       "  AlignmentStat\n"
       "  ApplyVarCal\n"
       "  BaseDistributionByCycle\n"
       "  CNV\n"
       "  CollectVCMetrics\n"
       "  ContaminationAssessment\n"
       "  CoverageMetrics\n"
       "  DARAreded\n"
       "  DNAModelApply\n"
       "  Dedup\n"
       "  GCBias\n"
       "  Genotyper\n"
       "  Germalyx\n"
       "  Haplotyper\n"
       "  HsMetricAlgo\n"
       "  InsertSizeMetricAlgo\n"
       "  LocusCollector\n"
       "  MeanQualityByCycle\n"
       "  Python\n"
       "  QualCal\n"
       "  QualDistribution\n"
       "  QualityYield\n"
       "  RNASplitReadsAtJunction\n"
       "  ReadWriter\n"
       "  Realigner\n"
       "  SVSolver\n"
       "  SequenceArtifactMetricsAlgo\n"
       "  Somalyx\n"
       "  TNModelApply\n"
       "  TNhaplotyper\n"
       "  TNhaplotyper2\n"
       "  TNsnv\n"
       "  VarCal\n"
       "  WgsMetricsAlgo\n\nFor specific algo help information, type\n"
       "  driver --help algo algo_name\n"},
      // An algorithm that does not exist is an error in help as in runs.
      {{"--help", "algo", "NoSuch"}, 1, "Unknown algo NoSuch\n"},
      {{"--help", "algo", "NoSuch", "Dedup"}, 1, "Unknown algo NoSuch\n"},
      {{"-h", "--algo", "A", "--algo"}, 1, "Unknown algo A\n\nMissing algo name\n"},
      // The test build's algorithms, hidden ones included, are not shipped.
      {{"-h", "--algo", "_Record", "--algo", "QuietProbe"}, 1,
       "Unknown algo _Record\n\nUnknown algo QuietProbe\n"},
  });
}

// A bad value must be refused before the algorithm is looked up. Since X is no known algorithm, a
// value let through by mistake shows up as "Unknown algo X" instead of the expected message. The
// exact matches also require that no "cmdline: " line comes before the refusal.
TEST(DriverCommandLineTest, BadDriverOptions) {
  // Several numbers sit just past a limit: 2147483648 is one more than a signed 32-bit integer
  // holds, 4294967296 one more than an unsigned one, and 4294967298 would wrap to 2.
  // 99999999999999999999, about 10^20, is beyond even 64 bits, which end near 1.8 * 10^19. The
  // case with 2gb and 1024 threads is the opposite: both values are accepted, so the run gets as
  // far as the unknown algorithm, and `contains` allows for the echoed command line.
  check({
      {{"-t", "0", "--algo", "X"}, 1, "Invalid thread count 0\n"},
      {{"--thread_count=many", "--algo", "X"}, 1, "Invalid thread count many\n"},
      // Counts beyond int must not wrap into another count (here 1).
      {{"-t", "4294967297", "--algo", "X"}, 1, "Invalid thread count 4294967297\n"},
      // A number is the whole word; threads are capped.
      {{"-t", "4x", "--algo", "X"}, 1, "Invalid thread count 4x\n"},
      {{"-t", " 4", "--algo", "X"}, 1, "Invalid thread count  4\n"},
      {{"-t", "1025", "--algo", "X"}, 1, "Invalid thread count 1025\n"},
      {{"--interval_padding", "5.5", "--algo", "X"}, 1, "Invalid interval_padding 5.5\n"},
      {{"--scheduler_memory_capacity", "2gx", "--algo", "X"}, 1, "Invalid scheduler_memory_capacity 2gx\n"},
      {{"--scheduler_memory_capacity", "g", "--algo", "X"}, 1, "Invalid scheduler_memory_capacity g\n"},
      {{"--scheduler_memory_capacity", "2gb", "-t", "1024", "--algo", "X"}, 1, "Unknown algo X\n", true},
      {{"--traverse_param", "1000x", "--algo", "X"}, 1, "Invalid --traverse_param 1000x,", true},
      {{"--traverse_param", "1000/10x", "--algo", "X"}, 1, "Invalid --traverse_param 1000/10x,", true},
      // Numbers without digits are refused, not read as 0.
      {{"--interval_padding", "x", "--algo", "X"}, 1, "Invalid interval_padding x\n"},
      {{"--scheduler_capacity", "lots", "--algo", "X"}, 1, "Invalid scheduler_capacity lots\n"},
      {{"--scheduler_memory_capacity", "2x", "--algo", "X"}, 1,
       "Invalid scheduler_memory_capacity 2x\n"},
      {{"--scheduler_memory_capacity", "99999999999999g", "--algo", "X"}, 1,
       "Invalid scheduler_memory_capacity 99999999999999g\n"},
      // The count is the word's own digits: no blank or sign before them.
      {{"--scheduler_memory_capacity", " 2g", "--algo", "X"}, 1, "Invalid scheduler_memory_capacity  2g\n"},
      {{"--scheduler_memory_capacity", "+2g", "--algo", "X"}, 1, "Invalid scheduler_memory_capacity +2g\n"},
      // Merging never gets below a negative capacity: waiting threads would hang.
      {{"--scheduler_memory_capacity", "-5", "--algo", "X"}, 1,
       "Invalid scheduler_memory_capacity -5\n"},
      {{"--intra_traverse_group_steal_policy", "most", "--algo", "X"}, 1,
       "Invalid --intra_traverse_group_steal_policy most, first/last/random expected\n"},
      {{"--inter_traverse_group_steal_policy", "last", "--algo", "X"}, 1,
       "Invalid --inter_traverse_group_steal_policy last, least/most/random expected\n"},
      // A zero shard or window size would never move the traversal on.
      {{"--traverse_param", "0/1000", "--algo", "X"}, 1,
       "Invalid --traverse_param 0/1000, <shard_size>[/<window_size>] with sizes in [1, 4294967295] "
       "expected\n"},
      {{"--traverse_param", "1000/0", "--algo", "X"}, 1, "Invalid --traverse_param 1000/0",
       true},
      {{"--traverse_param", "0", "--algo", "X"}, 1, "Invalid --traverse_param 0,", true},
      {{"--traverse_param", "big", "--algo", "X"}, 1, "Invalid --traverse_param big,", true},
      // Each size is one number and nothing else, and a "/" needs its window size.
      {{"--traverse_param", " 300", "--algo", "X"}, 1, "Invalid --traverse_param  300,", true},
      {{"--traverse_param", "1000/", "--algo", "X"}, 1, "Invalid --traverse_param 1000/,", true},
      // Whole numbers beyond their option's type are refused, never wrapped;
      // so are negative counts and sizes.
      {{"-t", "-3", "--algo", "X"}, 1, "Invalid thread count -3\n"},
      {{"--interval_padding", "2147483648", "--algo", "X"}, 1,
       "Invalid interval_padding 2147483648\n"},
      {{"--interval_padding", "-99999999999", "--algo", "X"}, 1,
       "Invalid interval_padding -99999999999\n"},
      {{"--scheduler_capacity", "4294967296", "--algo", "X"}, 1,
       "Invalid scheduler_capacity 4294967296\n"},
      {{"--scheduler_capacity", "-1", "--algo", "X"}, 1, "Invalid scheduler_capacity -1\n"},
      {{"--traverse_group_ref_len", "99999999999999999999", "--algo", "X"}, 1,
       "Invalid traverse_group_ref_len 99999999999999999999\n"},
      {{"--traverse_group_chr_num", "-2", "--algo", "X"}, 1,
       "Invalid traverse_group_chr_num -2\n"},
      {{"--traverse_group_chr_num", "2147483648", "--algo", "X"}, 1,
       "Invalid traverse_group_chr_num 2147483648\n"},
      {{"--progress", "-1", "--algo", "X"}, 1, "Invalid progress -1\n"},
      {{"--progress", "4294967298", "--algo", "X"}, 1, "Invalid progress 4294967298\n"},
      {{"--traverse_param", "-5", "--algo", "X"}, 1, "Invalid --traverse_param -5,", true},
      {{"--traverse_param", "1000/-1", "--algo", "X"}, 1, "Invalid --traverse_param 1000/-1,", true},
      {{"--traverse_param", "4294967296/10", "--algo", "X"}, 1,
       "Invalid --traverse_param 4294967296/10,", true},
      {{"--traverse_param", "10/99999999999999999999", "--algo", "X"}, 1,
       "Invalid --traverse_param 10/99999999999999999999,", true},
      {{"x", "--algo", "X"}, 1, "driver: extra argument \"x\"\n"},
      {{"--passthru", "--shard", "chr1:1-1000", "--algo", "X"}, 1,
       "Non-sharded mode with --shard options\n"},
      {{"--shard", "chr1:1-1000", "--algo", "X"}, 1,  // passthru: nothing to read
       "Non-sharded mode with --shard options\n"},
      {{"-i", "a.bam", "--shard", "chr1:x", "--algo", "X"}, 1, "chr1:x", true},
      {{"--interval", "chr1:5-2", "--algo", "X"}, 1, "chr1:5-2", true},
      {{"-i", "a.bam", "-i", "-", "--algo", "X"}, 1,
       "driver: Don't support \"-\" as input file name\n"},
      {{"-h", "-i", "-"}, 1, "driver: Don't support \"-\" as input file name\n"},
      {{"--read_filter", "NoSuchFilter,x=1", "--algo", "X"}, 1,
       "Unknown ReadFilter name NoSuchFilter\n"},
  });
}

TEST(DriverCommandLineTest, VersionAndHelpTopics) {
  // Options take effect in the order given: --version ends the run with status 0 before --bogus is
  // reached, the reverse of the case in UsageAndMissingAlgo where --bogus comes first.
  ToolResult r = runTool(KESTROVA_BINARY, {"--version", "--bogus"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "kestrova-genomics-201808.07\n");
  EXPECT_EQ(r.err, "");

  // An unknown topic is answered with only the closing part of the usage. The expected text is cut
  // from kUsageBody by adding the offset of "\nFor algo" to the pointer, so that phrase must stay
  // in kUsageBody: a failed search would add npos.
  check({
      {{"--help", "cram_read_options"}, 0,
       "supported cram read options as key/value pairs, separated by \",\":\n"
       "  decode_md:   1/0 (default: 1)\n"},
      {{"--help", "cram_write_options", "ignored"}, 0,
       "supported cram write options as key/value pairs, separated by \",\":\n"
       "  compressor: gzip, bzip2, lzma, rans (default: gzip)\n"
       "  version:     2.1, 3.0 (default: 3.0)\n"},
      {{"--help", "nosuch"}, 1,
       std::string("Unknown --help nosuch\n") + (kUsageBody + std::string(kUsageBody).find(
                                                                  "\nFor algo"))},
  });

  r = runTool(KESTROVA_BINARY, {"--query_error_format"});
  EXPECT_EQ(r.status, 0);
  // The %s is expected literally, since the option prints message formats and not finished
  // messages. A single entry is looked for, so entries added to the list do not break this check.
  EXPECT_NE(r.err.find("-1\tInvalid read filter string \"%s\"\n"), std::string::npos);
}

// The interpreter and OpenCV are loaded only by the algorithms in their
// modules, LAPACK, OpenSSL, bzip2, LZMA and LMDB on first use: every other run
// starts without them.
TEST(DriverCommandLineTest, HeavyLibrariesStayInTheirModules) {
  const std::string binary = KESTROVA_BINARY;
  // The modules are expected beside the executable: /x/bin/kestrova gives /x/bin. KESTROVA_BINARY
  // has to hold a slash, as without one the whole name would serve as the directory.
  const std::string dir = binary.substr(0, binary.rfind('/'));
  // The dynamic section names the libraries the loader must bring in at start-up. One opened later
  // with dlopen is not in it, nor is one needed only by another library.
  const ToolResult exe = runTool("/usr/bin/readelf", {"-d", binary});
  // Has to come before the checks for absence: with empty output from a failed readelf, each of
  // them would pass.
  ASSERT_EQ(exe.status, 0) << exe.err;
  EXPECT_EQ(exe.out.find("libpython"), std::string::npos);
  for (const char* library :
       {"libopencv", "liblapack", "libblas", "libssl", "libcrypto", "libbz2", "liblzma", "liblmdb", "libpthread"})
    EXPECT_EQ(exe.out.find(library), std::string::npos) << library;
  // From here on the library must be present, so empty output fails by itself and the status needs
  // no check of its own.
  const ToolResult python = runTool("/usr/bin/readelf", {"-d", dir + "/kestrova_python.so"});
  EXPECT_NE(python.out.find("libpython"), std::string::npos) << python.err;
  const ToolResult tnmodel = runTool("/usr/bin/readelf", {"-d", dir + "/kestrova_tnmodel.so"});
  EXPECT_NE(tnmodel.out.find("libopencv_core"), std::string::npos) << tnmodel.err;
}
