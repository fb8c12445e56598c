// ReadMetrics.cpp: defaults of the metric plug-in interfaces and the text
// formatting their tables share.
#include "algo/metrics/framework/ReadMetrics.h"

#include "algo/metrics/framework/MetricReads.h"
#include "readdata/reads/BAMRead.h"

#include <cstdio>

ReadMetrics::~ReadMetrics() = default;

void ReadMetrics::handleReadPair(Read& read, Read* mate, const std::string& ref, std::uint32_t refStart) {
  handleRead(read, ref, refStart);
}

bool ReadMetrics::usesMate() const { return false; }

bool ReadMetrics::usesReference() const { return true; }

ReadMetricsFactory::~ReadMetricsFactory() = default;

const bam1_t* bamRecordOf(const Read& read) {
  const auto* bam = dynamic_cast<const BAMRead*>(&read);
  return bam ? &bam->record : nullptr;
}
