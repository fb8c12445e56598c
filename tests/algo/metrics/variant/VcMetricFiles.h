// VcMetricFiles.h: inputs of the variant-calling metric tests: the fixture's
// paths, and small VCF files written from their data lines, bgzipped and
// indexed with tabix, over the reference of tests/data/readdata/bam.
#pragma once
#include <string>
#include <vector>

#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace vctest {

inline std::string reference() { return std::string(KESTROVA_TEST_DATA) + "/readdata/bam/ref.fa"; }
// The fixture of make_fixture.sh: calls.vcf.gz, dbsnp.vcf.gz and picard/.
inline std::string fixture(const std::string& name) {
  return std::string(KESTROVA_TEST_DATA) + "/algo/metrics/vc/" + name;
}

// The header of a VCF over the reference's contigs with these samples (none:
// a sites-only file).
inline std::string vcfHeader(const std::vector<std::string>& samples) {
  std::string text =
      "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=60000>\n##contig=<ID=chr2,length=40000>\n"
      "##contig=<ID=chr3,length=25000>\n##contig=<ID=chr4,length=5000>\n"
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allele depths\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
  if (!samples.empty()) text += "\tFORMAT";
  for (const std::string& s : samples) text += "\t" + s;
  return text + "\n";
}

// Writes the header and `lines` (data lines with their tabs) as
// dir/<name>.vcf.gz with its .tbi; returns the path.
inline std::string indexedVcf(const TempDir& dir, const std::string& name, const std::vector<std::string>& samples,
                              const std::vector<std::string>& lines) {
  std::string text = vcfHeader(samples);
  for (const std::string& l : lines) text += l + "\n";
  const std::string plain = dir.write(name + ".vcf", text), gz = dir.file(name + ".vcf.gz");
  commandOutput("bgzip -c '" + plain + "' > '" + gz + "' && tabix -f -p vcf '" + gz + "'");
  return gz;
}

}  // namespace vctest
