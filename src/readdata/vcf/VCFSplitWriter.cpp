// VCFSplitWriter.cpp: splitting each record of a shard's temporary file into
// the main (sites) output and the sample-group outputs.
#include "readdata/vcf/VCFSplitWriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "base/errors/ErrorFormatCatalog.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/LineInput.h"
#include "readdata/vcf/VCFHeader.h"

namespace {

// Turns each record of a contig's byte range into a line without samples for the main output and
// one line per group with that group's sample columns, tied together by the same RECID number.
// open must come first: it creates the group writers and fills sampleGroup_, the map from sample
// column to group that writeHeader and copy both follow, so names and data columns agree. copy
// also needs a contig started on the main writer, since it takes the name from ci_. recordId_ runs
// on across copy calls until open resets it.
constexpr std::int32_t kGroupMask = VCFSplitWriter::kLastOfGroup - 1;

// An empty text succeeds without touching the stream; a write that takes fewer than n bytes counts
// as a failure.
bool write(IOHandle* out, const char* text, std::size_t n) {
  return n == 0 || out->write(text, n) == static_cast<ssize_t>(n);
}

bool write(IOHandle* out, const std::string& text) { return write(out, text.data(), text.size()); }

// The value of the first "END=" at the start of INFO or after a ';' that is
// a decimal followed by the end, a tab or a ';' and is not -1.
bool recordEnd(const char* info, std::size_t n, std::int64_t& end) {
  // "CIEND=5;END=150" gives 150, because the first "END=" does not follow a ';'. After a rejected
  // value such as "END=." the search goes on.
  for (std::size_t i = 0; i + 4 <= n; ++i) {
    if ((i == 0 || info[i - 1] == ';') && std::memcmp(info + i, "END=", 4) == 0) {
      const char* p = info + i + 4;
      char* stop;
      long long v = std::strtoll(p, &stop, 10);
      std::size_t at = static_cast<std::size_t>(stop - info);
      if (stop != p && (at == n || *stop == ';' || *stop == '\t') && v != -1) {
        end = v;
        return true;
      }
    }
  }
  // `end` is untouched here, so the value the caller put in beforehand stands.
  return false;
}

}  // namespace

VCFSplitWriter::VCFSplitWriter(std::string name) : GVCFWriter(std::move(name)) {}

VCFSplitWriter::~VCFSplitWriter() = default;

void VCFSplitWriter::open(const std::string& path,
                          const std::map<std::string, std::vector<int>>& groups) {
  VCFWriter::open(path);
  for (const auto& [groupPath, members] : groups) {
    // The group's number is its position in writers_ and groupPaths_; the map hands the groups
    // over in path order.
    const auto group = static_cast<std::int32_t>(writers_.size());
    auto writer = std::make_unique<VCFWriter>(name_);
    writer->open(groupPath);
    writers_.push_back(std::move(writer));
    int last = -1;
    for (int i : members) {
      if (i < 0) throw std::invalid_argument(name_ + ": negative sample index in group " + groupPath);
      // Gaps are filled with -1, the mark of a column in no group: members {3, 1} of group 0 give
      // {-1, 0, -1, 0} before the flag below is set.
      if (static_cast<std::size_t>(i) >= sampleGroup_.size()) sampleGroup_.resize(i + 1, -1);
      // This also rejects an index listed twice within one group.
      if (sampleGroup_[i] != -1)
        throw std::invalid_argument(name_ + ": sample " + std::to_string(i) +
                                    " is in two groups");
      sampleGroup_[i] = group;
      last = std::max(last, i);
    }
    // The flag goes on the highest index, whatever the order of the list, and shares the entry
    // with the group number. Code that wants the number must therefore test for -1 and then apply
    // kGroupMask.
    if (last >= 0) sampleGroup_[last] |= kLastOfGroup;
    groupPaths_.push_back(groupPath);
  }
  recordId_ = 0;
}

void VCFSplitWriter::writeHeader(VCFHeader& header) {
  VCFHeader sites = header;
  sites.samples.clear();
  VCFWriter::writeHeader(sites);
  for (std::size_t g = 0; g < writers_.size(); ++g) {
    VCFHeader part = header;
    part.samples.clear();
    // Names are taken in column order, not in the order of the member list, because copy appends
    // the sample columns in that order too.
    for (std::size_t i = 0; i < header.samples.size() && i < sampleGroup_.size(); ++i)
      if (sampleGroup_[i] != -1 && (sampleGroup_[i] & kGroupMask) == static_cast<std::int32_t>(g))
        part.samples.push_back(header.samples[i]);
    writers_[g]->writeHeader(part);
  }
}

void VCFSplitWriter::enableAsync(thread_coop* pool) {
  // Reaches just the writers that exist now, so it has to follow open.
  for (auto& w : writers_) w->enableAsync(pool);
  VCFWriter::enableAsync(pool);
}

void VCFSplitWriter::close() {
  VCFWriter::close();
  for (auto& w : writers_) {
    w->closeContig();
    w->close();
  }
  // Without this a second open would number its groups after the old ones and find their samples
  // already taken.
  writers_.clear();
  groupPaths_.clear();
  sampleGroup_.clear();
}

void VCFSplitWriter::copy(IOHandle* source, GenomeIndex::ContigIndex& tci) {
  const std::string& contig = ci_->name();
  // A group writer already on this contig is left alone, so several ranges of one contig add to
  // the same index.
  for (auto& w : writers_) {
    if (w->contigIndex() && w->contigIndex()->name() == contig) continue;
    w->closeContig();
    w->startContig(contig);
  }
  if (source->seek(tci.startOffset(), SEEK_SET) < 0) {
    std::fprintf(stderr, lookupErrorFormat("%s: Failed to read from temp file, %s\n"),
                 name_.c_str(), source->error_text());
    throw std::runtime_error(formatErrorMessage("%s: Error splitting output", name_.c_str()));
  }
  bool failed = false;
  std::string line;
  std::vector<std::size_t> tabs;
  std::vector<std::string> groupLines(writers_.size());
  std::int64_t position = tci.startOffset();
  while (!failed && position < tci.endOffset()) {
    // One whole line; a range ends at a line's end.
    int got = vcfline::read(source, line);
    if (got <= 0 || line.back() != '\n') {
      std::fprintf(stderr, lookupErrorFormat("%s: Failed to read from temp file, %s\n"), name_.c_str(),
                   got < 0 || source->error() ? source->error_text() : "truncated");
      failed = true;
      break;
    }
    // Asked anew after each line, header-like ones included, since this offset is what ends the
    // loop at the range's end.
    position = source->seek(0, SEEK_CUR);
    if (line[0] == '#') {
      // Header-like lines go to the main output only and take no number.
      if (!write(out_.get(), line)) failed = true;
      continue;
    }
    line.pop_back();  // the newline
    tabs.clear();
    for (std::size_t i = 0; i < line.size(); ++i)
      if (line[i] == '\t') tabs.push_back(i);
    // Valid for c up to tabs.size(); the pointer leads into `line` and lasts until the next read.
    // For "chr1\t100\t." the tabs are {4, 8} and column 1 is the 3 bytes from 5.
    auto column = [&](std::size_t c) {
      std::size_t from = c == 0 ? 0 : tabs[c - 1] + 1;
      std::size_t to = c < tabs.size() ? tabs[c] : line.size();
      return std::pair<const char*, std::size_t>(line.data() + from, to - from);
    };
    if (tabs.empty()) {
      std::fprintf(stderr, "%s: corrupted temp file, no POS column at record %d\n",
                   name_.c_str(), recordId_);
      failed = true;
      break;
    }
    char* posEnd;
    long long position1 = std::strtoll(line.data() + tabs[0] + 1, &posEnd, 10);
    // The number must fill the column exactly. An empty POS needs its own test, as strtoll then
    // stops where it began, which is also the second tab. The tab count is tested first because
    // tabs[1] is read next.
    if (tabs.size() < 2 || posEnd != line.data() + tabs[1] || posEnd == line.data() + tabs[0] + 1 ||
        line.compare(0, tabs[0], contig) != 0 || tabs[0] != contig.size()) {
      std::fprintf(stderr, "%s: corrupted temp file, invalid POS column at record %d\n",
                   name_.c_str(), recordId_);
      failed = true;
      break;
    }
    std::size_t columns = tabs.size() + 1;
    // Main output: CHROM to FILTER, then RECID and the INFO text.
    std::string mainLine(line.data(), columns > 7 ? tabs[6] + 1 : line.size());
    if (columns <= 7) mainLine += '\t';
    std::int32_t refLength = columns > 3 ? static_cast<std::int32_t>(column(3).second) : 0;
    char recid[32];
    int recidLength = std::snprintf(recid, sizeof recid, "RECID=%d", recordId_);
    mainLine.append(recid, static_cast<std::size_t>(recidLength));
    // 0-based exclusive end: POS 100 with REF "ACG" gives 99 + 3 = 102. An END in INFO replaces it
    // unchanged, since a 1-based inclusive end is the same number.
    std::int64_t end = position1 - 1 + refLength;
    if (columns > 7) {
      auto [info, infoLength] = column(7);
      // The missing-value dot is dropped, so "." leaves just "RECID=7", while "DP=3" becomes
      // "RECID=7;DP=3".
      if (infoLength > 0 && info[0] == '.') {
        mainLine.append(info + 1, infoLength - 1);
      } else {
        mainLine += ';';
        mainLine.append(info, infoLength);
      }
      recordEnd(info, infoLength, end);
    }
    mainLine += '\n';
    if (!write(out_.get(), mainLine)) failed = true;

    // Group outputs: CHROM, POS, five dots, RECID, FORMAT, their samples.
    std::string groupHead(line.data(), tabs[1]);
    groupHead += "\t.\t.\t.\t.\t.\t";
    groupHead.append(recid, static_cast<std::size_t>(recidLength));
    for (std::size_t g = 0; g < writers_.size(); ++g) {
      groupLines[g] = groupHead;
      if (columns > 8) {
        groupLines[g] += '\t';
        auto [format, formatLength] = column(8);
        groupLines[g].append(format, formatLength);
      }
    }
    // Samples start at the tenth column, so column 9 is sample 0. Columns of no group are skipped
    // before masking, which would turn -1 into a group number.
    for (std::size_t c = 9; c < columns; ++c) {
      std::size_t sample = c - 9;
      if (sample >= sampleGroup_.size() || sampleGroup_[sample] < 0) continue;
      std::size_t g = static_cast<std::size_t>(sampleGroup_[sample] & kGroupMask);
      auto [text, length] = column(c);
      groupLines[g] += '\t';
      groupLines[g].append(text, length);
    }
    for (std::size_t g = 0; g < writers_.size(); ++g) {
      groupLines[g] += '\n';
      if (!write(writers_[g]->out(), groupLines[g])) failed = true;
    }
    // The same index entry in every output.
    std::uint32_t start = position1 > 0 ? static_cast<std::uint32_t>(position1 - 1) : 0;  // POS 0: a telomere
    cache_.add(start, static_cast<std::uint32_t>(end));
    for (auto& w : writers_) w->cache().add(start, static_cast<std::uint32_t>(end));
    ++recordId_;
  }
  // Every output is checked before the single throw, so each failing file gets its own message.
  for (std::size_t g = 0; g < writers_.size(); ++g) {
    IOHandle* out = writers_[g]->out();
    if (out->error() != 0) {
      std::fprintf(stderr, lookupErrorFormat("%s: Failed to write to file %s, %s\n"),
                   name_.c_str(), groupPaths_[g].c_str(), out->error_text());
      failed = true;
    }
  }
  if (out_->error() != 0) {
    std::fprintf(stderr, lookupErrorFormat("%s: Failed to write to file %s, %s\n"), name_.c_str(),
                 path_.c_str(), out_->error_text());
    failed = true;
  }
  if (failed)
    throw std::runtime_error(formatErrorMessage("%s: Error splitting output", name_.c_str()));
}
