// PhaserAnnotatorTest.cpp: the phasing keys are registered with their header
// definitions and combiner, and their annotator writes no values itself.
#include <gtest/gtest.h>

#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/RawData.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

TEST(PhaserAnnotatorTest, PhasingKeysAndTheirHeaderLines) {
  AnnotatorBuilder* builder = chooseAnnotatorBuilder(annotationFormatRegistry(), "PGT", nullptr);
  ASSERT_NE(builder, nullptr);
  EXPECT_EQ(chooseAnnotatorBuilder(annotationFormatRegistry(), "PID", nullptr), builder);
  EXPECT_EQ(builder->priority(nullptr), 1);
  EXPECT_EQ(annotationInfoRegistry().count("PGT") + annotationInfoRegistry().count("PID"), 0u);
  for (const char* key : {"PGT", "PID"}) {
    std::unique_ptr<Annotator::RawData> raw = builder->newRawData(key);
    ASSERT_NE(dynamic_cast<MedianRawData*>(raw.get()), nullptr) << key;
    EXPECT_EQ(raw->key(), key);
  }

  std::unique_ptr<Annotator> annotator = builder->create(true);
  annotator->formatKeys.insert("PGT");
  VCFHeader header;
  header.addFormat("PGT", "2", "Integer", "\"stale\"");
  header.addFormat("PID", "1", "String", "\"stale\"");
  annotator->addHeaderLines(header);
  const char *number, *type, *description;
  ASSERT_EQ(header.getFormat("PGT", &number, &type, &description), 1);
  EXPECT_STREQ(number, "1");
  EXPECT_STREQ(type, "String");
  EXPECT_EQ(std::string(description),
            "\"Physical phasing haplotype information, describing how the alternate alleles are phased in "
            "relation to one another\"");
  // A disabled key of the class loses its line.
  EXPECT_EQ(header.getFormat("PID", &number, &type, &description), 0);
  annotator->formatKeys.insert("PID");
  annotator->addHeaderLines(header);
  ASSERT_EQ(header.getFormat("PID", &number, &type, &description), 1);
  EXPECT_EQ(std::string(description),
            "\"Physical phasing ID information, where each unique ID within a given sample (but not across "
            "samples) connects records within a phasing group\"");

  VCFRecord record;
  AnnotationContext context;
  annotator->annotate(record, context);
  EXPECT_TRUE(record.samples.empty());
  EXPECT_TRUE(record.info.empty());
}
