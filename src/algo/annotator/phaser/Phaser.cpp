// Phaser.cpp: the phaser interface and the helpers its implementations share.
#include "algo/annotator/phaser/Phaser.h"

#include <cstring>
#include <stdexcept>

#include "algo/annotator/phaser/PhaseText.h"
#include "readdata/vcf/VCFRecord.h"

// Anchors the phaser interface with its out-of-line destructor and holds the shared helpers: a
// filter for ALT alleles, a checked lookup of a buffered record by 1-based position, and the
// building and writing of phase texts.
Phaser::~Phaser() = default;

namespace phasing {

bool isInformativeAllele(const Allele& allele) {
  if (allele.length <= 0 || allele.bases == nullptr) return false;
  if (allele.length == 1 && static_cast<unsigned char>(allele.bases[0]) == Allele::kNonRefCode) return false;
  static constexpr char kNonRef[] = "<NON_REF>";
  // The length test comes first, so memcmp stays inside the allele's bytes; sizeof also counts the
  // closing NUL, hence the - 1 for 9 characters.
  return !(allele.length == sizeof kNonRef - 1 && std::memcmp(allele.bases, kNonRef, sizeof kNonRef - 1) == 0);
}

VCFRecord& recordAt(std::vector<VCFRecord>& records, std::int32_t ref) {
  if (ref < 1 || static_cast<std::size_t>(ref) > records.size())
    throw std::logic_error("phaser: record " + std::to_string(ref) + " of a buffer of " +
                           std::to_string(records.size()) + " is gone");
  return records[static_cast<std::size_t>(ref) - 1];
}

std::string siteId(const VCFRecord& record) {
  // `pos` counts from 0: pos 99 with REF A and ALTs G and T gives "100_A_G".
  std::string id = std::to_string(static_cast<std::uint32_t>(record.pos) + 1u);
  id += '_';
  id += record.ref.str();
  id += '_';
  if (!record.alts.empty()) id += record.alts.front().str();
  return id;
}

void writePhase(VCFRecord& record, const std::string& sample, const std::string& pid,
                const std::string& pgt) {
  record.addFormat(sample, "PID", "%s", pid.c_str());
  record.addFormat(sample, "PGT", "%s", pgt.c_str());
}

}  // namespace phasing
