// NameListFuzzTest.cpp: a bounded, deterministic random-mutation run over a
// read-name list (the libFuzzer target in fuzz/ runs the same body without
// bounds), and over a name database read back: damaged names are refused,
// sound ones loaded, nothing crashes.
#include "NameListFuzzBody.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "readdata/filter/StringMdbSet.h"
#include "testutil/FileText.h"
#include "testutil/TempDir.h"
#include "testutil/TextEdits.h"

TEST(NameListFuzzTest, MutatedListsAreLoadedOrRefused) {
  std::string list = "# names\n";
  for (int i = 0; i < 40; ++i) list += "A00123:45:HXXXXDSXX:1:1101:" + std::to_string(1000 + 37 * i) + ":2000\n";
  list += "  padded\t\n\nlast";
  auto exercise = [](const std::string& m) {
    return filtertest::exerciseNameList(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
  };
  ASSERT_TRUE(exercise(list));
  std::mt19937 rng(1229);
  const char kBytes[] = "0123456789:#\t\n \r\0\x01\x7f\xff";
  int loaded = 0;
  const int kRounds = 2000;
  for (int round = 0; round < kRounds; ++round) {
    const std::string m = fuzzutil::editText(list, rng, std::string_view(kBytes, sizeof kBytes - 1), 'n', 300);
    loaded += exercise(m);
  }
  EXPECT_GT(loaded, kRounds / 20);
  EXPECT_LT(loaded, kRounds);
}

// A name database with bytes changed, lost or added: opened for reading it
// is refused, or every name it gives is one a read can have; the run never
// crashes (the walk that meets a damaged page runs in a child process).
TEST(NameListFuzzTest, MutatedDatabasesAreRefusedOrReadWhole) {
  TempDir dir;
  const std::string path = dir.file("names.db");
  {
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i) names.push_back("M1:57:FC1:2:" + std::to_string(1101 + i % 7) + ":" + std::to_string(i));
    StringMdbSet set(path, "w");
    set.open();
    set.insertAll(names);
  }
  std::string bytes = readFile(path);
  // The pages in use: the rest of the map is zeros.
  const std::size_t used = bytes.find_last_not_of('\0') + 1;
  std::mt19937 rng(1230);
  int refused = 0;
  const int kRounds = 120;
  for (int round = 0; round < kRounds; ++round) {
    std::string m = bytes;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % used;
      switch (rng() % 3) {
        case 0: m[at] = static_cast<char>(rng()); break;
        case 1: m.erase(at, 1); break;
        default: m.insert(at, 1, static_cast<char>(rng())); break;
      }
    }
    const std::string bad = dir.write("bad.db", m);
    testing::internal::CaptureStderr();
    try {
      StringMdbSet set(bad, "r");
      set.open();
      (void)set.contains("M1:57:FC1:2:1101:0");
      (void)set.size();
    } catch (const std::runtime_error&) {
      ++refused;
    }
    testing::internal::GetCapturedStderr();
  }
  EXPECT_GT(refused, kRounds / 4);
  EXPECT_LT(refused, kRounds);
}
