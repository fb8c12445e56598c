// TNsnvRecords.cpp: the text TNsnv writes per locus: wiggle values,
// call_stats lines and VCF records (their FILTER column), and the read and
// pileup dumps of its traces.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "algo/onco/TNsnv/TNsnvEngine.h"
#include "base/text/FieldParse.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VCFRecord.h"

namespace onco::tnsnv {

namespace {

// Returns log10(10^x + 10^y) with the larger term factored out. The exponent s - m is never
// positive, so pow cannot overflow, and sums whose plain powers would underflow to 0 survive: for
// -400 and -401 the result is -400 + log10(1.1), about -399.96.
double log10Sum2(double x, double y) {
  const double m = std::max(x, y), s = std::min(x, y);
  return m + std::log10(1 + std::pow(10.0, s - m));
}

// Bit b selects kFailureNames[b], in ascending bit order whatever order the tests ran in. 0x401
// gives names 0 and 10 with one separator between them, and 0 gives an empty string.
std::string failureText(std::uint32_t failures, char separator) {
  std::string text;
  for (int b = 0; b < 12; ++b)
    if (failures & (1u << b)) {
      if (!text.empty()) text += separator;
      text += kFailureNames[b];
    }
  return text;
}

}  // namespace

long sumAlleleCounts(const char* info) {
  const char* p = std::strstr(info, "AC=");
  // Only a key that starts the INFO text or follows a ";" is AC itself.
  while (p != nullptr && p != info && p[-1] != ';') p = std::strstr(p + 1, "AC=");
  // No AC key counts the same as an AC of 0.
  if (p == nullptr) return 0;
  p += 3;
  // Each count whole ("." for one unknown, as 0): text is refused, never
  // read as 0 or up to a stray character.
  long sum = 0;
  // The tab in the stop set ends the scan at the INFO column, as the text may be the rest of a
  // whole record line. "DP=9;AC=2,.,3;AN=8" yields 2 + 0 + 3 = 5.
  for (;;) {
    const std::size_t n = std::strcspn(p, ",;\t");
    const std::string_view piece(p, n);
    if (piece != ".") sum += static_cast<long>(fieldInteger(piece, 0, INT32_MAX, "AC", "value"));
    p += n;
    if (*p != ',') return sum;
    ++p;
  }
}

// Each margin becomes error odds of 10^-margin, and odds o become the probability o / (1 + o). A
// tumor margin of 2 alone gives 0.01 / 1.01, a quality of about 20.04.
double candidateQual(double tumorMargin, bool withNormal, double normalMargin) {
  double log10p;
  if (!withNormal) {
    log10p = -tumorMargin - log10Sum2(0, -tumorMargin);
  } else {
    // The two odds add up, so either weak margin lowers the quality: margins of 2 and 2 give 0.02
    // / 1.02, about 17.08.
    const double sum = log10Sum2(-tumorMargin, -normalMargin);
    log10p = sum - log10Sum2(sum, 0);
  }
  return -10 * log10p;
}

void TNsnv::Engine::dumpRead(std::FILE* out, const Read& read, const char* contig) {
  Read& r = const_cast<Read&>(read);  // the accessors decode lazily
  std::fprintf(out, "%s\t%d\t%s\t%d\t%d\t%s\t%s\t%d\t%d\t", read.name, static_cast<int>(read.flag), contig,
               static_cast<int>(read.pos) + 1, static_cast<int>(read.mapq), read.cigarString().c_str(), contig,
               read.matePos + 1, read.insertSize);
  // Bases are written by length, so they need no terminator.
  std::fwrite(r.getBases(), 1, static_cast<std::size_t>(read.len), out);
  std::fputc('\t', out);
  const std::uint8_t* quals = r.getQuals();
  // Raw qualities are shifted into printable characters, so 30 prints as '?'.
  for (int i = 0; i < read.len; ++i) std::fputc(quals[i] + 33, out);
  std::fputc('\n', out);
}

void TNsnv::Engine::dumpPileup(std::FILE* out, const std::vector<PileupEntry>& pileup, std::uint32_t mask) {
  std::vector<std::string> lines;
  char line[512];
  for (const PileupEntry& e : pileup) {
    // Every bit of the mask must be set; a mask of 0 lets each element through.
    if ((e.flags & mask) != mask) continue;
    // Codes of 4 and up have no letter and print as N. The last column is the strand, N for a
    // reverse read (SAM flag 0x10) and P for a forward one.
    std::snprintf(line, sizeof line, "%s %c %d %c\n", e.read->name, e.base < 4 ? kBaseLetters[e.base] : 'N', e.qual,
                  (e.read->flag & 0x10) ? 'N' : 'P');
    lines.emplace_back(line);
  }
  // Sorted so that a dump reads the same whatever order the reads came in.
  std::sort(lines.begin(), lines.end());
  for (const std::string& l : lines) std::fputs(l.c_str(), out);
  std::fprintf(out, "Total cnt = %lu\n", static_cast<unsigned long>(lines.size()));
}

void TNsnv::Engine::writeCoverage(const LocusRecord& rec) {
  const std::int64_t pos = rec.pos;
  // Decided before noLocusYet_ is cleared, so the shard's first locus writes no header and only
  // leaves its start in runStart_. Later a header is due where positions stop being consecutive:
  // after position 99 runEnd_ is 100, so 100 continues the run while 105 opens one with start=106.
  const bool header = !noLocusYet_ && (pos != runEnd_ || opt_.verboseWiggle);
  if (noLocusYet_) {
    noLocusYet_ = false;
    runStart_ = pos;
  }
  // True for a dbSNP site that is not also in COSMIC; it selects which normal power model applies.
  const bool dbsnpOnly = (rec.flags & 3) == 1;
  double power = tn_->tumorPower().power(static_cast<std::uint32_t>(rec.tumorDepth));
  if (tn_->hasNormal()) power *= tn_->normalPower(dbsnpOnly).power(static_cast<std::uint32_t>(rec.normalCount));
  // Relies on the per-locus tracks being the last outputs of the enum. An output added after
  // kStdCov without its own case would receive the normal count from the default branch.
  for (int i = kStdCov; i < kOutputCount; ++i) {
    std::FILE* f = temps_[i];
    if (f == nullptr) continue;
    if (header) std::fprintf(f, "fixedStep chrom=%s start=%lld step=1\n", contig_.c_str(), static_cast<long long>(pos + 1));
    switch (i) {
      case kStdCov: std::fputs(rec.flags & 8 ? "1\n" : "0\n", f); break;
      case kQ20Cov: std::fputs(rec.tumorQ20 >= 20 && rec.normalQ20 >= 20 ? "1\n" : "0\n", f); break;
      case kPower: std::fprintf(f, "%.6f\n", power); break;
      case kTumorDepth: std::fprintf(f, "%lu\n", static_cast<unsigned long>(rec.tumorDepth)); break;
      default: std::fprintf(f, "%lu\n", static_cast<unsigned long>(rec.normalCount)); break;
    }
  }
  // One past the locus just written, the value the next call compares with to detect a gap.
  runEnd_ = pos + 1;
}

void TNsnv::Engine::writeCallStats(std::FILE* out, const LocusStats& ls, const AltStats& a) {
  if (out == nullptr) return;
  const std::int64_t p = ls.rec.pos;
  char context[8];
  // Three reference bases on each side, with '-' before the contig's start: at position 1 the
  // first two characters are dashes. refAt checks only the lower bound, so refBases_ must reach at
  // least p + 3.
  for (int k = -3; k <= 3; ++k) context[k + 3] = p + k < 0 ? '-' : refAt(p + k);
  context[3] = 'x';
  context[7] = 0;
  const bool db = ls.rec.flags & 1, cosmic = ls.rec.flags & 2;
  const char* site = db && cosmic ? "DBSNP+COSMIC" : cosmic ? "COSMIC" : db ? "DBSNP" : "NOVEL";
  const auto u = [](std::uint64_t v) { return static_cast<unsigned long>(v); };
  std::fprintf(out, "%s\t%ld\t%s\t%c\t%c\t%s\t%s\t0\t%s\t%s\t", contig_.c_str(), static_cast<long>(p + 1), context,
               ls.rec.ref, a.letter, opt_.tumorSample.c_str(),
               opt_.normalSample.empty() ? "none" : opt_.normalSample.c_str(), site,
               ls.rec.flags & 8 ? "COVERED" : "UNCOVERED");
  std::fprintf(out, "%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%lu\t%lu\t", ls.power, ls.tumorPower, ls.normalPower,
               ls.normalPowerNsp, ls.normalPowerWsp, u(ls.totalReads), u(ls.mapQ0Reads));
  std::fprintf(out, "%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%lu\t", a.initTLod, a.tLodFstar, a.tLodForward,
               a.tLodReverse, a.tumorF, static_cast<double>(opt_.contaminationFrac), a.contaminantLod, u(ls.tQ20));
  // normalBestGt indexes the genotype table directly, so it must be a valid genotype number even
  // when there is no normal; its default is 0.
  std::fprintf(out, "%lu\t%lu\t%lu\t%lu\t%d\t%d\t%d\t%d\t%c%c\t", u(a.tRefCount), u(a.tAltCount), u(a.tRefSum),
               u(a.tAltSum), a.tRefMaxMapq, a.tAltMaxMapq, ls.tInsCount, ls.tDelCount,
               kBaseLetters[kGenotypeAlleles[a.normalBestGt][0]], kBaseLetters[kGenotypeAlleles[a.normalBestGt][1]]);
  std::fprintf(out, "%.6f\t%.6f\t%lu\t%lu\t%lu\t%lu\t%lu\t%.6f\t%.6f\t(%lu,%lu,%lu,%lu)\t", a.initNLod, a.normalF,
               u(ls.nQ20), u(a.nRefCount), u(a.nAltCount), u(a.nRefSum), u(a.nAltSum), a.powerPositive,
               a.powerNegative, u(a.strandCounts[0]), u(a.strandCounts[1]), u(a.strandCounts[2]),
               u(a.strandCounts[3]));
  // A negative median means no offsets were measured. Two placeholders are written so that later
  // columns keep their place.
  if (a.fpirMedian < 0)
    std::fputs("n/a\tn/a\t", out);
  else
    std::fprintf(out, "%.6f\t%.6f\t", a.fpirMedian, a.fpirMad);
  if (a.rpirMedian < 0)
    std::fputs("n/a\tn/a\t", out);
  else
    std::fprintf(out, "%.6f\t%.6f\t", a.rpirMedian, a.rpirMad);
  long pon = 0;
  if (ls.rec.pon != nullptr) {
    try {
      pon = sumAlleleCounts(ls.rec.pon->line + ls.rec.pon->infoOffset);
    } catch (const std::runtime_error& e) {
      // The parse error knows only the bad value, so the panel record's 1-based position is added
      // for finding it.
      throw std::runtime_error("the panel of normals record at " + std::string(ls.rec.pon->line) + ":" +
                               std::to_string(ls.rec.pon->pos + 1) + ": " + e.what());
    }
  }
  std::fprintf(out, "%ld\t%s\t%s\n", pon, failureText(a.failures, ',').c_str(), a.failures ? "REJECT" : "KEEP");
}

void TNsnv::Engine::writeVariant(const LocusStats& ls, const AltStats& a) {
  // The call_stats row comes first because it is wanted even when no VCF is requested and the next
  // line returns.
  writeCallStats(temps_[kCallStats], ls, a);
  if (!writer_ || tn_->outputPath(kVcf).empty()) return;
  VCFRecord rec;
  const char refBase = ls.rec.ref, altBase = a.letter;
  rec.chrom = contig_;
  rec.pos = static_cast<std::int32_t>(ls.rec.pos);
  rec.end = rec.pos + 1;
  rec.ref = Allele(&refBase, 1);
  rec.alts.emplace_back(&altBase, 1);
  if ((ls.rec.flags & 1) && ls.rec.dbsnpId != nullptr) {
    rec.id = ls.rec.dbsnpId;
    rec.setInfoFlag("DB", true);
  }
  const bool pass = a.failures == 0;
  // The failure names are joined with ';', the VCF separator for FILTER, and inserted as one
  // entry.
  if (opt_.moreInfoInVcf)
    rec.filters.insert(pass ? "PASS" : failureText(a.failures, ';'));
  else
    rec.filters.insert(pass ? "PASS" : "REJECT");
  if (pass) {
    rec.addInfo("VT", "%s", "SNP");
    rec.setInfoFlag("SOMATIC", true);
  }
  const std::string& t = opt_.tumorSample;
  // The genotypes are fixed, 0/1 for the tumor and 0/0 for the normal, and do not follow
  // normalBestGt.
  rec.addFormat(t, "GT", "%s", "0/1");
  rec.addFormat(t, "AD", "%d,%d", static_cast<int>(a.tRefCount), static_cast<int>(a.tAltCount));
  rec.addFormat(t, "FA", "%0.3f", a.tumorF);
  rec.addFormat(t, "DP", "%lu", static_cast<unsigned long>(a.cleanDepth));
  // Mean ALT quality by integer division, so a sum of 95 over 3 reads gives 31. Without ALT reads
  // the field is left out, which also avoids dividing by zero.
  if (a.tAltCount > 0) rec.addFormat(t, "BQ", "%lu", static_cast<unsigned long>(a.tAltSum / a.tAltCount));
  const bool normal = tn_->hasNormal();
  const std::string& n = opt_.normalSample;
  if (normal) {
    rec.addFormat(n, "GT", "%s", "0/0");
    rec.addFormat(n, "AD", "%d,%d", static_cast<int>(a.nRefCount), static_cast<int>(a.nAltCount));
    rec.addFormat(n, "FA", "%0.3f", a.normalF);
    rec.addFormat(n, "DP", "%lu", static_cast<unsigned long>(ls.normalDepth));
    rec.addFormat(n, "BQ", "%s", ".");
  }
  if (pass) {
    rec.addFormat(t, "SS", "%d", 2);
    if (normal) rec.addFormat(n, "SS", "%d", 0);
  }
  if (opt_.moreInfoInVcf) {
    for (int s = 0; s < (normal ? 2 : 1); ++s) {
      const std::string& name = s == 0 ? t : n;
      const auto ratio = [](std::uint64_t x, std::uint64_t y) {
        return y == 0 ? 0.0f : static_cast<float>(x) / static_cast<float>(y);
      };
      // The counters are unsigned, so qualPass must stay a subset of kept. With 40 kept and 30
      // passing the value is 0.250; an empty sample gives 0.
      rec.addFormat(name, "RLOWBQ", "%0.3f", ratio(ls.kept[s] - ls.qualPass[s], ls.kept[s]));
      rec.addFormat(name, "RMAPQ0", "%0.3f", ratio(ls.qualPassMapq0[s], ls.qualPass[s]));
      rec.addFormat(name, "RSC", "%0.3f", ratio(ls.noisyFinals[s], ls.finals[s]));
    }
    rec.addInfo("NLOD", a.initNLod);
    rec.addInfo("TLOD", a.tLodFstar);
    // Without a normal this value has no effect, since candidateQual then ignores it.
    const double normalMargin =
        a.initNLod - ((ls.rec.flags & 1) ? opt_.minDbsnpNormalLod : opt_.minNormalLod);
    rec.qual = candidateQual(a.lodMargin, normal, normalMargin);
  }
  std::vector<std::string> samples{t};
  if (normal) samples.push_back(n);
  // vcfOut creates the file on first use, so it is called only once a record is ready to be
  // written.
  rec.write(vcfOut(), samples);
  // Registers the same half-open interval, [pos, pos + 1), that the record covers.
  writer_->cache().add(static_cast<std::uint32_t>(rec.pos), static_cast<std::uint32_t>(rec.end));
}

}  // namespace onco::tnsnv
