// CramWriterTestUtil.h: writing CRAM from BAM or SAM through the read-writer
// factories, and comparing records as SAM text (tags in any order).
#pragma once
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/ReadWriter.h"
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
