// ReadMetrics.cpp: defaults of the metric plug-in interfaces and the text
// formatting their tables share.
#include "algo/metrics/ReadMetrics.h"

#include "algo/metrics/MetricReads.h"
#include "readdata/reads/BAMRead.h"

#include <cstdarg>
#include <cstdio>

ReadMetrics::~ReadMetrics() = default;

void ReadMetrics::handleReadPair(Read& read, Read* mate, const std::string& ref, std::uint32_t refStart) {
  handleRead(read, ref, refStart);
}

bool ReadMetrics::usesMate() const { return false; }

bool ReadMetrics::usesReference() const { return true; }

ReadMetricsFactory::~ReadMetricsFactory() = default;

std::string formatText(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return std::string();
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  // Rows are never cut: a long sample name must not lose the columns after it.
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

const bam1_t* bamRecordOf(const Read& read) {
  const auto* bam = dynamic_cast<const BAMRead*>(&read);
  return bam ? &bam->record : nullptr;
}
