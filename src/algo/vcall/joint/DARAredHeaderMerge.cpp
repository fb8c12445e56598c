// DARAredHeaderMerge.cpp: opening the joint genotyper's gVCF inputs in
// parallel chunks, checking them, and merging their headers, samples and
// ploidies into the output header.
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <map>
#include <stdexcept>

#include "algo/vcall/joint/DARAreded.h"
#include "algo/vcall/joint/JointSite.h"
#include "base/threads/ThreadCoop.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"

namespace {

// What one chunk of inputs gathers: its own copy of the header being
// merged and the ploidies of that copy's samples.
struct Chunk {
  std::size_t first = 0, end = 0;
  VCFHeader header;
  std::vector<std::int32_t> ploidies;
  // Carries a worker's exception to the calling thread; null when the whole chunk was opened.
  std::exception_ptr failure;
};

// Opens inputs [first, end) into `header` and the lists (entries of other
// inputs are left alone). Throws with the failing input's text.
void openInputChunk(const std::vector<std::string>& inputs, std::size_t first, std::size_t end,
                    const GenomeIndex::Param& indexParam, std::vector<std::unique_ptr<VCFCache>>& caches,
                    VCFHeader& header, std::vector<std::vector<std::int32_t>>& sampleMaps,
                    std::vector<std::int32_t>& ploidies, const std::vector<Contig>& contigs,
                    const ContigNameIndex& names) {
  std::vector<char> line;
  for (std::size_t i = first; i < end && i < inputs.size(); ++i) {
    const std::string& path = inputs[i];
    // Chunks cover separate ranges of i, so workers write different elements of `caches` and
    // `sampleMaps` and need no lock.
    caches[i] = std::make_unique<VCFCache>(path, indexParam);
    VCFHeader h;
    const VCFCache::Event* firstRecord = caches[i]->readFirstRecord(h, line);
    if (!caches[i]->checkHeaderContigs(h, contigs, names, true))
      throw std::invalid_argument("contigs in vcf " + path + " are not compatible with the reference");
    int index = 0;
    bool gvcfBlocks = false;
    for (const char* text; !gvcfBlocks && (text = h.findLine(nullptr, index)) != nullptr;)
      gvcfBlocks = std::strncmp(text, "GVCFBlock", 9) == 0;
    // The searches advance `index`, so each new one has to start again from 0.
    index = 0;
    const bool nonRef = h.findEntry("ALT", "NON_REF", index) != nullptr;
    index = 0;
    const bool end = h.findEntry("INFO", "END", index) != nullptr;
    // A gVCF is recognized by three header marks together: the NON_REF allele, the INFO key END
    // and at least one GVCFBlock line.
    if (!nonRef || !end || !gvcfBlocks)
      throw std::invalid_argument("Input file " + path + " is not a gvcf file");
    // Fills sampleMaps[i] with the sample numbers of this `header`. In a parallel run these are
    // numbers within the chunk, and mergeVCFHeaders translates them later.
    if (!header.merge(h, sampleMaps[i]))
      throw std::invalid_argument("Incompatible input file " + path);
    const std::vector<std::int32_t>& map = sampleMaps[i];
    if (map.empty()) continue;
    const std::int32_t top = *std::max_element(map.begin(), map.end());
    // Grows the list to the highest number in the map, with 2 for new samples. The write to
    // ploidies[map[k]] further down depends on this size.
    if (ploidies.size() < static_cast<std::size_t>(top) + 1) ploidies.resize(static_cast<std::size_t>(top) + 1, 2);
    if (firstRecord == nullptr) continue;
    // The ploidy of each sample is that of its GT in the file's first record.
    const char* format = firstRecord->line + firstRecord->formatOffset;
    // Finds the place of GT among the colon-separated FORMAT keys: 0 for "GT:AD:DP". Without GT,
    // or without any record, the samples keep ploidy 2.
    int gtField = -1, field = 0;
    for (const char* p = format;; ++field) {
      const char* colon = std::strchr(p, ':');
      const std::size_t len = colon ? static_cast<std::size_t>(colon - p) : std::strlen(p);
      if (len == 2 && std::strncmp(p, "GT", 2) == 0) {
        gtField = field;
        break;
      }
      if (!colon) break;
      p = colon + 1;
    }
    if (gtField < 0) continue;
    const char* column = firstRecord->line + firstRecord->sampleOffset;
    for (std::size_t k = 0; k < map.size() && *column != '\0'; ++k) {
      const char* columnEnd = column + std::strcspn(column, "\t");
      const char* value = column;
      for (int f = 0; f < gtField && value < columnEnd; ++f) {
        const char* colon = static_cast<const char*>(std::memchr(value, ':', static_cast<std::size_t>(columnEnd - value)));
        // Running out of fields puts `value` one past columnEnd, which the test below tells apart
        // from an empty last field, where `value` equals columnEnd. With FORMAT "AD:GT", the
        // column "5" is too short while "5:" has an empty GT.
        value = colon ? colon + 1 : columnEnd + 1;
      }
      // A column too short to hold GT keeps the default ploidy.
      if (value <= columnEnd) {
        const char* valueEnd = value + std::strcspn(value, ":\t");
        ploidies[static_cast<std::size_t>(map[k])] = joint::genotypePloidy(std::string_view(value, static_cast<std::size_t>(valueEnd - value)));
      }
      if (*columnEnd != '\t') break;
      column = columnEnd + 1;
    }
  }
}

}  // namespace

// Raises the soft limit on open files if the hard limit allows it, and otherwise throws with the
// numbers, so that the shortage does not show up as some failed open later.
void DARAreded::reserveFileDescriptors() const {
  // Every engine keeps one open reader per input, and so does the algorithm.
  const thread_coop* pool = context()->pool;
  const std::uint64_t threads = pool != nullptr ? static_cast<std::uint64_t>(std::max(pool->workerCount(), 1)) : 1;
  // For 1000 inputs on 8 threads this is 1000 * 9 + 64 + 128 = 9192.
  const std::uint64_t need = inputs.size() * (threads + 1) + 64 + 16 * threads;
  struct rlimit limit;
  // If the limit cannot be read, the run goes on without a check.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= need) return;
  if (limit.rlim_cur == RLIM_INFINITY) return;
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= need) {
    struct rlimit raised = limit;
    // The hard limit is passed back unchanged; only the soft one is raised.
    raised.rlim_cur = need;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
  }
  char text[512];
  std::snprintf(text, sizeof text,
                "%s: %zu input files on %llu threads need %llu open files, but the limit is %llu "
                "(raise it with ulimit -n, or use fewer threads)",
                name().c_str(), inputs.size(), static_cast<unsigned long long>(threads),
                static_cast<unsigned long long>(need),
                static_cast<unsigned long long>(limit.rlim_max == RLIM_INFINITY ? limit.rlim_cur : limit.rlim_max));
  throw std::runtime_error(text);
}

// Opens all inputs and builds the output header, the sample maps and the ploidies, then tidies the
// header and derives the annotation lists from it. The order matters, since each stage reads what
// the one before left.
void DARAreded::mergeVCFHeaders() {
  std::vector<Contig> contigs;
  ContigNameIndex names;
  context()->reference->getContigs(contigs, names);
  const std::size_t n = inputs.size();
  const bool progress = n > 100;
  // Both lists get their full size before any worker starts, because workers store by index and a
  // later resize would move the elements.
  sampleMaps.resize(n);
  caches.resize(n);
  const GenomeIndex::Param indexParam;

  // Prints the detailed reason to stderr and throws a general error, so it does not return.
  auto failed = [&](const char* what) {
    std::string text = what;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::fprintf(stderr, "%s: %s\n", name().c_str(), text.c_str());
    throw std::runtime_error(name() + ": Failed to open some input vcf files");
  };

  thread_coop* pool = context()->pool;
  if (pool != nullptr) {
    if (progress) std::fprintf(stderr, "Preparing input files\n");
    const std::size_t T = static_cast<std::size_t>(std::max(pool->workerCount(), 1));
    const std::size_t q = (n + T - 1) / T;
    // The first r chunks get q inputs and the others q - 1: 10 inputs on 4 threads give q = 3, r =
    // 2 and chunks of 3, 3, 2 and 2. With fewer inputs than threads the last chunks are empty.
    const std::size_t r = n - T * (q - 1);
    std::vector<Chunk> chunks(T);
    std::vector<std::future<void>> done;
    std::size_t at = 0;
    for (std::size_t c = 0; c < T; ++c) {
      Chunk& chunk = chunks[c];
      chunk.first = at;
      chunk.end = at + (c < r ? q : q - 1);
      at = chunk.end;
      // Each worker merges into its own copy, so the output header is not touched until all of
      // them are done.
      chunk.header = header;
      // `c` is captured by value, as the loop changes it while tasks wait. The other variables are
      // captured by reference and must outlive the tasks.
      done.push_back(pool->submit([&, c]() {
        Chunk& k = chunks[c];
        try {
          openInputChunk(inputs, k.first, k.end, indexParam, caches, k.header, sampleMaps, k.ploidies,
                         contigs, names);
        } catch (...) {
          k.failure = std::current_exception();
        }
      }));
    }
    for (std::future<void>& f : done) {
      // While it waits, this thread runs queued tasks itself, so progress does not depend on a
      // free worker. It sleeps briefly when there is nothing to run.
      while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        if (!pool->runOne()) f.wait_for(std::chrono::milliseconds(1));
      f.get();
    }
    // Looked at only after all tasks have ended, since they refer to local variables. Going in
    // chunk order reports the earliest failing input, whichever thread failed first.
    for (Chunk& chunk : chunks) {
      if (!chunk.failure) continue;
      try {
        std::rethrow_exception(chunk.failure);
      } catch (const std::exception& e) {
        failed(e.what());
      }
    }
    if (progress) std::fprintf(stderr, "Merging input headers\n");
    for (Chunk& chunk : chunks) {
      if (chunk.first == chunk.end) continue;
      std::vector<std::int32_t> image;
      // Chunks are merged one after another in input order, which makes the sample order
      // independent of thread timing. `image` gives the output number of each chunk sample.
      if (!header.merge(chunk.header, image))
        throw std::invalid_argument(name() + ": Incompatible input file " + inputs[chunk.first]);
      for (std::size_t i = chunk.first; i < chunk.end; ++i)
        for (std::int32_t& s : sampleMaps[i]) s = image[static_cast<std::size_t>(s)];
      if (image.empty()) continue;
      const std::int32_t top = *std::max_element(image.begin(), image.end());
      if (ploidies.size() < static_cast<std::size_t>(top) + 1) ploidies.resize(static_cast<std::size_t>(top) + 1, 2);
      for (std::size_t k = 0; k < image.size() && k < chunk.ploidies.size(); ++k)
        ploidies[static_cast<std::size_t>(image[k])] = chunk.ploidies[k];
    }
    if (progress) std::fprintf(stderr, "Input files ready\n");
  } else {
    try {
      openInputChunk(inputs, 0, n, indexParam, caches, header, sampleMaps, ploidies, contigs, names);
    } catch (const std::exception& e) {
      failed(e.what());
    }
  }
  // Samples without any ploidy (a header merge that added none) default to 2.
  if (ploidies.size() < header.samples.size()) ploidies.resize(header.samples.size(), 2);
  if (ploidies.size() != header.samples.size())
    throw std::logic_error("DARAreded::mergeVCFHeaders: sample and ploidy counts differ");

  std::map<std::string, int> count;
  for (const std::string& s : header.samples) ++count[s];
  bool duplicates = false;
  for (const auto& [sample, c] : count) duplicates |= c > 1;
  if (duplicates) {
    // Without permission to rename, each duplicate is listed with its file before the run is
    // refused.
    if (!param.uniquifySamples) {
      for (std::size_t i = 0; i < n; ++i)
        for (std::int32_t s : sampleMaps[i])
          if (count[header.samples[static_cast<std::size_t>(s)]] > 1)
            std::fprintf(stderr, "%s: sample name %s in %s is a duplicate\n", name().c_str(),
                         header.samples[static_cast<std::size_t>(s)].c_str(), inputs[i].c_str());
      throw std::invalid_argument(name() + ": Duplicate sample names");
    }
    // Has to come before the names are copied into `samples`, which would otherwise keep the
    // duplicates.
    header.uniquifySamples();
  }

  samples = header.samples;
  header.samples.clear();
  inputIndexOfSample.assign(samples.size(), -1);

  // `i` does not advance after a removal, because another line may have moved into its place. The
  // key is the text before the first '=' from column 9 on, so it includes whatever follows
  // "GVCFBlock".
  for (std::size_t i = 0; i < header.lines.size();) {
    const std::string& line = header.lines[i];
    const std::size_t eq = line.find('=', 9);
    if (line.compare(0, 9, "GVCFBlock") == 0 && eq != std::string::npos) {
      const std::string key = line.substr(0, eq);
      header.removeLine(key.c_str());
      continue;
    }
    ++i;
  }
  // These entries describe the gVCF inputs, where NON_REF and END were required above, and are
  // taken out of the output header.
  header.removeEntry("ALT", "NON_REF");
  header.removeEntry("FILTER", "LowQual");
  header.removeInfo("END");

  enableDefaultAnnotations();  // before the clearing, so that no default comes back
  infoAnnotations.clear();
  formatAnnotations.clear();
  // Listed even if no input header declares them; the loops below add the INFO and FORMAT keys
  // left in the merged header.
  for (const char* key : {"AC", "AF", "AN"}) addInfoAnnotation(key);
  int index = 0;
  for (const VCFHeaderEntry* e; (e = header.findEntry("INFO", nullptr, index)) != nullptr;)
    addInfoAnnotation(e->id);
  index = 0;
  for (const VCFHeaderEntry* e; (e = header.findEntry("FORMAT", nullptr, index)) != nullptr;)
    addFormatAnnotation(e->id);
  // Comes last, so that the requested annotations are applied to the lists just filled.
  if (!annotations.empty()) setAnnotations(annotations);
}
