// AlgoTest.cpp: the run-mode check and temporary file names of algorithms.
#include "algo/Algo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "testutil/RunFolders.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

class ModeAlgo : public Algo {
 public:
  ModeAlgo(AlgoContext* context, std::uint32_t modes) : Algo(context, "ModeAlgo") {
    // A bit mask: bit n set means that mode n is supported.
    addSupportedModes(modes);
  }
  void processResult(const Shard&, std::unique_ptr<Result>, int) override {}
  // Defined below, since it needs the complete ModeEngine.
  std::unique_ptr<Engine> newEngine(AlgoContext* threadContext, int) override;
};

class ModeEngine : public Algo::Engine {
 public:
  using Engine::Engine;
  void process(std::uint32_t, std::uint32_t) override {}
  std::unique_ptr<Algo::Result> endShard() override { return nullptr; }
};

std::unique_ptr<Algo::Engine> ModeAlgo::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<ModeEngine>(threadContext, this);
}

// False for a missing path as well as for a directory, so it also shows that tempfile() really
// created the file.
bool isFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

TEST(AlgoTest, InitChecksTheRunMode) {
  struct Case {
    int mode;
    std::uint32_t supported;
    const char* error;  // null when init succeeds
  };
  // 0xffffff7f has every bit set but bit 7, so mode 7 is refused, with the text for modes that
  // have no description. Mode 39 is accepted through that same bit, as 39 mod 32 is 7.
  const Case cases[] = {
      {kModeNormal, 1u << kModeNormal, nullptr},
      {kModeSharded, 1u << kModeSharded | 1u << kModeNormal, nullptr},
      {kModeNormal, 1u << kModePassthru, "Algo ModeAlgo does not support traversal mode"},
      {kModeSharded, 1u << kModeNormal, "Algo ModeAlgo does not support sharded traversal mode"},
      {kModePassthru, 1u << kModeNormal, "Algo ModeAlgo does not support non-traversal mode"},
      {7, 0xffffff7fu, "Algo ModeAlgo unknown mode 7"},
      {39, 1u << 7, nullptr},  // the mask is read modulo 32
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    AlgoContext context;
    context.mode = c.mode;
    ModeAlgo algo(&context, c.supported);
    if (!c.error) {
      EXPECT_NO_THROW(algo.init());
      continue;
    }
    try {
      algo.init();
      // Does not leave the function, so the remaining cases still run.
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// Without a temporary directory a part goes in the run's folder beside the
// file it is named after, under a name of its own: never the file's name, nor
// any name that exists.
TEST(AlgoTest, TempfileWithoutDirectoryGoesBesideTheFile) {
  TempDir dir;
  // Shard 0's part of out.vcf.gz is named from out_0 and .vcf.gz, so this is the name it would
  // have without the random characters. The last check of the test sees that the file was left
  // alone.
  const std::string taken = dir.write("out_0.vcf.gz", "a user's file");
  const std::string a = Algo::tempfile("", dir.file("out.bam"), 4);
  EXPECT_TRUE(inRunFolderOf(a, dir.path())) << a;
  // Six random characters and an underscore go before the 4-character suffix. ASSERT stops the
  // test here if the length is off.
  ASSERT_EQ(fs::path(a).filename().string().size(), std::string("out_XXXXXX.bam").size());
  EXPECT_TRUE(fs::path(a).filename().string().starts_with("out_"));
  EXPECT_TRUE(isFile(a));
  AlgoContext context;  // tempDir empty
  // init() is not called in this test, so the mode mask plays no part.
  ModeAlgo algo(&context, 1);
  ModeEngine engine(&context, &algo);
  const std::string part = engine.tempfile(dir.file("out.vcf.gz"), 7);
  EXPECT_TRUE(inRunFolderOf(part, dir.path())) << part;
  // The shard number of a context that sets none is 0, and it is put in the name even so.
  EXPECT_TRUE(fs::path(part).filename().string().starts_with("out_0_"));
  EXPECT_EQ(part.substr(part.size() - 7), ".vcf.gz");
  EXPECT_EQ(readFile(taken), "a user's file");
}

TEST(AlgoTest, TempfileCreatesUniqueFilesInTheDirectory) {
  TempDir dir;
  // The directory part of the name is dropped, the suffix kept.
  std::string a = Algo::tempfile(dir.path(), "dir/out.bam", 0);
  EXPECT_TRUE(inRunFolderOf(a, dir.path())) << a;
  // With a suffix length of 0 the random part goes after the whole name, extension included.
  ASSERT_EQ(fs::path(a).filename().string().size(), std::string("out.bam_XXXXXX").size());
  EXPECT_TRUE(fs::path(a).filename().string().starts_with("out.bam_"));
  EXPECT_TRUE(isFile(a));

  std::string b = Algo::tempfile(dir.path(), "x/out.vcf.gz", 7);
  std::string c = Algo::tempfile(dir.path(), "x/out.vcf.gz", 7);
  // The same arguments twice must give two files, as the first one already exists when the second
  // is made.
  EXPECT_NE(b, c);
  for (const std::string& p : {b, c}) {
    EXPECT_TRUE(fs::path(p).filename().string().starts_with("out_"));
    EXPECT_EQ(p.substr(p.size() - 7), ".vcf.gz");
    EXPECT_TRUE(isFile(p));
  }
  // A directory that does not take it is an error naming it, never the
  // caller's own name.
  try {
    // The missing directory is not created on demand.
    Algo::tempfile(dir.path() + "/missing", "out.bam", 4);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // The whole message is compared: the name as the caller gave it, the directory, and the
    // system's text for the error.
    EXPECT_EQ(std::string(e.what()), "Cannot create a temporary file for out.bam in " + dir.path() +
                                         "/missing: No such file or directory");
  }
}

TEST(AlgoTest, EngineTempfileAddsTheShardNumber) {
  TempDir dir;
  AlgoContext runContext;
  runContext.tempDir = dir.path();
  // A copy, so tempDir is shared but the shard number set next is not. The algorithm keeps
  // runContext, so the 12 in the file name can only come from the engine's own context.
  AlgoContext threadContext = runContext;
  threadContext.shard.number = 12;
  ModeAlgo algo(&runContext, 1);
  // Two engines on the same shard number ask for the same name and must not be given one file.
  ModeEngine one(&threadContext, &algo), two(&threadContext, &algo);
  std::string a = one.tempfile("out.vcf.gz", 7);
  std::string b = two.tempfile("out.vcf.gz", 7);
  EXPECT_NE(a, b);
  const std::string name = fs::path(a).filename().string();
  EXPECT_TRUE(inRunFolderOf(a, dir.path())) << a;
  EXPECT_TRUE(name.starts_with("out_12_")) << name;
  // 7 characters of "out_12_", 6 random ones and 7 of ".vcf.gz" make 20.
  EXPECT_EQ(name.size(), std::string("out_12_").size() + 6 + 7);
  EXPECT_EQ(a.substr(a.size() - 7), ".vcf.gz");
}

TEST(AlgoTest, BeginShardNeedsTheShardRange) {
  AlgoContext context;
  context.shard.start = 1000;
  context.shard.end = 2000;
  ModeAlgo algo(&context, 1);
  ModeEngine engine(&context, &algo);
  // Constructing the engine does not take over the shard's range; before beginShard() the needed
  // start is still 0.
  EXPECT_EQ(engine.neededStart(), 0u);
  engine.beginShard();
  // Without an override, an engine needs exactly its shard's range, with nothing added at either
  // end.
  EXPECT_EQ(engine.neededStart(), 1000u);
  EXPECT_EQ(engine.neededEnd(), 2000u);
  EXPECT_EQ(Algo::Result().size(), 1024);
}

// The run ends with the highest status any algorithm deferred, whatever the
// order the algorithms close in.
TEST(AlgoTest, DeferredExitStatusKeepsTheHighest) {
  // The status is held for the whole process and cannot be assumed to be 0 here, so the expected
  // values are relative to it.
  const int before = Algo::deferredExitStatus();
  Algo::deferExitStatus(before + 2);
  // Lower than the status just deferred, so it must change nothing: starting from 0, deferring 2
  // and then 1 leaves 2, and 3 then raises it to 3.
  Algo::deferExitStatus(before + 1);
  EXPECT_EQ(Algo::deferredExitStatus(), before + 2);
  Algo::deferExitStatus(before + 3);
  EXPECT_EQ(Algo::deferredExitStatus(), before + 3);
}
