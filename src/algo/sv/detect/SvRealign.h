// SvRealign.h: confirmation of pending SV candidates by an external short-read
// aligner: their sequences go out as FASTQ, the aligner's SAM comes back and
// moves or confirms each candidate, and the pending calls are then written.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/sv/detect/CoverageFile.h"
#include "algo/sv/detect/SvLocalCalls.h"

class FAHandle;

namespace sv {

// The candidate lists and the read-back's targets.
struct RealignLists {
  std::vector<SVCandidate> IS, ID, DS, DD;
  std::map<std::string, std::vector<PointMtStruct*>> records;  // the "RS" reads
  std::map<std::string, std::vector<ReadHit>> hits;            // one slot per "RS" read
};

struct RealignSetup {
  std::string command;    // the user's text, passed to the shell as written
  std::string reference;  // FASTA path, quoted for the shell
  std::string stem;       // a file the run made; stem.fq and stem.sam are made beside it
  std::vector<CoverageHandles>* coverage = nullptr;
  const std::vector<std::string>* stems = nullptr;
  long maxSvSize = 2147483647;
  bool verbose = false;
  // The reference's contigs: a mapped SAM line must name one and lie on it;
  // null: RNAME and POS are taken as they come.
  const ContigLengths* contigs = nullptr;
};

// Applies the aligned reads of SAM file `path` to the lists. Returns 0 at the
// end of the file; throws std::runtime_error naming the file (and the line)
// when it cannot be opened or a line is malformed. A read name with an unknown
// prefix is skipped with a message on standard error.
int ReadRealignedSAM(const std::string& path, RealignLists& lists, const RealignSetup& setup);

// The shell command: the user's text, then the quoted reference path, FASTQ
// and SAM paths.
std::string realignCommand(const RealignSetup& setup);

// The whole stage. A failed realignment (shell not started, non-zero exit,
// killed by a signal, SAM output unreadable or malformed) is reported on
// standard error as "Error in realigning: ..." and returns false with nothing
// written: the pending candidates are dropped. The FASTQ and SAM files are
// made exclusively (RunFiles::makeCompanion, base/files/RunFiles.h) and removed
// whatever happened. Throws std::runtime_error only when either cannot be
// made (one of that name exists) or the FASTQ cannot be written.
struct RealignWrite {
  std::string& out;
  const SvWriterState& writer;
  std::uint64_t& counter;
  GroupList& groups;
  const EvidenceMap& evidence;
  std::vector<UsedSequence>& used;
  bool crossContig = false;  // the FUS switch
  long minSize = 0;
  long maxSize = 0;
  RecordFastqThresholds thresholds;
  FAHandle* reference = nullptr;
};
bool realignCandidates(const RealignSetup& setup, RealignLists& lists, EvidenceMap& evidence,
                       RealignWrite& write);

}  // namespace sv
