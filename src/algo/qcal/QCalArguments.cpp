// QCalArguments.cpp: the binary arguments block of partial tables.
#include "algo/qcal/QCalArguments.h"

#include "algo/qcal/BinaryFields.h"

// Stores the arguments as a bare run of fields, with no tags or field sizes between them, so
// writeBinary and readBinary must keep the same order and the same widths; a field added to one
// has to be added at the same place in the other. Flags travel as one byte, and the covariate list
// as a 32-bit count followed by its strings. The reader fills a local record and assigns it only
// once every field has arrived, so a failed read leaves the object unchanged.
bool QCalArguments::writeBinary(IOHandle& out) const {
  BinaryWriter w(out);
  w.put(maximum_quality);
  w.putString(binary_tag_name);
  w.put(static_cast<std::uint32_t>(covariate.size()));
  for (const std::string& name : covariate) w.putString(name);
  w.putString(default_platform);
  w.put(deletions_default_quality);
  w.putString(force_platform);
  w.put(indels_context_size);
  w.put(insertions_default_quality);
  w.put(low_quality_tail);
  w.put(maximum_cycle_value);
  w.put(mismatches_context_size);
  w.put(mismatches_default_quality);
  w.put(static_cast<std::uint8_t>(no_standard_covs ? 1 : 0));
  w.put(quantizing_levels);
  w.put(prior);
  w.put(static_cast<std::uint8_t>(run_without_dbsnp ? 1 : 0));
  w.put(min_qual);
  w.put(quantization_mode);
  w.put(tail_quality_cutoff);
  return w.ok();
}

bool QCalArguments::readBinary(IOHandle& in) {
  BinaryReader r(in);
  QCalArguments a;
  std::uint32_t names = 0;
  std::uint8_t noStandard = 0, withoutDbsnp = 0;
  r.get(a.maximum_quality);
  r.getString(a.binary_tag_name);
  r.get(names);
  // Checked before the resize, so that a corrupt count cannot ask for a huge allocation.
  if (names > kMaxBinaryListCount) return false;
  a.covariate.resize(r.ok() ? names : 0);
  for (std::string& name : a.covariate) r.getString(name);
  r.getString(a.default_platform);
  r.get(a.deletions_default_quality);
  r.getString(a.force_platform);
  r.get(a.indels_context_size);
  r.get(a.insertions_default_quality);
  r.get(a.low_quality_tail);
  r.get(a.maximum_cycle_value);
  r.get(a.mismatches_context_size);
  r.get(a.mismatches_default_quality);
  r.get(noStandard);
  r.get(a.quantizing_levels);
  r.get(a.prior);
  r.get(withoutDbsnp);
  r.get(a.min_qual);
  r.get(a.quantization_mode);
  r.get(a.tail_quality_cutoff);
  if (!r.ok()) return false;
  // Any nonzero byte reads as true.
  a.no_standard_covs = noStandard != 0;
  a.run_without_dbsnp = withoutDbsnp != 0;
  *this = std::move(a);
  return true;
}
