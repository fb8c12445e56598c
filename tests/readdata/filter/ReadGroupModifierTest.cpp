// ReadGroupModifierTest.cpp: --replace_rg values, escapes, the @RG line and RG
// tag rewriting and the warning for an option after the last input.
#include "readdata/filter/ReadGroupModifier.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "readdata/bam/BamTestUtil.h"

using namespace bamtest;

namespace {

using Attributes = std::map<std::string, std::string>;

std::string rgOf(const bam1_t* b) {
  const uint8_t* type = findAuxTag(b, "RG");
  return type ? auxToString(type) : "<none>";
}

// Aux bytes of a record, to see where a rewritten tag went.
std::string auxText(const bam1_t* b) {
  return std::string(reinterpret_cast<const char*>(bamAux(b)), static_cast<std::size_t>(b->aux_len));
}

std::string errorOf(const char* option) {
  try {
    ReadGroupModifier modifier(option, 0);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "accepted";
}

}  // namespace

TEST(ReadGroupModifierTest, ParsesValueAndDecodesEscapes) {
  struct Case { const char* option; const char* oldId; Attributes attributes; bool changesId; };
  const Case cases[] = {
      {"rgA=ID:rgB\\tSM:s1", "rgA", {{"ID", "rgB"}, {"SM", "s1"}}, true},
      {"rgA=ID:rgA\\tSM:s2", "rgA", {{"ID", "rgA"}, {"SM", "s2"}}, false},
      {"=ID:new", "", {{"ID", "new"}}, true},
      {"a=ID:x=y\\tDS:p:q", "a", {{"ID", "x=y"}, {"DS", "p:q"}}, true},
      {"a=ID:x\\tDS:l1\\nl2\\r\\\\", "a", {{"ID", "x"}, {"DS", "l1\nl2\r\\"}}, true},
      {"a=@RG\tID:x\tID:y", "a", {{"@RG", ""}, {"ID", "y"}}, true},
      // An unknown escape keeps its backslash, so the text goes on after it.
      {"a=ID:x\\q\\tSM:s", "a", {{"ID", "x\\q"}, {"SM", "s"}}, true},
      {"a=ID:x\\tSM:s\\", "a", {{"ID", "x"}, {"SM", "s\\"}}, true},
      {"a\\0=ID:x", "a\\0", {{"ID", "x"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ReadGroupModifier modifier(c.option, 1);
    EXPECT_EQ(modifier.name(), "replace_rg");
    EXPECT_EQ(modifier.oldId(), c.oldId);
    EXPECT_EQ(modifier.newAttributes(), c.attributes);
    EXPECT_EQ(modifier.newId(), c.attributes.at("ID"));
    EXPECT_EQ(modifier.changesId(), c.changesId);
    EXPECT_EQ(modifier.optionText().find('\0'), std::string::npos);
  }
  EXPECT_EQ(errorOf("rgA"), "Error: replace_rg: Invalid option \"rgA\"\n");
  EXPECT_EQ(errorOf("rgA\\tID:x"), "Error: replace_rg: Invalid option \"rgA\\tID:x\"\n");
  EXPECT_EQ(errorOf("rgA=SM:s\\tid:x"),
            "Error: replace_rg: Invalid option \"rgA=SM:s\\tid:x\", no ID for readgroup rgA\n");
  ReadGroupModifier modifier("a=ID:b", 0);
  EXPECT_THROW(modifier.setOptions(nullptr), std::invalid_argument);
}

TEST(ReadGroupModifierTest, ReplacesTheHeaderLineOfItsInputOnly) {
  ReadGroupModifier modifier("rgA=ID:rgB\\tSM:s1", 1);
  Attributes line{{"ID", "rgA"}, {"SM", "old"}, {"LB", "lib"}};
  Attributes untouched = line;
  EXPECT_FALSE(modifier.modifyReadGroup(line, 0));  // another input
  EXPECT_EQ(line, untouched);
  EXPECT_TRUE(modifier.modifyReadGroup(line, 1));
  EXPECT_EQ(line, (Attributes{{"ID", "rgB"}, {"SM", "s1"}}));  // old attributes are gone
  Attributes other{{"ID", "rgC"}, {"SM", "x"}};
  EXPECT_FALSE(modifier.modifyReadGroup(other, 1));

  ReadGroupModifier same("rgA=ID:rgA\\tSM:s2", 0);
  Attributes already{{"ID", "rgA"}, {"SM", "s2"}};
  EXPECT_FALSE(same.modifyReadGroup(already, 0));  // already equal: left as it was

  // Replacements chain in list order; null entries are skipped.
  ReadGroupModifier second("rgB=ID:rgC\\tSM:s3", 1);
  Attributes chained{{"ID", "rgA"}};
  EXPECT_TRUE(applyReadGroupModifiers({&modifier, nullptr, &second}, chained, 1));
  EXPECT_EQ(chained, (Attributes{{"ID", "rgC"}, {"SM", "s3"}}));
  Attributes none{{"ID", "rgZ"}};
  EXPECT_FALSE(applyReadGroupModifiers({&modifier, &second}, none, 1));

  // An empty old ID matches the empty-ID map the header set offers each input.
  ReadGroupModifier adding("=ID:added\\tSM:s", 0);
  Attributes empty{{"ID", ""}};
  EXPECT_TRUE(applyReadGroupModifiers({&adding}, empty, 0));
  EXPECT_EQ(empty, (Attributes{{"ID", "added"}, {"SM", "s"}}));
}

TEST(ReadGroupModifierTest, RewritesTheRgTagOfMatchingReads) {
  ReadGroupModifier modifier("rgA=ID:rgB\\tSM:s1", 1);
  auto tagged = makeRecord("r", 0, "4M", "ACGT", 0, concat({auxZ("RG", "rgA"), auxZ("XY", "z")}));
  EXPECT_EQ(modifier.modifyRead(tagged.get(), 0), tagged.get());  // another input
  EXPECT_EQ(rgOf(tagged.get()), "rgA");
  EXPECT_EQ(modifier.modifyRead(tagged.get(), 1), tagged.get());
  EXPECT_EQ(rgOf(tagged.get()), "rgB");
  // The rewritten tag moves to the end of the aux data.
  EXPECT_EQ(auxText(tagged.get()), std::string("XYZz\0RGZrgB\0", 12));

  auto other = makeRecord("r", 0, "4M", "ACGT", 0, auxZ("RG", "rgC"));
  auto untagged = makeRecord("r", 0, "4M", "ACGT");
  modifier.modifyRead(other.get(), 1);
  modifier.modifyRead(untagged.get(), 1);
  EXPECT_EQ(rgOf(other.get()), "rgC");
  EXPECT_EQ(rgOf(untagged.get()), "<none>");

  // Same ID: the line changes, reads are not touched.
  ReadGroupModifier same("rgA=ID:rgA\\tSM:s2", 0);
  auto kept = makeRecord("r", 0, "4M", "ACGT", 0, concat({auxZ("RG", "rgA"), auxZ("XY", "z")}));
  std::string before = auxText(kept.get());
  same.modifyRead(kept.get(), 0);
  EXPECT_EQ(auxText(kept.get()), before);

  // Empty old ID: reads without RG gain it, reads with one keep theirs.
  ReadGroupModifier adding("=ID:added", 0);
  auto bare = makeRecord("r", 0, "4M", "ACGT");
  auto has = makeRecord("r", 0, "4M", "ACGT", 0, auxZ("RG", "x"));
  adding.modifyRead(bare.get(), 0);
  adding.modifyRead(has.get(), 0);
  EXPECT_EQ(rgOf(bare.get()), "added");
  EXPECT_EQ(rgOf(has.get()), "x");
}

TEST(ReadGroupModifierTest, WarnsWhenNoInputFollows) {
  ReadGroupModifier modifier("rgA=ID:rgB\\tSM:s1", 2);
  EXPECT_TRUE(modifier.checkInputIndex(3));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(modifier.checkInputIndex(2));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: No input BAM is after option --replace_rg rgA=\"ID:rgB\\tSM:s1\"\n");
}
