// DedupTestReads.h: small BAMs written from SAM lines, read back through a read
// cache as a traversal thread sees them, and the text of score lines.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BAMHandle.h"
#include "readdata/cache/ReadCache.h"
#include "testutil/FileText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace deduptest {

inline const char* const kContigs = "@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:chr2\tLN:50000\n";

// One SAM line; an empty `seq` is as many 'A's as the CIGAR reads ('A' for
// "*"), an empty `qual` is 30 for each base. RG:Z:rg1 is added.
inline std::string sam(const std::string& name, int flag, const std::string& contig, int pos1,
                       const std::string& cigar, const std::string& mateContig, int matePos1,
                       std::string seq = "", std::string qual = "") {
  if (seq.empty()) {
    long n = 0, number = 0;
    for (char c : cigar) {
      if (c >= '0' && c <= '9') number = number * 10 + (c - '0');
      else {
        if (c == 'M' || c == 'I' || c == 'S' || c == '=' || c == 'X') n += number;
        number = 0;
      }
    }
    seq.assign(n > 0 ? static_cast<std::size_t>(n) : 1, 'A');
  }
  if (qual.empty()) qual.assign(seq.size(), '?');
  return name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos1) + "\t60\t" + cigar + "\t" +
         mateContig + "\t" + std::to_string(matePos1) + "\t0\t" + seq + "\t" + qual + "\tRG:Z:rg1";
}

// Writes the lines as a sorted, indexed BAM over `contigs` (@SQ lines) with
// the read groups `groups` (@RG lines); returns its path.
inline std::string writeBam(const TempDir& dir, const std::string& name, const std::vector<std::string>& records,
                            const std::string& contigs = kContigs,
                            const std::string& groups = "@RG\tID:rg1\tSM:s1\tLB:lib1\n") {
  std::string text = "@HD\tVN:1.6\tSO:coordinate\n" + contigs + groups;
  for (const std::string& r : records) text += r + "\n";
  const std::string samPath = dir.write(name + ".sam", text), bam = dir.file(name + ".bam");
  commandOutput("samtools sort -o '" + bam + "' '" + samPath + "' 2>/dev/null && samtools index '" + bam + "'");
  return bam;
}

// A BAM read through a read cache of its own.
struct CachedBam {
  std::unique_ptr<BAMHandle> input;
  std::unique_ptr<ReadCache> cache;

  explicit CachedBam(const std::string& path)
      : input(BAMHandle::open(path, nullptr, true)),
        cache(std::make_unique<ReadCache>(std::vector<BAMHandle*>{input.get()},
                                          std::vector<const ReadHeaderModifier*>{})) {}

  // The cached reads of `contig` that overlap [start, end), in cache order.
  ReadList reads(const char* contig, Locus start, Locus end) {
    cache->setContig(contig);
    cache->advance(start, end);
    ReadList list;
    cache->getReads(start, end, 0, list);
    return list;
  }
};

// The data lines of a plain or compressed VCF, as text.
inline std::string dataLines(const std::string& path) {
  const bool gz = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
  std::string text = gz ? commandOutput("bgzip -dc '" + path + "'") : readFile(path);
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text[at] != '#') out.append(text, at, end - at);
    at = end;
  }
  return out;
}

}  // namespace deduptest
