// ApplyVarCalEngine.cpp: ApplyVarCal's per-shard work: each input record of a
// window is matched with its recalibration record, filtered, and written to
// the shard's temporary VCF; the merge thread appends the files in order.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string_view>

#include "algo/varcal/ApplyVarCal.h"
#include "algo/varcal/VariantDatum.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/timing/ProfileTimer.h"
#include "base/files/RunFiles.h"
#include "base/timing/TimerScope.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"

namespace varcal {

namespace {

// A recalibration record that can score a call: it has an END and a VQSLOD.
struct RecalEntry {
  const VCFCache::Event* event;
  std::uint32_t end;  // its INFO END
};

// An input record a model scores, at the position being worked on.
struct Candidate {
  const VCFCache::Event* event;
  std::uint32_t key;                      // the END it is matched on
  const VCFCache::Event* recal = nullptr;  // its recalibration record, if any
};

// An engine's copy of a model: its own reader and the window's records.
struct ModelCopy {
  const RecalModel* model;
  std::unique_ptr<VCFCache> recal;
  std::vector<const VCFCache::Event*> windowEvents;
  // The window's usable recalibration records by position, each position's
  // in file order.
  std::multimap<std::int32_t, RecalEntry> byPosition;
  // The position being worked on: its records that this model scored so far,
  // in input order, and whether they are matched on the end of REF.
  std::vector<Candidate> seen;
  bool byRefEnd = false;
};

// The last base of a record's REF, 1-based: the END VarCal wrote for every
// record before it took a record's INFO END.
std::uint32_t refEnd(const VCFCache::Event& e) {
  return static_cast<std::uint32_t>(e.pos) + static_cast<std::uint32_t>(std::strlen(e.line + e.refOffset));
}

// INFO entries as views into the window's event texts, in key order (byte
// order) with one entry per key: of a repeated key, the last one given. A key
// without "=" has an empty value; an INFO of "." is the key ".".
class InfoList {
 public:
  using Item = std::pair<std::string_view, std::string_view>;

  void clear() { items_.clear(); }
  // Appends the column's entries; call sort() before reading.
  void append(const char* text) {
    for (const char* p = text; *p != '\0';) {
      const char* end = std::strchr(p, ';');
      const std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
      if (len > 0) {
        const char* eq = static_cast<const char*>(std::memchr(p, '=', len));
        if (eq)
          items_.emplace_back(std::string_view(p, static_cast<std::size_t>(eq - p)),
                              std::string_view(eq + 1, len - static_cast<std::size_t>(eq - p) - 1));
        else
          items_.emplace_back(std::string_view(p, len), std::string_view());
      }
      if (!end) break;
      p = end + 1;
    }
  }
  void sort() {
    std::stable_sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) { return a.first < b.first; });
    // Keep the last of each run of equal keys.
    std::size_t out = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (i + 1 < items_.size() && items_[i + 1].first == items_[i].first) continue;
      items_[out++] = items_[i];
    }
    items_.resize(out);
  }
  const std::string_view* find(std::string_view key) const {
    auto it = std::lower_bound(items_.begin(), items_.end(), key,
                               [](const Item& a, std::string_view k) { return a.first < k; });
    return it != items_.end() && it->first == key ? &it->second : nullptr;
  }
  void erase(std::string_view key) {
    auto it = std::lower_bound(items_.begin(), items_.end(), key,
                               [](const Item& a, std::string_view k) { return a.first < k; });
    if (it != items_.end() && it->first == key) items_.erase(it);
  }
  // Adds `other`'s entries, replacing those of equal keys.
  void merge(const InfoList& other) {
    items_.insert(items_.end(), other.items_.begin(), other.items_.end());
    sort();
  }
  bool empty() const { return items_.empty(); }
  const std::vector<Item>& items() const { return items_; }

 private:
  std::vector<Item> items_;
};

// One input line while it is worked on.
struct ParsedRecord {
  int typeBits = 0;
  const VCFCache::Event* event = nullptr;
  std::vector<std::string_view> filters;  // the FILTER column split at ";"
  InfoList info;
};

// FILTER values as the splitter gives them: empty pieces between separators
// count, a trailing empty one does not, and an empty column gives none.
void splitFilters(const char* text, std::vector<std::string_view>& out) {
  out.clear();
  if (*text == '\0') return;
  for (const char* p = text;;) {
    const char* end = std::strchr(p, ';');
    if (!end) {
      if (*p != '\0') out.emplace_back(p);
      return;
    }
    out.emplace_back(p, static_cast<std::size_t>(end - p));
    p = end + 1;
  }
}

bool isPassText(std::string_view f) {
  return f.empty() || f == "." || (f.size() == 4 && strncasecmp(f.data(), "PASS", 4) == 0);
}

// Recalibration INFO values that a matched record replaces in the input, so
// that a VCF filtered once is not filtered again on its old scores.
const char* const kRecalKeys[] = {"VQSLOD", "culprit", "POSITIVE_TRAIN_SITE", "NEGATIVE_TRAIN_SITE"};

}  // namespace

class ApplyVarCal::Result : public Algo::Result, public VCFWriter::Result {
 public:
  std::string tempPath;
  std::vector<ApplyVarCal::Unscored> unscored;  // one per model
};

class ApplyVarCal::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* threadContext, ApplyVarCal* owner) : Algo::Engine(threadContext, owner), owner_(owner) {
    writer_ = owner->writer_->clone();
    writer_->enableAsync(threadContext->pool);
    input_ = std::make_unique<VCFCache>(*owner->inputCache_);
    for (const auto& m : owner->models_) {
      ModelCopy copy;
      copy.model = m.get();
      if (m->recalCache) copy.recal = std::make_unique<VCFCache>(*m->recalCache);
      models_.push_back(std::move(copy));
    }
  }

  void beginShard() override {
    Algo::Engine::beginShard();
    unscored_.assign(models_.size(), Unscored{});
    tempPath_ = tempfile(owner_->outputPath_, 0);
    writer_->open(tempPath_);
    writer_->startContig(context_->shard.contig);
    input_->setContig(context_->shard.contig);
    for (ModelCopy& m : models_)
      if (m.recal) m.recal->setContig(context_->shard.contig);
  }

  void process(std::uint32_t from, std::uint32_t to) override;

  std::unique_ptr<Algo::Result> endShard() override {
    auto result = std::make_unique<ApplyVarCal::Result>();
    result->tempPath = tempPath_;
    result->unscored = std::move(unscored_);
    unscored_.clear();
    writer_->endContig(*result);
    writer_->close();
    return result;
  }

 private:
  void loadWindow(ModelCopy& m, std::uint32_t from, std::uint32_t to);
  void beginPosition(ModelCopy& m, std::size_t first, std::size_t last);
  const VCFCache::Event* findRecal(ModelCopy& m, const VCFCache::Event* e);
  void applyModel(std::size_t model, ParsedRecord& record);
  void addFilter(ParsedRecord& record, const std::string& name);
  void writeRecord(const ParsedRecord& record);

  ApplyVarCal* owner_;
  std::unique_ptr<VCFWriter> writer_;
  std::unique_ptr<VCFCache> input_;
  std::vector<ModelCopy> models_;
  std::vector<const VCFCache::Event*> inputEvents_;
  std::string tempPath_;
  std::string line_;
  InfoList recalInfo_;
  std::string filterName_;  // the value addFilter added to the current record
  std::vector<Unscored> unscored_;  // this shard's, one per model
};

void ApplyVarCal::Engine::loadWindow(ModelCopy& m, std::uint32_t from, std::uint32_t to) {
  m.windowEvents.clear();
  m.byPosition.clear();
  if (!m.recal) return;
  m.recal->advance(from, to);
  m.recal->getEvents(from, to, m.windowEvents);
  for (const VCFCache::Event* r : m.windowEvents) {
    recalInfo_.clear();
    recalInfo_.append(r->line + r->infoOffset);
    recalInfo_.sort();
    if (recalInfo_.find("END") != nullptr && recalInfo_.find("VQSLOD") != nullptr)
      m.byPosition.emplace(r->pos, RecalEntry{r, r->end});
  }
}

void ApplyVarCal::Engine::beginPosition(ModelCopy& m, std::size_t first, std::size_t last) {
  m.seen.clear();
  // Files written before VarCal took a record's INFO END hold the end of
  // REF for it: a position where no record with an INFO END finds that END
  // among the recalibration records is matched on the end of REF.
  bool infoEnds = false;
  const auto [begin, stop] = m.byPosition.equal_range(inputEvents_[first]->pos);
  for (std::size_t i = first; i < last; ++i) {
    const VCFCache::Event* e = inputEvents_[i];
    if (e->end == refEnd(*e)) continue;
    infoEnds = true;
    for (auto it = begin; it != stop; ++it)
      if (it->second.end == e->end) {
        m.byRefEnd = false;
        return;
      }
  }
  m.byRefEnd = infoEnds;
}

const VCFCache::Event* ApplyVarCal::Engine::findRecal(ModelCopy& m, const VCFCache::Event* e) {
  // VarCal scored a line given twice once: its copies share that score.
  if (!m.seen.empty()) {
    const std::string_view text = e->text();
    for (const Candidate& c : m.seen)
      if (c.event->text() == text) return c.recal;
  }
  // Records at one position are told apart by their END alone, and both
  // files keep input order: the k-th record scored here with an END takes
  // the k-th recalibration record here with that END.
  Candidate c{e, m.byRefEnd ? refEnd(*e) : e->end};
  int k = 0;
  for (const Candidate& s : m.seen) k += s.key == c.key;
  auto [it, stop] = m.byPosition.equal_range(e->pos);
  for (; it != stop; ++it)
    if (it->second.end == c.key && k-- == 0) {
      c.recal = it->second.event;
      break;
    }
  m.seen.push_back(c);
  return c.recal;
}

void ApplyVarCal::Engine::applyModel(std::size_t model, ParsedRecord& record) {
  ModelCopy& m = models_[model];
  if (const VCFCache::Event* r = findRecal(m, record.event)) {
    recalInfo_.clear();
    recalInfo_.append(r->line + r->infoOffset);
    recalInfo_.sort();
    // The record's own END stays: only the recalibration record's is dropped.
    recalInfo_.erase("END");
    for (const char* key : kRecalKeys) record.info.erase(key);
    // "." stands for an empty INFO, which the added keys now fill.
    record.info.erase(".");
    record.info.merge(recalInfo_);
  }
  const std::string_view* score = record.info.find("VQSLOD");
  if (score == nullptr) {
    Unscored& u = unscored_[model];
    if (u.count++ == 0) {
      const VCFCache::Event* e = record.event;
      u.first = std::string(e->line) + ":" + std::to_string(static_cast<std::uint32_t>(e->pos) + 1) + " " +
                (e->line + e->refOffset) + ">" + (e->line + e->altOffset);
    }
    return;
  }
  // Both readers took only finite numbers here (recalRecordFault, inputScoreFault).
  filterName_ = filterForScore(*m.model, std::strtod(std::string(*score).c_str(), nullptr));
  addFilter(record, filterName_);
}

void ApplyVarCal::Engine::addFilter(ParsedRecord& record, const std::string& name) {
  std::vector<std::string_view>& f = record.filters;
  if (f.empty() || isPassText(f.front())) {
    f.assign(1, name);
  } else if (name == "PASS") {
    // The remaining values are ignored input filters: a passing call passes.
    f.assign(1, name);
  } else if (std::find(f.begin(), f.end(), std::string_view(name)) == f.end()) {
    f.push_back(name);
  }
}

void ApplyVarCal::Engine::writeRecord(const ParsedRecord& record) {
  const VCFCache::Event* e = record.event;
  const char* columns[] = {e->line + e->idOffset,     e->line + e->refOffset,    e->line + e->altOffset,
                           e->line + e->qualOffset,   e->line + e->filterOffset, e->line + e->infoOffset,
                           e->line + e->formatOffset, e->line + e->sampleOffset};
  int lastColumn = -1;
  for (int i = 0; i < 8; ++i) {
    // FILTER and INFO are always written from the parsed record.
    const bool present = i == 4 || i == 5 ? columns[i][0] != '\0' || !record.filters.empty() || !record.info.empty()
                                          : columns[i][0] != '\0';
    if (present) lastColumn = i;
  }
  line_.assign(e->line);
  line_ += '\t';
  line_ += std::to_string(static_cast<std::uint32_t>(e->pos) + 1);
  for (int i = 0; i <= lastColumn; ++i) {
    line_ += '\t';
    if (i == 4) {
      if (record.filters.empty()) {
        line_ += "PASS";
      } else {
        for (std::size_t k = 0; k < record.filters.size(); ++k) {
          if (k > 0) line_ += ';';
          line_ += record.filters[k];
        }
      }
    } else if (i == 5) {
      if (record.info.empty()) {
        line_ += '.';
      } else {
        bool firstItem = true;
        for (const auto& [key, value] : record.info.items()) {
          if (!firstItem) line_ += ';';
          firstItem = false;
          line_ += key;
          if (!value.empty()) {
            line_ += '=';
            line_ += value;
          }
        }
      }
    } else {
      line_ += columns[i];
    }
  }
  line_ += '\n';
  IOHandle* out = writer_->out();
  const bool failed = out->write(line_.data(), line_.size()) < 0;
  writer_->cache().add(static_cast<std::uint32_t>(e->pos), e->end);
  if (failed)
    throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s, %s\n", owner_->name().c_str(),
                                                tempPath_.c_str(), out->error_text()));
}

void ApplyVarCal::Engine::process(std::uint32_t from, std::uint32_t to) {
  static ProfileTimer* timer = ProfileTimer::get("fetch_db");
  TimerScope scope(timer);
  for (ModelCopy& m : models_) loadWindow(m, from, to);
  inputEvents_.clear();
  input_->advance(from, to);
  input_->getEvents(from, to, inputEvents_);
  ParsedRecord record;
  for (std::size_t i = 0; i < inputEvents_.size(); ++i) {
    const VCFCache::Event* e = inputEvents_[i];
    // A record is handled in the window that holds its first base.
    if (e->pos < static_cast<std::int64_t>(from) || e->pos >= static_cast<std::int64_t>(to)) continue;
    if (i == 0 || inputEvents_[i - 1]->pos != e->pos) {
      std::size_t last = i + 1;
      while (last < inputEvents_.size() && inputEvents_[last]->pos == e->pos) ++last;
      for (ModelCopy& m : models_) beginPosition(m, i, last);
    }
    record.event = e;
    record.typeBits = classifyAlleles(e->line + e->refOffset, e->line + e->altOffset);
    splitFilters(e->line + e->filterOffset, record.filters);
    record.info.clear();
    record.info.append(e->line + e->infoOffset);
    record.info.sort();
    // A record without a variant allele is written as it is, never dropped.
    bool apply = record.typeBits != 0;
    for (std::string_view f : record.filters)
      if (!isPassText(f) && owner_->ignoredFilters_.count(std::string(f)) == 0) apply = false;
    if (apply) {
      const int bit = (record.typeBits & kTypeIndel) ? 2 : 1;
      for (std::size_t k = 0; k < models_.size(); ++k)
        if (models_[k].model->varType & bit) applyModel(k, record);
    }
    writeRecord(record);
  }
}

std::unique_ptr<Algo::Engine> ApplyVarCal::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<Engine>(threadContext, this);
}

void ApplyVarCal::processResult(const Shard&, std::unique_ptr<Algo::Result> result, int) {
  auto* r = dynamic_cast<Result*>(result.get());
  if (r == nullptr) return;
  writer_->mergeTempFile(r, r->tempPath);
  runFiles().removeOwnFile(r->tempPath);
  for (std::size_t i = 0; i < r->unscored.size() && i < unscored_.size(); ++i) unscored_[i].add(r->unscored[i]);
}

}  // namespace varcal
