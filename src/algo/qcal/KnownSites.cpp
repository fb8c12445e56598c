// KnownSites.cpp: known sites from indexed VCF files.
#include "algo/qcal/KnownSites.h"

#include <stdexcept>

KnownSites::~KnownSites() = default;

std::unique_ptr<KnownSites> openKnownSites(const std::string& algoName, const std::string& path,
                                           FAHandle* reference) {
  throw std::invalid_argument(algoName + ": known sites cannot be read yet: " + path);
}
