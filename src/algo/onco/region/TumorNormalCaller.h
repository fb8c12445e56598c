// TumorNormalCaller.h: what the haplotype-based tumor-normal callers do alike
// outside their engines: the required inputs, the options applied in name
// order, resources, sample columns, the VCF writer, the haplotype BAM and the
// area-info table, and the merge of each shard's parts.
#pragma once
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>

#include "algo/activeregion/DebugLoci.h"
#include "algo/vcalgo/VariantCallAlgo.h"

namespace activeregion {
class HapBamWriter;
}
class OptionRows;
class VCFCache;

namespace onco {

class TumorNormalCaller : public VariantCallAlgo {
 public:
  class Result;

  ~TumorNormalCaller() override;

  // The output (index written), the haplotype BAM and the area-info table;
  // std::runtime_error when the table's tail cannot be written.
  void close() override;
  // Appends a shard's VCF records, haplotype BAM part and area-info part.
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  bool skipsUnmappedReads() const override { return true; }

  const std::string& tumorSample() const { return tumorSample_; }
  const std::string& normalSample() const { return normalSample_; }
  const activeregion::DebugLoci& debugLoci() const { return debugLoci_; }
  // Null without bam_output; engines make their partial copies from it.
  const activeregion::HapBamWriter* hapBamWriter() const { return bamWriter_.get(); }
  const std::string& bamOutput() const { return bamOutput_; }
  const std::string& areaInfoPath() const { return areaInfoPath_; }

  static const char* const kAreaInfoHeader;

 protected:
  TumorNormalCaller(AlgoContext* context, const std::string& name);

  // Gathers the segment's options and applies them in ascending order of
  // name, so that of two bad options the one whose name sorts first is
  // reported; a repeated option keeps its last value except those listed in
  // `everyValue`, which keep all. Returns the index of the first word after
  // the options.
  int applyInNameOrder(OptionRows& rows, int argc, char** argv, std::initializer_list<const char*> everyValue);
  // The output word after the options; true for a merge, which then ends the
  // construction.
  bool takeOutput(bool merge, int first, int argc, char** argv);
  // "<name>: Missing reference" and the like, as std::invalid_argument.
  void requireReferenceAndReads() const;
  // Somatic records carry none of the germline caller's INFO statistics and
  // are emitted at variant sites only.
  void useSomaticRecords();
  // With `checkContigs`, a resource whose contigs disagree with the
  // reference, or whose records lie on none of them, is refused; one with
  // no records is read as empty.
  std::unique_ptr<VCFCache> openResource(const std::string& path, bool checkContigs) const;
  void clearSampleColumns();
  void addSampleColumn(const std::string& sample, std::int32_t inputIndex);
  // The haplotype BAM's writer, when bam_output is given.
  void makeHapBamWriter(const std::string& commandLine);
  // The VCF writer and its header, then the haplotype BAM and the area-info
  // table ("<name>: failed to create area info file." when it cannot be made).
  void openOutputs();

  std::string tumorSample_;
  std::string normalSample_;
  std::string bamOutput_;
  std::string areaInfoPath_;
  activeregion::DebugLoci debugLoci_;

 private:
  void appendAreaInfo(const std::string& part);

  std::unique_ptr<activeregion::HapBamWriter> bamWriter_;
  std::FILE* areaInfo_ = nullptr;  // owned; open from openOutputs to close
};

// One shard's parts, appended in genome order by processResult.
class TumorNormalCaller::Result : public Algo::Result {
 public:
  ~Result() override;

  std::unique_ptr<Algo::Result> inner;  // the shard's VariantCallAlgo::Result
  std::string bamPath;                  // empty without bam_output
  std::string areaInfoPath;             // empty without area_info
};

}  // namespace onco
