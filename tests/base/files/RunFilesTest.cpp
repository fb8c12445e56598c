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
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/files/OutputStream.h"
#include "base/files/PathPlace.h"
#include "base/process/CrashHandler.h"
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
// rename may also be watched, and made to fail with the errno it returns.
int gRenameFailure = 0;
int gReserveFailure = 0;
std::function<int(const char*, const char*)> gOnRename;
// While set, each sync and rename, in order: "sync <path>", "rename <to>".
std::vector<std::string>* gEvents = nullptr;

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  if (gEvents != nullptr) gEvents->push_back(std::string("rename ") + to);
  const int error = gOnRename ? gOnRename(from, to) : gRenameFailure;
  if (error != 0) {
    errno = error;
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

extern "C" int fsync(int fd) {
  if (gEvents != nullptr) {
    char path[PATH_MAX] = {};
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    gEvents->push_back("sync " + std::string(path, n > 0 ? static_cast<std::size_t>(n) : 0));
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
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

// Every old index a reader may open for the new file goes: htslib's (".csi"
// first, then the format's own, each beside the name and beside the name
// without its extension) and htsjdk's (the one beside the name without its
// extension first; for a CRAM the ".bai" form too), and every one beside a
// link's own name, where a link to the new index then stands. One no reader
// opens for the new file's format stays. Before, only htslib's names up to
// the new index went: a Java reader took the old "x.bai", "c.crai" or
// "c.cram.bai" for the new file's, and a query through a link's name found
// no index.
TEST(RunFilesTest, OldIndexesAReaderWouldOpenForTheNewFileGo) {
  struct Case {
    const char* what;
    std::string output;
    Index index;
    std::string content;                // what the writer writes; "CRAM..." reads as CRAM
    std::vector<std::string> newIndex;  // the indexes it writes beside it
    std::set<std::string> before, after;
  };
  const Case cases[] = {
      {"BAM with its .bai", "x.bam", Index::kReads, "BAM", {".bai"},
       {"x.bam.csi", "x.csi", "x.bam.bai", "x.bai", "x.bam.crai", "x.crai"},
       // .crai is not for a BAM.
       {"x.bam", "x.bam.bai", "x.bam.crai", "x.crai"}},
      {"CRAM with its .crai and .bai", "c.cram", Index::kReads, "CRAM", {".crai", ".bai"},
       {"c.cram.csi", "c.csi", "c.cram.crai", "c.crai", "c.cram.bai", "c.bai"},
       // c.bai is for a BAM named c.bam.
       {"c.cram", "c.cram.crai", "c.cram.bai", "c.bai"}},
      {"CRAM whose writer gave its .bai form up", "d.cram", Index::kReads, "CRAM", {".crai"},
       {"d.cram.crai", "d.crai", "d.cram.bai"},
       {"d.cram", "d.cram.crai"}},
      {"CRAM content under a .bam name", "y.bam", Index::kReads, "CRAM", {".crai"},
       {"y.bam.csi", "y.csi", "y.bam.bai", "y.bam.crai", "y.crai"},
       {"y.bam", "y.bam.crai"}},
      {"VCF with its .tbi", "z.vcf.gz", Index::kVariants, "VCF", {".tbi"},
       {"z.vcf.gz.csi", "z.vcf.csi", "z.vcf.gz.tbi", "z.vcf.tbi"},
       {"z.vcf.gz", "z.vcf.gz.tbi"}},
      {"BAM whose writer left no index", "w.bam", Index::kReads, "BAM", {},
       {"w.bam.csi", "w.csi", "w.bam.bai", "w.bai", "w.bam.crai"},
       {"w.bam", "w.bam.crai"}},
      {"plain VCF with its .idx", "v.vcf", Index::kVariants, "VCF", {".idx"},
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
    for (const std::string& suffix : c.newIndex) writeOutput(out + suffix, "new index");
    ASSERT_TRUE(runFiles().commit());
    EXPECT_EQ(namesIn(dir.path()), c.after);
    for (const std::string& suffix : c.newIndex) EXPECT_EQ(readFile(out + suffix), "new index");
  }

  // Through links: the new index goes beside the target, and what a reader
  // through a link's own name would open goes too, but for a link that
  // leads to the new index; where an old one stood beside a link's name, a
  // link to the new index stands, relative as the link to the file is.
  TempDir view, real;
  const std::string target = real.write("out.bam", "old");
  real.write("out.bam.bai", "old index");
  const std::string link = view.file("out.bam");
  fs::create_symlink("../" + fs::path(real.path()).filename().string() + "/out.bam", link);
  for (const char* name : {"out.bam.bai", "out.bam.csi", "out.bai"}) view.write(name, "old index");
  fs::create_symlink(target, view.file("out.csi"));  // not an index: still a reader's stale pick
  // Through two links, each in a folder of its own: one with an old index
  // beside it, one with none.
  TempDir first, second;
  const std::string twice = first.file("t.bam"), once = second.file("t.bam");
  fs::create_symlink(once, twice);
  fs::create_symlink(real.file("t.bam"), once);
  first.write("t.bai", "old index");
  TempDir other;
  const std::string leading = other.file("b.bam");
  fs::create_symlink(real.file("b.bam"), leading);
  fs::create_symlink(real.file("b.bam.bai"), other.file("b.bam.bai"));  // leads to the new index
  other.write("b.bam.csi", "old index");
  for (const std::string& path : {link, twice, leading}) {
    ASSERT_TRUE(runFiles().declareOutput(output(path, Index::kReads)));
    writeOutput(path, "BAM");
    writeOutput(path + ".bai", "new index of " + baseNameOf(path));
  }
  ASSERT_TRUE(runFiles().commit());
  EXPECT_EQ(namesIn(view.path()), (std::set<std::string>{"out.bam", "out.bam.bai"}));
  EXPECT_EQ(fs::read_symlink(view.file("out.bam.bai")),
            "../" + fs::path(real.path()).filename().string() + "/out.bam.bai");
  EXPECT_EQ(readFile(view.file("out.bam.bai")), "new index of out.bam");
  EXPECT_EQ(readFile(real.file("out.bam.bai")), "new index of out.bam");
  EXPECT_EQ(namesIn(first.path()), (std::set<std::string>{"t.bam", "t.bam.bai"}));
  EXPECT_EQ(readFile(first.file("t.bam.bai")), "new index of t.bam");
  EXPECT_EQ(namesIn(second.path()), std::set<std::string>{"t.bam"});
  EXPECT_EQ(namesIn(other.path()), (std::set<std::string>{"b.bam", "b.bam.bai"}));
  EXPECT_EQ(readFile(other.file("b.bam.bai")), "new index of b.bam");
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
    return 0;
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
  gOnRename = [&](const char*, const char* to) { return to == gvcf ? EBUSY : 0; };
  gReserveFailure = ENOSPC;
  testing::internal::CaptureStderr();
  const bool committed = runFiles().commit();
  const std::string said = testing::internal::GetCapturedStderr();
  gOnRename = nullptr;
  gReserveFailure = 0;
  EXPECT_FALSE(committed);
  EXPECT_EQ(readFile(gvcf), "old gvcf");
  EXPECT_EQ(readFile(gvcf + ".tbi"), "old index");
  EXPECT_NE(said.find("Cannot replace " + gvcf + ": Device or resource busy, and copying the result into it "
                      "failed: No space left on device; " + gvcf + " is left as it was; the run's result for it "
                      "is kept as " + dir.file(".g.vcf.gz") + ", its index kept as " + dir.file(".g.vcf.gz.tbi")),
            std::string::npos)
      << said;
  EXPECT_EQ(readFile(dir.file(".g.vcf.gz")), "new gvcf");
  EXPECT_EQ(readFile(dir.file(".g.vcf.gz.tbi")), "new index");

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

// Where a reader of a new file would look for its index, the run takes away
// only a regular file or a link that no input, input's index or other output
// names. A folder there, an input's own index or another output of the run is
// refused at start-up, naming it, and nothing is touched. Before, the sweep
// removed a user's folder of notes at out.csi, an input's .csi, and a
// script's output x.bam.csi once it was put in place.
TEST(RunFilesTest, WhatMustStayWhereAReaderLooksForAnIndexIsRefusedAtStartUp) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> make;  // the files there before the run
    std::vector<RunFiles::Output> outputs;     // "D/" is the case's folder
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"a folder of notes at out.csi",
       [](const TempDir& d) {
         d.write("out.bam", "old");
         fs::create_directory(d.file("out.csi"));
         d.write("out.csi/notes.txt", "mine");
       },
       {output("D/out.bam", Index::kReads)}, "",
       "Test: cannot write output file D/out.bam: a reader would take D/out.csi for its index, and it is a folder"},
      {"an input's own index",
       [](const TempDir& d) {
         d.write("in.bam", "reads");
         d.write("in.bam.csi", "its index");
       },
       {output("D/in.bam.bam", Index::kReads)}, "D/in.bam",
       "Test: cannot write output file D/in.bam.bam: a reader would take D/in.bam.csi for its index, and it is the "
       "index of input file D/in.bam"},
      {"another output where a reader looks for an index", [](const TempDir&) {},
       {output("D/x.bam", Index::kReads), output("D/x.bam.csi")}, "",
       "Test: output file D/x.bam.csi is also where a reader looks for the index of the output file D/x.bam of Test"},
      {"a folder beside a link's own name",
       [](const TempDir& d) {
         fs::create_directories(d.file("real"));
         fs::create_directories(d.file("view/out.bam.bai"));
         fs::create_symlink(d.file("real/out.bam"), d.file("view/out.bam"));
       },
       {output("D/view/out.bam", Index::kReads)}, "",
       "Test: cannot write output file D/view/out.bam: a reader would take D/view/out.bam.bai for its index, and it "
       "is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto inDir = [&dir](std::string text) {
      for (std::size_t at = 0; (at = text.find("D/", at)) != std::string::npos; at += dir.path().size() + 1)
        text.replace(at, 2, dir.path() + "/");
      return text;
    };
    c.make(dir);
    std::set<std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) before.insert(e.path().string());
    if (!c.input.empty()) runFiles().declareInput(inDir(c.input));
    for (RunFiles::Output o : c.outputs) {
      o.path = inDir(o.path);
      runFiles().declareOutput(o);
    }
    try {
      runFiles().prepare();
      ADD_FAILURE() << "not refused";
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), inDir(c.message));
    }
    runFiles().reset();
    std::set<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) after.insert(e.path().string());
    EXPECT_EQ(after, before);
  }
}

// An old index that cannot go at the commit (a folder made there during the
// run, a set-aside the file system refuses) keeps the new file from its
// name: the old file keeps its old indexes, the result is kept beside it and
// the message says where. Never is an old index unlinked as a way out; a
// name near a file name's limit is set aside and kept under names that fit.
// Before, a refused set-aside fell back to unlinking the index, and the new
// file took its name beside whatever could not go.
TEST(RunFilesTest, AnOldIndexThatCannotGoKeepsTheNewFileFromItsName) {
  TempDir dir;
  const std::string out = dir.write("out.bam", "old"), bai = dir.write("out.bam.bai", "old index");
  ASSERT_TRUE(runFiles().declareOutput(output(out, Index::kReads)));
  writeOutput(out, "BAM");
  writeOutput(out + ".bai", "new index");
  fs::create_directory(dir.file("out.bam.csi"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(runFiles().commit());
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "Cannot replace " + out + ": a reader would take " + out + ".csi for its index, and it is a "
                      "folder; " + out + " is left as it was; the run's result for it is kept as " +
                      dir.file(".out.bam") + ", its index kept as " + dir.file(".out.bam.bai") + "\n");
  EXPECT_EQ(readFile(out), "old");
  EXPECT_EQ(readFile(bai), "old index");
  EXPECT_EQ(readFile(dir.file(".out.bam")), "BAM");
  fs::remove(dir.file("out.bam.csi"));
  fs::remove(dir.file(".out.bam"));
  fs::remove(dir.file(".out.bam.bai"));

  // The second old index cannot be set aside: the first comes back.
  const std::string csi = dir.write("out.csi", "old csi");
  ASSERT_TRUE(runFiles().declareOutput(output(out, Index::kReads)));
  writeOutput(out, "BAM");
  writeOutput(out + ".bai", "new index");
  int setAside = 0;
  gOnRename = [&](const char*, const char* to) {
    return std::string(to).find("/old-index-") != std::string::npos && ++setAside == 2 ? EPERM : 0;
  };
  testing::internal::CaptureStderr();
  EXPECT_FALSE(runFiles().commit());
  said = testing::internal::GetCapturedStderr();
  gOnRename = nullptr;
  EXPECT_NE(said.find("cannot be set aside: Operation not permitted; " + out + " is left as it was"),
            std::string::npos)
      << said;
  EXPECT_EQ(readFile(out), "old");
  EXPECT_EQ(readFile(bai), "old index");
  EXPECT_EQ(readFile(csi), "old csi");
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"out.bam", "out.bam.bai", "out.csi", ".out.bam",
                                                        ".out.bam.bai"}));

  // Names of 251 and 255 bytes whose renames are refused on a full disk:
  // the old index goes aside and comes back, and each result is kept under
  // a name that fits and exists.
  TempDir other;
  const std::string longest = other.write(std::string(247, 'n') + ".bam", "old");
  const std::string text = other.write(std::string(251, 't') + ".txt", "old text");
  other.write(baseNameOf(longest) + ".bai", "old index");
  ASSERT_TRUE(runFiles().declareOutput(output(longest, Index::kReads)));
  ASSERT_TRUE(runFiles().declareOutput(output(text)));
  writeOutput(longest, "BAM");
  writeOutput(longest + ".bai", "new index");
  writeOutput(text, "text");
  gOnRename = [&](const char*, const char* to) { return to == longest || to == text ? EBUSY : 0; };
  gReserveFailure = ENOSPC;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(runFiles().commit());
  said = testing::internal::GetCapturedStderr();
  gOnRename = nullptr;
  gReserveFailure = 0;
  EXPECT_EQ(readFile(longest), "old");
  EXPECT_EQ(readFile(longest + ".bai"), "old index");
  EXPECT_EQ(readFile(text), "old text");
  const std::string kept[] = {other.file("." + baseNameOf(longest)),
                              other.file("." + baseNameOf(longest) + ".ba"),  // ".bai" cut to 255 bytes
                              other.file("." + baseNameOf(text).substr(0, 254))};
  EXPECT_NE(said.find("kept as " + kept[0] + ", its index kept as " + kept[1] + "\n"), std::string::npos) << said;
  EXPECT_NE(said.find("kept as " + kept[2] + "\n"), std::string::npos) << said;
  EXPECT_EQ(readFile(kept[0]), "BAM");
  EXPECT_EQ(readFile(kept[1]), "new index");
  EXPECT_EQ(readFile(kept[2]), "text");
}

// An old index at the very name the new index takes that cannot be renamed
// over but can be written (bind-mounted here; another user's in a sticky
// folder alike) is accepted at start-up and written over as the output is:
// copied aside and its first bytes zeroed before the output takes its name,
// so that no reader takes it for the new file's, and those bytes written
// back when the output is not put in place (even on a full disk), or when a
// crash comes before it is. Before, the run was refused, where samtools
// writes such an index.
TEST(RunFilesTest, AnOldIndexThatKeepsItsNameIsWrittenOverByTheNewOne) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of its own here";
  TempDir dir;
  const std::string out = dir.file("out.bam"), index = dir.file("out.bam.bai");
  auto start = [&](const char* old) {
    writeFile(out, "old");
    if (!fs::exists(index)) {
      writeFile(index, "");
      ASSERT_EQ(::mount(index.c_str(), index.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    }
    writeFile(index, old);
    ASSERT_TRUE(runFiles().declareOutput(output(out, Index::kReads)));
    runFiles().prepare();
    writeOutput(out, "BAM");
    writeOutput(out + ".bai", "new index");
  };

  // Put in place: emptied before the output takes its name, then written.
  start("old index");
  std::string indexWhenRenamed = "?";
  gOnRename = [&](const char*, const char* to) {
    if (to == out) indexWhenRenamed = readFile(index);
    return 0;
  };
  ASSERT_TRUE(runFiles().commit());
  gOnRename = nullptr;
  runFiles().reset();
  EXPECT_EQ(indexWhenRenamed, std::string(4, '\0') + "index");  // no index any reader takes
  EXPECT_EQ(readFile(out), "BAM");
  EXPECT_EQ(readFile(index), "new index");
  EXPECT_TRUE(isMountPoint(index));
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"out.bam", "out.bam.bai"}));

  // Not put in place (the disk fills up before its copy is set aside, or
  // before the output is copied in): the old index is as it was, or written
  // back.
  for (const bool fullFirst : {true, false}) {
    SCOPED_TRACE(fullFirst ? "full before the set-aside" : "full before the output's copy");
    start("old index 2");
    gReserveFailure = fullFirst ? ENOSPC : 0;
    gOnRename = [&](const char*, const char* to) {
      if (to != out) return 0;
      gReserveFailure = ENOSPC;
      return EBUSY;
    };
    testing::internal::CaptureStderr();
    EXPECT_FALSE(runFiles().commit());
    const std::string said = testing::internal::GetCapturedStderr();
    gOnRename = nullptr;
    gReserveFailure = 0;
    runFiles().reset();
    EXPECT_NE(said.find(fullFirst ? "Cannot replace " + out + ": its old index " + index +
                                        " cannot be set aside: No space left on device; " + out +
                                        " is left as it was"
                                  : "Cannot replace " + out + ": Device or resource busy, and copying the result "
                                                              "into it failed: No space left on device; " +
                                        out + " is left as it was"),
              std::string::npos)
        << said;
    EXPECT_EQ(readFile(out), "old");
    EXPECT_EQ(readFile(index), "old index 2");
    fs::remove(dir.file(".out.bam"));
    fs::remove(dir.file(".out.bam.bai"));
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"out.bam", "out.bam.bai"}));
  }

  // A crash as the output takes its name, or as its index is put in place:
  // the old file with its old index, or the new with the new.
  for (const char* crashAt : {"out.bam", "out.bam.bai"}) {
    SCOPED_TRACE(crashAt);
    EXPECT_EXIT(
        {
          installCrashHandlers();
          start("old index 3");
          bool crashed = false;
          gOnRename = [&](const char*, const char* to) {
            if (!crashed && baseNameOf(to) == crashAt) {
              crashed = true;
              std::raise(SIGSEGV);
            }
            return 0;
          };
          runFiles().commit();
          std::_Exit(0);
        },
        testing::KilledBySignal(SIGSEGV), "Backtrace:");
    if (readFile(out) == "old") EXPECT_EQ(readFile(index), "old index 3");
    else EXPECT_EQ(readFile(index), "new index");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"out.bam", "out.bam.bai"}));
  }
  ::umount(index.c_str());
}

// Each result is on the disk before it takes its name, and the folder's new
// names after: every rename into place follows a sync of the file renamed,
// and the folder is synced after the last. Before, nothing was synced, and a
// power cut after a run that exited 0 could leave empty files.
TEST(RunFilesTest, EveryFileIsOnTheDiskBeforeItTakesItsNameAndTheFolderAfter) {
  TempDir dir;
  const std::string bam = dir.write("out.bam", "old"), text = dir.file("out.txt");
  dir.write("out.bam.bai", "old index");
  ASSERT_TRUE(runFiles().declareOutput(output(bam, Index::kReads)));
  ASSERT_TRUE(runFiles().declareOutput(output(text)));
  const std::string staged[] = {runFiles().nameOf(bam), runFiles().nameOf(bam + ".bai"), runFiles().nameOf(text)};
  writeOutput(bam, "BAM");
  writeOutput(bam + ".bai", "new index");
  writeOutput(text, "text");
  std::vector<std::string> events;
  std::vector<std::string> renamed;  // the sources of renames into place
  gOnRename = [&](const char* from, const char* to) {
    if (std::string(to).find("/old-index-") == std::string::npos) renamed.push_back(from);
    return 0;
  };
  gEvents = &events;
  ASSERT_TRUE(runFiles().commit());
  gEvents = nullptr;
  gOnRename = nullptr;
  EXPECT_EQ(renamed, (std::vector<std::string>{staged[0], staged[1], staged[2]}));
  std::size_t lastRename = 0;
  for (std::size_t i = 0; i < events.size(); ++i)
    if (events[i].starts_with("rename ") && events[i].find("/old-index-") == std::string::npos) lastRename = i;
  for (const std::string& file : staged) {
    SCOPED_TRACE(file);
    const auto sync = std::find(events.begin(), events.end(), "sync " + file);
    ASSERT_NE(sync, events.end());
    // Its rename comes after its sync.
    const std::string target = dir.file(fs::path(file).filename().string());
    const auto rename = std::find(events.begin(), events.end(), "rename " + target);
    EXPECT_LT(sync - events.begin(), rename - events.begin());
  }
  EXPECT_NE(std::find(events.begin() + static_cast<std::ptrdiff_t>(lastRename), events.end(), "sync " + dir.path()),
            events.end());
  EXPECT_EQ(readFile(bam + ".bai"), "new index");
}

// A crash in the middle of the commit, at any of its renames, leaves the
// output either its old file with all its old indexes or its new file with
// its new index. Before, the old indexes set aside went with the run's
// folder: the old file was left with no index.
TEST(RunFilesTest, ACrashDuringTheCommitLeavesEachOutputWholeWithItsOwnIndexes) {
  // Set aside out.bam.csi, then out.bam.bai; out.bam; its new .bai.
  for (int crashAt = 1; crashAt <= 4; ++crashAt) {
    SCOPED_TRACE(crashAt);
    TempDir dir;
    const std::string out = dir.write("out.bam", "old");
    dir.write("out.bam.bai", "old index");
    dir.write("out.bam.csi", "old csi");
    EXPECT_EXIT(
        {
          installCrashHandlers();
          runFiles().declareOutput(output(out, Index::kReads));
          writeOutput(out, "BAM");
          writeOutput(out + ".bai", "new index");
          int renames = 0;
          gOnRename = [&](const char*, const char*) {
            if (++renames == crashAt) std::raise(SIGSEGV);
            return 0;
          };
          runFiles().commit();
          std::_Exit(0);
        },
        testing::KilledBySignal(SIGSEGV), "Backtrace:");
    if (readFile(out) == "old") {
      EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"out.bam", "out.bam.bai", "out.bam.csi"}));
      EXPECT_EQ(readFile(out + ".bai"), "old index");
      EXPECT_EQ(readFile(out + ".csi"), "old csi");
    } else {
      EXPECT_EQ(readFile(out), "BAM");
      EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"out.bam", "out.bam.bai"}));
      EXPECT_EQ(readFile(out + ".bai"), "new index");
    }
  }
}

// The run's folders go whole however deep a script nested folders in them,
// with no descriptor left to the process, and wherever their folder was
// moved to during the run. Before, a tree nine levels deep stayed (as
// ".kestrova-unfinished-*.removing"), a run out of descriptors left all its
// files, and a renamed output folder kept the run's folder inside it.
TEST(RunFilesTest, RunFoldersGoWholeHoweverDeepWithoutDescriptorsAndWhereverMoved) {
  TempDir dir;
  // Deep: forty levels, a file at each.
  std::string at = fs::path(runFiles().makeFile("", dir.file("out.txt"), 0)).parent_path().string();
  for (int level = 0; level < 40; ++level) {
    at += "/d" + std::to_string(level);
    fs::create_directory(at);
    writeFile(at + "/f", "x");
  }
  ASSERT_TRUE(runFiles().commit());
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{});

  // Moved: the folder holding an output is renamed while the run writes.
  fs::create_directory(dir.file("out"));
  ASSERT_TRUE(runFiles().declareOutput(output(dir.file("out/x.txt"))));
  writeOutput(dir.file("out/x.txt"), "x");
  fs::rename(dir.file("out"), dir.file("moved"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(runFiles().commit());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(namesIn(dir.file("moved")), std::set<std::string>{});

  // Out of descriptors, in a process of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempDir here;
        const std::string out = here.file("out.bam");
        RunFiles& files = runFiles();
        files.declareOutput(output(out, Index::kReads));
        for (int i = 0; i < 50; ++i) writeFile(files.makeFile("", out + "_" + std::to_string(i), 0), "part");
        fs::create_directory(files.makeFile("", out, 0) + ".d");
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = 64;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        std::vector<int> taken;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
        RunFiles::abandon();
        for (int fd : taken) ::close(fd);
        std::_Exit(fs::is_empty(here.path()) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Two runs of one process id (two containers sharing a scratch mount) each
// make a job folder of their own from that stem, hold their files in it,
// and remove only it. Before, they shared the folder named after the id, and
// the second could not make its folder in one another user had made.
TEST(RunFilesTest, TwoRunsSharingATemporaryFolderKeepToTheirOwn) {
  TempDir dir;
  const std::string job = dir.file("job1");
  int toFirst[2], toSecond[2];
  ASSERT_EQ(::pipe(toFirst), 0);
  ASSERT_EQ(::pipe(toSecond), 0);
  auto wait = [](int fd) {
    char c;
    return ::read(fd, &c, 1) == 1;
  };
  auto tell = [](int fd) { return ::write(fd, "x", 1) == 1; };
  // The first run prepares, lets the second prepare and make its file, and
  // ends; the second writes its file after that, and ends.
  const pid_t first = ::fork();
  if (first == 0) {
    RunFiles& files = runFiles();
    files.setTemporaryFolder(job);
    files.prepare();
    const std::string folder = files.temporaryFolder();
    const bool ok = folder.starts_with(job + "_") && !files.makeFile(folder, "a.txt", 4).empty() &&
                    tell(toSecond[1]) && wait(toFirst[0]);
    files.commit();
    std::_Exit(ok && !fs::exists(folder) && tell(toSecond[1]) ? 0 : 1);
  }
  const pid_t second = ::fork();
  if (second == 0) {
    RunFiles& files = runFiles();
    files.setTemporaryFolder(job);
    bool ok = wait(toSecond[0]);
    files.prepare();
    const std::string folder = files.temporaryFolder();
    const std::string mine = files.makeFile(folder, "b.txt", 4);
    ok = ok && folder.starts_with(job + "_") && !mine.empty() && tell(toFirst[1]) && wait(toSecond[0]);
    std::FILE* f = std::fopen(mine.c_str(), "w");
    ok = ok && f != nullptr && std::fputs("data", f) >= 0 && std::fclose(f) == 0 && readFile(mine) == "data";
    files.commit();
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {toFirst[0], toFirst[1], toSecond[0], toSecond[1]}) ::close(fd);
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{});
}
