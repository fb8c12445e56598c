// ProbeAlgo.cpp: an algorithm that reports what the driver does to it, linked
// only into the driver's test build. It writes one line per phase to stderr:
//   "<name> <phase>: <main|worker> thread, <n> threads, tempdir <dir> <exists|missing>"
// Options: --modes <mask> (supported run modes, default normal, sharded and
// passthru), --fail_init, --fail_close, --property <value> (added as "probe"),
// --leave_file (leaves a temporary file behind in the temporary directory).
// "_Broken" is one whose constructor always throws.
#include <dirent.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "algo/Algo.h"
#include "algo/AlgoBuilder.h"
#include "algo/OptionTable.h"

namespace {

const OptionSpec kProbeOptions[] = {
    {"modes", 1, 0, "Supported run modes as a bit mask"},
    {"fail_init", 0, 0, "Throw from init"},
    {"fail_close", 0, 0, "Throw from close"},
    {"property", 1, 0, "Value of the run property \"probe\""},
    {"leave_file", 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

int countThreads() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.')
        ++count;
    closedir(dir);
  }
  return count;
}

class ProbeAlgo : public Algo {
 public:
  ProbeAlgo(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
    OptionTable table;
    table.add(kProbeOptions);
    if (context->mode == kModeHelp) {
      std::fprintf(stderr, "Usage for %s:\n", name().c_str());
      table.printHelp(stderr, "Options for %s:\n", name().c_str());
      addSupportedModes(modeBit(kModeHelp));
      return;
    }
    std::uint32_t modes = modeBit(kModeNormal) | modeBit(kModeSharded) | modeBit(kModePassthru);
    int index = 0;
    int c;
    while ((c = table.parse(argc, argv, &index)) != -1) {
      if (c == '?')
        throw std::invalid_argument(name() + ": unknown option");
      std::string option = table.specs()[index].name;
      if (option == "modes")
        modes = static_cast<std::uint32_t>(std::strtoul(optarg, nullptr, 0));
      else if (option == "fail_init")
        failInit_ = true;
      else if (option == "fail_close")
        failClose_ = true;
      else if (option == "property")
        property_ = optarg;
      else if (option == "leave_file")
        leaveFile_ = true;
    }
    addSupportedModes(modes);
  }

  void init() override {
    Algo::init();
    report("init");
    if (failInit_)
      throw std::runtime_error(name() + ": init failed");
    if (leaveFile_)
      Algo::tempfile(context()->tempDir, "left.txt", 4);
  }

  void close() override {
    report("close");
    if (failClose_)
      throw std::runtime_error(name() + ": close failed");
  }

  void addProperties(RunProperties& properties) override {
    if (!property_.empty())
      properties["probe"].push_back(property_);
  }

  void processResult(const Shard&, std::unique_ptr<Result>, int) override {}
  std::unique_ptr<Engine> newEngine(AlgoContext*, int) override { return nullptr; }

 private:
  void report(const char* phase) const {
    const std::string& dir = context()->tempDir;
    struct stat st;
    bool exists = !dir.empty() && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    bool mainThread = syscall(SYS_gettid) == getpid();
    std::fprintf(stderr, "%s %s: %s thread, %d threads, tempdir %s %s\n", name().c_str(), phase,
                 mainThread ? "main" : "worker", countThreads(), dir.c_str(),
                 exists ? "exists" : "missing");
  }

  bool failInit_ = false;
  bool failClose_ = false;
  bool leaveFile_ = false;
  std::string property_;
};

// An algorithm whose constructor always fails, in help mode too.
class BrokenAlgo : public ProbeAlgo {
 public:
  BrokenAlgo(AlgoContext* context, int argc, char** argv) : ProbeAlgo(context, argc, argv) {
    throw std::runtime_error("Broken: cannot be made");
  }
};

TemplateAlgoBuilder<ProbeAlgo> probeBuilder("Probe", "Probe");
TemplateAlgoBuilder<BrokenAlgo> brokenBuilder("_Broken", "_Broken");
// Hidden from help listings, by key and by own name.
TemplateAlgoBuilder<ProbeAlgo> hiddenBuilder("_HiddenProbe", "_HiddenProbe");
TemplateAlgoBuilder<ProbeAlgo> hiddenByOwnNameBuilder("QuietProbe", "_QuietProbe_");

}  // namespace
