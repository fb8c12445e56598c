// VarCalTrainingTest.cpp: VarCal's steps on data set by hand: option
// defaults, the jitter and MQ transform, normalisation with its errors,
// outlier flags and reorder, the shuffle and the diagnostic dump.
#include "algo/varcal/VarCal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/ref/FAHandle.h"
#include "testutil/Argv.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/TempDir.h"

using namespace varcal;

namespace {

// Checks VarCal's training steps one at a time. A Trainer builds the algorithm from a command line
// over fixture files; the tests then append data by hand and call a single step on it, such as
// prepareAnnotations, normalizeData or dumpData, without a full run. Those first two steps change
// the algorithm's own data in place, so the assertions read it back from there. Two tests seed a
// second generator alike and replay the draws, which pins how many were taken as well as their
// values.
std::string fixture(const std::string& name) { return std::string(KESTROVA_VARCAL_FIXTURE) + "/" + name; }

// The algorithm gets a pointer to context, which points at reference. Members are destroyed in
// reverse order, so algo must stay declared last.
struct Trainer {
  FAHandle reference{fixture("ref.fa")};
  AlgoContext context;
  std::unique_ptr<VarCal> algo;

  explicit Trainer(std::vector<std::string> annotations, std::vector<std::string> extra = {}) {
    context.reference = &reference;
    std::vector<std::string> words = {"VarCal", "-v", fixture("calls.vcf.gz"), "--resource", fixture("truth.vcf.gz"),
                                      "--resource_param", "t,training=true", "--tranches_file", "/dev/null"};
    for (const std::string& a : annotations) words.insert(words.end(), {"--annotation", a});
    // Extra options go in before the closing positional word. Both words and argv end with the
    // constructor, so nothing may use them later.
    words.insert(words.end(), extra.begin(), extra.end());
    words.push_back("/dev/null");
    std::vector<char*> argv = argvOf(words);
    algo = std::make_unique<VarCal>(&context, static_cast<int>(words.size()), argv.data());
  }
  // NaN stands for a missing value and sets the matching isNull bit. Set further fields through
  // the returned reference before the next add, which may move the stored elements.
  VariantDatum& add(std::vector<double> values, bool training) {
    VariantDatum& d = algo->data().emplace_back();
    d.annotations = std::move(values);
    d.atTrainingSite = training;
    d.isNull.assign(d.annotations.size(), false);
    for (std::size_t j = 0; j < d.annotations.size(); ++j) d.isNull[j] = std::isnan(d.annotations[j]);
    return d;
  }
};

const double kNaN = std::nan("");

}  // namespace

TEST(VarCalTrainingTest, DefaultsFollowTheVariantType) {
  Trainer snp({"QD"});
  EXPECT_EQ(snp.algo->params().max_gaussians, 8);
  EXPECT_EQ(snp.algo->varType(), 1);
  Trainer indel({"QD"}, {"--var_type", "indel", "--ignore_input_filters", "LowQual,.", "--srand", "5"});
  EXPECT_EQ(indel.algo->params().max_gaussians, 4);
  EXPECT_EQ(indel.algo->varType(), 2);
  // The list given was "LowQual,."; the "." entry is dropped.
  EXPECT_EQ(indel.algo->ignoredFilters(), (std::set<std::string>{"LowQual"}));
  // The run's first draw is the 802nd of the seeded sequence.
  JavaUtil::Random expected(5);
  // Each next(32) moves the generator one step, so 801 calls leave it just before the run's first
  // draw.
  for (int i = 0; i < 801; ++i) expected.next(32);
  EXPECT_EQ(indel.algo->random().nextLong(), expected.nextLong());
}

TEST(VarCalTrainingTest, JitterAndMqTransform) {
  Trainer s({"FS", "mq"}, {"--max_mq", "60"});
  s.add({0.0, 60}, false);
  s.add({0.02, 59.5}, false);
  s.add({kNaN, 70}, false);
  s.algo->prepareAnnotations();
  const auto& d = s.algo->data();
  EXPECT_NE(d[0].annotations[0], 0.0);
  EXPECT_LT(std::fabs(d[0].annotations[0]), 0.06);
  // With a cap of 60 the transform is log((x + 0.01) / (60.01 - x)). At x = 60 that is log(60.01 /
  // 0.01), about 8.70, and jitter is added, hence the tolerance here and the inequality below.
  EXPECT_NEAR(d[0].annotations[1], std::log(60.01 / 0.01), 0.3);
  EXPECT_NE(d[0].annotations[1], std::log(60.01 / 0.01));
  // Only a value of exactly zero is jittered in this column; 0.02 must come back bit for bit.
  EXPECT_EQ(d[1].annotations[0], 0.02);
  EXPECT_DOUBLE_EQ(d[1].annotations[1], std::log(59.51 / 0.51));
  EXPECT_TRUE(std::isnan(d[2].annotations[0]));
  EXPECT_TRUE(std::isnan(d[2].annotations[1]));  // above the cap: missing
}

TEST(VarCalTrainingTest, NormalisesFlagsOutliersAndReorders) {
  Trainer s({"QD", "MQ"}, {"--std_thresh", "2"});
  s.add({1, 10}, true);
  s.add({2, 10.5}, true);
  s.add({3, kNaN}, true);
  s.add({4, 10}, false);
  s.add({2, 11}, false);
  s.algo->normalizeData();
  // MQ's training mean (about 10.25) is further from the others' normalised
  // mean than QD's (2): MQ comes first.
  EXPECT_EQ(s.algo->annotations(), (std::vector<std::string>{"MQ", "QD"}));
  // Index 1 is QD after the reorder. Only the training rows 1, 2 and 3 count, giving 2; with the
  // other two rows the mean would be 2.4.
  EXPECT_DOUBLE_EQ(s.algo->means()[1], 2.0);
  // The squared deviations 1 + 0 + 1 are divided by n = 3, not by n - 1, which would give a sigma
  // of 1.
  EXPECT_NEAR(s.algo->sigmas()[1], std::sqrt(2.0 / 3), 1e-12);
  const auto& d = s.algo->data();
  // Rows outside training are scaled by the training figures too: (4 - 2) / 0.8165 = 2.449.
  EXPECT_NEAR(d[3].annotations[1], 2.449490, 1e-6);
  EXPECT_TRUE(d[3].failingSTDThreshold);   // 2.45 > 2
  EXPECT_FALSE(d[0].failingSTDThreshold);  // -1.22 and -1
  EXPECT_TRUE(d[2].isNull[0]);             // the bits follow the reorder
  EXPECT_FALSE(d[2].isNull[1]);
  EXPECT_LT(std::fabs(d[2].annotations[0]), 1.0);  // a small random filler

  Trainer none({"QD", "FS"});
  none.add({1, kNaN}, true);
  none.add({2, kNaN}, true);
  // The value 3 is no help to FS, as this row is not a training site.
  none.add({2, 3}, false);
  try {
    none.algo->normalizeData();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "There is no training data for annotation FS for var_type SNP. Please remove FS from annotations"),
              std::string::npos);
  }
  // The type is passed in lower case because the message repeats it as typed; the default above
  // prints as SNP.
  Trainer constant({"QD"}, {"--var_type", "snp"});
  constant.add({1}, true);
  constant.add({1}, true);
  try {
    constant.algo->normalizeData();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "Training data is constant for annotation QD for var_tpe snp. Please remove QD from annotations"),
              std::string::npos);
  }
}

TEST(VarCalTrainingTest, ShuffleDrawsOncePerPosition) {
  std::vector<VariantDatum> data(5);
  std::vector<VariantDatum*> list;
  for (VariantDatum& d : data) list.push_back(&d);
  JavaUtil::Random random(42), replay(42);
  shuffleData(list, random);
  std::vector<VariantDatum*> expected;
  for (VariantDatum& d : data) expected.push_back(&d);
  for (int i = 1; i < 5; ++i) {
    // At step i the partner j lies in 0..i, so an entry may swap with itself. Five entries take
    // four draws.
    const int j = static_cast<int>(replay.nextDouble() * (i + 1)) % (i + 1);
    std::swap(expected[i], expected[j]);
  }
  EXPECT_EQ(list, expected);
  // Equal next values show that both generators advanced by the same number of draws, and keep
  // them in step for the check below.
  EXPECT_EQ(random.nextLong(), replay.nextLong());
  std::vector<VariantDatum*> one = {&data[0]};
  shuffleData(one, random);
  EXPECT_EQ(random.nextLong(), replay.nextLong());  // no draw for one entry
}

TEST(VarCalTrainingTest, DumpListsEveryDatumInBothForms) {
  Trainer s({"QD", "FS"});
  VariantDatum& a = s.add({1.5, -0.25}, true);
  // Starts are held from 0 and dumped from 1, so 99 prints as 100.
  a.start = 99;
  a.originalQual = 50;
  a.prior = 1.25;
  a.isSNP = a.isKnown = a.isTransition = a.atTruthSite = true;
  a.consensusCount = 2;
  a.lod = 3.456;
  VariantDatum& b = s.add({0}, false);
  b.start = 0;
  b.atAntiTrainingSite = b.isAggregate = b.failingSTDThreshold = true;
  b.lod = -1;
  // Without a run the contig list is empty: the name is left blank.
  const std::string want =
      "\t100\tqual=50.000000\tprior=1.250000\tsnp=1\ttraining=1\tknown=1\tbad=0\tti=1\ttruth=1\tcc=2\t"
      "aggre=0\toutlier=0\tlod=3.46\tx[2]=[1.500000, -0.250000]\n"
      "\t1\tqual=0.000000\tprior=2.000000\tsnp=0\ttraining=0\tknown=0\tbad=1\tti=0\ttruth=0\tcc=0\t"
      "aggre=1\toutlier=1\tlod=-1.00\tx[1]=[0.000000]\n";
  TempDir dir;
  s.algo->dumpData(s.algo->data(), dir.file("records.txt"));
  EXPECT_SAME_TEXT(readFile(dir.file("records.txt")), want);
  // The pointers run against storage order, to show that this form follows the list it is given.
  std::vector<VariantDatum*> pointers = {&s.algo->data()[1], &s.algo->data()[0]};
  s.algo->dumpData(pointers, dir.file("pointers.txt"));
  // Just past the first newline, where the second datum's line begins; the two halves are then
  // swapped.
  const std::size_t second = want.find('\n') + 1;
  EXPECT_SAME_TEXT(readFile(dir.file("pointers.txt")), want.substr(second) + want.substr(0, second));
  try {
    s.algo->dumpData(pointers, dir.file("missing/dump.txt"));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    const std::string missing = dir.file("missing/dump.txt");
    EXPECT_EQ(std::string(e.what()), "cannot open file " + missing + ", No such file or directory");
  }
}
