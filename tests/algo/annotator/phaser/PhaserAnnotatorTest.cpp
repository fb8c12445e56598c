// PhaserAnnotatorTest.cpp: the phasing keys are registered with their header
// definitions and combiner, and their annotator writes no values itself; a
// file of phased records with those header lines reads back through bcftools.
#include <gtest/gtest.h>

#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/RawData.h"
#include "algo/annotator/phaser/BuggyPhaser.h"
#include "algo/annotator/phaser/PhaserSites.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"
#include "readdata/vcf/VcfTestUtil.h"

TEST(PhaserAnnotatorTest, PhasingKeysAndTheirHeaderLines) {
  AnnotatorBuilder* builder = chooseAnnotatorBuilder(annotationFormatRegistry(), "PGT", nullptr);
  ASSERT_NE(builder, nullptr);
  EXPECT_EQ(chooseAnnotatorBuilder(annotationFormatRegistry(), "PID", nullptr), builder);
  EXPECT_EQ(builder->priority(nullptr), 1);
  // The counts are unsigned, so a sum of 0 means that neither key is registered for INFO.
  EXPECT_EQ(annotationInfoRegistry().count("PGT") + annotationInfoRegistry().count("PID"), 0u);
  for (const char* key : {"PGT", "PID"}) {
    std::unique_ptr<Annotator::RawData> raw = builder->newRawData(key);
    ASSERT_NE(dynamic_cast<MedianRawData*>(raw.get()), nullptr) << key;
    EXPECT_EQ(raw->key(), key);
  }

  std::unique_ptr<Annotator> annotator = builder->create(true);
  // With PGT alone enabled, addHeaderLines has to replace the stale PGT line and drop the PID one.
  annotator->formatKeys.insert("PGT");
  VCFHeader header;
  // Number and Type are wrong on purpose of the check: had this line been kept, the comparisons
  // below would fail.
  header.addFormat("PGT", "2", "Integer", "\"stale\"");
  header.addFormat("PID", "1", "String", "\"stale\"");
  annotator->addHeaderLines(header);
  const char *number, *type, *description;
  ASSERT_EQ(header.getFormat("PGT", &number, &type, &description), 1);
  EXPECT_STREQ(number, "1");
  EXPECT_STREQ(type, "String");
  // The description comes back with its surrounding quotes, so the expected text includes them.
  EXPECT_EQ(std::string(description),
            "\"Physical phasing haplotype information, describing how the alternate alleles are phased in "
            "relation to one another\"");
  // A disabled key of the class loses its line.
  EXPECT_EQ(header.getFormat("PID", &number, &type, &description), 0);
  // A second call on the same header brings the PID line back once its key is enabled.
  annotator->formatKeys.insert("PID");
  annotator->addHeaderLines(header);
  ASSERT_EQ(header.getFormat("PID", &number, &type, &description), 1);
  EXPECT_EQ(std::string(description),
            "\"Physical phasing ID information, where each unique ID within a given sample (but not across "
            "samples) connects records within a phasing group\"");

  VCFRecord record;
  AnnotationContext context;
  // An empty record stays empty: the PID and PGT values come from a phaser's phase() instead.
  annotator->annotate(record, context);
  EXPECT_TRUE(record.samples.empty());
  EXPECT_TRUE(record.info.empty());
}

// Two samples phased by one phaser, written with the annotator's header
// lines: bcftools reads the file without a word and finds each sample's GT,
// PID and PGT where we put them.
TEST(PhaserAnnotatorTest, BcftoolsReadsPhasedRecords) {
  phasertest::Region region;
  // Of three haplotypes, the reference first, haplotype 1 carries the ALT of the first site and
  // haplotype 2 that of the second. The two sites are therefore opposite: 0|1 and 1|0 under one
  // PID.
  BuggyPhaser phaser(3, 0, &region.records);
  region.site(phaser, 99, "A", {"G"}, {{0, 2}, {1}});
  region.site(phaser, 149, "CAG", {"C"}, {{0, 1}, {2}});
  region.site(phaser, 199, "T", {"C", "G"}, {{0}, {1}, {2}});  // two ALTs: never phased
  for (VCFRecord& r : region.records) {
    r.chrom = "chrP";
    // VCF requires GT to be the first FORMAT key of a record; here it is added before phase()
    // writes PID and PGT.
    for (const char* sample : {"tumor", "normal"}) r.addFormat(sample, "GT", "%s", r.alts.size() == 1 ? "0/1" : "1/2");
  }
  phaser.phase("tumor");
  phaser.phase("normal");

  std::unique_ptr<Annotator> annotator =
      chooseAnnotatorBuilder(annotationFormatRegistry(), "PID", nullptr)->create(false);
  annotator->formatKeys = {"PGT", "PID"};
  VCFHeader header;
  // bcftools warns about a contig or FORMAT key that the header does not define, and the test
  // expects nothing on stderr.
  header.addLine("contig", "<ID=chrP,length=1000>");
  header.addFormat("GT");
  annotator->addHeaderLines(header);
  // The samples must be in the header before it is written; the records below are then written
  // with the same header.samples, which keeps their columns in step.
  header.addSample("tumor");
  header.addSample("normal");
  vcftest::StringStream out("", true);
  ASSERT_TRUE(header.write(&out));
  for (const VCFRecord& r : region.records) r.write(&out, header.samples);
  TempDir dir;
  const std::string path = dir.write("phased.vcf", out.text);

  const std::string err = dir.file("err");
  // The bracketed part repeats for each sample, and a value that is absent prints as ".", as at
  // position 200. POS is 1-based, so the site at 99 reads 100.
  EXPECT_EQ(commandOutput("bcftools query -f '%POS %REF %ALT[ %SAMPLE=%GT,%PID,%PGT]\\n' " + path + " 2>" + err),
            "100 A G tumor=0/1,100_A_G,0|1 normal=0/1,100_A_G,0|1\n"
            "150 CAG C tumor=0/1,100_A_G,1|0 normal=0/1,100_A_G,1|0\n"
            "200 T C,G tumor=1/2,.,. normal=1/2,.,.\n");
  EXPECT_EQ(readFile(err), "");
  // The redirection belongs to bcftools, not to grep, and truncates the file, so the last check
  // sees the messages of this bcftools call alone.
  const std::string lines = commandOutput("bcftools view -h " + path + " 2>" + err + " | grep -E 'ID=P(GT|ID),'");
  EXPECT_NE(lines.find("##FORMAT=<ID=PGT,Number=1,Type=String,Description=\"Physical phasing haplotype"),
            std::string::npos) << lines;
  EXPECT_NE(lines.find("##FORMAT=<ID=PID,Number=1,Type=String,Description=\"Physical phasing ID"),
            std::string::npos) << lines;
  EXPECT_EQ(readFile(err), "");
}
