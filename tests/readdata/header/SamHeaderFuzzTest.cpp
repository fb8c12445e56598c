// SamHeaderFuzzTest.cpp: a bounded, deterministic random-mutation run over the
// header texts of real BAMs (the libFuzzer target in fuzz/ runs the same body
// without bounds); each text the check accepts is also merged as an input's.
#include "readdata/header/SamHeaderFuzzBody.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "readdata/bam/BamTestUtil.h"
#include "readdata/header/HeaderTestUtil.h"
#include "readdata/header/InputHeaderSet.h"

namespace {

std::vector<std::string> headerTexts() {
  std::vector<std::string> texts;
  const std::string data = std::string(KESTROVA_TEST_DATA) + "/readdata/";
  for (const char* dir : {"bam", "reads/readcache"})
    for (const auto& entry : std::filesystem::directory_iterator(data + dir)) {
      if (entry.path().extension() != ".bam") continue;
      const std::vector<std::uint8_t> raw = bamtest::rawBam(entry.path().string());
      texts.emplace_back(raw.begin() + 8, raw.begin() + 8 + bamtest::rawWord(raw, 4));
    }
  return texts;
}

}  // namespace

TEST(SamHeaderFuzzTest, MutatedHeaderTextsAreCheckedOrRefusedCleanly) {
  const std::vector<std::string> texts = headerTexts();
  ASSERT_GT(texts.size(), 3u);
  std::mt19937 rng(20261225);
  int accepted = 0;
  const int kRounds = 4000;
  const char kBytes[] = "\t\n\r:@0123456789-x\0\x01\xff";
  for (int round = 0; round < kRounds; ++round) {
    std::string m = texts[rng() % texts.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && !m.empty(); ++e) {
      const std::size_t at = rng() % m.size();
      switch (rng() % 5) {
        case 0: m[at] = kBytes[rng() % (sizeof kBytes - 1)]; break;
        case 1: m[at] = static_cast<char>(rng()); break;
        case 2: m.erase(at, 1 + rng() % 8); break;
        case 3: m.insert(at, 1, kBytes[rng() % (sizeof kBytes - 1)]); break;
        default: {  // a number field's digits
          const std::size_t ln = m.find("LN:", at);
          if (ln != std::string::npos) m.insert(ln + 3, std::to_string(rng()));
          break;
        }
      }
    }
    const bool ok = headertest::exerciseHeaderText(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
    accepted += ok;
    if (!ok) continue;
    // What the check passes the merge reads without any fault of its own.
    auto handle = headertest::handleWithHeader("fuzz.bam", m.substr(0, m.find('\0')), {{"chr1", 1000}});
    std::vector<BAMHandle*> inputs{handle.get()};
    testing::internal::CaptureStderr();
    try {
      InputHeaderSet set(inputs, {});
    } catch (const std::runtime_error&) {
      // a header the merge refuses by its own rules (no @RG, unsorted...)
    }
    (void)testing::internal::GetCapturedStderr();
  }
  EXPECT_GT(accepted, kRounds / 20);
  EXPECT_LT(accepted, kRounds);
}
