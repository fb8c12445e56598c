// TNhaplotyper2Calls.cpp: TNhaplotyper2's somatic calls of a region: per
// site the reads that count, the tumor and normal LODs, the passing ALTs'
// record with allele fractions, panel-of-normals and germline fields, the
// annotators and read-backed phasing. It sets no FILTER: an ALT that fails is
// dropped, so every record's FILTER is "." and the header declares none.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>

#include "algo/annotator/Annotator.h"
#include "algo/annotator/phaser/BuggyPhaser.h"
#include "algo/onco/TNhaplotyper2/SomaticSite.h"
#include "algo/onco/annotators/AnnotationContextMutect2.h"
#include "algo/onco/TNhaplotyper2/TNhaplotyper2Engine.h"
#include "algo/onco/common/SomaticLikelihoodModel.h"
#include "algo/onco/region/RegionSteps.h"
#include "base/math/Log10Math.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/reads/Read.h"
#include "readdata/header/ReadGroup.h"

namespace onco::tnhaplotyper2 {
namespace {

// Turns the read likelihoods of a region into somatic records. callRegion walks the variant map in
// position order and hands each site to callSite, which filters the reads, computes the LODs,
// drops failing ALTs and fills and annotates a record. site_ carries the alleles and the
// likelihood matrix through these steps and is altered on the way, so their order matters.
// records_ gathers the region's records, because phasing and the event count need all of them
// before any is emitted.
constexpr double kLog10Of2 = 0.3010299956639812;

// A read without a read group is not a tumor read, so callers put it with the normal, as countLoci
// does.
bool isTumorRead(const ReadClip& c, std::int32_t tumor) {
  return c.read->readGroup != nullptr && c.read->readGroup->sampleIndex == tumor;
}

void printLods(const char* title, const std::vector<double>& lods) {
  std::fprintf(stderr, "%s", title);
  for (double v : lods) std::fprintf(stderr, "\t%.2f", v);
  std::fprintf(stderr, "\n");
}

}  // namespace

void TNhaplotyper2::Engine::callRegion(const Interval& trimmed, const Haplotype&, const std::list<Read*>& reads,
                                       std::vector<ReadClip>& realigned, const std::vector<Allele>& haplotypes,
                                       int debug, const std::vector<std::int32_t>& mates,
                                       const std::vector<double>& likelihoods, activeregion::VarMap& varMap,
                                       std::vector<std::uint32_t>& status) {
  const std::size_t nH = haplotypes.size();
  site_.beginRegion(trimmed, varMap);
  site_.haplotypeBits.assign(nH, false);
  records_.clear();
  mateLinks_ = mates;
  std::unique_ptr<BuggyPhaser> phaser;
  // The phaser is given the address of records_, so the list must stay in place and keep its
  // records until phase has run for each sample.
  if (param_.phasing) phaser = regionPhaser(haplotypes, &records_);
  // The range is half-open: for [100, 200) a site at 100 is called and one at 200 is not.
  for (auto it = varMap.lower_bound(trimmed.start); it != varMap.end() && it->first < trimmed.end; ++it)
    callSite(it->first, it->second, reads, realigned, nH, likelihoods, debug, status, phaser.get());
  if (records_.empty()) return;
  if (phaser) {
    if (param_.tumor_sample_index != -1) phaser->phase(samples_.tumorName);
    if (param_.normal_sample_index != -1) phaser->phase(samples_.normalName);
  }
  // ECNT is the number of records in the whole region, known only after the last site, so nothing
  // is emitted inside the loop above.
  const int count = static_cast<int>(records_.size());
  for (VCFRecord& r : records_) {
    r.addInfo("ECNT", count);
    emitRecord(r);
  }
  records_.clear();
}

bool TNhaplotyper2::Engine::callSite(std::uint32_t pos, std::vector<activeregion::VarEntry>& entries,
                                     const std::list<Read*>& reads, const std::vector<ReadClip>& clips,
                                     std::size_t nH, const std::vector<double>& likelihoods, int debug,
                                     std::vector<std::uint32_t>& status, BuggyPhaser* phaser) {
  // The order is fixed: the first call fills site_ for this position, and the two filters then
  // work on that content and on the reads' status bits, which decide below which rows count.
  collectSiteAlleles(pos, clips, nH, entries, likelihoods, samples_, debug, status, site_);
  contaminationFilter(clips, site_, samples_, contamination_, rules_, debug, status);
  removeMateOverlaps(pos, clips, site_, samples_, rules_, debug, mateLinks_, status);

  const std::size_t A = site_.columns(), n = site_.alleles.size(), nR = clips.size();
  const std::int32_t tumor = param_.tumor_sample_index;
  const bool hasNormal = param_.normal_sample_index != -1;
  tumorRows_.clear();
  normalRows_.clear();
  std::vector<double> nlod(n, 0.0);
  double refSum = 0;
  for (std::size_t r = 0; r < nR; ++r) {
    if (!(status[r] & kClipCounts)) continue;
    // Column 0 of a row is REF and column j + 1 is ALT j.
    const double* row = &site_.likelihoods[r * A];
    std::vector<double>& rows = isTumorRead(clips[r], tumor) ? tumorRows_ : normalRows_;
    rows.insert(rows.end(), row, row + A);
    if (!hasNormal || isTumorRead(clips[r], tumor)) continue;
    refSum += row[0];
    // This is the read's log10 likelihood under an even mix of REF and ALT, log10((ref + alt) /
    // 2).
    for (std::size_t j = 0; j < n; ++j) nlod[j] += log10Add(row[j + 1], row[0]) - kLog10Of2;
  }
  // NLOD compares pure REF with that even mix. A read with REF 0 and ALT -3 adds about 0.30, so
  // eight of them give 2.40 and pass the default 2.2, while seven give 2.10 and fail. A read with
  // the values swapped takes away about 2.70.
  for (std::size_t j = 0; j < n; ++j) nlod[j] = refSum - nlod[j];
  std::vector<double> tlod, nart;
  somaticLodsPerAllele(tumorRows_.size() / A, A, tumorRows_, tlod);
  // The artifact LOD applies the tumor's model to the normal reads, so unlike NLOD it rises with
  // evidence for the ALT.
  somaticLodsPerAllele(normalRows_.size() / A, A, normalRows_, nart);
  if (debug & 0x100) {
    printLods("Calculated tumor LOD :", tlod);
    printLods("Calculated normal LOD :", nlod);
    printLods("Calculated normal artifact LOD :", nart);
  }

  const std::vector<std::size_t> passing =
      passingAlts(tlod, nlod, hasNormal, param_.min_emit_tumor_lod, param_.min_normal_lod);
  if (passing.empty()) return false;
  {
    // Dropped ALTs get length 0 instead of being erased, so index j still matches likelihood
    // column j + 1. This walk relies on passing being in ascending order: {0, 2} of three ALTs
    // empties only ALT 1.
    std::size_t k = 0;
    for (std::size_t j = 0; j < n; ++j) {
      if (k < passing.size() && passing[k] == j) ++k;
      else site_.alleles[j].length = 0;
    }
  }
  // Trimming must follow the dropping. If a 3-base deletion fails beside a passing SNV, the SNV's
  // 3 padding bases go and REF shrinks from 4 bases to 1.
  const std::int32_t R = trimSharedPadding(site_.alleles, site_.refLength);

  records_.emplace_back();
  VCFRecord& record = records_.back();
  record.clear();
  if (pos >= refStart && pos + static_cast<std::uint32_t>(R) <= refEnd) {
    record.ref.bases = refBases.data() + (pos - refStart);
  } else {
    record.ref.bases = site_.refSource.bases;  // the same reference bases, from the reference haplotype
  }
  record.ref.length = R;
  record.chrom = context_->shard.contig;
  record.pos = static_cast<std::int32_t>(pos);
  record.end = static_cast<std::int32_t>(pos) + R;
  // No quality is computed for the site; NaN stands for that and is also what annotateSite passes
  // on.
  record.qual = std::numeric_limits<double>::quiet_NaN();
  for (const Allele& a : site_.alleles)
    if (a.length != 0) record.alts.push_back(a);

  // Per-ALT values are added one by one in the order of passing, which is also the order of
  // record.alts.
  for (std::size_t j : passing) record.addInfo("TLOD", "%.2f", tlod[j]);
  if (hasNormal) {
    for (std::size_t j : passing) record.addInfo("NLOD", "%.2f", nlod[j]);
    for (std::size_t j : passing) record.addInfo("N_ART_LOD", "%.4f", nart[j]);
  }

  const std::string& tumorName = samples_.tumorName;
  const std::string& normalName = samples_.normalName;
  // The tumor genotype simply lists REF and every passing ALT, so two ALTs give "0/1/2".
  std::string gt = "0";
  for (std::size_t k = 1; k <= passing.size(); ++k) gt += "/" + std::to_string(k);
  record.addFormat(tumorName, "GT", "%s", gt.c_str());
  if (hasNormal) record.addFormat(normalName, "GT", "%s", "0/0");

  // Allele fractions: the reads' responsibilities over REF and the passing ALTs.
  const std::size_t P = passing.size() + 1;
  std::vector<double> tumorSums(P, 0.0), normalSums(P, 0.0), p(P);
  for (std::size_t r = 0; r < nR; ++r) {
    if (!(status[r] & kClipCounts)) continue;
    const double* row = &site_.likelihoods[r * A];
    p[0] = row[0];
    for (std::size_t k = 0; k < passing.size(); ++k) p[k + 1] = row[passing[k] + 1];
    normalizeLog10(std::span<double>(p), false, false);
    // A read that none of these alleles can explain tells nothing here.
    if (std::any_of(p.begin(), p.end(), [](double v) { return !std::isfinite(v); })) continue;
    std::vector<double>& sums = isTumorRead(clips[r], tumor) ? tumorSums : normalSums;
    for (std::size_t k = 0; k < P; ++k) sums[k] += p[k];
  }
  auto writeAf = [&](const std::string& sample, const std::vector<double>& sums) {
    double total = 0;
    for (double v : sums) total += v;
    // Without a usable read the sample gets no AF, which also avoids dividing by zero. REF's share
    // is part of the total but is not written.
    if (!(total > 0)) return;
    for (std::size_t k = 1; k < P; ++k) record.addFormat(sample, "AF", "%.3f", sums[k] / total);
  };
  writeAf(tumorName, tumorSums);
  if (hasNormal) writeAf(normalName, normalSums);

  // Panel and germline sites only start no region; one called inside a
  // region is written with what a later filter needs to judge it.
  if (inPonAt(pos)) record.setInfoFlag("IN_PON", true);

  std::vector<double> popAf;
  populationFrequencies(record, popAf);
  for (std::size_t k = 0; k < passing.size(); ++k) record.addInfo("POP_AF", "%.3f", popAf[k]);
  for (std::size_t k = 0; k < passing.size(); ++k) {
    // popAf follows the record's ALTs and the LODs follow the site's, hence k against passing[k]:
    // with passing {0, 2}, the second ALT uses popAf[1] and tlod[2]. The number written is a
    // log10, so -3 means 0.001.
    const double germline = germlineLog10Posterior(popAf[k], tlod[passing[k]], hasNormal ? nlod[passing[k]] : 0.0,
                                                   param_.somatic_log10_prior);
    // A frequency of 0 leaves no number: "." rather than "-inf" or "nan".
    if (std::isfinite(germline)) record.addInfo("P_GERMLINE", "%.3f", germline);
    else record.addInfo("P_GERMLINE", "%s", ".");
  }

  for (std::size_t r = 0; r < nR; ++r) {
    if ((status[r] & kClipNearSite) && (status[r] & kClipCounts)) status[r] |= kClipAnnotated;
    // NaN in the REF column marks a read that is not to be annotated. It overwrites the
    // likelihood, so the LODs and allele fractions must be finished by now.
    if (!(status[r] & kClipAnnotated)) site_.likelihoods[r * A] = std::numeric_limits<double>::quiet_NaN();
  }
  annotateSite(pos, record.ref, reads, clips, record);
  // Only a site that produced a record gets here, so the phaser's sites stay in step with
  // records_.
  if (phaser != nullptr) phaser->add(site_.alleles, site_.alleleHaplotypes);
  return true;
}

bool TNhaplotyper2::Engine::inPonAt(std::uint32_t pos) {
  for (auto& pon : pons_) {
    events_.clear();
    pon->getEvents(pos, pos + 1, events_);
    for (const VCFCache::Event* e : events_)
      if (e->pos == static_cast<std::int32_t>(pos)) return true;
  }
  return false;
}

void TNhaplotyper2::Engine::populationFrequencies(const VCFRecord& record, std::vector<double>& popAf) {
  // Each ALT starts at default_af and keeps it unless a resource line names that ALT with a
  // number; if several lines do, the last one read wins.
  popAf.assign(record.alts.size(), param_.default_af);
  if (!germline_) return;
  const auto pos = static_cast<std::uint32_t>(record.pos);
  events_.clear();
  germline_->getEvents(pos, pos + 1, events_);
  for (const VCFCache::Event* e : events_) {
    if (e->pos < 0 || static_cast<std::uint32_t>(e->pos) > pos || pos >= e->end) continue;
    EventFieldIterator it;
    // The length test makes the match exact, since strncmp alone would also accept a longer key
    // that begins with AF.
    for (EventFieldIterator::init(&it, e, -1); it.ordinal >= 0; EventFieldIterator::next(&it))
      if (it.keyLength == 2 && std::strncmp(it.key, "AF", 2) == 0) {
        // Only the first AF key counts.
        resourceFrequencies(e->line + e->refOffset, e->line + e->altOffset, it.value, it.valueLength, record.ref,
                            record.alts, popAf);
        break;
      }
  }
}

void TNhaplotyper2::Engine::annotateSite(std::uint32_t pos, const Allele& ref, const std::list<Read*>&,
                                         const std::vector<ReadClip>& clips, VCFRecord& record) {
  static ProfileTimer* const timer = ProfileTimer::get("annotate");
  TimerScope timed(timer);
  onco_annotation::AnnotationContextMutect2 ac;
  // The context is given a pointer into site_.likelihoods, so the matrix must not be resized
  // before annotate returns.
  ac.setSite(annotationSite(pos, ref, site_.alleles, clips, param_.tumor_sample_index, param_.normal_sample_index),
             site_.likelihoods.data());
  ac.qual = record.qual;
  ac.annotate(*annotators, record);
}

}  // namespace onco::tnhaplotyper2
