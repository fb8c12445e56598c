// VariantCallEngine.h: the per-thread engine base of the variant callers: the
// shard's temporary VCF, the call quality and emit decision of a site, the
// annotation and writing of its record, and the gVCF reference blocks.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/annotator/Genotype.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/GVCFWriter.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFRecord.h"

class Read;
struct ReadClip;

// What an engine hands back per shard: the temporary VCF, its contig index
// and the shard's first and last reference blocks, left for the gVCF writer
// to join with the neighbouring shards.
class VariantCallAlgo::Result : public Algo::Result, public GVCFWriter::Result {
 public:
  ~Result() override;
  // The default plus 16 bytes per position of an open head or tail block.
  std::int64_t size() const override;

  std::string tempPath;  // empty: the shard wrote nothing, and made no file
};

// One per worker thread, made after init (it clones the algorithm's writer).
// Calls within a shard: beginShard; then, in increasing position, annotate
// per written site and addGVCFSites for the positions between records (gVCF
// mode); endShard. Everything here is the thread's own; the algorithm's
// header, annotators, samples and bands are shared read-only.
class VariantCallAlgo::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, VariantCallAlgo* algo);
  ~Engine() override;

  void beginShard() override;
  std::unique_ptr<Algo::Result> endShard() override;

  // The number of ALTs to emit, 0 to emit nothing, or -1 to emit a reference
  // call; `qual` gets the call quality (untouched when no sample has data).
  // ALTs that do not pass emitConf get length 0 (except in gVCF mode and
  // with given alleles). Fills acResult.
  int calcQual(const Allele& ref, std::vector<Allele>& alts,
               const std::vector<GenotypeLikelihoods>& likelihoods, double& qual, int emitMode,
               double callConf, double emitConf, int genotypeModel, bool snp);

  // Fills, annotates and writes the record of one site (ALTs of length 0 are
  // left out), with dbSNP ID and LowQual. May empty samples' likelihoods.
  void annotate(std::uint32_t position, const Allele& ref, const std::vector<Allele>& alts,
                std::vector<GenotypeLikelihoods>& likelihoods, const std::list<Read*>* pileup,
                double qual, const std::vector<ReadClip>* reads, const double* readLikelihoods);

  // Adds the reference positions [from, to) to the gVCF blocks: bases[i],
  // depths[i] and the n + 1 genotype likelihoods at likelihoods[i * (n + 1)]
  // belong to position from + i.
  void addGVCFSites(std::uint32_t from, std::uint32_t to, const char* bases, const std::int32_t* depths,
                    const double* likelihoods, int n);
  // Writes the open block (or holds it back as the shard's first).
  void flushGQBlock();
  // Writes a finished record in position order: the reference block it ends
  // goes first, and the next block starts after it.
  void emitRecord(const VCFRecord& record);

  // Writes one record to the shard's temporary file and indexes it; throws
  // std::runtime_error when the file reports an error.
  virtual void writeRecord(const VCFRecord& record);
  // The same for the record of an open reference block, written straight
  // from the block.
  virtual void writeBlock(const GQBlock& block);

  VariantCallAlgo* owner() const { return owner_; }
  // The output sample of a read, or -1.
  int sampleOf(const Read& read) const;

  const VCFHeader* header;
  const std::vector<std::unique_ptr<Annotator>>* annotators;
  const std::vector<std::string>* samples;
  const std::vector<std::int32_t>* inputIndexOfSample;
  const std::vector<std::int32_t>* sampleOfInputIndex;
  std::string outputPath;
  std::string tempPath;  // empty until the shard writes its first line
  double callConf;
  double emitConf;
  std::int32_t emitMode;
  std::int32_t genotypeModel;
  std::int32_t varTypes;
  std::unique_ptr<VCFWriter> writer;  // null when the algorithm has none
  const std::vector<std::int32_t>* gqBands;
  GQBlock openBlock;  // being accumulated; at the shard's end, its tail
  GQBlock headBlock;  // the shard's first block, held back; start -1: not decided
  AlleleCountPriors priors;
  AlleleCountResult acResult;
  VCFRecord record;
  std::unique_ptr<VCFCache> dbsnpCache;
  std::unique_ptr<VCFCache> givenCache;
  // The window's dbSNP records in position order (filled by the derived
  // engine); entries already passed are nulled.
  std::vector<const VCFCache::Event*> dbsnpEvents;
  std::uint32_t refStart = 0;  // refBases[p - refStart] is the base at p
  std::uint32_t refEnd = 0;
  std::vector<char> refBases;

 private:
  void markDbsnp();
  // Indexes the record just written over [start, end); throws when the
  // shard's file reports an error.
  void noteWritten(std::int32_t start, std::int32_t end);
  // The shard's temporary file, made and opened on the first call.
  IOHandle* shardOut();
  void resetBlocks();

  VariantCallAlgo* owner_;
};
