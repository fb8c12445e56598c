// RunFilesTest.cpp: outputs written in the run's folder beside the file they
// replace and put in place at the commit (through a link its target, an
// index after the old ones a reader would open are gone, a side file only
// when written, owner, group and permissions kept); a refused rename copied
// in without ever destroying the file; the run's own files made exclusively,
// kept on demand, and gone whole with the run's folders; once prepared,
// writers reach only the run's own files.
#include "base/files/RunFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/OutputStream.h"
#include "testutil/FileText.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

using Index = RunFiles::Index;

RunFiles::Output output(const std::string& path, Index index = Index::kNone, bool ifWritten = false) {
  RunFiles::Output o;
  o.owner = "Test";
  o.what = "output file";
  o.path = path;
  o.index = index;
  o.ifWritten = ifWritten;
  return o;
}

void writeOutput(const std::string& path, const std::string& text) {
  std::FILE* f = openOutputStream(path);
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text.c_str(), f);
  ASSERT_EQ(std::fclose(f), 0);
}

// The names in `dir`, hidden ones too.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

struct stat statOf(const std::string& path) {
  struct stat st = {};
  ::stat(path.c_str(), &st);
  return st;
}

// Renames and reservations fail with these while they are set, as a
// bind-mounted file refuses a rename and a full disk a reservation; a
// rename may also be watched.
int gRenameFailure = 0;
int gReserveFailure = 0;
std::function<void(const char*, const char*)> gOnRename;

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  if (gOnRename) gOnRename(from, to);
  if (gRenameFailure != 0) {
    errno = gRenameFailure;
    return -1;
  }
  return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
  if (gReserveFailure != 0) {
    errno = gReserveFailure;
    return -1;
  }
  return ::posix_fallocate(fd, offset, length) == 0 || (mode != 0) ? 0 : -1;
}

TEST(RunFilesTest, OutputsTakeTheirNamesOnlyAtCommit) {
  TempDir dir, elsewhere;
  RunFiles& files = runFiles();
  const std::string fresh = dir.file("new.txt"), old = dir.write("old.bam", "old bam");
  dir.write("old.bam.bai", "old index");
  const std::string link = dir.file("link.txt"), target = elsewhere.write("target.txt", "old target");
  const std::string unwritten = dir.write("side.txt", "old side"), written = dir.file("side2.txt");
  const std::string removed = dir.write("gone.txt", "old gone");
  fs::create_symlink(target, link);
  ::chmod(old.c_str(), 0640);
  // A group the user may give (any, as root), kept as samtools keeps it.
  const gid_t group = ::geteuid() == 0 ? 4242 : ::getegid();
  ASSERT_EQ(::chown(old.c_str(), static_cast<uid_t>(-1), group), 0);

  for (const std::string& path : {fresh, link, removed}) ASSERT_TRUE(files.declareOutput(output(path))) << path;
  ASSERT_TRUE(files.declareOutput(output(old, Index::kReads)));
  ASSERT_TRUE(files.declareOutput(output(unwritten, Index::kNone, true)));
  ASSERT_TRUE(files.declareOutput(output(written, Index::kNone, true)));
  // Devices and standard output are written where they are.
  RunFiles::Output standard = output("-");
  standard.dashIsStandardOutput = true;
  ASSERT_TRUE(files.declareOutput(standard));
  ASSERT_TRUE(files.declareOutput(output("/dev/null")));
  for (const char* path : {"-", "/dev/null"}) {
    EXPECT_EQ(files.nameOf(path), path);
    EXPECT_FALSE(files.writesToFile(path));
  }
  EXPECT_EQ(files.nameOf(dir.file("other")), dir.file("other"));
  // In the run's hidden folder beside the file replaced: a link's target's.
  const std::string staging = files.nameOf(old);
  EXPECT_EQ(fs::path(staging).parent_path().parent_path(), fs::path(dir.path()));
  EXPECT_TRUE(fs::path(staging).parent_path().filename().string().starts_with(".kestrova-unfinished-"));
  EXPECT_EQ(fs::path(staging).filename(), "old.bam");
  EXPECT_EQ(fs::path(files.nameOf(link)).parent_path().parent_path(), fs::path(elsewhere.path()));
  EXPECT_TRUE(files.writesToFile(link));

  writeOutput(fresh, "new");
  writeOutput(old, "new bam");
  writeOutput(old + ".bai", "new index");
  writeOutput(link, "new target");
  writeOutput(written, "new side");
  files.discardOutput(removed);
  // Until the commit, nothing that was there changed and nothing new shows.
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(readFile(old), "old bam");
  EXPECT_EQ(readFile(target), "old target");
  EXPECT_EQ(readFile(removed), "old gone");

  ASSERT_TRUE(files.commit());
  EXPECT_EQ(readFile(fresh), "new");
  EXPECT_EQ(readFile(old), "new bam");
  EXPECT_EQ(statOf(old).st_mode & 07777, 0640u);
  EXPECT_EQ(statOf(old).st_gid, group);
  EXPECT_EQ(readFile(old + ".bai"), "new index");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFile(target), "new target");
  EXPECT_EQ(readFile(unwritten), "old side");
  EXPECT_EQ(readFile(written), "new side");
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_EQ(namesIn(dir.path()),
            (std::set<std::string>{"new.txt", "old.bam", "old.bam.bai", "link.txt", "side.txt", "side2.txt"}));
  EXPECT_EQ(namesIn(elsewhere.path()), std::set<std::string>{"target.txt"});
  EXPECT_EQ(files.nameOf(old), old);  // forgotten: ready for the next run
}

// Every old index a reader (htslib: ".csi" first, then the format's own,
// each beside the name and beside the name without its extension) would
// open for the new file goes: those it would open before the new index,
// all of them when no index is written, and every one beside a link's own
// name. One no reader opens for the new file's format stays.
TEST(RunFilesTest, OldIndexesAReaderWouldOpenForTheNewFileGo) {
  struct Case {
    const char* what;
    std::string output;
    Index index;
    std::string content;   // what the writer writes; "CRAM..." reads as CRAM
    std::string newIndex;  // the index it writes beside it, "" for none
    std::set<std::string> before, after;
  };
  const Case cases[] = {
      {"BAM with its .bai", "x.bam", Index::kReads, "BAM", ".bai",
       {"x.bam.csi", "x.csi", "x.bam.bai", "x.bai", "x.bam.crai", "x.crai"},
       // x.bai comes after the new one: never opened; .crai is not for a BAM.
       {"x.bam", "x.bam.bai", "x.bai", "x.bam.crai", "x.crai"}},
      {"CRAM content under a .bam name", "y.bam", Index::kReads, "CRAM", ".crai",
       {"y.bam.csi", "y.csi", "y.bam.bai", "y.bam.crai", "y.crai"},
       {"y.bam", "y.bam.bai", "y.bam.crai", "y.crai"}},
      {"VCF with its .tbi", "z.vcf.gz", Index::kVariants, "VCF", ".tbi",
       {"z.vcf.gz.csi", "z.vcf.csi", "z.vcf.gz.tbi", "z.vcf.tbi"},
       {"z.vcf.gz", "z.vcf.gz.tbi", "z.vcf.tbi"}},
      {"BAM whose writer left no index", "w.bam", Index::kReads, "BAM", "",
       {"w.bam.csi", "w.csi", "w.bam.bai", "w.bai", "w.bam.crai"},
       {"w.bam", "w.bam.crai"}},
      {"plain VCF with its .idx", "v.vcf", Index::kVariants, "VCF", ".idx",
       {"v.vcf.idx", "v.vcf.csi", "v.idx"},
       {"v.vcf", "v.vcf.idx", "v.vcf.csi", "v.idx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string out = dir.write(c.output, "old");
    for (const std::string& name : c.before) dir.write(name, "old index");
    ASSERT_TRUE(runFiles().declareOutput(output(out, c.index)));
    writeOutput(out, c.content);
    if (!c.newIndex.empty()) writeOutput(out + c.newIndex, "new index");
    ASSERT_TRUE(runFiles().commit());
    EXPECT_EQ(namesIn(dir.path()), c.after);
    if (!c.newIndex.empty()) {
      EXPECT_EQ(readFile(out + c.newIndex), "new index");
    }
  }

  // Through a link: the new index goes beside the target, and what a reader
  // through the link's own name would open goes too, but for a link that
  // leads to the new index.
  TempDir view, real;
  const std::string target = real.write("out.bam", "old");
  real.write("out.bam.bai", "old index");
  const std::string link = view.file("out.bam");
  fs::create_symlink(target, link);
  for (const char* name : {"out.bam.bai", "out.bam.csi", "out.bai"}) view.write(name, "old index");
  fs::create_symlink(target, view.file("out.csi"));  // not an index: still a reader's stale pick
  TempDir other;
  const std::string second = other.file("b.bam");
  fs::create_symlink(real.file("b.bam"), second);
  fs::create_symlink(real.file("b.bam.bai"), other.file("b.bam.bai"));  // leads to the new index
  ASSERT_TRUE(runFiles().declareOutput(output(link, Index::kReads)));
  ASSERT_TRUE(runFiles().declareOutput(output(second, Index::kReads)));
  writeOutput(link, "BAM");
  writeOutput(link + ".bai", "new index");
  writeOutput(second, "BAM");
  writeOutput(second + ".bai", "new b index");
  ASSERT_TRUE(runFiles().commit());
  EXPECT_EQ(namesIn(view.path()), std::set<std::string>{"out.bam"});
  EXPECT_EQ(readFile(real.file("out.bam.bai")), "new index");
  EXPECT_EQ(readFile(other.file("b.bam.bai")), "new b index");
}

// The old index is out of a reader's way before the output takes its name
// (a run killed between the two leaves the new file with no index, never
// with the old one), and back when the output could not be put in place.
TEST(RunFilesTest, OldIndexGoesBeforeTheOutputIsRenamed) {
  TempDir dir;
  const std::string out = dir.write("out.bam", "old");
  const std::string index = dir.write("out.bam.bai", "old index");
  ASSERT_TRUE(runFiles().declareOutput(output(out, Index::kReads)));
  writeOutput(out, "BAM");
  writeOutput(out + ".bai", "new index");
  bool indexThere = true;
  gOnRename = [&](const char*, const char* to) {
    if (to == out) indexThere = fs::exists(index);
  };
  ASSERT_TRUE(runFiles().commit());
  gOnRename = nullptr;
  EXPECT_FALSE(indexThere);
  EXPECT_EQ(readFile(index), "new index");
}

// Where the rename is refused (a bind-mounted file, another user's file in
// a sticky folder) the result is copied in, the space reserved first: a full
// disk leaves the old file, its old index and the result, each named in the
// message, and fails the run. Nothing is ever lost.
TEST(RunFilesTest, ARefusedRenameCopiesTheResultInAndNeverDestroysTheFile) {
  TempDir dir;
  for (int error : {EBUSY, EXDEV, EPERM}) {
    SCOPED_TRACE(error);
    const std::string mounted = dir.write("mounted.txt", "old");
    ::chmod(mounted.c_str(), 0640);
    ASSERT_TRUE(runFiles().declareOutput(output(mounted)));
    writeOutput(mounted, "new, and longer than the old one");
    gRenameFailure = error;
    const bool committed = runFiles().commit();
    gRenameFailure = 0;
    EXPECT_TRUE(committed);
    EXPECT_EQ(readFile(mounted), "new, and longer than the old one");
    EXPECT_EQ(statOf(mounted).st_mode & 07777, 0640u);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"mounted.txt"});
  }
  // Shorter than what it replaces: nothing of the old is left at its end.
  ASSERT_TRUE(runFiles().declareOutput(output(dir.file("mounted.txt"))));
  writeOutput(dir.file("mounted.txt"), "short");
  gRenameFailure = EBUSY;
  ASSERT_TRUE(runFiles().commit());
  gRenameFailure = 0;
  EXPECT_EQ(readFile(dir.file("mounted.txt")), "short");

  // A full disk: the copy reserves its space first and touches nothing.
  const std::string gvcf = dir.write("g.vcf.gz", "old gvcf");
  dir.write("g.vcf.gz.tbi", "old index");
  ASSERT_TRUE(runFiles().declareOutput(output(gvcf, Index::kVariants)));
  writeOutput(gvcf, "new gvcf");
  writeOutput(gvcf + ".tbi", "new index");
  gRenameFailure = EBUSY;
  gReserveFailure = ENOSPC;
  testing::internal::CaptureStderr();
  const bool committed = runFiles().commit();
  const std::string said = testing::internal::GetCapturedStderr();
  gRenameFailure = 0;
  gReserveFailure = 0;
  EXPECT_FALSE(committed);
  EXPECT_EQ(readFile(gvcf), "old gvcf");
  EXPECT_EQ(readFile(gvcf + ".tbi"), "old index");
  EXPECT_NE(said.find("Cannot replace " + gvcf + ": Device or resource busy, and copying the result into it "
                      "failed: No space left on device; " + gvcf + " is left as it was; the run's result for it "
                      "is kept as " + dir.file(".g.vcf.gz")),
            std::string::npos)
      << said;
  EXPECT_EQ(readFile(dir.file(".g.vcf.gz")), "new gvcf");

  // A target that became a folder takes neither: the result is kept.
  const std::string folder = dir.file("out.txt");
  ASSERT_TRUE(runFiles().declareOutput(output(folder)));
  writeOutput(folder, "result");
  fs::create_directory(folder);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(runFiles().commit());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(readFile(dir.file(".out.txt")), "result");
}

// A file the run wrote under that vanished is no result: the run fails and
// the file it would have replaced stays. One that nothing wrote does not
// replace a file written during the run (a script that wrote its output by
// name); an empty result is a result.
TEST(RunFilesTest, NothingReplacesAFileWithAResultThatIsGoneOrNeverWritten) {
  TempDir dir;
  RunFiles& files = runFiles();
  const std::string vanished = dir.write("vanished.txt", "old");
  ASSERT_TRUE(files.declareOutput(output(vanished)));
  writeOutput(vanished, "new");
  fs::remove(files.nameOf(vanished));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(files.commit());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is gone; " + vanished + " is left as it was"),
            std::string::npos);
  EXPECT_EQ(readFile(vanished), "old");

  const std::string script = dir.write("script.txt", "old"), fresh = dir.file("fresh.txt");
  const std::string untouched = dir.write("untouched.txt", "old");
  for (const std::string& path : {script, fresh, untouched}) ASSERT_TRUE(files.declareOutput(output(path)));
  writeFile(script, "written by name");
  writeFile(fresh, "written by name");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(files.commit());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(readFile(script), "written by name");
  EXPECT_EQ(readFile(fresh), "written by name");
  EXPECT_EQ(readFile(untouched), "");
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"vanished.txt", "script.txt", "fresh.txt", "untouched.txt"}));
}

// The start-up check: no output may reach an input or another output by any
// spelling; what cannot be written is named with the reason.
TEST(RunFilesTest, PrepareRefusesClashesAndWhatCannotBeWritten) {
  TempDir dir;
  const std::string input = dir.write("in.bam", "reads");
  fs::create_directories(dir.file("a/b"));
  fs::create_symlink(dir.file("a/b"), dir.file("lnk"));
  fs::create_symlink("loop", dir.file("loop"));
  const int onInput = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  struct Case {
    const char* what;
    std::vector<std::string> outputs;
    std::string message;
  };
  const std::string proc = "/proc/" + std::to_string(::getpid()) + "/cwd/";
  const Case cases[] = {
      {"the input through a descriptor", {"/dev/fd/" + std::to_string(onInput)},
       "Test: output file /dev/fd/" + std::to_string(onInput) + " is also an input file"},
      {"the input through its index", {dir.file("in.bam.bai"), dir.file("in.bam")},
       "Test: output file " + dir.file("in.bam") + " is also an input file"},
      {"one new file by two spellings", {dir.file("lnk/../x.vcf.gz"), dir.file("a/x.vcf.gz")},
       "Test: output file " + dir.file("a/x.vcf.gz") + " is also the output file " + dir.file("lnk/../x.vcf.gz") +
           " of Test"},
      {"a link loop", {dir.file("loop")},
       "Test: cannot write output file " + dir.file("loop") + ": Too many levels of symbolic links"},
      {"a folder", {dir.file("a")}, "Test: cannot write output file " + dir.file("a") + ": Is a directory"},
      {"a missing folder", {dir.file("missing/x.txt")},
       "Test: cannot create output file " + dir.file("missing/x.txt") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runFiles().declareInput(input);
    for (const std::string& path : c.outputs) runFiles().declareOutput(output(path));
    try {
      runFiles().prepare();
      ADD_FAILURE() << "not refused";
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    runFiles().reset();
    EXPECT_EQ(readFile(input), "reads");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"in.bam", "a", "lnk", "loop"}));
  }
  ::close(onInput);
}

// A file the run makes for itself is named after the file it belongs to, in
// the run's folder beside it (or inside the folder given), its suffix kept
// last and its name within a file name's length; never a name that exists.
// A companion is made beside it once; kept files leave the run's folder.
TEST(RunFilesTest, OwnFilesAreMadeInTheRunsFolders) {
  TempDir dir;
  RunFiles& files = runFiles();
  const std::string a = files.makeFile(dir.path(), "out/x.vcf.gz", 3);
  const std::string folder = fs::path(a).parent_path().string();
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(dir.path()));
  EXPECT_TRUE(fs::path(folder).filename().string().starts_with(".kestrova-unfinished-"));
  EXPECT_EQ(fs::path(a).filename().string().size(), std::string("x.vcf_XXXXXX.gz").size());
  EXPECT_TRUE(fs::path(a).filename().string().starts_with("x.vcf_"));
  EXPECT_TRUE(a.ends_with(".gz"));
  EXPECT_TRUE(files.isOwnFile(a));
  EXPECT_NE(files.makeFile(dir.path(), "out/x.vcf.gz", 3), a);
  EXPECT_EQ(files.makeFile(dir.file("missing"), "x.vcf", 0), "");

  // Beside the file it belongs to, in the same folder of the run's.
  const std::string taken = dir.write("sample_1.bam", "input");
  const std::string beside = files.makeFile("", taken, 4);
  EXPECT_EQ(fs::path(beside).parent_path(), fs::path(folder));
  EXPECT_EQ(readFile(taken), "input");
  EXPECT_FALSE(files.isOwnFile(taken));
  EXPECT_EQ(files.makeFile("", dir.file("missing/x.vcf"), 0), "");
  EXPECT_EQ(errno, ENOENT);
  const std::string longest(NAME_MAX, 'n');
  const std::string cut = files.makeFile("", dir.file(longest + ".vcf"), 4);
  EXPECT_EQ(fs::path(cut).filename().string().size(), static_cast<std::size_t>(NAME_MAX));
  EXPECT_TRUE(cut.ends_with(".vcf"));

  const std::string weight = files.makeCompanion(a, ".weight");
  EXPECT_EQ(weight, a + ".weight");
  EXPECT_EQ(files.makeCompanion(a, ".weight"), "");
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(files.makeCompanion(taken, ".weight"), "");  // not beside an own file

  // Kept: under the name asked for when it is free, else hidden beside the
  // run's folder.
  writeFile(beside, "kept");
  EXPECT_EQ(files.keep(beside, dir.file("kept.bam")), dir.file("kept.bam"));
  writeFile(weight, "weights");
  EXPECT_EQ(files.keep(weight, taken), dir.file("." + fs::path(weight).filename().string()));
  EXPECT_EQ(readFile(taken), "input");
  files.removeOwnFile(a);
  files.removeOwnFile(taken);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(taken));
  ASSERT_TRUE(files.commit());
  EXPECT_EQ(namesIn(dir.path()),
            (std::set<std::string>{"sample_1.bam", "kept.bam", "." + fs::path(weight).filename().string()}));
}

// Names as long as a file's may be (255) are outputs like any other: what
// they are written under fits, and an index that could not exist is no
// reason to refuse them; the index a name implies must fit, or the run says
// so at start-up.
TEST(RunFilesTest, LongOutputNames) {
  TempDir dir;
  for (const std::size_t length : {243, 251, 255}) {
    SCOPED_TRACE(length);
    const std::string text = dir.file(std::string(length - 4, 't') + ".txt");
    const std::string bam = dir.file(std::string(length - 4, 'b') + ".bam");
    ASSERT_TRUE(runFiles().declareOutput(output(text)));
    runFiles().declareOutput(output(bam, Index::kReads));
    if (length <= 251) {
      writeOutput(text, "text");
      writeOutput(bam, "BAM");
      writeOutput(bam + ".bai", "index");
      ASSERT_TRUE(runFiles().commit());
      EXPECT_EQ(readFile(text), "text");
      EXPECT_EQ(readFile(bam + ".bai"), "index");
    } else {
      try {
        runFiles().prepare();
        ADD_FAILURE() << "not refused";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "Test: cannot create index " + bam + ".bai of output file " + bam +
                                ": File name too long");
      }
      runFiles().reset();
    }
  }
}

// Once prepared, a writer gets only the names of the run's own files and
// only own files are removed; after the run is abandoned, nothing more.
// For the rest of a process: a child.
TEST(RunFilesTest, APreparedRunWritesAndRemovesOnlyItsOwnFiles) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string out = dir.file("out.vcf.gz"), user = dir.write("user.txt", "mine");
  EXPECT_EXIT(
      {
        RunFiles& files = runFiles();
        bool ok = files.declareOutput(output(out, Index::kVariants));
        const std::string part = files.makeFile("", out + "_3", 7);
        files.prepare();
        ok = ok && files.nameToWrite(out) == files.nameOf(out) && files.nameToWrite(part) == part &&
             files.nameToWrite(part + ".tbi") == part + ".tbi" && files.nameToWrite("/dev/null") == "/dev/null";
        errno = 0;
        ok = ok && files.nameToWrite(user).empty() && errno == EPERM;
        ok = ok && openOutputStream(dir.file("other.txt")) == nullptr && errno == EPERM;
        files.removeOwnFile(user);
        files.discardOutput(user);
        ok = ok && readFile(user) == "mine" && !fs::exists(dir.file("other.txt"));
        RunFiles::abandon();
        ok = ok && files.nameToWrite(out).empty() && files.makeFile("", out, 0).empty() && !fs::exists(part);
        std::_Exit(ok && namesIn(dir.path()) == std::set<std::string>{"user.txt"} ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Refusing to write");
}

// The end of a failing run makes its files unreachable at once: threads
// still writing parts and outputs by the names they were given (a script's
// own open()) find no folder, and no file of the run's is left.
namespace {

// A failing run's end with threads writing a part and an output by the names
// they were given, every signal blocked (as a script's thread may block
// them), reached late as on a loaded machine; true when nothing of the run's
// is left and the old output stays.
bool abandonedFilesStayGone(const TempDir& dir, const std::string& out) {
  RunFiles& files = runFiles();
  files.declareOutput(output(out));
  std::atomic<int> writes{0};
  for (const std::string& name : {files.makeFile("", out, 4), files.nameToWrite(out)})
    std::thread([&writes, name] {
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      for (;;) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        writes.fetch_add(1);
      }
    }).detach();
  while (writes.load() < 100) std::this_thread::yield();
  RunFiles::abandon();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return namesIn(dir.path()) == std::set<std::string>{"out.txt"} && readFile(out) == "old";
}

}  // namespace

TEST(RunFilesTest, AbandonedFilesStayGoneWhateverOtherThreadsDo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string out = dir.write("out.txt", "old");
  EXPECT_EXIT(std::_Exit(abandonedFilesStayGone(dir, out) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
