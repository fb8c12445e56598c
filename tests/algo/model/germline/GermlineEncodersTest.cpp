// GermlineEncodersTest.cpp: codes of the built-in category tables, the
// unseen code, repeated categories, and the constructed lists rebuilt by an
// independent script from their rules.
#include "algo/model/germline/GermlineEncoders.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

using model::Encoder;
using model::IndelEncoders;
using model::SnpEncoders;

// The unseen rows also fix the size of a table: the code for an unseen value is the number of
// distinct categories, so "A_A" giving 36 goes with "T_G,C" being the last entry at 35, and "AAA"
// giving 89 follows "multi" at 88. Adding a category to a table therefore moves its unseen code
// too.
TEST(GermlineEncodersTest, CodesOfTheTables) {
  const SnpEncoders snp;
  const IndelEncoders indel;
  struct Case {
    const char* what;
    const Encoder<std::string>& encoder;
    const char* value;
    int code;
  };
  // Codes do not follow numeric value, since RU "14" has code 5 and "9" has code 11. Lookups are
  // also case sensitive: "a" gets the unseen code.
  const Case cases[] = {
      {"SNP AC", snp.ac, "1", 1},
      {"SNP AC missing", snp.ac, "", 3},
      {"SNP AC unseen", snp.ac, "3", 3},
      {"indel AC", indel.ac, "1,1", 0},
      {"SNP REF", snp.ref, "T", 3},
      {"SNP REF N", snp.ref, "N", 4},
      {"SNP ALT", snp.alt, "C", 4},
      {"SNP ALT of three alternates", snp.alt, "A,C,G", 16},
      {"SNP ALT last", snp.alt, "T,G", 15},
      {"REF_ALT_inter", snp.refAlt, "A_C,G", 1},
      {"REF_ALT_inter last", snp.refAlt, "T_G,C", 35},
      {"REF_ALT_inter unseen", snp.refAlt, "A_A", 36},
      {"AC_MLEAF_inter", snp.acMleaf, "2_[1.0]", 3},
      {"AC_MLEAF_inter unseen", snp.acMleaf, "1,1_[1.0]", 4},
      {"indel RU empty", indel.ru, "", 0},
      {"indel RU 14", indel.ru, "14", 5},
      {"indel RU 9", indel.ru, "9", 11},
      {"indel RU multi", indel.ru, "multi", 88},
      {"indel RU unseen", indel.ru, "AAA", 89},
      {"indel REF multi", indel.ref, "multi", 64},
      {"indel ALT multi", indel.alt, "multi", 64},
      {"indel REF equal bases", indel.ref, "AA", 65},
      {"indel REF first and third equal", indel.ref, "ACA", 65},
      {"indel REF", indel.ref, "CA", 17},
      {"lower case", indel.ref, "a", 65},
      {"lower case SNP", snp.ref, "a", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.encoder.lookup(c.value), c.code);
  }
  // The db encoders take a bool key, so they cannot bind to the string encoder reference in Case.
  EXPECT_EQ(snp.db.lookup(false), 0);
  EXPECT_EQ(snp.db.lookup(true), 1);
  EXPECT_EQ(indel.db.lookup(true), 1);
}

TEST(GermlineEncodersTest, RepeatedCategoryKeepsItsFirstCode) {
  // A code is the position in the constructor's list, and the repeated "x" still uses up position
  // 2, so "z" gets 3.
  Encoder<std::string> e({"x", "y", "x", "z"});
  EXPECT_EQ(e.lookup("x"), 0);
  EXPECT_EQ(e.lookup("z"), 3);
  EXPECT_EQ(e.lookup("w"), 3);  // the number of distinct categories
}

TEST(GermlineEncodersTest, ConstructedListsMatchAnIndependentRebuild) {
  const SnpEncoders snp;
  const IndelEncoders indel;
  // This equality is what lets the single "indel_allele" list below stand for both REF and ALT.
  EXPECT_EQ(indel.ref.categories(), indel.alt.categories());
  nlohmann::json lists{{"snp_alt", snp.alt.categories()},
                       {"snp_ref_alt", snp.refAlt.categories()},
                       {"indel_allele", indel.ref.categories()},
                       {"indel_ru", indel.ru.categories()}};
  TempDir dir("encoder_lists");
  const std::string path = dir.write("ours.json", lists.dump());
  // The script signals agreement by exit status 0; its output is shown only when it reports a
  // difference.
  CommandResult r = runCommand(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA +
                               "/algo/model/germline/encoder_lists_agree.py " + path);
  EXPECT_EQ(r.status, 0) << r.out;
}
