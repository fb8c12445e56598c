// FinalMerge.cpp: the SV VCF sorted into the streamed small-variant VCF, with
// small variants near a passing SV masked, written with its index as it goes.
#include "algo/onco/somalyx/merge/FinalMerge.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <stdexcept>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/RunFiles.h"
#include "base/text/FieldParse.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfRecordCheck.h"

namespace onco::somalyx {
namespace {

// One input: its stream, path and the line being read. Lines of any length
// are read whole, and always end in a newline.
struct MergeInput {
  std::string path;
  std::unique_ptr<IOHandle> stream;
  std::string text;

  // 1 with a line in `text`, 0 at the end; a read error throws.
  int next(const std::string& algoName) {
    text.clear();
    char buf[65536];
    while (true) {
      const ssize_t n = stream->read_until(buf, sizeof buf, '\n');
      if (n < 0)
        throw std::runtime_error(
            formatErrorMessage("%s: %s", algoName.c_str(), stream->error_text()));
      if (n == 0) {
        if (text.empty()) return 0;
        // A last line without its newline would run into the next line
        // written after it.
        text += '\n';
        return 1;
      }
      text.append(buf, static_cast<std::size_t>(n));
      if (buf[n - 1] == '\n') return 1;
    }
  }

  // The first line that does not begin with '#' (only leading ones are
  // header lines); 0 when there is none.
  int firstData(const std::string& algoName) {
    int got;
    while ((got = next(algoName)) > 0 && text[0] == '#') {
    }
    return got;
  }
};

std::unique_ptr<IOHandle> openInput(const std::string& path) {
  std::unique_ptr<IOHandle> s = openIOHandleGz(path.c_str(), "r");
  if (!s) throw std::runtime_error(formatErrorMessage("Failed to open file %s, %s", path.c_str(), openFailureText(path).c_str()));
  return s;
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The value of the first INFO key "END=" (the first key, or one after a ';').
bool infoEnd(const char* info, long& value) {
  for (const char* key = info; key;) {
    if (startsWith(key, "END=")) {
      value = std::strtol(key + 4, nullptr, 10);
      return true;
    }
    key = std::strchr(key, ';');
    if (key) ++key;
  }
  return false;
}

// A confidence bound as the text gives it, held within the int32 range so
// that no sum with a position overflows (the lines are checked on reading;
// "XCIPOS=" also matches the search).
long long boundedBound(const char* text) {
  return std::clamp<long long>(std::strtoll(text, nullptr, 10), -INT32_MAX, INT32_MAX);
}

std::int32_t clampInt32(long long v) {
  return static_cast<std::int32_t>(std::clamp<long long>(v, std::numeric_limits<std::int32_t>::min(),
                                                         std::numeric_limits<std::int32_t>::max()));
}

struct Window {
  std::int32_t contig = -1, start = 0, end = 0;
};

bool masks(const Window& w, const MergeVcfLine& s) {
  return s.contig == w.contig && static_cast<std::int32_t>(s.pos) < w.end && w.start < s.end;
}

Window windowOf(const MergeVcfLine& sv) { return {sv.contig, sv.maskStart, sv.maskEnd}; }

void endContigIndex(VCFWriter& writer) {
  VCFWriter::Result result;
  writer.endContig(result);
  if (result.ci) writer.index()->addContigIndex(std::move(result.ci));
}

// The merge proper; throws on any failure, the caller cleans up.
void mergeOpened(const SvMergeInputs& in, MergeInput& snv, MergeInput& sv, VCFWriter& writer) {
  VCFHeader header, svHeader;
  (void)header.read(snv.stream.get());
  (void)svHeader.read(sv.stream.get());
  // An unreadable header is a read error like any other.
  for (MergeInput* input : {&snv, &sv})
    if (input->stream->error() != 0)
      throw std::runtime_error(
          formatErrorMessage("%s: %s", in.algoName.c_str(), input->stream->error_text()));
  const int snvSamples = static_cast<int>(header.samples.size());
  const int svSamples = static_cast<int>(svHeader.samples.size());
  // The output's columns are the small-variant file's; the SV lines are
  // copied as they are, and SV contig lines never enter (merge stops there).
  svHeader.samples.clear();
  std::vector<std::int32_t> sampleIndex;
  (void)header.merge(svHeader, sampleIndex);
  writer.writeHeader(header);

  ContigNameIndex contigMap;
  for (std::size_t i = 0; i < in.contigs.size(); ++i) contigMap[in.contigs[i]] = static_cast<std::int32_t>(i);

  std::string scratch;
  VCFCache::Event event{};

  // Every passing SV line, sorted; stable, so that lines at one position keep
  // their file order and the output does not depend on the sort.
  std::deque<MergeVcfLine> queue;
  for (int got = sv.firstData(in.algoName); got > 0; got = sv.next(in.algoName)) {
    MergeVcfLine rec;
    if (!parseMergeVcfLine(rec, sv.text, contigMap, scratch, event, sv.path, svSamples, in.lengths)) continue;
    computeSvMaskWindow(event, in.svMaskExt, rec.maskStart, rec.maskEnd);
    queue.push_back(std::move(rec));
  }
  std::stable_sort(queue.begin(), queue.end(), [](const MergeVcfLine& a, const MergeVcfLine& b) {
    return a.contig != b.contig ? a.contig < b.contig : a.pos < b.pos;
  });

  std::int32_t lastContig = -1;
  MergeVcfLine s;
  bool more = snv.firstData(in.algoName) > 0;
  if (more) parseMergeVcfLine(s, snv.text, contigMap, scratch, event, snv.path, snvSamples, in.lengths);
  Window previous, current;
  if (!queue.empty()) current = windowOf(queue.front());
  const bool masking = in.svMaskExt != 0;
  auto writeUnlessMasked = [&] {
    if (!(masking && (masks(previous, s) || masks(current, s)))) writeMergeVcfLine(s, writer, lastContig, in.contigs);
    const std::int32_t contig = s.contig;
    const std::uint32_t pos = s.pos;
    more = snv.next(in.algoName) > 0;
    if (!more) return;
    parseMergeVcfLine(s, snv.text, contigMap, scratch, event, snv.path, snvSamples, in.lengths);
    // Lines are never reordered here; an unsorted input would give an
    // output whose index cannot find its records.
    if (s.contig < contig || (s.contig == contig && s.pos < pos))
      throw std::runtime_error(
          formatErrorMessage("%s: Input file %s out of order", in.algoName.c_str(), snv.path.c_str()));
  };
  while (more && !queue.empty()) {
    const MergeVcfLine& h = queue.front();
    if (s.contig < h.contig || (s.contig == h.contig && s.pos < h.pos)) {
      writeUnlessMasked();
      continue;
    }
    // At one position the SV line goes first.
    writeMergeVcfLine(h, writer, lastContig, in.contigs);
    queue.pop_front();
    // With the queue empty both windows stay: the last SV's and the one before.
    if (!queue.empty()) {
      previous = current;
      current = windowOf(queue.front());
    }
  }
  while (more) writeUnlessMasked();
  for (const MergeVcfLine& h : queue) writeMergeVcfLine(h, writer, lastContig, in.contigs);
  if (lastContig != -1) endContigIndex(writer);
  writer.close();
}

void removeTemporaries(const SvMergeInputs& in) {
  if (in.keepTmpOutput) return;
  if (in.preOutput.empty() && !in.snvOutputPath.empty()) (void)removeFileAndIndex(in.snvOutputPath);
  (void)removeFileAndIndex(in.svVcfPath);
  if (in.svDataTmpOutput.empty() && !in.svDataPath.empty()) (void)removeFileAndIndex(in.svDataPath);
  if (in.svMateTmpOutput.empty() && !in.svMatePath.empty()) (void)removeFileAndIndex(in.svMatePath);
}

}  // namespace

bool parseMergeVcfLine(MergeVcfLine& record, const std::string& text, const ContigNameIndex& contigMap,
                       std::string& scratch, VCFCache::Event& event, const std::string& path, int samples,
                       const std::vector<std::uint32_t>& lengths) {
  record.line = text;
  scratch = text;
  while (!scratch.empty() && (scratch.back() == '\n' || scratch.back() == '\r')) scratch.pop_back();
  // The lines are copied as read: one a VCF reader refuses (POS "12x", a
  // column lost) would make an output that bcftools refuses.
  VcfLineColumns columns;
  const std::string fault = vcfRecordFault(scratch, samples, &columns);
  if (fault.empty()) {
    VCFCache::Event::place(&event, scratch.data(), scratch.size(), columns);
  } else {
    // Split only to name the line.
    if (VCFCache::Event::parse(&event, scratch.data()) < 0)
      throw std::runtime_error(formatErrorMessage("Malformed VCF line without CHROM and POS in file %s: %.80s",
                                                  path.c_str(), scratch.c_str()));
    throw std::runtime_error(path + ": the line at " + event.line + ":" +
                             std::to_string(static_cast<std::int64_t>(event.pos) + 1) + ": " + fault);
  }
  auto it = contigMap.find(event.line);
  if (it == contigMap.end())
    throw std::runtime_error(formatErrorMessage("Contig %s from the vcf file %s is not present in the reference",
                                                event.line, path.c_str()));
  if (static_cast<std::size_t>(it->second) < lengths.size() &&
      static_cast<std::int64_t>(event.pos) >= static_cast<std::int64_t>(lengths[static_cast<std::size_t>(it->second)]))
    throw std::runtime_error(path + ": the line at " + event.line + ":" +
                             std::to_string(static_cast<std::int64_t>(event.pos) + 1) + ": POS is past the end of " +
                             event.line + " (" + std::to_string(lengths[static_cast<std::size_t>(it->second)]) +
                             " bases)");
  // CIPOS and CIEND widen the mask window: a damaged bound read as 0, or
  // one past any position, would move it.
  EventFieldIterator field;
  for (EventFieldIterator::init(&field, &event, -1); field.ordinal >= 0; EventFieldIterator::next(&field)) {
    const std::string_view key(field.key, static_cast<std::size_t>(field.keyLength));
    if (key != "CIPOS" && key != "CIEND") continue;
    const std::string place = path + ": the line at " + event.line + ":" +
                              std::to_string(static_cast<std::int64_t>(event.pos) + 1);
    const std::string_view value = field.value ? std::string_view(field.value, static_cast<std::size_t>(field.valueLength))
                                               : std::string_view();
    const std::size_t comma = value.find(',');
    if (comma == std::string_view::npos || value.find(',', comma + 1) != std::string_view::npos)
      throw std::runtime_error(place + ": " + std::string(key) + " " + quotedField(value) +
                               " is not two numbers (a confidence interval)");
    const std::string what(key);
    (void)fieldInteger(value.substr(0, comma), -INT32_MAX, INT32_MAX, place, what.c_str());
    (void)fieldInteger(value.substr(comma + 1), -INT32_MAX, INT32_MAX, place, what.c_str());
  }
  record.contig = it->second;
  record.pos = static_cast<std::uint32_t>(event.pos);
  record.end = static_cast<std::int32_t>(event.end);
  const char* filter = event.line + event.filterOffset;
  return std::strcmp(filter, ".") == 0 || std::strcmp(filter, "PASS") == 0;
}

std::int32_t computeSvMaskWindow(const VCFCache::Event& event, std::int32_t ext, std::int32_t& start,
                                 std::int32_t& end) {
  long long s = event.pos;
  long long e = static_cast<std::int32_t>(event.end);
  const char* info = event.line + event.infoOffset;
  long value;
  if (infoEnd(info, value)) e = value;
  if (std::strstr(info, "IMPRECISE")) {
    if (const char* cipos = std::strstr(info, "CIPOS=")) {
      s += boundedBound(cipos + 6);
      if (s < 0) s = 0;
    }
    if (const char* ciend = std::strstr(info, "CIEND=")) {
      if (const char* comma = std::strchr(ciend, ',')) {
        e += boundedBound(comma + 1);
        if (e < 0) e = 0;
      }
    }
  }
  s = ext < s ? s - ext : 0;
  e += ext;
  start = clampInt32(s);
  end = clampInt32(e);
  return start;
}

void writeMergeVcfLine(const MergeVcfLine& record, VCFWriter& writer, std::int32_t& lastContig,
                       const std::vector<std::string>& contigs) {
  if (record.contig != lastContig) {
    if (lastContig >= 0) endContigIndex(writer);
    writer.startContig(contigs[static_cast<std::size_t>(record.contig)]);
    lastContig = record.contig;
  }
  IOHandle* out = writer.out();
  if (out->write(record.line.data(), record.line.size()) != static_cast<ssize_t>(record.line.size()))
    throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s, %s", writer.name().c_str(),
                                                writer.path().c_str(), out->error_text()));
  writer.cache().add(record.pos, static_cast<std::uint32_t>(record.end));
}

int removeFileAndIndex(const std::string& path) {
  struct Row {
    const char* ends;
    const char* index;
  };
  static const Row kRows[] = {{".bam", ".bai"}, {".cram", ".crai"}, {".cram", ".bai"},
                              {".vcf", ".idx"}, {".gvcf", ".idx"},  {".gz", ".tbi"}};
  std::vector<std::string> names{path};
  for (const Row& r : kRows) {
    const std::size_t n = std::strlen(r.ends);
    if (path.size() >= n && path.compare(path.size() - n, n, r.ends) == 0) names.push_back(path + r.index);
  }
  // Through the run's file layer: a staged output is discarded (its old file
  // goes only when the run succeeds), a file the run did not make stays.
  for (const std::string& name : names) {
    if (::access(runFiles().nameOf(name).c_str(), F_OK) != 0) return -1;
    runFiles().discardOutput(name);
  }
  return 0;
}

void mergeSvVcfFiles(const SvMergeInputs& in) {
  // Both inputs open before the output is made, so a missing input leaves
  // no output behind.
  MergeInput snv{in.snvOutputPath, openInput(in.snvOutputPath), {}};
  MergeInput sv{in.svVcfPath, openInput(in.svVcfPath), {}};
  // Only a regular file is ever removed: never a device or a pipe such as
  // /dev/stdout.
  const bool removable = runFiles().writesToFile(in.outputPath);
  auto writer = std::make_unique<VCFWriter>(in.algoName);
  writer->open(in.outputPath);
  try {
    writer->enableAsync(in.pool);
    mergeOpened(in, snv, sv, *writer);
  } catch (...) {
    // A partial output must not look like a result: the output and any index
    // saved beside it go; the inputs stay for a rerun.
    writer.reset();
    if (removable) (void)removeFileAndIndex(in.outputPath);
    throw;
  }
  snv.stream.reset();
  sv.stream.reset();
  removeTemporaries(in);
}

}  // namespace onco::somalyx
