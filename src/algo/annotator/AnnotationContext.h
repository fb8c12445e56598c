// AnnotationContext.h: the site under annotation: everything an annotator may
// read to write one record's INFO and FORMAT values, and the filling of the
// record's fixed columns and standard per-sample fields from it.
#pragma once
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "algo/annotator/Genotype.h"
#include "readdata/vcf/Allele.h"

class Read;
class VCFHeader;
class VCFRecord;
struct AlgoContext;
struct ReadClip;

// The output sample of a read through its read group's input sample and
// `sampleOfInputIndex` (-1 for none), or -1.
int sampleOfRead(const Read& read, const std::vector<std::int32_t>& sampleOfInputIndex);

// Built on the caller's stack for one record, used on that thread only, and
// dropped once the record is written. It borrows everything (every pointer
// but pileup, reads and readLikelihoods is non-null, and all must outlive
// it) and owns only what fillGenotypes writes into it.
class AnnotationContext {
 public:
  AnnotationContext();
  virtual ~AnnotationContext();
  AnnotationContext(const AnnotationContext&) = delete;
  AnnotationContext& operator=(const AnnotationContext&) = delete;

  // CHROM (the shard's contig), POS, the record's end (POS + REF length),
  // REF, the ALTs of non-zero length in order, QUAL, and INFO SVTYPE=BND for
  // a breakend site.
  void fillSite(VCFRecord& record) const;
  // GT, PL, GQ, AD and DP of every sample; sets genotypes, gqMean and
  // gqStdDev. Empties the likelihoods of a sample that tells no genotype
  // from another at a variant site (it is then not called).
  void fillGenotypes(VCFRecord& record);
  // The output sample of a read (through its read group), or -1.
  int sampleOfRead(const Read& read) const;

  std::uint32_t position = 0;  // 0-based position of the first REF base
  const Allele* ref = nullptr;
  const std::vector<Allele>* alts = nullptr;  // an ALT of length 0 was dropped
  double qual = 0;                            // NaN: missing
  // One per sample in output order.
  std::vector<GenotypeLikelihoods>* genotypeLikelihoods = nullptr;
  const std::list<Read*>* pileup = nullptr;  // pileup callers: reads covering the site
  const std::vector<ReadClip>* reads = nullptr;  // likelihood callers: the scored reads
  // One row per element of `reads`, alts->size() + 1 columns (REF first):
  // log10 P(read | allele). Entry 0 may be a mark (ReadMarks.h).
  const double* readLikelihoods = nullptr;
  const AlleleCountResult* alleleCountResult = nullptr;
  std::uint32_t refStart = 0;  // reference window: refBases[p - refStart] is base p
  std::uint32_t refEnd = 0;
  const std::vector<char>* refBases = nullptr;
  const std::vector<std::string>* samples = nullptr;  // output column order
  const std::vector<std::int32_t>* inputIndexOfSample = nullptr;
  // Input-header sample index (a read's read group) -> output sample, or -1.
  const std::vector<std::int32_t>* sampleOfInputIndex = nullptr;
  std::int32_t varType = 0;  // 1 SNP, 2 indel, 4 MNP, 8 breakend
  // Per sample, the called genotype as copies per allele (REF first); empty
  // for a sample without a call. Set by fillGenotypes.
  std::vector<std::vector<std::int32_t>> genotypes;
  double gqMean = 0;    // of the samples given a GQ; NaN for none
  double gqStdDev = 0;  // sample standard deviation; NaN for fewer than two
  const VCFHeader* header = nullptr;
  const AlgoContext* context = nullptr;  // the engine's; its shard names the contig

 private:
  void fillDepths(VCFRecord& record);
};
