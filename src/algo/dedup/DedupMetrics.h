// DedupMetrics.h: the per-library accumulators of a duplicate-marking run,
// the report on standard error, the duplication metrics file in its full and
// partial forms, and the estimate of the library size.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "algo/dedup/Histogram.h"
#include "algo/dedup/LibraryCounters.h"

// One entry per library in each vector, indexed by library number (the
// histograms are empty in a run that merges partial files). Used on one
// thread: the merging thread, or construction.
class DedupMetrics {
 public:
  // The histogram of optical duplicates per duplicate set: bin j counts the
  // sets that had j + 1 of them.
  static Histogram newHistogram();

  // The number of distinct molecules behind n read pairs of which c are
  // unique; 0 when there is nothing to estimate (no pairs, no duplicate
  // pair, or no unique pair), -1 when the root is not bracketed (printed).
  static std::int64_t estimateLibrarySize(std::int64_t n, std::int64_t c);

  // Adds one shard's counters and histograms, library by library.
  void add(const std::vector<LibraryCounters>& counters, const std::vector<Histogram>& histograms);

  // "library NAME:", the counters in name order, the optical summary when
  // there are histograms and, with `opticalHistogram`, every bin.
  void report(std::FILE* out, bool opticalHistogram) const;

  // The metrics file: the partial form for a sharded run, else the table
  // with its return-on-investment histogram. A partial form given the
  // `description` of its part of a split run (algo/RunPart.h) holds it in a
  // comment line. std::runtime_error when the file cannot be written; no
  // partial file is left then.
  void write(const std::string& path, bool partial, const std::string& commandLine,
             const std::optional<std::string>& description = std::nullopt) const;

  // The description of a part that the partial file at `path` holds among
  // its comment lines, or std::nullopt. std::invalid_argument as loadPartial
  // when it cannot be opened or read.
  static std::optional<std::string> partDescription(const std::string& path);

  // Adds a partial file's counts by library number; the names of the first
  // file read win. std::invalid_argument ("Dedup: cannot open file" or
  // "Dedup: cannot read file") when it cannot be opened or holds a line the
  // partial form does not write; counts of the lines before stay added.
  void loadPartial(const std::string& path);

  std::vector<std::string> libraryNames;
  std::vector<LibraryCounters> counters;
  std::vector<Histogram> histograms;
};
