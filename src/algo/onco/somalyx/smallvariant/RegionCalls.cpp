// RegionCalls.cpp: the per-position calls of an active region of Somalyx's
// small-variant detector.
#include "algo/onco/somalyx/smallvariant/RegionCalls.h"

#include <cstdio>
#include <limits>

#include "algo/onco/somalyx/smallvariant/HighConfidenceCounts.h"
#include "algo/onco/somalyx/smallvariant/KnownSites.h"
#include "algo/onco/somalyx/smallvariant/NovoAnnotation.h"
#include "algo/onco/somalyx/smallvariant/SomaticCall.h"
#include "algo/onco/somalyx/smallvariant/TumorNormalLikelihoods.h"
#include "algo/onco/somalyx/smallvariant/phaser/TNPhaser.h"
#include "algo/onco/annotators/TumorNormalReads.h"
#include "algo/onco/region/RegionRules.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFRecord.h"

namespace onco::somalyx {
namespace {

// Turns the candidate events of a region into somatic call records, one position at a time. At
// each position the site's alleles and per-clip status bits are set up, the clips are thinned into
// counting sets, and tumor and normal likelihoods decide which ALTs pass. Each passing ALT then
// gets a record and a CallInfo, filled in the order counts, annotations, filters, QUAL, phasing.
// The status words carry the read selection between these steps, so their order matters.
constexpr std::uint32_t kCountsLowMq = 0x10;
// These two bits arrive with the region's status words and are only read here, whereas 0x10 is set
// below.
constexpr std::uint32_t kPassBaseFilter = 1, kWellExplained = 2;

// The event that opened each of the site's ALTs (the first entry carrying
// it; with a given VCF, the first given one), with the shared-REF bases
// appended to its ALT. Kept aside before the annotation step shortens the
// site's ALT list.
struct OpeningEvent {
  Allele ref, alt;
  std::int32_t pad = 0;
};

// Element j of the result belongs to ALT j of the site. An ALT that no entry matches keeps a
// default element, so the indexes still line up.
std::vector<OpeningEvent> openingEvents(const std::vector<activeregion::VarEntry>& entries, const SiteState& site,
                                        bool given) {
  std::vector<OpeningEvent> out(site.alleles.size());
  for (std::size_t j = 0; j < site.alleles.size(); ++j)
    for (const activeregion::VarEntry& e : entries) {
      // With a given VCF, entries from assembled haplotypes (haplotype 0 or above) are passed
      // over, as given ones carry -1.
      if (e.alt.length == 0 || (given && e.haplotype >= 0) || !(e.alt == site.alleles[j])) continue;
      out[j].ref = e.ref;
      out[j].alt = e.alt;
      // A site REF of 5 bases and an event REF of 2 give a pad of 3.
      out[j].pad = site.refLength - e.ref.length;
      break;
    }
  return out;
}

// 3 alternate and 27 reference reads give 0.1; no reads at all give 0 rather than NaN.
double fraction(std::int32_t alt, std::int32_t ref) { return alt + ref > 0 ? double(alt) / (alt + ref) : 0.0; }

}  // namespace

void callRegionPositions(const RegionCallSetup& setup, const RegionCallInputs& in, SiteState& site,
                         std::vector<VCFRecord>& records, std::vector<CallInfo>& infos, TNPhaser* phaser) {
  const TNhaplotyperNovoParam& param = *setup.param;
  const bool hasNormal = setup.samples.normal >= 0;
  const bool lowMq = param.syn_mode >= 1 && param.syn_mode <= 4;
  const bool dump = (in.debug & 0x100) != 0;
  const std::vector<ReadClip>& clips = *in.clips;
  std::vector<std::uint32_t>& status = *in.status;
  std::vector<const VCFCache::Event*> dbsnpScratch;
  const ContaminationOptions contamination = contaminationOptions(param);
  CallThresholds thresholds;
  thresholds.minTumorLod = param.min_tumor_lod;
  thresholds.filterTumorAltFrac = param.filter_t_alt_frac;
  thresholds.maxNormalAltCount = param.max_normal_alt_cnt;
  thresholds.maxNormalAltFrac = param.max_normal_alt_frac;
  thresholds.maxNormalAltQualSum = param.max_normal_alt_qsum;
  thresholds.filterStrContraction = param.filterStrContraction();
  const std::string& tumorName = setup.samples.tumorName;
  const std::string& normalName = setup.samples.normalName;

  site.beginRegion(in.span, *in.varMap);
  // The map is ordered by position, so records come out sorted. The span is half-open: for 100 to
  // 200, an event at 199 is called and one at 200 is not.
  for (auto it = in.varMap->lower_bound(in.span.start); it != in.varMap->end() && it->first < in.span.end; ++it) {
    const std::uint32_t p = it->first;
    GivenAlleles given;
    // The lower bound is tested first because the subtraction is unsigned. Outside the window
    // refAtSite keeps its default.
    if (setup.givenOpen && setup.refBases != nullptr && p >= setup.refStart &&
        p - setup.refStart < setup.refBases->size())
      given.refAtSite = setup.refBases->data() + (p - setup.refStart);
    // A traced site turns the annotators' read lines on for the rest of the run.
    if (in.debug & 0x100) onco_annotation::switchOnAnnotatorTraces();
    collectSiteAlleles(p, clips, in.haplotypeCount, it->second, *in.hapTable, setup.samples, in.debug, status, site,
                       setup.givenOpen ? &given : nullptr, 6);
    bool covered = false;
    for (std::uint32_t s : status) covered = covered || (s & kClipNearSite) != 0;
    const std::size_t n = site.alleles.size();
    // A site that no clip comes near is dropped, unless a given VCF is open: its alleles are
    // reported even without reads.
    if ((!covered && !setup.givenOpen) || n == 0) continue;
    const std::vector<OpeningEvent> opening = openingEvents(it->second, site, setup.givenOpen);

    // Runs before the counting sets are made, since both branches below work from the status words
    // it is handed.
    contaminationFilter(clips, site, setup.samples, contamination, *setup.rules, in.debug, status);
    if (!lowMq) {
      removeMateOverlaps(p, clips, site, setup.samples, *setup.rules, in.debug, *in.mates, status);
    } else {
      // Builds two nested sets without removing mate overlaps: every kept clip counts for the
      // low-MQ figures, and those that reach min_map_qual count for the main ones too. With a
      // minimum of 20, a clip of mapq 19 is in the first set only.
      for (std::size_t r = 0; r < clips.size(); ++r) {
        if ((status[r] & kClipKept) == 0) continue;
        status[r] |= kCountsLowMq;
        if (clips[r].read->mapq >= param.min_map_qual) status[r] |= kClipCounts;
      }
    }
    TNInfoInputs tn;
    tn.reads = &clips;
    tn.clipStatus = &status;
    tn.altCount = n;
    // A borrowed pointer: site.likelihoods must not be resized while tn is in use, which is until
    // the last ALT of the site.
    tn.likelihoods = site.likelihoods.data();
    tn.tumorSample = setup.samples.tumor;
    tn.tumorAfFloor = param.tumor_af_floor;
    tn.normalAfFloor = param.normal_af_floor;
    // The same calculation over two clip sets, picked by the status bit; the values in low are
    // reported only when lowMq holds.
    TNInfo main(n), low(n);
    if (dump) std::fprintf(stderr, "Calculat TNInfo for CLIP_ALLELE_PASS_OVERLAP:\n");
    calcTNInfo(tn, kClipCounts, main, in.debug);
    if (dump) std::fprintf(stderr, "Calculat TNInfo for CLIP_ALLELE_PASS_OVERLAP_LOWMQ:\n");
    calcTNInfo(tn, kCountsLowMq, low, in.debug);

    bool atRisk = false;
    // Without a normal this stays at the lowest finite double, so no finite LOD falls below it.
    double normalThreshold = std::numeric_limits<double>::lowest();
    if (hasNormal) {
      atRisk = germlineAtRisk(setup.dbsnp, setup.cosmic, p, in.debug);
      normalThreshold = atRisk ? static_cast<double>(param.min_dbsnp_normal_lod) : param.min_normal_lod;
      if (dump) std::fprintf(stderr, "NORMAL_LOD_THRESHOLD %.6f\n", normalThreshold);
    }

    std::vector<bool> pass(n, false);
    std::int32_t numPass = 0, lastPass = 0;
    for (std::size_t k = 0; k < n; ++k) {
      // A given VCF lets every ALT through. Otherwise the tumor LOD must reach its initial minimum
      // and, with a normal, the normal LOD must as well; equality passes.
      pass[k] = setup.givenOpen || (main.tumorLod(k) >= param.min_init_tumor_lod &&
                                    (!hasNormal || main.normalLod(k) >= param.min_init_normal_lod));
      if (!pass[k]) {
        // A rejected ALT is emptied, not erased, so that index k still fits the likelihoods, the
        // opening events and the TNInfo arrays.
        site.alleles[k].length = 0;
        continue;
      }
      ++numPass;
      lastPass = static_cast<std::int32_t>(k);
    }
    if (dump) std::fprintf(stderr, "numPass %d call_alt_idx %d\n", numPass, lastPass);
    // Cannot happen with a given VCF, where all n ALTs pass.
    if (numPass == 0) continue;
    bool panelOfNormals = false;
    // After the first hit the remaining panels are no longer queried.
    for (VCFCache* c : setup.panelOfNormals) panelOfNormals = panelOfNormals || hasEventAt(c, p);
    const Allele siteRef = [&] {
      Allele a = site.refSource;
      a.length = site.refLength;
      return a;
    }();

    for (std::size_t k = 0; k < n; ++k) {
      if (!pass[k]) continue;
      if (dump) std::fprintf(stderr, "calcAltRefCnt for CLIP_ALLELE_PASS_OVERLAP:\n");
      const HighConfidenceCounts counts =
          calcAltRefCnt(tn, kClipCounts, k, param.hc_sig_factor, hasNormal, in.debug);
      HighConfidenceCounts lowCounts;
      if (lowMq) {
        if (dump) std::fprintf(stderr, "calcAltRefCnt for CLIP_ALLELE_PASS_OVERLAP_LOWMQ:\n");
        lowCounts = calcAltRefCnt(tn, kCountsLowMq, k, param.hc_sig_factor, hasNormal, in.debug);
      }
      // Skips before anything is appended, so records and infos stay parallel. With a given VCF
      // the record is written even at depth 0.
      if (main.altCounts[k] + main.refCounts[k] == 0 && !setup.givenOpen) continue;

      records.emplace_back();
      infos.emplace_back();
      // Both references hold for this pass of the loop only, as the next emplace_back may move the
      // elements.
      VCFRecord& rec = records.back();
      CallInfo& info = infos.back();
      const OpeningEvent& ev = opening[k];
      rec.chrom = in.span.contig != nullptr ? in.span.contig : "";
      rec.pos = static_cast<std::int32_t>(p);
      // One past the last base of the opening event's own REF, not of the site's shared one:
      // position 100 with a REF of 3 bases ends at 103.
      rec.end = rec.pos + ev.ref.length;
      if (param.ann_entropy) {
        rec.addFormat(tumorName, "HENTROPY", "%0.3f", in.tumorEntropy);
        if (hasNormal) rec.addFormat(normalName, "HENTROPY", "%0.3f", in.normalEntropy);
      }
      const RecordAlleles alleles = recordAlleles(ev.ref, ev.alt, ev.pad, siteRef);
      rec.ref = alleles.ref;
      rec.alts = {alleles.alt};

      info.tlod = main.tumorLod(k);
      info.nlod = main.normalLod(k);
      // Entry 0 is not an ALT, so ALT k sits at k + 1. Values of -2 and -9.5 give 7.5: the larger
      // the result, the less the normal supports the ALT.
      info.nlodf = main.normalGLFs[0] - main.normalGLFs[k + 1];
      rec.addFormat(tumorName, "GT", "%s", "0/1");
      rec.addInfo("HCNT", "%d", static_cast<int>(site.alleleHaplotypes[k + 1].size()));
      rec.addInfo("NLOD", "%.2f", info.nlod);
      rec.addInfo("NLODF", "%.2f", info.nlodf);
      rec.addInfo("TLOD", "%.2f", info.tlod);
      if (lowMq) {
        info.tlodLowMq = low.tumorLod(k);
        info.nlodfLowMq = low.normalGLFs[0] - low.normalGLFs[k + 1];
        rec.addInfo("TLODLOWMQ", "%.2f", info.tlodLowMq);
        rec.addInfo("NLODLOWMQ", "%.2f", low.normalLod(k));
        rec.addInfo("NLODFLOWMQ", "%.2f", info.nlodfLowMq);
      }
      info.tumorAf = main.allelicFractions[k];
      info.tumorAfDepth = main.altCounts[k] + main.refCounts[k];
      info.tumorAltHc = counts.tumorAlt;
      rec.addFormat(tumorName, "AF", "%0.3f", info.tumorAf);
      rec.addFormat(tumorName, "AFDP", "%d", info.tumorAfDepth);
      rec.addFormat(tumorName, "ALTHC", "%d", counts.tumorAlt);
      rec.addFormat(tumorName, "DPHC", "%d", counts.tumorAlt + counts.tumorRef);
      if (lowMq) {
        info.tumorAfLowMq = low.allelicFractions[k];
        info.tumorAfDepthLowMq = low.altCounts[k] + low.refCounts[k];
        info.tumorAltHcLowMq = lowCounts.tumorAlt;
        rec.addFormat(tumorName, "AFLOWMQ", "%0.3f", info.tumorAfLowMq);
        rec.addFormat(tumorName, "AFDPLOWMQ", "%d", info.tumorAfDepthLowMq);
        rec.addFormat(tumorName, "ALTHCLOWMQ", "%d", lowCounts.tumorAlt);
        rec.addFormat(tumorName, "DPHCLOWMQ", "%d", lowCounts.tumorAlt + lowCounts.tumorRef);
      }

      // The annotators see the usable reads (and the unscored ones) that
      // overlap the record.
      for (std::size_t r = 0; r < clips.size(); ++r) {
        std::uint32_t& s = status[r];
        // Cleared for each record, because the words are shared by the site's ALTs and their
        // records can differ in length.
        s &= ~kClipAnnotate;
        // Fails only for a clip that was scored but not well explained: of the two low bits, 0x1
        // alone is refused, while 0x0, 0x2 and 0x3 pass.
        const bool modelled = (s & kPassBaseFilter) == 0 || (s & kWellExplained) != 0;
        // Half-open overlap: for a record from 100 to 103, a clip starting at 102 is taken, but
        // one starting at 103 or ending at 100 is not.
        if ((s & kClipNearSite) != 0 && modelled && clips[r].sloc < static_cast<std::uint32_t>(rec.end) &&
            p < clips[r].eloc)
          s |= kClipAnnotate;
      }

      // A plain ratio of the counts from calcAltRefCnt, unlike the tumor's AF, which is taken from
      // calcTNInfo.
      info.normalAf = fraction(counts.normalAlt, counts.normalRef);
      if (hasNormal) {
        info.normalAfDepth = counts.normalAlt + counts.normalRef;
        info.normalAltHc = counts.normalHcAlt;
        info.germlineRisk = atRisk;
        rec.addFormat(normalName, "GT", "%s", "0/0");
        rec.addFormat(normalName, "AF", "%0.3f", info.normalAf);
        rec.addFormat(normalName, "AFDP", "%d", info.normalAfDepth);
        rec.addFormat(normalName, "ALTHC", "%d", counts.normalHcAlt);
        rec.addFormat(normalName, "DPHC", "%d", counts.normalHcAlt + counts.normalHcRef);
        if (lowMq) {
          info.normalAfLowMq = fraction(lowCounts.normalAlt, lowCounts.normalRef);
          info.normalAfDepthLowMq = lowCounts.normalAlt + lowCounts.normalRef;
          info.normalAltHcLowMq = lowCounts.normalHcAlt;
          rec.addFormat(normalName, "AFLOWMQ", "%0.3f", info.normalAfLowMq);
          rec.addFormat(normalName, "AFDPLOWMQ", "%d", info.normalAfDepthLowMq);
          rec.addFormat(normalName, "ALTHCLOWMQ", "%d", lowCounts.normalHcAlt);
          rec.addFormat(normalName, "DPHCLOWMQ", "%d", lowCounts.normalHcAlt + lowCounts.normalHcRef);
        }
      }

      if (setup.annotators != nullptr) {
        NovoAnnotationSite a;
        a.position = p;
        a.ref = &rec.ref;
        a.regionReads = in.reads;
        a.reads = &clips;
        a.likelihoods = &site.likelihoods;
        a.alts = &site.alleles;
        a.clipStatus = &status;
        a.altIndex = static_cast<std::int32_t>(k);
        a.repeatRef = &siteRef;
        std::vector<std::pair<Allele, Allele>> events;
        for (const OpeningEvent& e : opening) {
          // Changes a copy, so the opening event keeps its own value for the site's next ALT.
          // Rejected ALTs are listed too, which keeps events parallel to site.alleles.
          Allele alt = e.alt;
          alt.extra = 0;
          events.emplace_back(e.ref, alt);
        }
        a.altEvents = &events;
        a.refStart = setup.refStart;
        // Without reference bases the window is empty, its end equal to its start.
        a.refEnd = setup.refStart + static_cast<std::uint32_t>(setup.refBases != nullptr ? setup.refBases->size() : 0);
        a.refBases = setup.refBases;
        a.samples = setup.sampleNames;
        a.inputIndexOfSample = setup.inputIndexOfSample;
        a.sampleOfInputIndex = setup.sampleOfInputIndex;
        a.header = setup.header;
        a.context = setup.context;
        a.tumorSample = setup.samples.tumor;
        a.normalSample = setup.samples.normal;
        const NovoAnnotationResult ann = annotateCall(a, *setup.annotators, rec);
        info.repeatUnit = ann.repeatUnit;
        info.refRepeatCount = ann.refRepeatCount;
        info.altRepeatCount = ann.altRepeatCount;
        info.normalAltQualSum = ann.normalAltQualSum;
      }

      SiteFacts facts;
      facts.hasNormal = hasNormal;
      facts.normalLodThreshold = normalThreshold;
      // Counts the passing ALTs of the whole site, so each record of the site gets the same
      // number.
      facts.numPass = numPass;
      facts.panelOfNormals = panelOfNormals;
      facts.normalAltReads = counts.normalAlt;
      // Has to follow the annotation step, which supplies the repeat counts and the normal ALT
      // quality sum in info, and to precede QUAL and phasing, which read the margins and filter
      // names.
      addCallFilters(thresholds, facts, info);
      addDbsnpId(setup.dbsnp, p, rec, rec.ref, rec.alts[0], dbsnpScratch);
      rec.qual = somaticQual(info.tlodMargin, info.nlodMargin, hasNormal);
      // Called last, once for each appended record and in the same order. The record itself is not
      // passed, so a record skipped here would put the phaser out of step.
      if (phaser != nullptr)
        phaser->add(site.alleles, site.alleleHaplotypes, info.filters.count("germline_risk") != 0);
    }
  }
}

}  // namespace onco::somalyx
