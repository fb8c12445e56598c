// VcfFuzzBody.h: feeds bytes through the VCF readers as a run meets them: as a
// header (the line check, the header model, and the model's text written back,
// which the check must take again), and as a whole file (indexed, then read
// through the windowed reader with its checks, every INFO pair and sample
// value of every record walked). Shared by the libFuzzer targets in fuzz/ and
// the deterministic mutation tests; a broken promise aborts, so that the
// fuzzer keeps the input.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfHeaderCheck.h"
#include "readdata/vcf/VcfIndexer.h"
#include "readdata/vcf/VcfRecordCheck.h"

namespace vcffuzz {

// A scratch folder of this process, removed when it ends.
inline const std::string& scratch() {
  static const std::string dir = [] {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/vcf_fuzz_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    static std::string removeAtExit = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    return pattern;
  }();
  return dir;
}

inline std::string writeScratch(const std::string& name, const std::string& text) {
  const std::string path = scratch() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
  std::fclose(f);
  for (const char* side : {".idx", ".tbi"}) std::filesystem::remove(path + side);
  return path;
}

// The header lines of `text` through the check, as VCFCache reads them: ""
// when the check takes them all, else the first refusal.
inline std::string checkHeaderText(const std::string& text, VcfRecordRules* rules = nullptr) {
  VcfHeaderCheck check;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] != '#') break;
    if (line.back() == '\r') line.pop_back();
    std::string fault = check.add(line);
    if (!fault.empty()) return fault;
  }
  std::string fault = check.finish();
  if (rules) *rules = check.rules();
  return fault;
}

// Returns whether the check took the header.
inline bool exerciseVcfHeader(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool accepted = checkHeaderText(text).empty();
  // The model reads whatever the text holds, and its queries stay in bounds.
  const std::string path = writeScratch("header.vcf", text);
  VCFHeader header;
  {
    std::unique_ptr<IOHandle> in = openIOHandle(path.c_str(), "r");
    if (!in) std::abort();
    (void)header.read(in.get());
  }
  (void)header.getContigs();
  for (const auto& [key, entries] : header.sections()) {
    int index = 0;
    while (const VCFHeaderEntry* e = header.findEntry(key.c_str(), nullptr, index)) {
      const char *number, *type, *description;
      if (key == "INFO") (void)header.getInfo(e->id.c_str(), &number, &type, &description);
      if (key == "FORMAT") (void)header.getFormat(e->id.c_str(), &number, &type, &description);
    }
  }
  // A header the check took, written out by the model, is one a reader takes:
  // what runs carry from an input to an output stays VCF.
  if (accepted) {
    const std::string back = scratch() + "/written.vcf";
    {
      std::unique_ptr<IOHandle> out = openIOHandle(back.c_str(), "w");
      if (!out || !header.write(out.get()) || out->close() != 0) std::abort();
    }
    std::string written;
    {
      std::unique_ptr<IOHandle> in = openIOHandle(back.c_str(), "r");
      char buf[65536];
      ssize_t n;
      while ((n = in->read(buf, sizeof buf)) > 0) written.append(buf, static_cast<std::size_t>(n));
    }
    const std::string fault = checkHeaderText(written);
    if (!fault.empty()) {
      std::fprintf(stderr, "a header the check took was written back as one it refuses: %s\n", fault.c_str());
      std::abort();
    }
  }
  return accepted;
}

// Reads a whole indexed file through the windowed reader, `check` installed;
// every record's INFO pairs and sample values walked. Returns the records
// read, or -1 when the reader refused the file.
inline long readIndexed(const std::string& path, const VCFCache::RecordCheck& check = nullptr) {
  long records = 0;
  try {
    VCFCache cache(path);
    if (check) cache.setRecordCheck(check);
    VCFHeader header;
    cache.readHeader(header);
    const int samples = static_cast<int>(header.samples.size());
    for (const Contig& contig : cache.getContigs()) {
      cache.setContig(contig.name);
      // Windows that leave the loaded text behind and seek again.
      for (std::uint32_t from = 0; from < 60000; from += 7000) {
        cache.advance(from, from + 7000);
        std::vector<const VCFCache::Event*> events;
        cache.getEvents(from, from + 7000, events);
        for (std::size_t i = 0; i < events.size(); ++i) {
          const VCFCache::Event* e = events[i];
          if (e->pos < static_cast<std::int32_t>(from)) continue;
          ++records;
          (void)repeatsEarlierRecord(events, i);
          volatile char sink = 0;
          for (int s = -1; s < samples + 1; ++s) {
            EventFieldIterator it;
            for (EventFieldIterator::init(&it, e, s); it.ordinal >= 0; EventFieldIterator::next(&it)) {
              if (it.keyLength > 0) sink = static_cast<char>(sink + it.key[it.keyLength - 1]);
              if (it.value && it.valueLength > 0) sink = static_cast<char>(sink + it.value[it.valueLength - 1]);
            }
          }
        }
      }
      cache.advance(0, 10);  // a window before the current one resets the cache
    }
  } catch (const std::runtime_error&) {
    return -1;
  }
  return records;
}

// The bytes as a whole VCF file: indexed by this system's indexer (which may
// refuse it), then read. Returns the records read, or -1 when refused.
inline long exerciseVcfFile(const std::uint8_t* data, std::size_t size) {
  const std::string path = writeScratch("records.vcf", std::string(reinterpret_cast<const char*>(data), size));
  try {
    indexVcfFile({"VcfFuzz"}, path.c_str(), nullptr);
  } catch (const std::exception&) {
    return -1;
  }
  return readIndexed(path);
}

}  // namespace vcffuzz
