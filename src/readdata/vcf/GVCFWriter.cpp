// GVCFWriter.cpp: joining gVCF reference blocks across shard borders and
// across the partial outputs of a sharded run.
#include "readdata/vcf/GVCFWriter.h"

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/errors/ErrorFormatCatalog.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/LineInput.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

using U32 = std::uint32_t;

U32 u(std::int32_t v) { return static_cast<U32>(v); }

const std::vector<std::string>& blockSamples() {
  // Only a key: a block record has one sample column whatever its name.
  static const std::vector<std::string> names{"samples"};
  return names;
}

// Cuts a line in place into at most ten columns, the last holding the rest.
void cutColumns(std::string& line, std::vector<char*>& cols) {
  cols.clear();
  char* p = line.data();
  cols.push_back(p);
  while (cols.size() < 10) {
    char* tab = std::strchr(p, '\t');
    if (!tab) break;
    *tab = '\0';
    p = tab + 1;
    cols.push_back(p);
  }
}

}  // namespace

GVCFWriter::Result::Result() = default;

GVCFWriter::Result::~Result() = default;

GVCFWriter::GVCFWriter(std::string name) : VCFWriter(std::move(name)) {}

GVCFWriter::~GVCFWriter() = default;

std::unique_ptr<VCFWriter> GVCFWriter::clone() {
  auto w = std::make_unique<GVCFWriter>(name_);
  initClone(*w);
  return w;
}

void GVCFWriter::failMalformed(const char* what) {
  throw std::runtime_error(formatErrorMessage("%s: Invalid gVCF data in file %s: %s\n",
                                              name_.c_str(), sourcePath_.c_str(), what));
}

void GVCFWriter::writeBlock(GQBlock& block, int mode) {
  writeBlockOf(block, mode, ci_ ? ci_->name() : std::string());
}

void GVCFWriter::writeBlockOf(GQBlock& block, int mode, const std::string& contig) {
  if (mode == 0) {
    if (block.isOpen()) {
      VCFRecord::writeBlock(out_.get(), block, contig, blockSamples());
      cache_.add(u(block.start), u(block.end));
    }
  } else {
    (void)block.writeLine(out_.get(), contig.c_str());
    // A leading line lies before the contig's indexed data.
    if (mode < 0 && ci_) ci_->setOffset(out_->seek(0, SEEK_CUR));
  }
  if (out_->error() != 0) failWrite();
  block.clear(block.end);
}

void GVCFWriter::trimShardStart(IOHandle* source, GenomeIndex::ContigIndex& tci, GQBlock& head) {
  GQBlock& P = block_;
  head.clear(head.end);
  auto readFailed = [&] {
    throw std::runtime_error(formatErrorMessage("%s: Failed to read from temp file, %s\n",
                                                name_.c_str(), source->error_text()));
  };
  if (source->seek(tci.startOffset(), SEEK_SET) < 0) readFailed();
  // Parses the block record `cols` over [start, end) into the head; with
  // `baseFromP` its first reference base is the pending block's.
  auto parseHead = [&](const std::vector<char*>& cols, U32 start, U32 end, bool baseFromP) {
    if (cols.size() < 10) failMalformed("a reference block with fewer than 10 columns");
    head.start = static_cast<std::int32_t>(start);
    head.end = static_cast<std::int32_t>(end);
    std::string sample(cols[9], std::strcspn(cols[9], "\t"));
    if (!parseGQBlock(head, cols[8], sample.c_str()))
      failMalformed("a reference block without DP or GQ");
    if (baseFromP && !head.refBases.empty())
      head.refBases[0] = P.refBases.empty() ? '.' : P.refBases[0];
  };

  std::int32_t dropped = 0;
  std::int64_t afterDropped = tci.startOffset();
  std::string line;
  std::vector<char*> cols;
  while (true) {
    int got = vcfline::read(source, line);
    if (got < 0) readFailed();
    if (got == 0) break;
    std::int64_t after = source->seek(0, SEEK_CUR);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    cutColumns(line, cols);
    if (cols.size() < 4) continue;
    if (ci_->name() != cols[0]) break;
    U32 s = static_cast<U32>(std::strtol(cols[1], nullptr, 10)) - 1;
    U32 e = s + static_cast<U32>(std::strlen(cols[3]));
    long endValue = 0;
    bool hasEnd = cols.size() >= 8 && vcfline::infoEnd(cols[7], std::strlen(cols[7]), endValue);
    if (hasEnd) e = static_cast<U32>(endValue);
    // Only a reference block is parsed as one: another record with an END
    // (a structural variant) is a record like any other.
    bool isBlock = hasEnd && std::strcmp(cols[4], "<NON_REF>") == 0;
    const U32 ps = u(P.start), pe = u(P.end);
    bool drop = false, goOn = false;
    if (s < ps && s <= pe) {
      drop = true;
      if (e <= ps || e <= pe) {
        goOn = true;
      } else if (!isBlock) {
        if (P.isOpen()) {
          // The record reaches past the pending block: the block covers it.
          std::size_t more = e - pe;
          P.refBases.insert(P.refBases.end(), more, '.');
          P.GQs.insert(P.GQs.end(), more, P.GQs.empty() ? 0 : P.GQs.back());
          P.DPs.insert(P.DPs.end(), more, P.DPs.empty() ? 0 : P.DPs.back());
          P.end = static_cast<std::int32_t>(e);
        }
        goOn = true;
      } else if (P.isOpen()) {
        parseHead(cols, pe, e, false);
        P.GQs.insert(P.GQs.end(), head.GQs.begin(), head.GQs.end());
        P.DPs.insert(P.DPs.end(), head.DPs.begin(), head.DPs.end());
        P.refBases.insert(P.refBases.end(), head.refBases.begin(), head.refBases.end());
        P.end = static_cast<std::int32_t>(e);
        head.clear(head.end);
        goOn = true;
      } else {
        parseHead(cols, ps, e, true);
      }
    } else if (s < ps) {  // P is a mark and the line starts inside its record
      if (e <= ps) {
        drop = goOn = true;
      } else if (!isBlock) {
        head.clear(P.start);
      } else {
        drop = true;
        parseHead(cols, ps, e, true);
      }
    } else if (s < pe) {
      P.cutAt(static_cast<std::int32_t>(s));
    } else if (isBlock && !P.isOpen() && s > ps) {
      drop = true;
      parseHead(cols, ps, e, true);
    }
    if (drop) {
      ++dropped;
      afterDropped = after;
    }
    if (!goOn) break;
  }
  if (dropped > 0) {
    // The dropped lines are neither copied nor indexed. An index loaded from
    // a .tbi file without record counts counts chunks: while records remain,
    // its count must stay positive or its entries would not be merged.
    if (afterDropped < tci.endOffset() && dropped >= tci.featureCount())
      dropped = std::max(0, tci.featureCount() - 1);
    if (source->seek(afterDropped, SEEK_SET) < 0) readFailed();
    tci.shift(dropped, afterDropped);
  }
}

void GVCFWriter::merge(VCFWriter::Result* result, IOHandle* source) {
  auto* r = dynamic_cast<Result*>(result);
  GenomeIndex::ContigIndex* tci = r ? r->ci.get() : nullptr;
  GQBlock& P = block_;
  const bool sharded = param_.fullIndex;
  if (!(tci && ci_ && tci->name() == ci_->name())) {
    // The contig ends here.
    if (tci || !sharded) writeBlock(P, 0);
    cache_.flush();
    if (ci_) {
      std::string contig = ci_->name();
      if (ci_->featureCount() > 0 || sharded) {
        ci_->finish();
        index_->addContigIndex(std::move(ci_));
        // A partial output ends with its pending block for the next partial
        // output to join, after the contig's indexed data.
        if (!tci && sharded) writeBlockOf(P, +1, contig);
      }
      ci_.reset();
    }
    if (!tci) {
      P.clear(0);
      return;
    }
    startContig(tci->name());
    P.clear(0);
    leading_ = sharded;
  }
  GQBlock& H = r->head;
  GQBlock& T = r->tail;
  if (tci->featureCount() > 0 && (u(H.end) <= u(P.end) || u(H.end) <= u(P.start)))
    trimShardStart(source, *tci, H);

  mergeGQBlock(P, H);
  if (P.isOpen()) {
    writeBlock(P, leading_ ? -1 : 0);
    leading_ = false;
  }
  std::swap(P, H);  // the head, possibly extended by the pending block, or the moved mark
  mergeGQBlock(P, T);
  if (P.isOpen()) {
    writeBlock(P, leading_ ? -1 : 0);
    leading_ = false;
    if (tci->featureCount() > 0) copy(source, *tci);
  } else if (tci->featureCount() > 0) {
    if (leading_) {
      writeBlock(P, -1);
      leading_ = false;
    }
    copy(source, *tci);
  }
  std::swap(P, T);  // the shard's last block or mark is pending now
}

void GVCFWriter::merge(const std::string& path) {
  bool outputEmpty = false;
  std::unique_ptr<GenomeIndex> loaded = loadPartialIndex(path, outputEmpty);
  if (!loaded) return;
  std::unique_ptr<IOHandle> reader = out_->open(path.c_str(), "r");
  if (!reader)
    throw std::runtime_error(formatErrorMessage("%s: Failed to open file %s, %s\n", name_.c_str(),
                                                path.c_str(), std::strerror(errno)));
  sourcePath_ = path;
  partHeader_ = std::make_unique<VcfHeaderCheck>();
  copyHeader(reader.get(), path, outputEmpty, true);

  auto invalidLine = [&] {
    throw std::runtime_error(formatErrorMessage("%s: Invalid FGQB line format in file %s\n",
                                                name_.c_str(), path.c_str()));
  };
  std::int64_t pos = reader->seek(0, SEEK_CUR);
  GQBlock leading;
  std::string leadingContig;
  if (!leading.readLine(reader.get(), leadingContig)) invalidLine();

  Result scratch;
  for (const Contig& contig : loaded->contigs()) {
    GenomeIndex::ContigIndex* c = loaded->getContigIndex(contig.name);
    if (!c) continue;
    struct Release {
      GenomeIndex& index;
      GenomeIndex::ContigIndex* c;
      ~Release() { index.releaseContigIndex(c); }
    } release{*loaded, c};
    const std::string name = contig.name;
    if (!leadingContig.empty() && leadingContig != name) {
      if (c->featureCount() != 0) failMalformed("records of a contig before the leading block's");
      continue;
    }
    if (leadingContig == name) {
      std::swap(scratch.head, leading);
      leadingContig.clear();
    } else {
      scratch.head.clear(0);
    }
    // The reader is placed again below wherever it reads on.
    if (c->featureCount() != 0 && c->startOffset() >= pos)
      checkPartRecords(reader.get(), path, name, c->startOffset(), c->endOffset());
    if (c->endOffset() < c->startOffset() || c->endOffset() <= pos) {
      if (c->featureCount() != 0) failMalformed("records outside their contig's data");
      if (c->endOffset() >= c->startOffset() && c->endOffset() != pos)
        failMalformed("a contig's data end at an unexpected place");
      std::swap(scratch.tail, scratch.head);
      scratch.head.clear(0);
    } else {
      if (reader->seek(c->endOffset(), SEEK_SET) < 0)
        throw std::runtime_error(formatErrorMessage("%s: Failed to read from file %s, %s\n",
                                                    name_.c_str(), path.c_str(),
                                                    reader->error_text()));
      std::string lineContig;
      if (!scratch.tail.readLine(reader.get(), lineContig)) invalidLine();
      if (lineContig != name) {
        // Another contig's line leads that contig's data.
        if (!lineContig.empty()) {
          std::swap(leading, scratch.tail);
          leadingContig = lineContig;
        }
        scratch.tail.clear(-1);
      }
      pos = c->endOffset();
    }
    if (!ci_ || ci_->name() != name) checkNotFinished(name, path);
    struct Lend {
      VCFWriter::Result& r;
      ~Lend() { (void)r.ci.release(); }
    } lend{scratch};
    scratch.ci.reset(c);
    merge(&scratch, reader.get());
  }
}
