// CramWriterTestUtil.h: writing CRAM from BAM or SAM through the read-writer
// factories, comparing records as SAM text (tags in any order), and the
// reference ids of a CRAM file's containers.
#pragma once
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/bam/BAMImpl.h"
#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramStructs.h"
#include "readdata/reads/ReadWriter.h"
#include "readdata/record/BamRecord.h"
#include "readdata/ref/FAHandle.h"
#include "testutil/ShellCommand.h"

namespace cramwtest {

inline std::string q(const std::string& path) { return "'" + path + "'"; }

// SAM lines without header, tags sorted; MD and NM dropped when asked.
inline std::vector<std::string> normalized(const std::string& sam, bool dropMdNm) {
  std::vector<std::string> out;
  std::istringstream in(sam);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '@') continue;
    std::vector<std::string> f;
    std::size_t from = 0;
    for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
      f.push_back(line.substr(from, tab - from));
    f.push_back(line.substr(from));
    std::vector<std::string> tags(f.begin() + std::min<std::size_t>(11, f.size()), f.end());
    if (dropMdNm)
      tags.erase(std::remove_if(tags.begin(), tags.end(),
                                [](const std::string& t) { return t.rfind("MD:", 0) == 0 || t.rfind("NM:", 0) == 0; }),
                 tags.end());
    std::sort(tags.begin(), tags.end());
    std::string s;
    for (std::size_t i = 0; i < std::min<std::size_t>(11, f.size()); ++i) s += (i ? "\t" : "") + f[i];
    for (const std::string& t : tags) s += "\t" + t;
    out.push_back(s);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// samtools view of a CRAM, decoded against `ref` (MD/NM made when decodeMd).
inline std::string samtoolsView(const std::string& cram, const std::string& ref, bool decodeMd,
                                const std::string& region = "") {
  return commandOutput("REF_PATH=: samtools view --no-PG " +
                       std::string(decodeMd ? "" : "--input-fmt-option decode_md=0 ") + "-T " + q(ref) + " " +
                       q(cram) + (region.empty() ? "" : " " + q(region)));
}

// Reference ids of the containers of a CRAM file, in order (-2: several).
inline std::vector<int> containerRefs(const std::string& path) {
  std::vector<int> refs;
  cram_fd* fd = cram_open_path(path.c_str(), "r");
  if (!fd) return refs;
  while (CramContainer* c = cram_container_read(fd)) {
    if (c->num_records > 0) refs.push_back(c->ref_seq_id);
    bool ok = cram_fd_seek(fd, c->length, SEEK_CUR) == 0;
    delete c;
    if (!ok) break;
  }
  cram_fd_close(fd);
  return refs;
}

// Writes the records of BAM `bam` to `out` as a whole CRAM file through
// ReadWriter::create, with `options` and an optional pool.
inline void writeCram(const std::string& bam, const std::string& ref, const std::string& out,
                      const ReadWriter::Options& options = {}, thread_coop* pool = nullptr) {
  BAMImpl in(bam);
  in.openFile("r");
  in.readHeader();
  FAHandle fa(ref);
  struct Release {
    FAHandle* fa;
    ~Release() { BAMHandle::releaseReference(fa); }
  } release{&fa};
  std::unique_ptr<ReadWriter> w = ReadWriter::create(out, &fa, options, "cram");
  w->open(nullptr, in.header(), 1, 1);
  if (pool) w->setThreadPool(pool);
  bam1_t* b = nullptr;
  while (in.readRecord(b) > 0) w->write(b);
  freeBamRecord(b);
  w->close();
  in.close();
}

}  // namespace cramwtest

namespace cramwtest {

// A reference of `contigs` contigs of `length` bases and a sorted, indexed
// BAM of read pairs copied from it with a few substitutions, an insertion, a
// deletion and soft clips, every read in read group "g".
inline void makeManyContigs(const std::string& dir, int contigs, int length, int pairsPerContig) {
  uint64_t seed = 12345;
  auto next = [&]() {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(seed >> 33);
  };
  std::vector<std::string> seqs;
  {
    std::ofstream fa(dir + "/ref.fa");
    for (int c = 0; c < contigs; ++c) {
      std::string s;
      for (int i = 0; i < length; ++i) s += "ACGT"[next() % 4];
      seqs.push_back(s);
      fa << ">ctg" << c << "\n";
      for (int i = 0; i < length; i += 60) fa << s.substr(static_cast<std::size_t>(i), 60) << "\n";
    }
  }
  std::ofstream sam(dir + "/in.sam");
  sam << "@HD\tVN:1.6\tSO:unsorted\n";
  for (int c = 0; c < contigs; ++c) sam << "@SQ\tSN:ctg" << c << "\tLN:" << length << "\n";
  sam << "@RG\tID:g\tSM:s\n";
  const int readLen = 50;
  for (int c = 0; c < contigs; ++c)
    for (int p = 0; p < pairsPerContig; ++p) {
      int pos1 = static_cast<int>(next() % static_cast<uint32_t>(length - 2 * readLen - 10));
      int pos2 = pos1 + readLen + static_cast<int>(next() % 10);
      std::string name = "r" + std::to_string(c) + "_" + std::to_string(p);
      for (int mate = 0; mate < 2; ++mate) {
        int pos = mate ? pos2 : pos1;
        std::string seq = seqs[static_cast<std::size_t>(c)].substr(static_cast<std::size_t>(pos), readLen);
        std::string cigar = "50M";
        switch (next() % 4) {
          case 0: seq[next() % readLen] = 'A'; seq[next() % readLen] = 'N'; break;
          case 1: seq.insert(25, "G"); seq.erase(0, 1); cigar = "24M1I25M"; break;
          case 2: seq = seq.substr(0, 20) + seqs[static_cast<std::size_t>(c)].substr(static_cast<std::size_t>(pos + 22), 30); cigar = "20M2D30M"; break;
          default: seq.replace(0, 3, "TTT"); cigar = "3S47M"; pos += 3; break;
        }
        std::string qual;
        for (int i = 0; i < readLen; ++i) qual += static_cast<char>('#' + next() % 40);
        int flag = 1 | 2 | (mate ? 0x80 | 0x10 : 0x40 | 0x20);
        int tlen = pos2 + readLen - pos1;
        sam << name << "\t" << flag << "\tctg" << c << "\t" << pos + 1 << "\t60\t" << cigar << "\t=\t"
            << (mate ? pos1 + 1 : pos2 + 1) << "\t" << (mate ? -tlen : tlen) << "\t" << seq << "\t" << qual
            << "\tRG:Z:g\tXS:i:" << next() % 100 << "\n";
      }
    }
  sam.close();
  // Mate fields, MD and NM made consistent by samtools, so that validators
  // find nothing to say about the input.
  const std::string d = q(dir);
  commandOutput("cd " + d + " && samtools faidx ref.fa && samtools sort -n -o n.bam in.sam 2>/dev/null && "
                "samtools fixmate n.bam f.bam && samtools sort -o s.bam f.bam 2>/dev/null && "
                "samtools calmd -b s.bam ref.fa > in.bam 2>/dev/null && samtools index in.bam && rm n.bam f.bam s.bam");
}

}  // namespace cramwtest
