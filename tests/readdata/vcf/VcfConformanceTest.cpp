// VcfConformanceTest.cpp: the VCF reader's checks against real files: every
// file of VCF's own conformance suites that readers must take, and the
// third-party tools' test files, read whole; the suites' files that break the
// format the checks tell apart are refused, naming their line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "testutil/ShellCommand.h"
#include "testutil/SharedTestData.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

// bgzip and tabix `plain` into `dir`; the indexed copy, or "" when tabix
// takes no such file.
std::string indexedCopy(const std::string& plain, const std::string& dir) {
  // Takes what follows the last slash. A path without one makes rfind return npos, and npos + 1
  // wraps to 0, so the whole string is kept.
  const std::string name = plain.substr(plain.rfind('/') + 1);
  // The copy's name ends in .gz either way: a.vcf becomes a.vcf.gz, while b.vcf.gz keeps its name.
  // The size test must come before substr, because size() - 3 is unsigned and would wrap for a
  // shorter name, making substr throw.
  const std::string out = dir + "/" + name + (name.size() > 3 && name.substr(name.size() - 3) == ".gz" ? "" : ".gz");
  // A .gz input is unpacked and packed again rather than copied, since tabix needs BGZF blocks and
  // an ordinary gzip file has none. The single quotes keep a path with spaces as one shell word.
  const std::string make = name.size() > 3 && name.substr(name.size() - 3) == ".gz"
                               ? "zcat '" + plain + "' | bgzip -c > '" + out + "'"
                               : "bgzip -c '" + plain + "' > '" + out + "'";
  // The && makes a failed bgzip and a failed tabix look alike here: both give a nonzero status and
  // so the empty path, which the caller must test before reading.
  if (runCommand(make + " 2>/dev/null && tabix -f -p vcf '" + out + "' 2>/dev/null").status != 0) return "";
  return out;
}

// What reading the whole indexed file gives: "" or the refusal's text.
std::string readWhole(const std::string& path) {
  // The cache is constructed inside the try, so a refusal thrown while opening comes back as text
  // just like one thrown while reading records.
  try {
    VCFCache cache(path);
    for (const Contig& contig : cache.getContigs()) {
      cache.setContig(contig.name);
      // The largest signed 32-bit value, 2147483647, so one window from 0 covers a contig of
      // whatever length.
      constexpr std::uint32_t kAll = 0x7fffffff;
      cache.advance(0, kAll);
      std::vector<const VCFCache::Event*> events;
      // The events are dropped unread; what counts is whether the calls up to here throw. The
      // vector is fresh for each contig.
      cache.getEvents(0, kAll, events);
    }
  } catch (const std::exception& e) {
    // The first exception ends the reading, so later contigs are not visited and one message
    // stands for the file. The text is copied into the returned string before the exception object
    // goes away.
    return e.what();
  }
  return "";
}

// Paths of the .vcf and .vcf.gz files at any depth below the folder, sorted. A folder that does
// not exist gives an empty list, not an error, so a caller has to check that it got enough files.
std::vector<std::string> vcfFilesUnder(const std::string& folder) {
  std::vector<std::string> files;
  // Without this test the directory iterator's constructor would throw for a missing folder.
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string p = entry.path().string();
    // The suffixes are compared with case, and index files such as x.vcf.gz.tbi fall through
    // because the name must end in .vcf or .vcf.gz.
    if (entry.is_regular_file() && (p.ends_with(".vcf") || p.ends_with(".vcf.gz"))) files.push_back(p);
  }
  // Directory iteration has no specified order; sorting makes the numbered subfolders and the
  // order of failures repeat from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// Every VCF of the peers' test data and of the conformance suites' passed/
// folders reads whole; the few that break the format in a way the checks
// tell apart (IUPAC codes or "." in REF, VCF 3.3's ALT "I", files cut inside
// their last line) are refused, as before. The suite's VCF 4.2 failed/ files
// that break a rule of the readers are refused naming their line.
TEST(VcfConformanceTest, PeersFilesReadAndTheSuitesBrokenFilesAreRefused) {
  NEED_SHARED_TESTDATA();
  // Keys are paths relative to the shared data folder and must match exactly; values are searched
  // for as substrings of the refusal. An entry is consulted only when the walk meets its file.
  const std::map<std::string, std::string> knownRefusals = {
      {"bcftools/test/norm.2.vcf", "REF 'B' is not made of bases"},
      {"bcftools/test/norm.iupac.vcf", "REF 'BA' is not made of bases"},
      {"bcftools/test/norm.setref.vcf", "REF '.' is not made of bases"},
      {"bcftools/test/norm.vcf", "ALT 'I' is not an allele"},
      {"gatk/src/test/resources/org/broadinstitute/hellbender/tools/walkers/GenotypeGVCFs/"
       "CEUTrio.20.21.missingIndel.g.vcf",
       "Truncated vcf file"},
      {"htslib/test/vcf44_1.vcf", "Truncated vcf file"},
  };
  struct Broken {
    const char* name;  // in hts-specs/test/vcf/4.2/failed, without "failed_" and ".vcf"
    int line;          // the line the refusal names; 0: none
    // A piece of the refusal's text. It is looked up with find, so an entry may stop in the middle
    // of a word.
    const char* fault;
  };
  // Each row must have a refusal recorded during the walk. A file in a failed/ folder without a
  // row here is not judged, whether it reads or not.
  const Broken broken[] = {
      {"body_alt_000", 4, "ALT 'R' is not an allele (bases, *, a symbolic <ID> or a"},
      {"body_alt_001", 4, "ALT 'A T' is not an allele (bases, *, a symbolic <ID> or"},
      {"body_alt_002", 4, "ALT 'A,,T' has an empty allele"},
      {"body_alt_003", 4, "ALT '<INS>BLAH>' is not an allele (bases, *, a symbolic "},
      {"body_alt_005", 4, "ALT '[1:100[' is not an allele (bases, *, a symbolic <ID"},
      {"body_filter_000", 4, "FILTER 'q10;.' mixes \".\" (no filter applied) with filter"},
      {"body_filter_001", 4, "FILTER 'PASS;': a filter name is empty"},
      {"body_filter_002", 4, "FILTER ';PASS': a filter name is empty"},
      {"body_filter_003", 4, "FILTER 'my filter': a filter name holds white space or a"},
      {"body_filter_004", 4, "FILTER 'q12;0;h56': a filter name is \"0\", which VCF rese"},
      {"body_format_000", 4, "FORMAT 'GT::GL' has an empty key or one holding a blank"},
      {"body_format_001", 4, "FORMAT 'GT:G S:GL' has an empty key or one holding a bla"},
      {"body_format_004", 4, "GT '0/|1' of sample column 1 is no genotype"},
      {"body_id_000", 4, "ID 'rs1807 id34498' is not \".\" or identifiers joined by "},
      {"body_id_001", 4, "ID ';rs180734498' is not \".\" or identifiers joined by ';"},
      {"body_id_002", 4, "ID 'rs180734498;' is not \".\" or identifiers joined by ';"},
      {"body_info_016", 4, "INFO END '-1' is not a valid position"},
      {"body_info_017", 4, "INFO END '1.150' is not a valid position"},
      {"body_info_018", 4, "INFO END 'END1' is not a valid position"},
      {"body_pos_001", 4, "POS '123abc' is not a valid position"},
      {"body_pos_002", 4, "POS '-1' is not a valid position"},
      {"body_qual_000", 4, "QUAL: the quality \"quality\" is not a number"},
      {"body_qual_001", 4, "QUAL: the quality -100 is out of range (from 0 to 1.7976"},
      {"body_ref_000", 4, "REF 'C,A' is not made of bases (A, C, G, T, N)"},
      {"body_ref_001", 4, "REF 'B' is not made of bases (A, C, G, T, N)"},
      {"body_ref_002", 4, "REF '.' is not made of bases (A, C, G, T, N)"},
      {"body_sample_000", 4, "GT '1/C' of sample column 1 is no genotype"},
      {"body_sample_001", 4, "GT '0/3' of sample column 1 names allele 3, but the reco"},
      {"body_sample_002", 4, "GT '0.000' of sample column 1 is no genotype"},
      {"body_sample_003", 4, "sample column 1 has 4 subfields, more than the 3 FORMAT "},
      {"body_sample_011", 3, "the #CHROM line names the sample \"HG00096\" twice; sample"},
      {"fileformat_000", 0, "Unrecognized format for vcf file"},
      {"fileformat_001", 0, "Unrecognized format for vcf file"},
      {"header_000", 2, "the #CHROM line does not begin with the 8 fixed columns "},
      {"meta_000", 3, "a meta-information line is ##key=value, but \"##Some rand"},
      {"meta_001", 3, "a quoted value of a ##ALT line is not closed: \"ID=DEL,Nu"},
      {"meta_002", 3, "a ##ALT line is ##ALT=<...>, but \"##ALT=<ID=DEL,Number=1"},
      {"meta_003", 3, "a ##INFO line is ##INFO=<...>, but \"##INFO=<ID=AVGPOST,N"},
      {"meta_004", 0, "the header has no #CHROM line (VCF 4.2 section 1.5)"},
      {"meta_005", 0, "the header has no #CHROM line (VCF 4.2 section 1.5)"},
      {"meta_006", 3, "a quoted value of a ##ALT line is not closed: \"ID=DUP,De"},
      {"meta_007", 3, "a quoted value of a ##FORMAT line is not closed: \"ID=DUP"},
      {"meta_008", 3, "a quoted value of a ##INFO line is not closed: \"ID=DUP,D"},
      {"meta_alt_006", 3, "the ##ALT ID \"DEL:A B\" holds white space or a control by"},
      {"meta_alt_007", 3, "an attribute of a ##ALT line is name=value, but \"B\" is n"},
      {"meta_alt_008", 3, "the ##ALT ID \"DEL:A<B\" holds '<', which ends a value in "},
      {"meta_alt_009", 3, "the ##ALT ID \"DEL:A>B\" holds '>', which ends a value in "},
      {"meta_contig_000", 3, "a ##contig line names no ID: \"length=123456\""},
      {"meta_contig_001", 3, "the ##contig ID \"1 A\" is no contig name (VCF 4.3 section"},
      {"meta_contig_002", 3, "an attribute of a ##contig line is name=value, but \"A\" i"},
      {"meta_format_000", 3, "##FORMAT DP: Number \"N\" is not a whole number (a count, "},
      {"meta_format_001", 3, "##FORMAT DP: Type \"Int\" is not one of Integer, Float, Ch"},
      {"meta_format_028", 3, "##FORMAT GLE: Type \"Flag\" is not one of Integer, Float, "},
      {"meta_info_000", 3, "##INFO DP: Number \"N\" is not a whole number (a count, A,"},
      {"meta_info_001", 3, "##INFO DP: Type \"Int\" is not one of Integer, Float, Flag"},
      {"meta_info_020", 5, "INFO END 'X' is not a valid position"},
      {"meta_info_021", 5, "INFO END 2 lies before POS 123"},
      {"meta_pedigree_000", 0, "Truncated vcf file"},
      {"meta_pedigree_001", 0, "Truncated vcf file"},
  };
  TempDir dir;
  // The added slash is part of the length cut off below: with root "/data/",
  // "/data/htslib/test/x.vcf" becomes "htslib/test/x.vcf". This relies on the folder's name having
  // no trailing slash of its own, or one character too many would be cut and no key would match.
  const std::string root = sharedTestData() + "/";
  // n numbers each file found, while read counts just those that had to read whole and were
  // compared with an empty refusal.
  int n = 0, read = 0;
  std::map<std::string, std::string> refused;
  for (const std::string& file : vcfFilesUnder(sharedTestData())) {
    const std::string rel = file.substr(root.size());
    // One subfolder per file, as copies keep their base name: x.vcf and x.vcf.gz, or two x.vcf
    // from different folders, would otherwise overwrite each other.
    const std::string sub = dir.file(std::to_string(n++));
    fs::create_directories(sub);
    const std::string gz = indexedCopy(file, sub);
    if (gz.empty()) continue;  // tabix takes no such file either
    const std::string why = readWhole(gz);
    // Files from failed/ folders are only recorded here and compared with the table after the
    // walk. One that reads without complaint leaves no entry, which is how the table's check
    // notices it.
    if (rel.find("/failed/") != std::string::npos) {
      if (!why.empty()) refused[rel] = why;
      continue;
    }
    SCOPED_TRACE(rel);
    // A listed file that starts to read whole fails too: its text is then empty and find returns
    // npos.
    if (auto it = knownRefusals.find(rel); it != knownRefusals.end()) {
      EXPECT_NE(why.find(it->second), std::string::npos) << why;
      continue;
    }
    EXPECT_EQ(why, "");
    ++read;
  }
  // Guards against a hollow pass: if the walk found nothing or the indexing tools failed, the loop
  // would have skipped its checks. At least 201 files must have been compared.
  EXPECT_GT(read, 200);
  for (const Broken& b : broken) {
    const std::string rel = std::string("hts-specs/test/vcf/4.2/failed/failed_") + b.name + ".vcf";
    SCOPED_TRACE(rel);
    auto it = refused.find(rel);
    // Must be an ASSERT, as the next line dereferences the iterator. The first missing row
    // therefore ends the test and later rows go unchecked.
    ASSERT_NE(it, refused.end()) << "read as a good file";
    EXPECT_NE(it->second.find(b.fault), std::string::npos) << it->second;
    if (b.line > 0) EXPECT_NE(it->second.find(" at line " + std::to_string(b.line) + " of vcf file "), std::string::npos);
  }
}
