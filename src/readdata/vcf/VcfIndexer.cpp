// VcfIndexer.cpp: one pass over a VCF text file that checks its order and
// builds its index, optionally writing a (compressed) copy on the way.
#include "readdata/vcf/VcfIndexer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/RunFiles.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/stream/BGZFHandle.h"
#include "readdata/stream/GzipHandle.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/stream/POSIXIOHandle.h"
#include "readdata/vcf/LineInput.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

// Makes one pass over a VCF text file, giving each record's reference span to a contig index while
// checking the order of contigs and starts. The constructor opens the streams and the index; run()
// then reads the lines and saves the index. ci_ is the index of the contig being read, and
// closeContig() hands it to index_ when the contig changes or the input ends. With copy_ set,
// lines are also written to out_ and a contig's first offset is taken there, otherwise from in_.
class Indexer {
 public:
  Indexer(const VcfIndexContext& context, const char* input, const char* output)
      : name_(context.name), input_(input), output_(output ? output : ""), copy_(output != nullptr),
        cache_(out_, ci_) {
    if (std::strcmp(input, "-") == 0 && !copy_)
      throw std::invalid_argument(
          formatErrorMessage("%s: Indexing of stdin not supported\n", name_.c_str()));
    if (copy_ && output_ == "-")
      throw std::invalid_argument(
          formatErrorMessage("%s: Output to stdout not supported\n", name_.c_str()));
    if (copy_) {
      out_ = openIOHandleGz(output, "w");
      if (!out_)
        throw std::runtime_error(formatErrorMessage("%s: Failed to create file %s, %s\n",
                                                    name_.c_str(), output, std::strerror(errno)));
    }
    // run() is not reached when opening the input fails, so the output created just above is
    // discarded here.
    try {
      openInput(context);
    } catch (...) {
      discardCopy();
      throw;
    }
  }

  void run() {
    try {
      readLines();
      finish();
    } catch (...) {
      discardCopy();
      throw;
    }
  }

 private:
  void openInput(const VcfIndexContext& context) {
    if (input_ == "-") {
      int fd = ::dup(0);
      if (fd >= 0) in_ = std::make_unique<POSIXIOHandle>(fd, false);
    } else {
      in_ = openIOHandle(input_.c_str(), "r");
    }
    if (!in_ || in_->error() != 0)
      throw std::runtime_error(formatErrorMessage("%s: Failed to open file %s, %s\n", name_.c_str(),
                                                  input_.c_str(), openFailureText(input_).c_str()));
    if (hasGzExtension(input_.c_str())) {
      // A copy is recompressed anyway; in place, positions must be BGZF's.
      if (copy_)
        in_ = std::make_unique<GzipHandle>(std::move(in_), -1);
      else
        in_ = std::make_unique<BGZFHandle>(std::move(in_), -1);
    }
    GenomeIndex::Param param;
    param.format = "vcf";
    index_ = GenomeIndex::create(target(), param);
    if (copy_ && context.pool) cache_.enable(context.pool);
    if (!copy_) {
      // The header is read ahead and the stream rewound, so readLines() meets the same lines
      // again. A copy's input may be a pipe, so its header waits for takeContigList().
      header_.read(in_.get());
      if (in_->seek(0, SEEK_SET) < 0) readFailed();
    }
  }

  const std::string& target() const { return copy_ ? output_ : input_; }

  [[noreturn]] void readFailed() {
    throw std::runtime_error(formatErrorMessage("%s: Failed to read from file %s, %s\n",
                                                name_.c_str(), input_.c_str(), in_->error_text()));
  }

  [[noreturn]] void writeFailed() {
    throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s, %s\n",
                                                name_.c_str(), output_.c_str(), out_->error_text()));
  }

  void write(const std::string& line) {
    if (out_->write(line.data(), line.size()) != static_cast<ssize_t>(line.size())) writeFailed();
  }

  // Moves the current contig's index into index_, leaving ci_ null. The cache is flushed first, so
  // that entries still held for this contig are in before finish(). Does nothing before the first
  // record.
  void closeContig() {
    if (!ci_) return;
    cache_.flush();
    ci_->finish();
    index_->addContigIndex(std::move(ci_));
  }

  // The index lists the contigs of the header's assembly that holds the
  // first record's contig.
  void takeContigList(const std::string& chrom) {
    // The header lines were written to the copy before the first record arrived, so they are
    // flushed and read back from the output file.
    if (copy_) {
      if (out_->flush() < 0) writeFailed();
      std::unique_ptr<IOHandle> back = out_->open(output_.c_str(), "r");
      if (back) {
        header_.read(back.get());
        (void)back->close();
      }
    }
    // The first assembly that lists the contig gives its whole list; when none does, setContigs()
    // is not called.
    for (const auto& [assembly, contigs] : header_.getContigs()) {
      for (const Contig& c : contigs) {
        if (chrom == c.name) {
          index_->setContigs(contigs);
          return;
        }
      }
    }
  }

  void readLines() {
    std::string line;
    std::vector<std::size_t> tabs;
    int lineNumber = 0;
    bool firstRecord = true;
    std::uint32_t lastStart = 0;
    std::int64_t position = copy_ ? 0 : in_->seek(0, SEEK_CUR);
    while (true) {
      int got = vcfline::read(in_.get(), line);
      if (got < 0) readFailed();
      if (got == 0) break;
      ++lineNumber;
      if (line.back() != '\n')
        throw std::runtime_error(
            formatErrorMessage("%s: Truncated file %s\n", name_.c_str(), input_.c_str()));
      if (line[0] == '#') {
        if (copy_) write(line);
        if (!copy_) position = in_->seek(0, SEEK_CUR);
        continue;
      }
      std::size_t content = line.size() - 1;
      while (content > 0 && line[content - 1] == '\r') --content;
      tabs.clear();
      for (std::size_t i = 0; i < content; ++i)
        if (line[i] == '\t') tabs.push_back(i);
      if (tabs.size() < 3)
        throw std::runtime_error(
            formatErrorMessage("%s: Too few fields at line %d\n", name_.c_str(), lineNumber));
      const std::string chrom = line.substr(0, tabs[0]);
      const std::string posText = line.substr(tabs[0] + 1, tabs[1] - tabs[0] - 1);
      // A contig may appear in one stretch only. The finished one is handed to index_ before the
      // lookup, so for chr1, chr2, chr1 the third stretch finds chr1 there and is refused.
      if (!ci_ || ci_->name() != chrom) {
        closeContig();
        if (GenomeIndex::ContigIndex* seen = index_->getContigIndex(chrom)) {
          index_->releaseContigIndex(seen);
          throw std::runtime_error(formatErrorMessage(
              "%s: Input file %s is not sorted at line %d (%s:%s)\n", name_.c_str(),
              input_.c_str(), lineNumber, chrom.c_str(), posText.c_str()));
        }
        if (firstRecord) takeContigList(chrom);
        firstRecord = false;
        ci_ = index_->newContigIndex(chrom.c_str());
        // This line is not yet written and position has not yet moved past it, so either offset is
        // where the contig's first record begins.
        ci_->setOffset(copy_ ? out_->seek(0, SEEK_CUR) : position);
        lastStart = 0;
      }
      // POS 0 (a telomere) is indexed at the contig's first base.
      const long pos = std::strtol(posText.c_str(), nullptr, 10);
      // Spans are zero-based and half-open: POS 100 with REF ACG gives start 99 and, from the REF
      // length, end 102.
      std::uint32_t start = pos > 0 ? static_cast<std::uint32_t>(pos - 1) : 0;
      std::size_t refEnd = tabs.size() > 3 ? tabs[3] : content;
      std::uint32_t end = start + static_cast<std::uint32_t>(refEnd - tabs[2] - 1);
      if (tabs.size() >= 7) {
        // INFO lies between the seventh tab and the eighth, or the line's end when no FORMAT
        // follows. A value infoEnd() finds there replaces the REF-based end unchanged, as a
        // one-based inclusive end of 150 is also the zero-based exclusive end.
        std::size_t infoStop = tabs.size() > 7 ? tabs[7] : content;
        long endValue;
        if (vcfline::infoEnd(line.data() + tabs[6] + 1, infoStop - tabs[6] - 1, endValue))
          end = static_cast<std::uint32_t>(endValue);
      }
      if (copy_) write(line);
      // From here position is the offset just past this record, which ci_->add() gets below and
      // where a next contig would start.
      if (!copy_) position = in_->seek(0, SEEK_CUR);
      // Records with an empty span are not indexed.
      if (start < end) {
        if (start < lastStart)
          throw std::runtime_error(formatErrorMessage(
              "%s: Input file %s is not sorted at line %d (%s:%d)\n", name_.c_str(),
              input_.c_str(), lineNumber, chrom.c_str(), static_cast<int>(start + 1)));
        lastStart = start;
        try {
          if (copy_)
            cache_.add(start, end);
          else
            ci_->add(start, end, position);
        } catch (const std::runtime_error& e) {
          // The index kind cannot hold the record (a .tbi ends at 2^29).
          throw std::runtime_error(formatErrorMessage("%s: Cannot index file %s at line %d: %s\n",
                                                      name_.c_str(), input_.c_str(), lineNumber, e.what()));
        }
      }
    }
  }

  // The last contig is closed first, while out_ is still open for the cache. Once the copy has
  // closed without error out_ is reset, which makes discardCopy() do nothing: a failed index save
  // leaves the finished copy in place.
  void finish() {
    closeContig();
    if (copy_) {
      if (out_->close() != 0) writeFailed();
      out_.reset();
    }
    // A copy to a device or a pipe gets no index beside it.
    if (copy_ && !runFiles().writesToFile(output_)) return;
    if (!index_->save(target()))
      throw std::runtime_error(
          formatErrorMessage("%s: Failed to save index: %s", name_.c_str(), index_->saveFailure().c_str()));
  }

  // A failed copy must not pass for a complete file.
  void discardCopy() {
    if (!copy_ || !out_) return;
    out_.reset();
    runFiles().discardOutput(output_);
  }

  std::string name_, input_, output_;
  bool copy_;
  std::unique_ptr<IOHandle> in_, out_;
  std::unique_ptr<GenomeIndex> index_;
  std::unique_ptr<GenomeIndex::ContigIndex> ci_;
  // Built from out_ and ci_, so it is declared after them: members are destroyed in reverse order,
  // which ends the cache while both still exist.
  VCFWriter::AsyncIndexCache cache_;
  VCFHeader header_;
};

}  // namespace

void indexVcfFile(const VcfIndexContext& context, const char* input, const char* output) {
  Indexer(context, input, output).run();
}
