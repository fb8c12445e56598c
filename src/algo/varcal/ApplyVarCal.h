// ApplyVarCal.h: the ApplyVarCal algorithm, which filters a VCF with VarCal's
// results: each call takes the INFO of its record in the recalibration VCF of
// the model for its variant type, and a FILTER from the tranche file (at a
// chosen truth sensitivity) or from a VQSLOD cutoff. A call's record is one
// at its position with its END (its INFO END, else the last base of REF);
// both files keep input order, so the k-th call scored there with that END
// takes the k-th such record, and a line given twice takes its first copy's.
#pragma once
#include <cfloat>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/varcal/Tranche.h"
#include "readdata/ref/Contig.h"

class VCFCache;
class VCFWriter;

namespace varcal {

// One recalibration model: a variant type with its recalibration VCF and
// tranche file. The algorithm's models are read-only during the traversal;
// each engine works on its own copies of the readers.
struct RecalModel {
  std::string name;  // for messages
  std::map<std::string, std::string> params;
  int varType = 0;  // bit mask: 1 SNP, 2 INDEL, 3 BOTH
  std::string recalPath;
  std::string tranchesPath;
  TrancheList tranches;  // after loading: those at or above the sensitivity, highest first
  std::unique_ptr<VCFCache> recalCache;
  double sensitivity = -DBL_MAX;  // percent; -DBL_MAX when not given
  double vqslodCutoff = -DBL_MAX;  // -DBL_MAX when not given
};

// Fills `model` from its parameters (var_type, recal, tranches_file,
// sensitivity, vqslod_cutoff). Every problem is printed to standard error,
// prefixed with the model's name; false when there was any.
bool parseModelParams(RecalModel& model, const std::map<std::string, std::string>& params);
// Reads the tranches (keeping those at or above the sensitivity) and opens
// the recalibration VCF, whose every record must then hold an INFO END and a
// finite VQSLOD (recalRecordFault, RecalRecord.h). False after printing a message when both
// a sensitivity and a cutoff were given; std::invalid_argument when a
// sensitivity is given and no tranche reaches it; the tranche reader's and
// VCF reader's errors pass through.
bool loadModel(RecalModel& model);
// The FILTER value for a VQSLOD under `model`: PASS, a tranche name (with
// "+" below the highest tranche), or LOW_VQSLOD below the cutoff.
std::string filterForScore(const RecalModel& model, double vqslod);
// The ID of a structured header line ("##INFO=<ID=DP,...>"), empty when none.
std::string headerLineId(const std::string& line);

// Phases as Algo.h. Engines write their shard's records to temporary files,
// merged in genome order; every input record is written once, in input order.
class ApplyVarCal : public Algo {
 public:
  // Option errors: std::invalid_argument.
  ApplyVarCal(AlgoContext* context, int argc, char** argv);
  ~ApplyVarCal() override;

  void init() override;
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;
  void addProperties(RunProperties& properties) override;

  const std::vector<std::unique_ptr<RecalModel>>& models() const { return models_; }
  const std::set<std::string>& ignoredFilters() const { return ignoredFilters_; }

 private:
  class Engine;
  class Result;
  friend class Engine;

  // The output header: the input's, with the models' FILTER lines, the
  // recalibration VCFs' INFO lines and command lines, and this run's.
  void writeHeader();

  // Calls a model applied to that no VQSLOD scored (no record of theirs in
  // the recalibration VCF, none of their own): their FILTER is left as it
  // was, and a warning at the end says how many there were and the first.
  struct Unscored {
    long long count = 0;
    std::string first;  // "chrom:pos ref>alt" of the first in genome order
    void add(const Unscored& later);
  };
  std::vector<Unscored> unscored_;  // one per model, merged in shard order

  std::vector<std::unique_ptr<RecalModel>> models_;
  std::unique_ptr<VCFWriter> writer_;
  std::string outputPath_;
  std::string inputPath_;
  std::set<std::string> ignoredFilters_;
  std::vector<Contig> contigs_;
  ContigNameIndex contigIndex_;
  std::unique_ptr<VCFCache> inputCache_;
  std::string commandLine_;
};

}  // namespace varcal
