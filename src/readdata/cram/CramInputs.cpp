// CramInputs.cpp: registers CRAM inputs with BAMHandle::open, which sits in
// the layer below and cannot name this one.
#include "base/ErrorFormatCatalog.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramRef.h"

#include <stdexcept>

namespace {

std::unique_ptr<BAMHandle> openCram(const std::string& path, FAHandle* reference, bool loadIndex) {
  auto handle = std::make_unique<CRAMImpl>(path);
  handle->openFile("r");
  if (!reference && loadIndex) throw std::invalid_argument(lookupErrorFormat("cram input needs reference"));
  handle->setReference(reference);
  if (loadIndex) handle->setIndex(new CramIndex(path));
  return handle;
}

void releaseCramReference(FAHandle* reference) { CramRef::destroyFor(reference); }

const bool kRegistered = (BAMHandle::registerCram(openCram, releaseCramReference), true);

}  // namespace
