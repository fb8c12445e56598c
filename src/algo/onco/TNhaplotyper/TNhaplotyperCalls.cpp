// TNhaplotyperCalls.cpp: TNhaplotyper's somatic calls of a region: per site
// the reads that count, the tumor and normal LODs, the called ALT's record
// with its fractions, strand test, annotators, filters and dbSNP tag; at the
// region's end the phasing and the filters that need every call.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "algo/annotator/Annotator.h"
#include "algo/annotator/phaser/BuggyPhaser.h"
#include "algo/onco/TNhaplotyper/TNhaplotyperEngine.h"
#include "algo/onco/annotators/AnnotationContextZIdeda.h"
#include "algo/onco/annotators/TumorNormalReads.h"
#include "algo/onco/region/RegionSteps.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VCFCache.h"

namespace onco::tnhaplotyper {
namespace {

// Turns a region's candidate sites into finished VCF records. callRegion walks the sites in
// position order; callSite picks the reads that count, computes the LODs, chooses one ALT and
// appends a record with its candidate, after which runAnnotators fills in the values that
// addCallFilters judges. Records are held back until the region ends, because phasing, ECNT and
// the region's filters depend on all of them. records_ and candidates_ run in parallel and must
// grow together. site_ is reused from site to site and is partly overwritten by the annotation
// step, so evidence has to be read from it before that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A read without a read group is not a tumor read, so the code that splits reads in two puts it on
// the normal side.
bool isTumorRead(const ReadClip& c, std::int32_t tumor) {
  return c.read->readGroup != nullptr && c.read->readGroup->sampleIndex == tumor;
}

// Whether one comma-separated item of `list` is `text`.
bool listHolds(const char* list, const std::string& text) {
  for (const char* p = list;;) {
    const char* comma = std::strchr(p, ',');
    const std::size_t n = comma != nullptr ? static_cast<std::size_t>(comma - p) : std::strlen(p);
    // Lengths are compared first, so a prefix does not match. With the list "A,ATT", the text "AT"
    // fails against both items (lengths 1 and 3), while "ATT" matches the second.
    if (n == text.size() && std::strncmp(p, text.data(), n) == 0) return true;
    if (comma == nullptr) return false;
    p = comma + 1;
  }
}

// A traced read's line, "R" and its index after `what`, then its row.
void traceRow(const char* what, std::size_t r, const ReadClip& c, std::int32_t normal, const double* row,
              std::size_t columns) {
  const std::int32_t sample = c.read->readGroup != nullptr ? c.read->readGroup->sampleIndex : -1;
  // The start is printed 1-based, one more than the stored position, to agree with VCF and SAM
  // coordinates.
  std::fprintf(stderr, "%sR%d %s\t%u\t%d\t%s\t%c\n", what, static_cast<int>(r), c.read->name, c.sloc + 1,
               c.eoff - c.soff, c.read->cigarString().c_str(), sample == normal ? 'N' : 'T');
  for (std::size_t a = 0; a < columns; ++a) std::fprintf(stderr, "\t%f", row[a]);
  std::fputc('\n', stderr);
}

void printValues(const char* title, const std::vector<double>& values) {
  std::fputs(title, stderr);
  for (double v : values) std::fprintf(stderr, "\t%.6f", v);
  std::fputc('\n', stderr);
}

}  // namespace

// Sites are called in the half-open range from trimmed.start to trimmed.end, so a variant in the
// map outside it yields no record. Nothing is emitted until each site has been called.
void TNhaplotyper::Engine::callRegion(const Interval& trimmed, const std::list<Read*>& reads,
                                      const std::vector<ReadClip>& clips, const std::vector<Allele>& haplotypes,
                                      int debug, const std::vector<std::int32_t>& mates,
                                      const std::vector<double>& likelihoods, activeregion::VarMap& varMap,
                                      std::vector<std::uint32_t>& status, std::int32_t& phaseSpan) {
  const std::size_t nH = haplotypes.size();
  site_.beginRegion(trimmed, varMap);
  site_.haplotypeBits.assign(nH, false);
  records_.clear();
  candidates_.clear();
  // callSite uses this member copy for the mate links, so the caller's vector stays as it was.
  mateLinks_ = mates;
  std::unique_ptr<BuggyPhaser> phaser;
  // The phaser is given the address of records_, so that vector must stay in place, with its
  // entries in call order, until phasing is done.
  if (param_.phasing) phaser = regionPhaser(haplotypes, &records_);
  for (auto it = varMap.lower_bound(trimmed.start); it != varMap.end() && it->first < trimmed.end; ++it)
    callSite(it->first, it->second, reads, clips, nH, likelihoods, debug, status, phaser.get());
  if (records_.empty()) return;
  // Phasing works on the finished records, once per sample present, and comes before they are
  // emitted.
  if (phaser) {
    if (param_.tumor_sample_index != -1) phaser->phase(samples_.tumorName);
    if (param_.normal_sample_index != -1) phaser->phase(samples_.normalName);
    phaseSpan += phaser->phasedSpan;
  }
  // The region's own filters are added to the candidates here, so this must precede the loop that
  // copies the filters into the records.
  const RegionSummary summary = summarizeRegion(candidates_, param_.detect_pon);
  const int count = static_cast<int>(records_.size());
  for (std::size_t i = 0; i < records_.size(); ++i) {
    VCFRecord& r = records_[i];
    // ECNT is the number of calls in the region, so three calls each carry 3, whether or not they
    // pass their filters.
    r.addInfo("ECNT", count);
    r.addInfo("MIN_ED", "%s", summary.minEd.c_str());
    r.addInfo("MAX_ED", "%s", summary.maxEd.c_str());
    r.filters = candidates_[i].filters;
    // PASS is added only to an empty set, after the site and region filters are both in, so it
    // never stands beside another filter.
    if (r.filters.empty()) r.filters.insert("PASS");
    emitRecord(r);
  }
  records_.clear();
  candidates_.clear();
}

// Calls at most one ALT at a position and returns whether it added a record. The early returns all
// come before anything is appended, so a rejected site leaves records_, candidates_ and the phaser
// untouched.
bool TNhaplotyper::Engine::callSite(std::uint32_t pos, std::vector<activeregion::VarEntry>& entries,
                                    const std::list<Read*>& reads, const std::vector<ReadClip>& clips, std::size_t nH,
                                    const std::vector<double>& likelihoods, int debug,
                                    std::vector<std::uint32_t>& status, BuggyPhaser* phaser) {
  // A traced site turns the annotators' read lines on for the rest of the run.
  if (debug & 0x100) onco_annotation::switchOnAnnotatorTraces();
  // The alleles and their likelihood rows are built first, and the contamination and mate-overlap
  // steps then work on that site. The read status they leave decides which reads count below.
  collectSiteAlleles(pos, clips, nH, entries, likelihoods, samples_, debug, status, site_, nullptr, 6);
  contaminationFilter(clips, site_, samples_, contamination_, rules_, debug, status);
  removeMateOverlaps(pos, clips, site_, samples_, rules_, debug, mateLinks_, status);
  // Rows are A wide with REF in column 0, so ALT number c is column c + 1 and read r starts at r *
  // A.
  const std::size_t A = site_.columns(), nR = clips.size();
  if (site_.alleles.empty()) return false;
  const std::int32_t tumor = param_.tumor_sample_index;
  const bool hasNormal = param_.normal_sample_index != -1;

  std::vector<SiteRead> counted;
  for (std::size_t r = 0; r < nR; ++r) {
    if (!(status[r] & kClipCounts)) continue;
    SiteRead s;
    // The row points into site_.likelihoods, so `counted` is valid only while that buffer is
    // neither resized nor overwritten.
    s.row = &site_.likelihoods[r * A];
    s.tumor = isTumorRead(clips[r], tumor);
    // 0x10 is the SAM flag bit for a read aligned to the reverse strand.
    s.reverse = (clips[r].read->flag & 0x10) != 0;
    s.mapq = clips[r].read->mapq;
    s.decidingMapq = s.mapq;
    // A normal read whose later mate is usable goes by the mate's mapping quality.
    const std::int32_t m = mateLinks_[r];
    // Only the earlier read of a pair looks at its mate. If reads 3 and 7 are linked normal mates
    // and 7 is usable, read 3 goes by the quality of 7, while read 7 keeps its own.
    if (!s.tumor && m != -1 && static_cast<std::size_t>(m) > r && (status[static_cast<std::size_t>(m)] & 1))
      s.decidingMapq = clips[static_cast<std::size_t>(m)].read->mapq;
    counted.push_back(s);
  }
  SiteLods lods;
  computeSiteLods(counted, A, lods);
  double threshold = std::numeric_limits<double>::lowest();
  // The stricter limit applies at a position dbSNP lists and COSMIC does not. By default an NLOD
  // of 3.0 is too low there (5.5) but enough elsewhere (2.2).
  if (hasNormal)
    threshold =
        isGermlineRisk(pos, debug) ? static_cast<double>(param_.min_dbsnp_normal_lod) : param_.min_normal_lod;
  int passing = 0;
  // Selection uses the looser initial limits and the final ones only add filters. With the
  // defaults, TLOD 5.0 and NLOD 1.0 are enough to be called (4.0 and 0.5), but the record then
  // gets germline_risk because 1.0 is below 2.2.
  const int c = calledAlt(lods, hasNormal, static_cast<double>(param_.min_init_tumor_lod), param_.min_init_normal_lod,
                          passing);
  if (debug & 0x100) {
    printValues("Calculated allelic fraction :", lods.fraction);
    printValues("Calculated tumorGLs :", lods.tumorGLs);
    printValues("Calculated normalGLs :", lods.normalGLs);
    if (hasNormal) std::fprintf(stderr, "NORMAL_LOD_THRESHOLD %.6f\n", threshold);
    std::fprintf(stderr, "numPass %d call_alt_idx %d\n", passing, c);
  }
  if (c < 0) return false;
  const auto ci = static_cast<std::size_t>(c);

  // The called ALT's own event: its REF, and its ALT without the padding the
  // site's common REF frame added.
  const Allele& padded = site_.alleles[ci];
  // The map entry supplies the event's own REF, which can be shorter than the site's common one.
  // The first entry with an equal, non-empty ALT is used, and without one the site is dropped.
  const activeregion::VarEntry* event = nullptr;
  for (const activeregion::VarEntry& e : entries)
    if (e.alt.length > 0 && e.alt == padded) {
      event = &e;
      break;
    }
  if (event == nullptr) return false;
  // Each ALT is paired with its own REF now, while the allele lengths are intact; runAnnotators
  // later sets those of the uncalled ALTs to 0.
  eventRefs_.clear();
  for (const Allele& alt : site_.alleles) {
    for (const activeregion::VarEntry& e : entries)
      if (e.alt.length > 0 && e.alt == alt) {
        eventRefs_.emplace_back(e.ref, alt);
        break;
      }
  }
  // The number of padding bases at the ALT's end. If the site's REF is ACG and the event is A to
  // T, the padded ALT is TCG with 2 extra bases, and cutting them leaves T.
  const std::int32_t d = padded.extra;

  // Both vectors grow in the same step because callRegion pairs them by index. The references
  // taken below hold only as long as nothing more is appended.
  records_.emplace_back();
  candidates_.emplace_back();
  VCFRecord& record = records_.back();
  SomaticCandidate& candidate = candidates_.back();
  record.clear();
  candidate.pos = pos;
  record.chrom = context_->shard.contig;
  record.pos = static_cast<std::int32_t>(pos);
  record.ref = event->ref;
  record.ref.extra = 0;
  // The end is exclusive: position 100 with a REF of 3 bases ends at 103.
  record.end = static_cast<std::int32_t>(pos) + event->ref.length;
  // No site quality is computed, and the annotators receive this same NaN.
  record.qual = kNaN;
  Allele alt = padded;
  alt.length -= d;
  alt.extra = 0;
  record.alts.push_back(alt);
  const double tlod = lods.tlod[ci], nlod = lods.nlod[ci], f = lods.fraction[ci];
  if (hasNormal && threshold > nlod) candidate.filters.insert("germline_risk");
  // A call exists, so `passing` is at least 1 and this means that two or more ALTs passed.
  if (passing != 1) candidate.filters.insert("triallelic_site");
  // The haplotype lists also start with REF, hence the index ci + 1.
  record.addInfo("HCNT", static_cast<int>(site_.alleleHaplotypes[ci + 1].size()));
  if (hasNormal) record.addInfo("NLOD", "%.2f", nlod);
  record.addInfo("TLOD", "%.2f", tlod);

  // The strand test runs only when a single ALT passed, so a triallelic site has none of the four
  // strand fields.
  if (param_.flag(kFilterStrandBias) && passing == 1) {
    const StrandTest t = strandTest(counted, A, c);
    // Power is looked up with the strand's own depth but the fraction from both strands together:
    // it tells how likely that strand was to show an ALT at this fraction.
    const double powerFwd = algo_->strandPower().power(static_cast<std::uint32_t>(t.depthFwd), f);
    const double powerRev = algo_->strandPower().power(static_cast<std::uint32_t>(t.depthRev), f);
    if (debug != 0) {
      std::fprintf(stderr, "tumorLOD_FWD depth=%d\nref_cnt=%d alt_cnt=%d af=%f\n", t.depthFwd, t.refFwd, t.altFwd,
                   t.fractionFwd);
      std::fprintf(stderr, "tumorLOD_REV depth=%d\nref_cnt=%d alt_cnt=%d af=%f\n", t.depthRev, t.refRev, t.altRev,
                   t.fractionRev);
      std::fprintf(stderr, "AF=%.6f tumorSBpower_fwd=%.6f tumorSBpower_rev=%.6f\n", f, powerFwd, powerRev);
    }
    record.addInfo("TLOD_FWD", "%.2f", t.tlodFwd);
    record.addInfo("TLOD_REV", "%.2f", t.tlodRev);
    record.addInfo("TUMOR_SB_POWER_FWD", "%.3f", powerFwd);
    record.addInfo("TUMOR_SB_POWER_REV", "%.3f", powerRev);
    const double minPower = static_cast<double>(param_.min_strand_bias_power);
    const double minLod = static_cast<double>(param_.min_strand_bias_lod);
    // A weak strand counts against the call only if it had the power to show the ALT. With the
    // defaults, a forward TLOD of 1.2 filters the call at power 0.95 but not at power 0.5.
    if ((powerFwd > minPower && t.tlodFwd < minLod) || (powerRev > minPower && t.tlodRev < minLod))
      candidate.filters.insert("strand_artifact");
  }

  const std::uint32_t R = static_cast<std::uint32_t>(site_.refLength);
  for (std::size_t r = 0; r < nR; ++r) {
    const std::uint32_t s = status[r];
    const Read& read = *clips[r].read;
    // The last two tests are a half-open overlap with the site's REF span. For position 100 and a
    // REF of 3 bases, a read starting at 102 overlaps and one starting at 103 does not. This set
    // is chosen apart from kClipCounts, so annotators may see reads that the LODs left out.
    if ((s & kClipNearSite) && !((s & 1) && !(s & 2)) && pos < read.end && pos + R > read.pos)
      status[r] |= kClipAnnotated;
  }
  if (debug & 0x100) {
    std::fprintf(stderr, "annotation read likelihoods per allele\n");
    for (const bool tumorPass : {true, false})
      for (std::size_t r = 0; r < nR; ++r)
        if ((status[r] & kClipAnnotated) && isTumorRead(clips[r], tumor) == tumorPass)
          traceRow("ANN ", r, clips[r], param_.normal_sample_index, &site_.likelihoods[r * A], A);
  }

  record.addFormat(samples_.tumorName, "GT", "%s", "0/1");
  record.addFormat(samples_.tumorName, "AF", "%0.3f", f);
  candidate.tumorFraction = f;
  if (hasNormal) {
    // Only normal reads that clearly favor REF or the called ALT are counted; uninformative reads
    // and those favoring another ALT count for neither. With 39 REF and 1 ALT the fraction is
    // 0.025, under the default limit of 0.03.
    std::int32_t nRef = 0, nAlt = 0;
    for (std::size_t r = 0; r < nR; ++r) {
      if (!(status[r] & kClipCounts) || isTumorRead(clips[r], tumor)) continue;
      const double* row = &site_.likelihoods[r * A];
      const int a = informativeAllele(row, A);
      if (a == 0) {
        ++nRef;
      } else if (a == c + 1) {
        ++nAlt;
        if (debug & 0x100) traceRow("normalAlt ", r, clips[r], param_.normal_sample_index, row, A);
      }
    }
    record.addFormat(samples_.normalName, "GT", "%s", "0/0");
    // Without an informative normal read there is no fraction to report: the candidate keeps 0 and
    // the normal's AF is left out, which also avoids a division by zero.
    if (nRef + nAlt >= 1) {
      candidate.normalFraction = static_cast<double>(nAlt) / (nRef + nAlt);
      record.addFormat(samples_.normalName, "AF", "%0.3f", candidate.normalFraction);
    }
    if (debug & 0x100)
      std::fprintf(stderr, "normalRefCnt=%d normalAltCnt=%d normalF=%f\n", nRef, nAlt, candidate.normalFraction);
  }

  // From here on the likelihoods and the uncalled alleles in site_ are changed, so the LODs,
  // strand test and normal counts have to be finished. The filters must wait for this call, since
  // it fills the candidate's offsets, repeat values and normal ALT counts.
  runAnnotators(pos, reads, clips, status, c, eventRefs_, record, candidate);

  FilterSettings settings;
  settings.minTumorLod = static_cast<double>(param_.min_tumor_lod);
  settings.filterTAltFrac = param_.filter_t_alt_frac;
  settings.detectPon = param_.detect_pon;
  settings.maxNormalAltCnt = param_.max_normal_alt_cnt;
  settings.maxNormalAltFrac = param_.max_normal_alt_frac;
  settings.maxNormalAltQsum = param_.max_normal_alt_qsum;
  settings.strContraction = param_.flag(kFilterStrContraction);
  settings.clusteredReadPosition = param_.flag(kFilterClusteredReadPosition);
  settings.minPirMedian = param_.min_pir_median;
  settings.minPirMad = param_.min_pir_mad;
  // In detect_pon mode the panel is not searched at all, because the test stops at the first
  // condition.
  addCallFilters(settings, tlod, !param_.detect_pon && inPonAt(pos), candidate);

  // The padded ALT is passed, not the trimmed one in the record, because it is compared together
  // with the site's REF and both must be in the same frame.
  tagDbsnp(pos, record, site_.refSource, padded);
  if (phaser != nullptr) {
    for (std::size_t j = 0; j < site_.alleles.size(); ++j)
      if (j != ci) site_.alleles[j].length = 0;
    // One entry is added for each record, in the same order, with only the called ALT keeping its
    // length.
    phaser->add(site_.alleles, site_.alleleHaplotypes);
  }
  return true;
}

// Runs the annotators on the called ALT and copies their results into the candidate. It marks
// site_ in place, so it can run only once per site and after the other uses of the likelihoods.
void TNhaplotyper::Engine::runAnnotators(std::uint32_t pos, const std::list<Read*>& reads,
                                         const std::vector<ReadClip>& clips, const std::vector<std::uint32_t>& status,
                                         std::int32_t called, const std::vector<std::pair<Allele, Allele>>& eventRefs,
                                         VCFRecord& record, SomaticCandidate& candidate) {
  static ProfileTimer* const timer = ProfileTimer::get("annotate");
  TimerScope timed(timer);
  const std::size_t A = site_.columns();
  // A NaN in the REF column marks a read the annotators are to pass over; the rest of its row is
  // left alone.
  for (std::size_t r = 0; r < clips.size(); ++r)
    if (!(status[r] & kClipAnnotated)) site_.likelihoods[r * A] = kNaN;
  for (std::size_t j = 0; j < site_.alleles.size(); ++j)
    if (j != static_cast<std::size_t>(called)) site_.alleles[j].length = 0;
  const Allele longest = site_.refSource;
  Allele ref;
  // The REF bases are not copied but point into the engine's reference window, so pos must not lie
  // before refStart.
  ref.bases = refBases.data() + (pos - refStart);
  ref.length = site_.refLength;
  onco_annotation::AnnotationContextZIdeda ac;
  // The context holds raw pointers to the likelihoods and to locals of this method, so it must not
  // be kept beyond this call.
  ac.setSite(annotationSite(pos, ref, site_.alleles, clips, param_.tumor_sample_index, param_.normal_sample_index),
             site_.likelihoods.data());
  ac.qual = record.qual;
  ac.longestRef = &longest;
  ac.eventRefs = &eventRefs;
  ac.readStatus = &status;
  ac.statusMask = kClipAnnotated;
  ac.calledAlt = called;
  (void)reads;
  ac.annotate(*annotators, record);
  // These fields hold results only after annotate has run. The normal ALT count that the filters
  // use comes from here, not from the count callSite makes for the normal's AF.
  candidate.normalAltQualSum = ac.normalAltQualSum;
  candidate.normalAltCount = ac.normalAltCount;
  candidate.medianLeft = ac.medianLeftOffset;
  candidate.medianRight = ac.medianRightOffset;
  candidate.madLeft = ac.madLeftOffset;
  candidate.madRight = ac.madRightOffset;
  candidate.repeatUnitLength = ac.repeatUnitLength;
  candidate.repeatUnit = ac.repeatUnit;
  candidate.refRepeatCount = ac.refRepeatCount;
  candidate.altRepeatCount = ac.altRepeatCount;
}

bool TNhaplotyper::Engine::eventAt(VCFCache& cache, std::uint32_t pos) {
  std::vector<const VCFCache::Event*> events;
  cache.getEvents(pos, pos + 1, events);
  // The query may also return an event that starts earlier and reaches over this position, so only
  // an equal start counts.
  for (const VCFCache::Event* e : events)
    if (e->pos == static_cast<std::int32_t>(pos)) return true;
  return false;
}

// A dbSNP position is a germline risk unless COSMIC lists it too. Both lookups go by position
// alone, without comparing alleles. COSMIC is searched only after a dbSNP hit, or when tracing,
// where the extra lookup changes the printed line but not the result.
bool TNhaplotyper::Engine::isGermlineRisk(std::uint32_t pos, int debug) {
  const bool trace = (debug & 0x100) != 0;
  const bool dbsnp = dbsnp_ && eventAt(*dbsnp_, pos);
  bool cosmic = false;
  if (dbsnp || trace)
    for (auto& c : cosmic_)
      if (!cosmic) cosmic = eventAt(*c, pos);
  const bool risk = dbsnp && !cosmic;
  if (trace)
    std::fprintf(stderr, "dbsnp %c cosmic %c germlineAtRisk %c\n", dbsnp ? 't' : 'f', cosmic ? 't' : 'f',
                 risk ? 't' : 'f');
  return risk;
}

// A listing in one panel is enough, and the alleles are not compared.
bool TNhaplotyper::Engine::inPonAt(std::uint32_t pos) {
  for (auto& pon : pons_)
    if (eventAt(*pon, pos)) return true;
  return false;
}

// Unlike the position lookups, this needs an equal REF and the ALT among the event's
// comma-separated ones. The first match sets the ID and the DB flag and ends the search.
void TNhaplotyper::Engine::tagDbsnp(std::uint32_t pos, VCFRecord& record, const Allele& ref, const Allele& alt) {
  if (!dbsnp_) return;
  std::vector<const VCFCache::Event*> events;
  dbsnp_->getEvents(pos, pos + 1, events);
  const std::string refText(ref.bases, static_cast<std::size_t>(ref.length));
  const std::string altText(alt.bases, static_cast<std::size_t>(alt.length));
  for (const VCFCache::Event* e : events) {
    // Stopping at the first later event relies on the cache returning events in ascending
    // position.
    if (e->pos > static_cast<std::int32_t>(pos)) break;
    if (e->pos < static_cast<std::int32_t>(pos)) continue;
    // Symbolic texts never equal the base texts of a called allele.
    if (refText != e->line + e->refOffset || !listHolds(e->line + e->altOffset, altText)) continue;
    record.id = e->line + e->idOffset;
    record.setInfoFlag("DB", true);
    return;
  }
}

}  // namespace onco::tnhaplotyper
