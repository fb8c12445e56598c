// PhaseText.h: helpers shared by the phasers: which ALT alleles take part in
// phasing, and the texts they write.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "readdata/vcf/Allele.h"

class VCFRecord;

namespace phasing {

// A real ALT: not removed (length 0) and not "<NON_REF>", in either its
// one-byte code or its text form.
bool isInformativeAllele(const Allele& allele);

// The record at 1-based position `ref` of `records`; std::logic_error when
// the buffer no longer holds it (the caller emptied it before phasing).
VCFRecord& recordAt(std::vector<VCFRecord>& records, std::int32_t ref);

// "POS_REF_ALT" of a record: its 1-based position, its REF and its first ALT
// (nothing when it has none).
std::string siteId(const VCFRecord& record);

// Appends PID and PGT of `sample` to the record.
void writePhase(VCFRecord& record, const std::string& sample, const std::string& pid,
                const std::string& pgt);

}  // namespace phasing
