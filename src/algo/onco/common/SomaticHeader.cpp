// SomaticHeader.cpp: the somatic header lines of TNhaplotyper and Somalyx's
// small-variant detector.
#include "algo/onco/common/SomaticHeader.h"

#include "readdata/vcf/VCFHeader.h"

namespace onco {

// Adds to a VCF header, passed in by reference, the FILTER and INFO declarations that its two
// functions hold as fixed text. Both only hand entries to the header and keep no state of their
// own, so neither needs the other to have run. Description texts carry their double quotes inside
// the string, ready for the header line.
void addSomaticFilters(VCFHeader& header) {
  static const char* const kFilters[][2] = {
      {"PASS", "\"Accept as a confident somatic mutation\""},
      {"alt_allele_in_normal", "\"Evidence seen in the normal sample\""},
      {"clustered_events", "\"Clustered events observed in the tumor\""},
      {"germline_risk", "\"Evidence indicates this site is germline, not somatic\""},
      {"homologous_mapping_event", "\"More than three events were observed in the tumor\""},
      {"multi_event_alt_allele_in_normal", "\"Multiple events observed in tumor and normal\""},
      {"panel_of_normals", "\"Seen in at least 2 samples in the panel of normals\""},
      {"str_contraction", "\"Site filtered due to contraction of short tandem repeat region\""},
      {"t_lod_fstar", "\"Tumor does not meet likelihood threshold\""},
      {"triallelic_site", "\"Site filtered because more than two alt alleles pass tumor LOD\""},
      {"low_t_alt_frac", "\"Site filtered due to low alt allele fraction\""},
  };
  // Entries go in table order, which is what keeps PASS first; a new filter belongs below it.
  for (const auto& f : kFilters) header.addEntry("FILTER", f[0], "Description", f[1], nullptr);
}

void addSomaticInfo(VCFHeader& header) {
  // Number 0 goes with type Flag: in VCF a flag has no value and its presence says it all. The
  // fields after it each declare exactly one value.
  header.addInfo("DB", "0", "Flag", "\"dbSNP Membership\"");
  header.addInfo("ECNT", "1", "Integer", "\"Number of events in this haplotype\"");
  header.addInfo("HCNT", "1", "Integer", "\"Number of haplotypes that support this variant\"");
  header.addInfo("MAX_ED", "1", "Integer", "\"Maximum distance between events in this active region\"");
  header.addInfo("MIN_ED", "1", "Integer", "\"Minimum distance between events in this active region\"");
  header.addInfo("NLOD", "1", "Float", "\"Normal LOD score\"");
  header.addInfo("PON", "1", "Integer", "\"Count from Panel of Normals\"");
  header.addInfo("TLOD", "1", "Float", "\"Tumor LOD score\"");
}

}  // namespace onco
