// PythonRunTest.cpp: whole kestrova runs of the Python algorithm: the order of
// the script's calls per mode, the failures and their texts, threads a script
// leaves running, Read attributes against pysam on third-party edge cases and
// simulated reads, the Context against pysam and samtools, and read counts that
// do not depend on threads, shard sizes or --shard splits.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/SharedTestData.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kBamData = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";
const std::string kScripts = std::string(KESTROVA_TEST_DATA) + "/algo/python/";
const std::string kRef = kBamData + "ref.fa";
const std::string kBam = kBamData + "short.bam";

// Every run also checks that the Context and Read objects made for its scripts
// were all freed: a reference the module keeps leaks them where the leak
// checker cannot see (allocated under the interpreter's frames).
ToolResult runKestrova(std::vector<std::string> args) {
  ToolResult r = runTool(KESTROVA_BINARY, args);
  EXPECT_EQ(r.err.find("were never released"), std::string::npos) << r.err;
  return r;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// Logs every call as "<call> <engine number>" to the file named by its first word.
const char* kLogScript = R"(
LOG = None
def log(*words):
    LOG.write(' '.join(str(w) for w in words) + '\n')
    LOG.flush()
class Logged:
    def __init__(self, context, path):
        global LOG
        LOG = open(path, 'w')
        log('init', context.mode)
        self.engines = 0
    def open(self): log('open')
    def engine(self, context):
        # Another thread may run while this one writes the log.
        self.engines += 1
        number = self.engines
        log('engine', number)
        return Engine(number)
    def accumulate(self, number, steps): log('accumulate', number, steps)
    def run(self): log('run')
    def close(self): log('close')
class Engine:
    def __init__(self, number): self.number = number
    def start(self):
        self.steps = 0
        log('start', self.number)
    def step(self, a, b):
        self.steps += 1
        log('step', self.number)
    def stop(self):
        log('stop', self.number)
        return (self.number, self.steps)
)";

// Constructor, open, then per engine shards of start, steps and stop;
// accumulate once per shard; close last. Passthru: constructor, open, run, close.
TEST(PythonRunTest, CallsComeInTheOrderOfEachMode) {
  struct Case {
    const char* mode;
    std::vector<std::string> driverArgs;
  };
  const Case cases[] = {
      {"unsharded", {"-t", "3", "--traverse_param", "10000/2000"}},
      {"sharded", {"-t", "2", "--traverse_param", "10000/2000", "--shard", "chr1:1-30000,chr2"}},
      {"passthru", {"--passthru"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir("py_order");
    const std::string script = dir.write("log.py", kLogScript);
    std::vector<std::string> args = c.driverArgs;
    for (const std::string& w : {std::string("-r"), kRef, std::string("-i"), kBam, std::string("--algo"),
                                 std::string("Python"), script, std::string("Logged"), dir.file("log")})
      args.push_back(w);
    ToolResult r = runKestrova(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> log = lines(readFile(dir.file("log")));
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], std::string("init ") + c.mode);
    EXPECT_EQ(log[1], "open");
    EXPECT_EQ(log.back(), "close");
    if (std::string(c.mode) == "passthru") {
      EXPECT_EQ(log, (std::vector<std::string>{"init passthru", "open", "run", "close"}));
      continue;
    }
    // Per engine: (start step* stop)*; every stop is accumulated once.
    std::map<std::string, std::string> inShard;  // engine -> its last call
    int stops = 0, accumulates = 0;
    for (std::size_t i = 2; i + 1 < log.size(); ++i) {
      std::istringstream words(log[i]);
      std::string call, number;
      words >> call >> number;
      SCOPED_TRACE(log[i]);
      if (call == "accumulate") {
        ++accumulates;
        continue;
      }
      std::string& last = inShard[number];
      if (call == "engine")
        EXPECT_EQ(last, "");
      else if (call == "start")
        EXPECT_TRUE(last == "engine" || last == "stop") << last;
      else if (call == "step" || call == "stop")
        EXPECT_TRUE(last == "start" || last == "step") << last;
      else
        ADD_FAILURE() << "unexpected call";
      last = call;
      stops += call == "stop";
    }
    for (const auto& [number, last] : inShard)
      EXPECT_TRUE(last == "stop" || last == "engine") << number;
    EXPECT_EQ(stops, accumulates);
    EXPECT_GT(stops, 0);
  }
}

// A failing script ends the run with the algorithm's text; SystemExit prints no
// traceback, any other exception prints its own.
TEST(PythonRunTest, FailuresEndTheRunWithTheirTexts) {
  struct Case {
    const char* what;
    const char* script;
    std::vector<std::string> driverArgs;
    int status;
    const char* message;
    bool traceback;
  };
  const char* kExitInConstructor = "import sys\nclass Algo:\n    def __init__(self, c): sys.exit(3)\n";
  const char* kRaiseInStep =
      "class E:\n    def start(self): print('started')\n"
      "    def step(self, a, b): raise ValueError('bad step')\n"
      "class Algo:\n    def __init__(self, c): pass\n    def open(self): pass\n"
      "    def engine(self, c): return E()\n";
  const char* kEngineOnly = "class Algo:\n    def __init__(self, c): pass\n    def engine(self, c): pass\n";
  const char* kRunOnly = "class Algo:\n    def __init__(self, c): pass\n    def run(self): pass\n";
  const char* kNotCallable = "Algo = 3\n";
  const Case cases[] = {
      {"SystemExit in the constructor", kExitInConstructor, {}, 1, "Python: Error loading script file", false},
      {"exception in step", kRaiseInStep, {}, 255, "Python: python execution error", true},
      {"no run in passthru mode", kEngineOnly, {"--passthru"}, 255,
       "Algo does not support non-traversal mode, Algo.run() method is not defined", false},
      {"no engine in normal mode", kRunOnly, {}, 255,
       "Algo does not support traversal mode, Algo.engine() method is not defined", false},
      {"class not callable", kNotCallable, {}, 1, "Python: Algo is not callable", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("py_fail");
    std::vector<std::string> args = c.driverArgs;
    for (const std::string& w : {std::string("-r"), kRef, std::string("-i"), kBam, std::string("--algo"),
                                 std::string("Python"), dir.write("s.py", c.script)})
      args.push_back(w);
    ToolResult r = runKestrova(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Traceback") != std::string::npos, c.traceback) << r.err;
    // What the script printed before the failure is not lost with the process.
    if (c.traceback) {
      EXPECT_NE(r.out.find("started"), std::string::npos);
    }
  }
}

// A thread the script leaves running past close has not finished its work (it
// may still be writing an output): the run fails, naming the thread, and leaves
// every output as it was, however the thread was started and whether it is a
// daemon. One ended before close returns is no fault. A thread still running
// when the constructor fails neither aborts the process nor holds it.
TEST(PythonRunTest, ThreadsLeftRunningAfterCloseFailTheRun) {
  const char* kScript = R"(
import _thread, threading
STOP = threading.Event()
LOCK = threading.Lock()
class Algo:
    def __init__(self, c, out, where, kind):
        self.out, self.where, self.kind, self.threads = c.output(out), where, kind, []
        if where == 'init':
            self.start()
            raise ValueError('failed with a thread running')
    def start(self):
        # One thread, waiting for close to say so: a minute at most, so that a
        # run that waits for it still ends.
        with LOCK:
            if self.threads: return
            if self.kind == 'raw':
                self.threads.append(_thread.start_new_thread(STOP.wait, (60,)))
                return
            daemon = {'thread': False, 'daemon': True}.get(self.kind)
            t = threading.Thread(target=STOP.wait, args=(60,), name='waiter', daemon=daemon)
            t.start()
            self.threads.append(t)
    def open(self):
        if self.where == 'open': self.start()
    def engine(self, c): return E(self)
    def accumulate(self, *v): pass
    def close(self):
        if self.kind == 'joined':
            STOP.set()
            for t in self.threads: t.join()
        open(self.out, 'w').write('done')
class E:
    def __init__(self, algo): self.algo = algo
    def start(self):
        if self.algo.where == 'engine': self.algo.start()
    def step(self, a, b): pass
    def stop(self): return None
)";
  struct Case {
    const char* what;
    const char* where;  // the script's call that starts the thread
    const char* kind;
    int status;
    const char* message;
  };
  const char* kLeft = "Python: the script left 1 thread running after close (waiter): a thread it starts must end "
                      "before close returns";
  const Case cases[] = {
      {"a thread, no daemon, left waiting", "open", "thread", 255, kLeft},
      {"a daemon thread left waiting", "open", "daemon", 255, kLeft},
      // Not told whether it is a daemon, it takes after the pool thread that
      // starts it, which Python counts as a daemon.
      {"a thread an engine started", "engine", "default", 255, kLeft},
      // Not known to the threading module, so without a name.
      {"a thread started through _thread", "open", "raw", 255,
       "Python: the script left 1 thread running after close: a thread it starts must end before close returns"},
      {"a daemon thread running when the constructor fails", "init", "daemon", 1,
       "Python: Error loading script file"},
      {"a thread joined in close", "open", "joined", 0, ""},
      {"an engine's thread joined in close", "engine", "joined", 0, ""},
  };
  for (const Case& c : cases) {
    for (const bool existed : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (existed ? ", over an old output" : ""));
      TempDir dir("py_threads");
      const std::string out = dir.file("out.txt");
      if (existed) writeFile(out, "old");
      ToolResult r = runKestrova(
          {"-r", kRef, "-i", kBam, "--algo", "Python", dir.write("s.py", kScript), "Algo", out, c.where, c.kind});
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      if (c.status == 0) {
        EXPECT_EQ(readFile(out), "done");
      } else if (existed) {
        EXPECT_EQ(readFile(out), "old");
      }
      // Nothing else is left: no output made for the run, no temporary file.
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
      std::sort(names.begin(), names.end());
      const std::vector<std::string> kept = c.status == 0 || existed ? std::vector<std::string>{"out.txt", "s.py"}
                                                                      : std::vector<std::string>{"s.py"};
      EXPECT_EQ(names, kept);
    }
  }
}

// A declared output is checked and made at start-up, as every algorithm's:
// one in a missing folder or over an input fails before the script's open;
// a run failing later removes it; declared after the constructor is an error.
TEST(PythonRunTest, DeclaredOutputsAreCheckedAtStartUp) {
  const char* kScript = R"(
import sys
class Algo:
    def __init__(self, c, out, log, late):
        self.out, self.log, self.late, self.c = c.output(out), log, late, c
    def open(self):
        open(self.log, 'w').write('open')
        if self.late == 'late': self.c.output(self.out + '.more')
    def engine(self, c): return E()
    def accumulate(self, *v): pass
    def close(self):
        open(self.out, 'w').write('done')
        if self.late == 'fail': raise ValueError('failed at close')
class E:
    def start(self): pass
    def step(self, a, b): pass
    def stop(self): return None
)";
  struct Case {
    const char* what;
    std::string out;  // under the test's folder unless absolute
    const char* late;
    int status;
    std::string message;
    bool opened;  // the script's open ran
  };
  const Case cases[] = {
      {"a missing folder", "missing/out.txt", "", 1, "Python: cannot create output file ", false},
      {"the input", kBam, "", 1, "Python: output file " + kBam + " is also an input file", false},
      {"declared after the constructor", "out.txt", "late", 255, "Python: python execution error", true},
      {"failing at close", "out.txt", "fail", 255, "Python: python execution error", true},
      {"written", "out.txt", "", 0, "", true},
  };
  const std::string input = commandOutput("md5sum " + kBam);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("py_output");
    const std::string out = c.out[0] == '/' ? c.out : dir.file(c.out);
    ToolResult r = runKestrova({"-r", kRef, "-i", kBam, "--algo", "Python", dir.write("s.py", kScript), "Algo", out,
                                dir.file("log"), c.late});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(dir.file("log")), c.opened) << r.err;
    if (c.out == kBam) continue;
    EXPECT_EQ(fs::exists(out), c.status == 0);
  }
  EXPECT_EQ(commandOutput("md5sum " + kBam), input);
}

// A script that declares its output but writes it by name rather than under
// the name context.output returned keeps what it wrote: the temporary file,
// which nothing wrote, replaces nothing, and a warning names the name to use.
TEST(PythonRunTest, AnOutputWrittenByNameIsKept) {
  const char* kScript = R"(
class Algo:
    def __init__(self, c, out):
        self.given, self.out = c.output(out), out
    def open(self): pass
    def engine(self, c): return E()
    def accumulate(self, *v): pass
    def close(self): open(self.out, 'w').write('written by name')
class E:
    def start(self): pass
    def step(self, a, b): pass
    def stop(self): return None
)";
  TempDir dir("py_by_name");
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed);
    const std::string out = dir.file(existed ? "old.txt" : "new.txt");
    if (existed) writeFile(out, "old");
    ToolResult r = runKestrova({"-r", kRef, "-i", kBam, "--algo", "Python", dir.write("s.py", kScript), "Algo", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out), "written by name");
    EXPECT_NE(r.err.find("Warning: " + out + " was written directly rather than under the name given for it"),
              std::string::npos)
        << r.err;
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"new.txt", "old.txt", "s.py"}));
}

// Every Read attribute equals pysam's view of the same record, on htslib's SAM
// edge cases (aux values of every type and B subtype, "*" sequences and
// qualities, unmapped reads, padding, huge aux data and sequences) and on
// simulated reads; cigar_blocks walk the CIGAR as it is read (compare_reads.py
// says how), padding no longer ending them.
TEST(PythonRunTest, ReadAttributesMatchPysam) {
  NEED_SHARED_TESTDATA();
  struct Case {
    const char* sam;  // under htslib/test, or a BAM of our own test data
    const char* ref;
  };
  const Case cases[] = {
      {"auxf#values.sam", "auxf.fa"}, {"xx#large_aux.sam", "xx.fa"}, {"xx#large_aux2.sam", "xx.fa"},
      {"c1#noseq.sam", "c1.fa"},      {"c1#pad1.sam", "c1.fa"},      {"c1#clip.sam", "c1.fa"},
      {"c1#unknown.sam", "c1.fa"},    {"ce#unmap1.sam", "ce.fa"},    {"ce#unmap2.sam", "ce.fa"},
      {"ce#supp.sam", "ce.fa"},       {"ce#large_seq.sam", "ce.fa"}, {"ce#5b.sam", "ce.fa"},
      {"xx#tlen.sam", "xx.fa"},       {"xx#pair.sam", "xx.fa"},      {"xx#triplet.sam", "xx.fa"},
      {"short.bam", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sam);
    TempDir dir("py_reads");
    std::string bam, ref;
    if (c.ref) {
      // Our reader wants a read group; samtools adds one to every record.
      const std::string sam = sharedTestData("htslib/test/") + c.sam;
      ref = sharedTestData("htslib/test/") + c.ref;
      bam = dir.file("in.bam");
      commandOutput("samtools addreplacerg -r 'ID:g1\\tSM:s1\\tLB:l1' -O sam '" + sam +
                    "' | samtools sort -o " + bam + " - 2>/dev/null && samtools index " + bam);
    } else {
      bam = kBamData + c.sam;
      ref = kRef;
    }
    ToolResult r = runKestrova({"--passthru", "-r", ref, "-i", bam, "--algo", "Python", kScripts + "dump_reads.py",
                                "Dump", ref + ".fai", dir.file("reads.jsonl")});
    ASSERT_EQ(r.status, 0) << r.err;
    CommandResult check = runCommand(std::string(KESTROVA_PYTHON) + " " + kScripts + "compare_reads.py " + bam +
                                     " " + ref + " " + dir.file("reads.jsonl"));
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find(" reads match"), std::string::npos) << check.out;
  }
}

// Coverage of a read with a deletion: a 5M2D5M read counts its aligned bases only.
TEST(PythonRunTest, CoverageSkipsDeletions) {
  TempDir dir("py_cov");
  std::string ref = ">c\n" + std::string(100, 'A') + "\n";
  dir.write("ref.fa", ref);
  commandOutput("samtools faidx " + dir.file("ref.fa"));
  dir.write("in.sam", "@SQ\tSN:c\tLN:100\n@RG\tID:g\tSM:s\n"
                      "r1\t0\tc\t11\t60\t5M2D5M\t*\t0\t0\tAAAAAAAAAA\tIIIIIIIIII\tRG:Z:g\n");
  commandOutput("samtools sort -o " + dir.file("in.bam") + " " + dir.file("in.sam") + " && samtools index " +
                dir.file("in.bam"));
  const std::string script = dir.write("cov.py", R"(
class Algo:
    def __init__(self, c, out): self.c, self.out = c, out
    def open(self): pass
    def run(self):
        reads = self.c.fetch_reads('c', 0, 100)
        with open(self.out, 'w') as f:
            f.write(repr(self.c.coverage(10, 22, reads)) + repr(self.c.coverage(10, 13, [])))
    def close(self): pass
)");
  ToolResult r = runKestrova({"--passthru", "-r", dir.file("ref.fa"), "-i", dir.file("in.bam"), "--algo", "Python",
                              script, "Algo", dir.file("out")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir.file("out")), "(1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1)(0, 0, 0)");
}

// fetch_ref against pysam, fetch_reads with masks against samtools view -F,
// coverage against pysam's aligned blocks, and the purge of random access.
TEST(PythonRunTest, ContextMatchesPysamAndSamtools) {
  TempDir dir("py_ctx");
  ToolResult r = runKestrova({"--passthru", "-r", kRef, "-i", kBam, "--algo", "Python", kScripts + "context_probe.py",
                              "Probe", "chr1", "60000", dir.file("probe.json")});
  ASSERT_EQ(r.status, 0) << r.err;
  CommandResult check = runCommand(std::string(KESTROVA_PYTHON) + " " + kScripts + "check_context.py " + kRef + " " +
                                   kBam + " " + dir.file("probe.json"));
  EXPECT_EQ(check.status, 0) << check.out;
}

// The engine's Context in a traversal (engine_checks.py asserts its cases);
// the reads found past each shard's end follow the right extension, which a
// huge value saturates (capped at the contig's end) instead of wrapping.
TEST(PythonRunTest, EngineContextAndExtension) {
  struct Case {
    const char* left;
    const char* right;
    bool readsBeyond;
  };
  const Case cases[] = {
      {"0", "0", false},
      {"0", "200", true},
      {"0", "4294967295", true},
      {"4294967295", "0", false},
  };
  std::string found;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " " + c.right);
    TempDir dir("py_engine");
    ToolResult r = runKestrova({"-t", "3", "--traverse_param", "10000/1000", "--temp_dir", dir.path(), "-r", kRef,
                                "-i", kBam, "--algo", "Python", kScripts + "engine_checks.py", "Checks", dir.file("out"), c.left, c.right});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string beyond = readFile(dir.file("out"));
    EXPECT_EQ(beyond != "0\n", c.readsBeyond) << beyond;
    if (c.readsBeyond) {
      if (found.empty())
        found = beyond;
      EXPECT_EQ(beyond, found);
    }
  }
}

// Per-contig counts merged in accumulate: the same file for any thread count
// and shard size, two --shard runs that split it, counts equal to samtools
// view -c -F 0x704, and two segments that keep their own module state.
TEST(PythonRunTest, ReadCountsDoNotDependOnThreadsOrShards) {
  TempDir dir("py_count");
  const std::string script = kScripts + "count_reads.py";
  auto count = [&](std::vector<std::string> args, const std::string& out) {
    for (const std::string& w : {std::string("-r"), kRef, std::string("-i"), kBam, std::string("--algo"),
                                 std::string("Python"), script, std::string("Counter"), dir.file(out)})
      args.push_back(w);
    ToolResult r = runKestrova(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return readFile(dir.file(out));
  };
  std::string want;
  for (const char* contig : {"chr1", "chr2", "chr3", "chr4"}) {
    const std::string n = commandOutput("samtools view -c -F 0x704 " + kBam + " " + contig);
    if (n != "0\n")
      want += std::string(contig) + "\t" + n;
  }
  long total = 0;
  for (const std::string& line : lines(want))
    total += std::stol(line.substr(line.find('\t') + 1));
  want += "total\t" + std::to_string(total) + "\n";

  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"1 thread", {"-t", "1"}},
      {"8 threads", {"-t", "8"}},
      {"8 threads, small shards", {"-t", "8", "--traverse_param", "3000/700"}},
      {"8 threads, large shards", {"-t", "8", "--traverse_param", "40000/5000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(count(c.args, "counts"), want);
  }

  const std::string one = count({"-t", "4", "--shard", "chr1:1-30000"}, "one");
  const std::string two = count({"-t", "4", "--shard", "chr1:30001-60000,chr2,chr3,chr4"}, "two");
  std::map<std::string, long> merged;
  for (const std::string& part : {one, two})
    for (const std::string& line : lines(part))
      merged[line.substr(0, line.find('\t'))] += std::stol(line.substr(line.find('\t') + 1));
  std::map<std::string, long> expected;
  for (const std::string& line : lines(want))
    expected[line.substr(0, line.find('\t'))] = std::stol(line.substr(line.find('\t') + 1));
  expected["total"] = total;
  EXPECT_EQ(merged, expected);

  ToolResult r = runKestrova({"-t", "8", "-r", kRef, "-i", kBam, "--algo", "Python", script, "Counter",
                              dir.file("first"), "--algo", "Python", script, "Counter", dir.file("second")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_SAME_TEXT(readFile(dir.file("first")), want);
  EXPECT_SAME_TEXT(readFile(dir.file("second")), want);
}

// Thousands of windows on 8 threads, each fetching reads and reference bases,
// counting coverage and reading every Read attribute, with the lock passing
// between threads around that work: the same sums as one thread, no hang.
TEST(PythonRunTest, ManyWindowsOnEightThreadsGiveTheSameSums) {
  TempDir dir("py_stress");
  std::string sums[2];
  const char* threads[2] = {"1", "8"};
  for (int i = 0; i < 2; ++i) {
    ToolResult r = runKestrova({"-t", threads[i], "--traverse_param", "2000/40", "-r", kRef, "-i", kBam, "--algo",
                                "Python", kScripts + "stress.py", "Stress", dir.file(threads[i])});
    ASSERT_EQ(r.status, 0) << r.err;
    sums[i] = readFile(dir.file(threads[i]));
  }
  EXPECT_NE(sums[0], "0\n");
  EXPECT_EQ(sums[0], sums[1]);
}

}  // namespace
