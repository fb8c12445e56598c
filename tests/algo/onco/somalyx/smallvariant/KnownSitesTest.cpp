// KnownSitesTest.cpp: the germline-risk and dbSNP look-ups on small indexed
// dbSNP-like and COSMIC-like files.
#include "algo/onco/somalyx/smallvariant/KnownSites.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "readdata/vcf/Allele.h"
#include "readdata/vcf/VCFRecord.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace onco::somalyx {
namespace {

const char kHeader[] =
    "##fileformat=VCFv4.2\n##contig=<ID=c1,length=1000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// Writes, compresses and indexes a VCF of the given data lines.
std::string indexedVcf(const TempDir& dir, const std::string& name, const std::string& lines) {
  const std::string plain = dir.path() + "/" + name + ".vcf";
  std::ofstream(plain) << kHeader << lines;
  if (runCommand("bgzip -f " + plain + " && tabix -p vcf " + plain + ".gz").status != 0) return "";
  return plain + ".gz";
}

struct KnownSitesTest : ::testing::Test {
  TempDir dir;
  std::unique_ptr<VCFCache> dbsnp, cosmic;
  std::vector<const VCFCache::Event*> scratch;

  void SetUp() override {
    const std::string db = indexedVcf(dir, "dbsnp",
                                      "c1\t100\trs1\tA\tG,T\t.\t.\t.\n"
                                      "c1\t200\t.\tC\tA\t.\t.\t.\n"
                                      "c1\t300\trs3\tG\t<DEL>\t.\t.\t.\n"
                                      "c1\t300\trs4\tG\tC,<NON_REF>\t.\t.\t.\n"
                                      "c1\t399\trs5\tTAT\tT\t.\t.\t.\n");
    const std::string cos = indexedVcf(dir, "cosmic", "c1\t100\tCOSM1\tA\tC\t.\t.\t.\n");
    ASSERT_FALSE(db.empty());
    ASSERT_FALSE(cos.empty());
    dbsnp = std::make_unique<VCFCache>(db);
    cosmic = std::make_unique<VCFCache>(cos);
    for (VCFCache* c : {dbsnp.get(), cosmic.get()}) {
      c->setContig("c1");
      c->advance(0, 1000);
    }
  }

  // ID and DB of a record annotated at 0-based `pos` with REF and ALT texts.
  std::string lookUp(std::uint32_t pos, const char* ref, const char* alt) {
    VCFRecord record;
    const Allele r(ref, 0), a(alt, 0);
    addDbsnpId(dbsnp.get(), pos, record, r, a, scratch);
    const bool db = record.info.count("DB") != 0;
    return record.id.empty() && !db ? "-" : record.id + (db ? " DB" : "");
  }
};

}  // namespace

TEST_F(KnownSitesTest, GermlineAtRisk) {
  const std::vector<VCFCache*> withCosmic{cosmic.get()}, none;
  EXPECT_FALSE(germlineAtRisk(dbsnp.get(), withCosmic, 99, 0)) << "in dbSNP and COSMIC";
  EXPECT_TRUE(germlineAtRisk(dbsnp.get(), none, 99, 0)) << "no COSMIC files";
  EXPECT_TRUE(germlineAtRisk(dbsnp.get(), withCosmic, 199, 0)) << "dbSNP only";
  EXPECT_FALSE(germlineAtRisk(dbsnp.get(), withCosmic, 150, 0)) << "in neither";
  EXPECT_FALSE(germlineAtRisk(dbsnp.get(), withCosmic, 399, 0)) << "inside a dbSNP deletion, not at its start";
  EXPECT_FALSE(germlineAtRisk(nullptr, none, 99, 0)) << "no dbSNP";
}

TEST_F(KnownSitesTest, DbsnpIds) {
  struct Case {
    std::uint32_t pos;
    const char* ref;
    const char* alt;
    const char* want;
  };
  const Case cases[] = {
      {99, "A", "T", "rs1 DB"},        // the second ALT of "G,T"
      {99, "A", "G", "rs1 DB"},
      {99, "A", "C", "-"},             // REF matches, no ALT does
      {99, "G", "T", "-"},             // REF differs
      {199, "C", "A", ". DB"},         // an ID "." still sets DB
      {299, "G", "C", "rs4 DB"},       // the second record at the position
      {299, "G", "<NON_REF>", "rs4 DB"},  // a symbolic ALT by its code
      {299, "G", "<DEL>", "-"},        // an unknown symbolic name matches nothing
      {398, "TAT", "T", "rs5 DB"},
      {398, "TA", "T", "-"},
      {100, "A", "T", "-"},            // not at a record's start
  };
  for (const Case& c : cases) EXPECT_EQ(lookUp(c.pos, c.ref, c.alt), c.want) << c.pos << " " << c.ref << ">" << c.alt;
  VCFRecord record;
  addDbsnpId(nullptr, 99, record, Allele("A", 0), Allele("T", 0), scratch);
  EXPECT_TRUE(record.id.empty());
}

}  // namespace onco::somalyx
