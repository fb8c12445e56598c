// PanelFileFuzzTest.cpp: a bounded, deterministic random-mutation run over a
// saved panel of normals (the libFuzzer target in fuzz/ runs the same body
// without bounds), each mutant read in a child process: none crashes or hangs
// the reader, and most damage is refused.
#include "PanelFileFuzzBody.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "CnvTestTargets.h"
#include "testutil/FileText.h"
#include "testutil/TempDir.h"

namespace {

using namespace cnv;

// A panel of 40 targets by 5 normals, saved.
std::string savedPanel(const TempDir& dir) {
  std::vector<std::vector<double>> rows(40, std::vector<double>(5));
  std::vector<NamedInterval> targets;
  for (int t = 0; t < 40; ++t) {
    for (int s = 0; s < 5; ++s) rows[t][s] = std::sin(t * 3.0 + s) + s * 0.01;
    targets.push_back(target(t < 20 ? "chr1" : "chr2", 500 * t, 500 * t + 200, ("T" + std::to_string(t)).c_str()));
  }
  auto logNormals = std::make_unique<TargetWeightMatrix>(40, 5, std::move(rows));
  logNormals->setSampleNames({"N1", "N2", "N3", "N4", "N5"});
  logNormals->setTargets(targets);
  std::unique_ptr<PanelOfNormals> p = createPanelOfNormals(*logNormals, 2);
  p->targetVariances.assign(40, 0.5);
  p->targetFactors.assign(40, 2.0);
  p->fntControlMatrix = std::make_unique<TargetWeightMatrix>(*logNormals);
  p->rawTargets = targets;
  p->logNormals = std::move(logNormals);
  savePanelOfNormals(*p, dir.file("pon.h5"));
  return readFile(dir.file("pon.h5"));
}

// 0: refused, 1: taken, 2: crashed, 3: hung (killed after 20 seconds).
int inChild(const std::string& bytes) {
  const pid_t child = fork();
  if (child == 0) {
    std::freopen("/dev/null", "w", stderr);
    _exit(cnvtest::exercisePanelFile(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) ? 1 : 0);
  }
  int status = 0;
  for (int waited = 0; waitpid(child, &status, WNOHANG) != child; waited += 5) {
    if (waited >= 20000) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return 3;
    }
    usleep(5000);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) <= 1 ? WEXITSTATUS(status) : 2;
}

}  // namespace

// Found by the libFuzzer target: a superblock that says version 1 keeps its
// end-of-file address past the 48 bytes the check read, which it then read
// beyond (AddressSanitizer: stack-buffer-overflow).
TEST(PanelFileFuzzTest, ASuperblockOfVersionOneIsReadWhole) {
  TempDir dir;
  std::string panel = savedPanel(dir);
  ASSERT_EQ(panel.substr(0, 8), "\x89HDF\r\n\x1a\n");
  panel[8] = 1;
  EXPECT_EQ(inChild(panel), 0);
  EXPECT_EQ(inChild(panel.substr(0, 50)), 0);
}

TEST(PanelFileFuzzTest, MutatedPanelsAreTakenOrRefusedWithoutCrashing) {
  TempDir dir;
  const std::string panel = savedPanel(dir);
  ASSERT_EQ(inChild(panel), 1);
  std::mt19937 rng(20241225);
  int outcomes[4] = {};
  for (int round = 0; round < 250; ++round) {
    std::string m = panel;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % m.size();
      switch (rng() % 4) {
        case 0: m[at] = static_cast<char>(m[at] ^ (1 << (rng() % 8))); break;
        case 1: m[at] = static_cast<char>(rng()); break;
        case 2: m.resize(std::max<std::size_t>(at, 8)); break;
        default: {  // a whole 8-byte word: an address, a length or a size
          const std::size_t w = at & ~std::size_t{7};
          for (std::size_t i = 0; i < 8 && w + i < m.size(); ++i) m[w + i] = static_cast<char>(rng());
          break;
        }
      }
    }
    ++outcomes[inChild(m)];
  }
  EXPECT_EQ(outcomes[2], 0) << "crashed";
  EXPECT_EQ(outcomes[3], 0) << "hung";
  EXPECT_GT(outcomes[0], outcomes[1]);
}
