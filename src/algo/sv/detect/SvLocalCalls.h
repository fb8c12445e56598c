// SvLocalCalls.h: deletions and duplications called from the breakpoint
// records of one contig whose reads join each other, the candidates that go to
// the external aligner when a side maps poorly, and the keys by which later
// stages recognise sequences a call has used.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "algo/sv/detect/CoverageFile.h"
#include "algo/sv/detect/PointMtStruct.h"
#include "algo/sv/detect/SvRecordWriter.h"

class FAHandle;

namespace sv {

// One call waiting for the aligner.
struct SVCandidate {
  std::string seq;  // sent to the aligner; the left sequence of a double candidate
  std::string contig;
  std::string seq2;  // right sequence of a double candidate
  std::uint32_t support = 0;
  std::uint32_t posA = 0;
  std::uint32_t posB = 0;
  std::int32_t shift = 0;
  std::int32_t len2 = 0;
  std::int32_t orientation = 0;  // which of posA and posB is the side kept
  double mq1 = 0, mq2 = 0, mq3 = 0, mq4 = 0;
  float ratio1 = -1.0f;
  float ratio2 = -1.0f;
  std::vector<float> cov1;
  std::vector<float> cov2;
  char refBase = 'N';
};

// A sequence a call joined, with its break offset.
struct UsedSequence {
  std::string sequence;
  std::uint32_t breakOffset = 0;
};

// Where the local callers write and file. Every member must outlive the
// calls; `reference` may be null.
struct LocalCallSink {
  std::string& out;
  const SvWriterState& writer;
  std::vector<UsedSequence>& used;
  GroupList& groups;
  const EvidenceMap& evidence;
  std::uint64_t& counter;
  std::vector<SVCandidate>& singles;  // "DS" or "IS"
  std::vector<SVCandidate>& doubles;  // "DD" or "ID"
  FAHandle* reference = nullptr;
  // One coverage table per stem (normal first, then tumor); none when null.
  std::vector<CoverageHandles>* coverage = nullptr;
  const std::vector<std::string>* stems = nullptr;
};

struct DelDupOptions {
  bool realign = false;  // poorly mapped calls become candidates
  long minSize = 0;
  long maxSize = 0;
};

// Whether 'R' record a and 'L' record b of `contig` join at one of the shifts
// 0 to -10; then both are consumed and the call is filed or written (DEL when
// a lies before b, DUP otherwise, FUS when `contig2` names another contig).
// The REF of a written record is the reference base at its POS, the first
// base of b's anchored part only without a reference.
bool callDelDup(PointMtStruct& a, PointMtStruct& b, std::string_view contig,
                std::string_view contig2, LocalCallSink& sink, const DelDupOptions& options);

struct InversionOptions {
  bool firstAlone = false;   // the first breakpoint is record i alone
  bool secondAlone = false;  // the second breakpoint is record j alone
  long minSize = 0;
  long maxSize = 0;
  long distance = 10;   // largest gap between the records of one breakpoint
  bool realign = true;  // poorly mapped calls become candidates
};

// Whether the records of two breakpoints (i and i + 1, j and j + 1, or one of
// them alone) join as the two ends of an inversion; then the present records
// are consumed and the call is filed (single candidates into `singles`,
// double into `doubles`) or written. Records already consumed take no part.
bool callInversion(std::vector<PointMtStruct>& records, std::size_t i, std::size_t j,
                   std::string_view contig, std::string_view type, LocalCallSink& sink,
                   const InversionOptions& options);

// A record's genome-oriented sequence with its break offset, and its reverse
// complement with the mirrored offset.
std::vector<UsedSequence> evidenceKeys(const PointMtStruct& record);
// Whether `entry` overlaps `used` exactly at a shift of the overlap search.
bool matchesUsedSequence(const UsedSequence& used, const UsedSequence& entry);

// A hit of one "RS" record in the aligner's output.
struct ReadHit {
  std::string contig;
  std::int32_t pos = 2147483647;  // 2147483647: no hit
  std::uint32_t support = 0;
  double meanMapq = 0;
};

// The list writers take REF from `reference` at each record's POS when one
// is given, else the candidate's or record's own base.
// Imprecise records of `type` for the candidates whose span lo..hi (from posA
// and posB) has a length hi + 1 - lo within [minLength, maxLength].
void writeCandidateList(const std::vector<SVCandidate>& list, std::string& out,
                        const SvWriterState& writer, std::string_view type,
                        std::uint64_t& counter, long minLength, long maxLength,
                        FAHandle* reference = nullptr);
// DEL or DUP records of deletion and duplication candidates, kept side first.
void writeDelDupList(const std::vector<SVCandidate>& list, std::string& out,
                     const SvWriterState& writer, std::uint64_t& counter, long minLength,
                     long maxLength, FAHandle* reference = nullptr);
// Candidate i as read prefix_contig_i with its `seq`.
void writeCandidateFastq(const std::vector<SVCandidate>& list, std::string& out,
                         std::string_view prefix);
// Candidate i as reads prefix_L_i (`seq`) and prefix_R_i (`seq2`).
void writeCandidatePairFastq(const std::vector<SVCandidate>& list, std::string& out,
                             std::string_view prefix);

// Thresholds of the "RS" records: a clip longer than `minClip` with support
// of at least `minSupport`, or longer than `initMinClip` with at least
// `initMinSupport`.
struct RecordFastqThresholds {
  long minClip = 40;
  long minSupport = 8;
  long initMinClip = 70;
  long initMinSupport = 5;
};
// The clips of one contig's well-mapped, supported records as reads
// RS_contig_i; `hits` gets one slot per record, filled for those written.
void writeRecordFastq(const std::vector<PointMtStruct*>& records, std::string_view contig,
                      const GroupList& groups, const EvidenceMap& evidence,
                      std::vector<ReadHit>& hits, std::string& out,
                      const RecordFastqThresholds& thresholds);
// After the aligner: an imprecise record for each available record whose
// clip mapped (FUS across contigs when `crossContig`, else DEL or DUP by
// order within the length limits); every hit record is consumed and its
// sequence remembered. A contig without hit slots is reported and skipped.
void writeHitRecords(const std::map<std::string, std::vector<PointMtStruct*>>& records,
                     const std::map<std::string, std::vector<ReadHit>>& hits, std::string& out,
                     const SvWriterState& writer, std::uint64_t& counter, GroupList& groups,
                     std::vector<UsedSequence>& used, bool crossContig, long minLength,
                     long maxLength, FAHandle* reference = nullptr);

// The reference base at 1-based `pos` of `contig`, or `fallback` without a
// reference or base there.
char referenceBaseOr(FAHandle* reference, std::string_view contig, std::int64_t pos, char fallback);

}  // namespace sv
