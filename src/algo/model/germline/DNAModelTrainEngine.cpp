// DNAModelTrainEngine.cpp: DNAModelTrain's per-shard work: each window's
// calls become labelled feature rows in the shard's six data files, with
// their weights beside them.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "algo/model/germline/DNAModelData.h"
#include "algo/model/germline/DNAModelTrain.h"
#include "algo/model/germline/ParseVCFRecord.h"
#include "algo/model/germline/VcfAccess.h"
#include "base/files/OutputStream.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace model {

namespace {

// Reads each training file's calls for a window and the margin around it, labels them, computes
// their features over that wider list and writes just the calls inside the window. beginShard must
// come first, since it sets the caches' contig and opens the files that writeRows fills. endShard
// closes them and passes their paths on in a Result. The calls travel through list_, which holds
// one training file at a time, so neighbour features never mix two files.
constexpr std::uint32_t kMargin = 1000;  // neighbour features look this far

}  // namespace

// Works on its own copies of the owner's caches and headers; the one thing it changes in the owner
// is the atomic unmatched_ count. Index i means the same training file in training_, truth_, both
// header lists and the owner's weights_ and dbDeclared_.
class DNAModelTrain::Engine : public Algo::Engine {
 public:
  // The feature lists are the engine's own: an empty one is filled by the
  // first row written.
  Engine(AlgoContext* threadContext, DNAModelTrain* owner)
      : Algo::Engine(threadContext, owner),
        owner_(owner),
        snpNames_(owner->snpFeatures_),
        indelNames_(owner->indelFeatures_) {
    // Caches and headers are appended in pairs, so that headers[i] describes the records of
    // caches[i].
    auto copy = [](const std::vector<std::unique_ptr<VCFCache>>& from, std::vector<std::unique_ptr<VCFCache>>& caches,
                   std::vector<VCFHeader>& headers) {
      for (const auto& c : from) {
        caches.push_back(std::make_unique<VCFCache>(*c));
        headers.emplace_back();
        caches.back()->readHeader(headers.back());
      }
    };
    copy(owner->trainingCaches_, training_, trainingHeaders_);
    copy(owner->truthCaches_, truth_, truthHeaders_);
  }

  // Closes what a failed shard left open. Errors are ignored here because an exception leaving a
  // destructor would end the program; after endShard the handles are null and nothing is done.
  ~Engine() override { closeFiles(false); }

  void beginShard() override {
    Algo::Engine::beginShard();
    for (auto& c : training_) c->setContig(context_->shard.contig);
    for (auto& c : truth_) c->setContig(context_->shard.contig);
    // Named as Engine::tempfile names a shard's file.
    const std::string stem = owner_->outputPath_ + "_" + std::to_string(context_->shard.number);
    // The order matters: entries 0 to 5 are data files and 6 to 11 their weight files, and
    // makeDataFile finds a weight file's data file in the paths_ filled by earlier rounds.
    for (int i = 0; i < 12; ++i) {
      const std::string path = DNAModelTrain::makeDataFile(owner_->context()->tempDir, stem, i, paths_);
      if (path.empty())
        throw std::runtime_error(owner_->name() + ": cannot create a data file for shard " +
                                 std::to_string(context_->shard.number) + ": " + std::strerror(errno));
      paths_[i] = path;
      files_[i] = openOutputStream(path);
      // A lost shard file would lose its rows without a word.
      if (!files_[i])
        throw std::runtime_error(owner_->name() + ": cannot create the data file " + path + ": " +
                                 std::strerror(errno));
    }
  }

  void process(std::uint32_t from, std::uint32_t to) override;

  // The checked close comes before the Result is built, so a file that failed to close throws here
  // and its shard's paths are not passed on for merging.
  std::unique_ptr<Algo::Result> endShard() override {
    closeFiles(true);
    auto result = std::make_unique<DNAModelTrain::Result>();
    for (int i = 0; i < 12; ++i) result->paths[i] = paths_[i];
    return result;
  }

 private:
  void closeFiles(bool check) {
    for (int i = 0; i < 12; ++i) {
      if (!files_[i]) continue;
      const int error = closeOutputStream(files_[i]);
      // Cleared before the throw, so that the destructor's later pass cannot close the same stream
      // twice. That pass also closes the files after the failed one.
      files_[i] = nullptr;
      if (check && error != 0)
        throw std::runtime_error(owner_->name() + ": failed to write the data file " + paths_[i] + ": " +
                                 std::strerror(error));
    }
  }
  void writeRows(std::uint32_t from, std::uint32_t to, float weight);

  DNAModelTrain* owner_;
  std::vector<std::string> snpNames_, indelNames_;
  std::vector<std::unique_ptr<VCFCache>> training_, truth_;
  std::vector<VCFHeader> trainingHeaders_, truthHeaders_;
  std::string paths_[12];
  std::FILE* files_[12] = {};
  std::vector<const VCFCache::Event*> events_, truthEvents_;
  std::vector<DNAModelData> list_;
};

void DNAModelTrain::Engine::writeRows(std::uint32_t from, std::uint32_t to, float weight) {
  char weightText[32];
  std::snprintf(weightText, sizeof weightText, "%g\n", static_cast<double>(weight));
  for (const DNAModelData& d : list_) {
    const auto pos = static_cast<std::uint32_t>(d.pos);
    // Margin calls and unlabelled calls are dropped only now because they had to be in the list as
    // neighbours. The window is half open: a call at `to` is not written.
    if (pos < from || pos >= to || d.label < 0) continue;
    DNAModelData copy = d;
    copy.encode(owner_->snpEncoders_, owner_->indelEncoders_);
    const int type = copy.isIndel ? 1 : 0;
    std::vector<std::string>& names = copy.isIndel ? indelNames_ : snpNames_;
    // The holdout contig is tested before the position, so its calls go to set 2 wherever they
    // lie. Elsewhere position 1238 ends in 8 and gives set 1: an SNP row goes to file 2 and its
    // weight to file 8, an indel to files 3 and 9.
    const int set = !owner_->holdout_.empty() && copy.chrom == owner_->holdout_ ? 2 : pos % 10 >= 8 ? 1 : 0;
    const std::string row = formatFeatureRow(copy, names) + "\n";
    std::fputs(row.c_str(), files_[set * 2 + type]);
    // One weight line per row, in the same order: line n of the weight file belongs to line n of
    // the data file.
    std::fputs(weightText, files_[6 + set * 2 + type]);
  }
  list_.clear();
}

void DNAModelTrain::Engine::process(std::uint32_t from, std::uint32_t to) {
  neededStart_ = to;  // no reads are needed
  // The test keeps the unsigned subtraction from wrapping near the contig start: a window 5000 to
  // 6000 reads 4000 to 7000, while one starting at 400 reads from 0.
  const std::uint32_t lo = from > kMargin ? from - kMargin : 0, hi = to + kMargin;
  VCFRecord record, truthRecord;
  for (std::size_t i = 0; i < training_.size(); ++i) {
    const VCFHeader& header = trainingHeaders_[i];
    list_.clear();
    events_.clear();
    training_[i]->advance(lo, hi);
    training_[i]->getEvents(lo, hi, events_);
    if (!owner_->comparison_) {
      for (const VCFCache::Event* e : events_) {
        if (static_cast<std::uint32_t>(e->pos) < lo) continue;
        parseVCFRecord(*e, header, record);
        list_.emplace_back();
        DNAModelData& d = list_.back();
        extractFeatures(record, header, d);
        auto it = record.info.find("LABEL");
        // A call without LABEL gets -1: it still serves as a neighbour but writeRows skips it.
        // Only the first value counts, and text that is no number makes std::stol throw.
        d.label = it == record.info.end() || it->second.empty() ? -1 : static_cast<std::int32_t>(std::stol(it->second[0]));
      }
    } else {
      const VCFHeader& truthHeader = truthHeaders_[i];
      // The samples are read by position below, the truth sample first and the query second, so
      // another count cannot be interpreted.
      if (truthHeader.samples.size() != 2) throw std::runtime_error("truth vcf is problematic");
      truthEvents_.clear();
      truth_[i]->advance(lo, hi);
      truth_[i]->getEvents(lo, hi, truthEvents_);
      // Both files' records go into one list, tagged 0 for the comparison file and 1 for the
      // training file. The walk below needs a comparison record to come before the call at its
      // position.
      std::vector<std::pair<int, const VCFCache::Event*>> entries;
      entries.reserve(truthEvents_.size() + events_.size());
      for (const VCFCache::Event* e : truthEvents_) entries.emplace_back(0, e);
      for (const VCFCache::Event* e : events_) entries.emplace_back(1, e);
      // Stable, so that equal entries keep file order in every run.
      std::stable_sort(entries.begin(), entries.end(), eventLess);
      // The latest comparison record passed so far. With comparison records at 100 and 150 and
      // calls at 100 and 120, the first call is labelled from the record at 100; the second still
      // sees 100, not 120, and gets no row.
      const VCFCache::Event* current = nullptr;
      for (const auto& [source, e] : entries) {
        if (source == 0) {
          current = e;
          continue;
        }
        const auto pos = static_cast<std::uint32_t>(e->pos);
        if (pos < lo || current == nullptr) continue;
        // Another site's verdict is no label for this call.
        if (static_cast<std::uint32_t>(current->pos) != pos) {
          // Counted only inside the window, because the margins of nearby windows can hold the
          // same call and would count it again.
          if (pos >= from && pos < to) ++owner_->unmatched_;
          continue;
        }
        parseVCFRecord(*current, truthHeader, truthRecord);
        parseVCFRecord(*e, header, record);
        list_.emplace_back();
        DNAModelData& d = list_.back();
        extractFeatures(record, header, d);
        const std::string& truthSample = truthHeader.samples[0];
        const std::string& querySample = truthHeader.samples[1];
        d.label = comparisonLabel(getFormatString(truthRecord, querySample, "BD", ""),
                                  getFormatString(truthRecord, truthSample, "BD", ""),
                                  getFormatString(truthRecord, querySample, "GT", ""),
                                  getFormatString(truthRecord, truthSample, "GT", ""));
      }
    }
    // The order is fixed: neighbour features need the complete list with its margins, and
    // writeRows empties it.
    setDBPresent(list_, owner_->dbDeclared_[i]);
    computeNeighborFeatures(list_);
    writeRows(from, to, owner_->weights_[i]);
  }
}

// The engine keeps `this` as a bare pointer, so the algorithm must outlive its engines.
std::unique_ptr<Algo::Engine> DNAModelTrain::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<Engine>(threadContext, this);
}

}  // namespace model
