// QualCalTestUtil.h: QualCal runs inside the test process (so a test can set
// table arguments no option reaches, or give known sites directly), and
// table text helpers.
#pragma once
#include <getopt.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "algo/qcal/KnownSites.h"
#include "algo/qcal/QualCal.h"
#include "base/threads/ThreadCoop.h"
#include "driver/DriverOptions.h"
#include "driver/RunInputs.h"
#include "driver/RunPhases.h"
#include "driver/RunState.h"
#include "testutil/Argv.h"
#include "QualCalTestData.h"

namespace qcal_test {

// Known sites given as intervals, for runs that need no VCF file.
class IntervalSites : public KnownSites {
 public:
  using Site = std::tuple<std::string, std::uint32_t, std::uint32_t>;
  explicit IntervalSites(std::vector<Site> sites) : sites_(std::move(sites)) {}
  std::unique_ptr<KnownSites> copy() const override { return std::make_unique<IntervalSites>(sites_); }
  void setContig(const char* contig) override { contig_ = contig ? contig : ""; }
  void collect(std::uint32_t begin, std::uint32_t end,
               std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) override {
    for (const auto& [c, s, e] : sites_)
      if (c == contig_ && s < end && begin < e) out.emplace_back(std::max(s, begin), std::min(e, end));
  }

 private:
  std::vector<Site> sites_;
  std::string contig_;
};

struct InProcessRun {
  std::string reference;
  std::vector<std::string> inputs;
  std::vector<std::string> algoArgs;  // after "QualCal"
  int threads = 1;
  std::function<void(QualCal&)> prepare;  // before init
};

// A whole run of one QualCal segment, phases and all, without a new process.
inline void runInProcess(const InProcessRun& setup) {
  int savedProgress = progressLevel;
  progressLevel = 0;
  {
    RunState run;
    DriverOptions& o = run.options;
    o.referencePath = setup.reference;
    o.inputPaths = setup.inputs;
    o.mode = kModeNormal;
    o.threadCount = setup.threads;
    run.pool = std::make_unique<thread_coop>();
    run.context.mode = o.mode;
    run.context.pool = run.pool.get();
    openRunInputs(run);
    std::vector<std::string> words{"QualCal"};
    words.insert(words.end(), setup.algoArgs.begin(), setup.algoArgs.end());
    std::vector<char*> argv = argvOf(words);
    optind = 0;
    auto algo = std::make_unique<QualCal>(&run.context, static_cast<int>(words.size()), argv.data());
    if (setup.prepare) setup.prepare(*algo);
    run.algos.push_back(std::move(algo));
    runInitPhase(run);
    runExecutePhase(run);
    runDonePhase(run);
    run.algos.clear();
  }
  progressLevel = savedProgress;
}

// The rows of one table of a table file, each split at tabs, by table name.
inline std::map<std::string, std::vector<std::vector<std::string>>> tableRows(const std::string& text) {
  std::map<std::string, std::vector<std::vector<std::string>>> tables;
  std::vector<std::vector<std::string>>* current = nullptr;
  bool columnLine = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    const std::string title = "#:KESTROVA_QCAL_TABLE:";
    if (line.rfind(title, 0) == 0) {
      std::string rest = line.substr(title.size());
      std::size_t colon = rest.find(':');
      std::string name = rest.substr(0, colon);
      if (!name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]))) {
        current = &tables[name];
        columnLine = true;
      }
      continue;
    }
    if (line.empty() || !current) {
      current = line.empty() ? nullptr : current;
      continue;
    }
    if (columnLine) {
      columnLine = false;
      continue;
    }
    std::vector<std::string> fields;
    std::size_t f = 0;
    while (true) {
      std::size_t tab = line.find('\t', f);
      fields.push_back(line.substr(f, tab == std::string::npos ? std::string::npos : tab - f));
      if (tab == std::string::npos) break;
      f = tab + 1;
    }
    current->push_back(std::move(fields));
  }
  return tables;
}

}  // namespace qcal_test
