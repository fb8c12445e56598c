// GvcfTestEngine.h: a small variant caller's gVCF output path for the gVCF
// writer tests: reference-confidence positions gathered into GQ-band
// blocks, variant records between them, and per-shard results that hold
// the shard's first and last block back, as the caller engines do.
#pragma once
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/vcf/GVCFWriter.h"
#include "readdata/vcf/VcfTestUtil.h"

namespace vcftest {

// The calls of one sample: per position its depth and three PLs (GQ is the
// second smallest, at most 99), and variants that do not overlap.
struct GvcfTruth {
  std::vector<RefContig> ref;
  std::vector<std::vector<std::int32_t>> dp, pl1, pl2;  // per contig, per position
  std::vector<Site> sites;
};

inline const std::vector<std::int32_t>& gqBands() {
  static const std::vector<std::int32_t> bands{5, 20, 60, 100};
  return bands;
}

// Long runs in one band with short excursions. With `bandPL`, every
// position's PLs and depth are those of its band, so that a block says the
// same whichever of its positions it holds: a border record whose blocks are
// trimmed keeps only one depth and one GQ for all its positions. With `longDeletions`, some
// deletions reach thousands of bases, across shard borders.
inline GvcfTruth makeGvcfTruth(const std::vector<RefContig>& ref, std::uint64_t seed, bool bandPL,
                               bool longDeletions) {
  Lcg rng(seed);
  GvcfTruth t;
  t.ref = ref;
  for (std::size_t c = 0; c < ref.size(); ++c) {
    const std::size_t n = ref[c].bases.size();
    t.dp.emplace_back(n);
    t.pl1.emplace_back(n);
    t.pl2.emplace_back(n);
    std::int32_t level = 30;
    for (std::size_t p = 0; p < n; ++p) {
      if (rng.next(150) == 0) level = static_cast<std::int32_t>(rng.next(100));
      std::int32_t gq = std::min<std::int32_t>(99, level + static_cast<std::int32_t>(rng.next(8)));
      if (rng.next(40) == 0) gq = static_cast<std::int32_t>(rng.next(100));
      if (bandPL) {
        auto high = std::upper_bound(gqBands().begin(), gqBands().end(), gq);
        gq = high == gqBands().begin() ? 0 : *(high - 1);
      }
      t.dp[c][p] = bandPL ? 10 + gq : 1 + static_cast<std::int32_t>(rng.next(60));
      t.pl1[c][p] = gq;
      t.pl2[c][p] = bandPL ? gq + 20 : gq + 5 + static_cast<std::int32_t>(rng.next(40));
    }
    const std::string& bases = ref[c].bases;
    for (std::int32_t pos = 3 + static_cast<std::int32_t>(rng.next(300)); pos < static_cast<std::int32_t>(n) - 2;) {
      Site s{c, pos, 1, "", 10 + static_cast<std::int32_t>(rng.next(50))};
      std::uint32_t kind = rng.next(100);
      if (kind < 60) {
        s.alt = std::string(1, bases[pos] == 'A' ? 'C' : 'A');
      } else if (kind < 75) {
        s.alt = bases.substr(pos, 1) + "G";
      } else {
        s.refLength = 2 + static_cast<std::int32_t>(rng.next(longDeletions && kind > 95 ? 5000 : 25));
        s.alt = bases.substr(pos, 1);
      }
      if (s.end() >= static_cast<std::int32_t>(n)) break;
      t.sites.push_back(s);
      pos = s.end() + static_cast<std::int32_t>(rng.next(700));
    }
  }
  return t;
}

// One engine (one worker thread): a temporary writer cloned from the final
// writer and the two blocks of a caller's reference confidence (the one being
// filled and the shard's held-back first block).
class GvcfTestEngine {
 public:
  GvcfTestEngine(VCFWriter& final, const GvcfTruth& truth, const std::string& sample,
                 thread_coop* pool)
      : truth_(truth), sample_(sample), samples_{sample}, temp_(final.clone()) {
    if (pool) temp_->enableAsync(pool);
  }

  // Runs the shard [from, to) of contig `c` into `tempPath` and returns its
  // result for the final writer.
  std::unique_ptr<GVCFWriter::Result> runShard(std::size_t c, std::int32_t from, std::int32_t to,
                                               const std::string& tempPath) {
    contig_ = c;
    temp_->open(tempPath);
    temp_->startContig(truth_.ref[c].name);
    head_ = GQBlock{-1, -1, -1, -1, {}, {}, {}, {}};
    open_ = GQBlock{};
    std::int32_t cur = from;
    for (const Site& s : truth_.sites) {
      if (s.contig != c || s.pos < from || s.pos >= to) continue;
      if (cur < s.pos) addSites(cur, s.pos);
      annotate(s);
      cur = s.pos + 1;
    }
    if (cur < to) addSites(cur, to);

    const std::int32_t length = static_cast<std::int32_t>(truth_.ref[c].bases.size());
    if (open_.isOpen()) {
      if (to == length)
        flush();
      else if (head_.start == -1)
        head_.clear(open_.start);
    } else if (head_.start == -1) {
      head_.clear(to);
      open_.clear(to);
    }
    auto result = std::make_unique<GVCFWriter::Result>();
    std::swap(result->head, head_);
    std::swap(result->tail, open_);
    temp_->endContig(*result);
    temp_->close();
    return result;
  }

 private:
  void writeRecord(const VCFRecord& r) {
    r.write(temp_->out(), samples_);
    temp_->cache().add(static_cast<std::uint32_t>(r.pos), static_cast<std::uint32_t>(r.end));
  }

  void flush() {
    if (head_.start == -1) {
      std::swap(head_, open_);
    } else {
      VCFRecord r(open_, truth_.ref[contig_].name, sample_);
      writeRecord(r);
    }
    open_.clear(open_.end);
  }

  void annotate(const Site& s) {
    if (open_.isOpen())
      flush();
    else if (head_.start == -1)
      head_.clear(s.pos);
    VCFRecord r;
    r.chrom = truth_.ref[contig_].name;
    r.pos = s.pos;
    r.end = s.end();
    r.ref.bases = truth_.ref[contig_].bases.data() + s.pos;
    r.ref.length = s.refLength;
    r.alts.push_back(Allele(s.alt.c_str(), static_cast<std::int32_t>(s.alt.size())));
    r.alts.push_back(Allele("<NON_REF>", 0));
    r.qual = s.depth * 2.5;
    r.addFormat(sample_, "GT", "0/1");
    r.addFormat(sample_, "DP", s.depth);
    r.addFormat(sample_, "GQ", 50);
    r.addFormat(sample_, "PL", "%d,%d,%d,%d,%d,%d", 50, 0, 70, 90, 95, 99);
    writeRecord(r);
    const std::string& bases = truth_.ref[contig_].bases;
    open_.end = s.pos;
    open_.start = s.end();
    open_.refBases.assign(1, static_cast<std::size_t>(s.end()) < bases.size() ? bases[s.end()] : '.');
  }

  void addSites(std::int32_t from, std::int32_t to) {
    GQBlock& B = open_;
    std::int32_t p;
    if (!B.isMark()) {
      if (B.end >= to) return;
      if (B.end >= from) {
        p = B.end;
      } else {
        if (B.isOpen()) flush();
        B.start = from;
        p = from;
      }
    } else {
      if (B.start >= to) return;
      B.end = B.start;
      if (B.start >= from) {
        p = B.start;
      } else {
        B.start = from;
        p = from;
        B.refBases.clear();
      }
    }
    const std::size_t c = contig_;
    for (; p < to; ++p) {
      const std::int32_t pl[3] = {0, truth_.pl1[c][p], truth_.pl2[c][p]};
      const std::int32_t gq = std::min(99, pl[1]);
      if (gq < B.gqLow || gq >= B.gqHigh) {
        B.end = p;
        if (B.start < p) flush();
        auto high = std::upper_bound(gqBands().begin(), gqBands().end(), gq);
        B.gqHigh = *high;
        B.gqLow = high == gqBands().begin() ? 0 : *(high - 1);
        B.start = p;
      }
      B.GQs.push_back(gq);
      B.DPs.push_back(truth_.dp[c][p]);
      if (B.minPL.empty()) B.minPL.assign(3, INT_MAX);
      for (int k = 0; k < 3; ++k) B.minPL[k] = std::min(B.minPL[k], pl[k]);
      if (B.refBases.size() < B.GQs.size()) B.refBases.push_back(truth_.ref[c].bases[p]);
    }
    B.end = to;
  }

  const GvcfTruth& truth_;
  std::string sample_;
  std::vector<std::string> samples_;
  std::unique_ptr<VCFWriter> temp_;
  std::size_t contig_ = 0;
  GQBlock head_, open_;
};

}  // namespace vcftest
