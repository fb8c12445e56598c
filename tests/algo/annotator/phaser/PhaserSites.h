// PhaserSites.h: a region's record buffer for the phaser tests: sites are
// appended as records and handed to a phaser as the callers do, and the PID
// and PGT written back are read per record.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "algo/annotator/phaser/Phaser.h"
#include "readdata/vcf/Allele.h"
#include "readdata/vcf/VCFRecord.h"

namespace phasertest {

struct Region {
  std::vector<VCFRecord> records;
  std::deque<std::string> texts;  // allele texts, kept in place while records borrow them

  Allele allele(const std::string& text) {
    if (text.empty()) return Allele();  // a removed ALT
    texts.push_back(text);
    return Allele(texts.back().c_str(), static_cast<std::int32_t>(texts.back().size()));
  }

  // Appends the record of a site at 0-based `pos` (its ALTs are the non-empty
  // ones of `alts`, as the record filling leaves them) with `gt` for sample
  // "S" when given, then calls add.
  void site(Phaser& phaser, int pos, const std::string& ref, const std::vector<std::string>& alts,
            const std::vector<std::vector<std::int32_t>>& allelehaps, const std::string& gt = "") {
    VCFRecord r;
    r.chrom = "chr1";
    r.pos = pos;
    r.ref = allele(ref);
    std::vector<Allele> siteAlts;
    for (const std::string& a : alts) {
      siteAlts.push_back(allele(a));
      if (siteAlts.back().length > 0) r.alts.push_back(siteAlts.back());
    }
    if (!gt.empty()) r.addFormat("S", "GT", "%s", gt.c_str());
    records.push_back(r);
    phaser.add(siteAlts, allelehaps);
  }

  // "PID PGT" of one record and sample; "" when it has neither; every value
  // of a key, comma-joined, when a key has several.
  std::string phaseOf(std::size_t i, const std::string& sample = "S") const {
    auto joined = [&](const char* key) {
      std::string s;
      for (const std::string& v : records[i].getFormat(sample, key)) s += (s.empty() ? "" : ",") + v;
      return s;
    };
    const std::string pid = joined("PID"), pgt = joined("PGT");
    return pid.empty() && pgt.empty() ? "" : pid + " " + pgt;
  }
};

}  // namespace phasertest
