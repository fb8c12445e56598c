// PairHMMTest.cpp: engine creation by name, the per-thread choice of engines, and the limits
// on engine buffers.
#include "algo/pairhmm/PairHMM.h"

#include "algo/pairhmm/CpuFeatures.h"
#include "algo/pairhmm/PairHMMEngines.h"
#include "algo/pairhmm/PairHMMTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <typeinfo>

using namespace phmmtest;

namespace {

// Gives the engine class behind a name, to compare with typeid(*engine), which reports the dynamic
// type of the object pointed to. A name outside the twelve makes at() throw std::out_of_range.
const std::type_info& kindOf(const std::string& name) {
  static const std::map<std::string, const std::type_info*> kinds = {
      {"drh", &typeid(pairhmm::EngineRH<double>)},       {"frh", &typeid(pairhmm::EngineRH<float>)},
      {"dhr", &typeid(pairhmm::EngineHR<double>)},       {"fhr", &typeid(pairhmm::EngineHR<float>)},
      {"drhsse", &typeid(pairhmm::EngineRHSSE<double>)}, {"frhsse", &typeid(pairhmm::EngineRHSSE<float>)},
      {"dhrsse", &typeid(pairhmm::EngineHRSSE<double>)}, {"fhrsse", &typeid(pairhmm::EngineHRSSE<float>)},
      {"drhavx", &typeid(pairhmm::EngineRHAVX<double>)}, {"frhavx", &typeid(pairhmm::EngineRHAVX<float>)},
      {"dhravx", &typeid(pairhmm::EngineHRAVX<double>)}, {"fhravx", &typeid(pairhmm::EngineHRAVX<float>)}};
  return *kinds.at(name);
}

// Sets `phmm` for the life of a test.
struct PhmmVariable {
  // Null removes the variable, so a setting inherited from the shell can't decide the test. The
  // environment belongs to the whole process, so tests build this before starting the thread that
  // reads it.
  explicit PhmmVariable(const char* value) {
    if (value)
      setenv("phmm", value, 1);
    else
      unsetenv("phmm");
  }
  ~PhmmVariable() { unsetenv("phmm"); }
};

}  // namespace

TEST(PairHMMTest, EngineNamesAreExactAndWhole) {
  for (const std::string& name : runnableEngineNames()) {
    onFreshThread([&] {
      auto engine = pairhmm::createPairHMMEngine(name);
      // An ASSERT inside the lambda returns from the lambda only, so the loop still goes on to the
      // next name.
      ASSERT_TRUE(engine) << name;
      EXPECT_EQ(typeid(*engine), kindOf(name));
    });
  }
  // A name that matches no kind gives a null engine, not an exception. Letter case, a trailing
  // space and a partial name each count as a mismatch.
  for (const char* bad : {"", "DRH", "drh ", "rh", "drhsse2", "xyz"}) EXPECT_FALSE(pairhmm::createPairHMMEngine(bad)) << bad;
}

TEST(PairHMMTest, PhmmSelectsEachThreadsEngines) {
  for (const std::string& name : runnableEngineNames()) {
    SCOPED_TRACE(name);
    PhmmVariable phmm(name.c_str());
    onFreshThread([&] {
      pairhmm::PairHMMThreadEngines e = pairhmm::selectPairHMMEngines();
      ASSERT_TRUE(e.primary);
      EXPECT_EQ(typeid(*e.primary), kindOf(name));
      if (isDoubleKind(name)) {
        EXPECT_EQ(e.fallback, nullptr);
      } else {
        ASSERT_TRUE(e.fallback);
        // The fallback is the same kind with its first letter changed to 'd': "frhsse" falls back
        // to "drhsse". A double kind has none, as the branch above checks.
        EXPECT_EQ(typeid(*e.fallback), kindOf("d" + name.substr(1)));
      }
      // Made once per thread: a later call hands out the same engines.
      pairhmm::PairHMMThreadEngines again = pairhmm::selectPairHMMEngines();
      EXPECT_EQ(again.primary, e.primary);
      EXPECT_EQ(again.fallback, e.fallback);
    });
  }
}

TEST(PairHMMTest, UnknownPhmmValueIsAnErrorNamingIt) {
  for (const char* bad : {"xyz", ""}) {
    PhmmVariable phmm(bad);
    onFreshThread([&] {
      try {
        pairhmm::selectPairHMMEngines();
        FAIL() << "no error for " << bad;
      } catch (const std::runtime_error& e) {
        // The value is looked for with its quotation marks, so the message has to quote it as it
        // was set.
        EXPECT_NE(std::string(e.what()).find("\"" + std::string(bad) + "\""), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("phmm"), std::string::npos) << e.what();
      }
    });
  }
}

TEST(PairHMMTest, WithoutPhmmTheProcessorChooses) {
  PhmmVariable phmm(nullptr);
  pairhmm::CpuIdReport cpu = pairhmm::readCpuId();
  // AVX is asked first, so a processor with both AVX and SSE4.1 is expected to get "fhravx".
  const char* expected = pairhmm::avxUsable(cpu) ? "fhravx" : pairhmm::sse41Usable(cpu) ? "frhsse" : "frh";
  onFreshThread([&] {
    pairhmm::PairHMMThreadEngines e = pairhmm::selectPairHMMEngines();
    EXPECT_EQ(typeid(*e.primary), kindOf(expected));
    // `expected + 1` skips the first letter: "fhravx" becomes "hravx", then "dhravx".
    EXPECT_EQ(typeid(*e.fallback), kindOf("d" + std::string(expected + 1)));
  });
}

TEST(PairHMMTest, BufferSizesNeverWrapAndHaveALimit) {
  // The expected size is ((read + 1) * (hap + 1) * 6 + 8 * read) * 8 + 15 bytes. Zero lengths
  // still count one cell: 6 * 8 + 15 = 63.
  EXPECT_EQ(pairhmm::pairHMMMatrixBytes(0, 0), 6 * 8 + 15u);
  EXPECT_EQ(pairhmm::pairHMMMatrixBytes(150, 600), (151u * 601 * 6 + 8 * 150) * 8 + 15);
  // Products past 32 bits (the 2 GiB of a signed int) and past 64 bits.
  EXPECT_EQ(pairhmm::pairHMMMatrixBytes(20000, 20000), (20001ull * 20001 * 6 + 8 * 20000) * 8 + 15);
  // Here 2^31 * 2^31 * 48 exceeds 64 bits, so the size sticks at the maximum. A wrapped product
  // could look small enough to pass a limit check.
  EXPECT_EQ(pairhmm::pairHMMMatrixBytes(INT32_MAX, INT32_MAX), UINT64_MAX);
  for (const char* name : {"frh", "dhr"}) {
    auto engine = pairhmm::createPairHMMEngine(name);
    try {
      // This would take about 19.2 GB, which init refuses with a message giving both lengths.
      engine->init(20000, 20000, 0);
      FAIL() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("20000-base reads against 20000-base haplotypes"), std::string::npos)
          << e.what();
    }
    // A negative length is a caller's mistake and has its own exception type. The engine survives
    // both refusals, since the next init on it must work.
    EXPECT_THROW(engine->init(-1, 10, 0), std::invalid_argument);
    // Lengths beyond what init allowed give NaN rather than writing past the buffers.
    engine->init(4, 8, 0);
    const uint8_t q[8] = {30, 30, 30, 30, 30, 30, 30, 30}, g[8] = {10, 10, 10, 10, 10, 10, 10, 10};
    for (int i = 0; i < 8; ++i) engine->setReadBase(8, i, q[i], q[i], q[i], g[i]);  // positions 4..7 ignored
    EXPECT_TRUE(std::isnan(engine->compute(5, "ACGTA", 8, "ACGTACGT", false)));
    EXPECT_TRUE(std::isnan(engine->compute(4, "ACGT", 9, "ACGTACGTA", false)));
    EXPECT_TRUE(std::isnan(engine->compute(0, "", 8, "ACGTACGT", false)));
    EXPECT_TRUE(std::isnan(engine->compute(4, "ACGT", 0, "", false)));
    // Lengths exactly at the limits of 4 and 8 are accepted, and the NaN answers before this call
    // have not spoiled the engine or its stored read.
    EXPECT_TRUE(std::isfinite(engine->compute(4, "ACGT", 8, "ACGTACGT", false)));
  }
}
