// CramInputs.cpp: registers CRAM inputs with BAMHandle::open and the CRAM
// writers with the read-writer factories, which sit in the layer below and
// cannot name this one.
#include "base/errors/ErrorFormatCatalog.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramWriter.h"

#include <memory>
#include <stdexcept>

namespace {

// A null reference is refused only when an index is wanted; without one it is passed on to the
// handle as it is.
std::unique_ptr<BAMHandle> openCram(const std::string& path, FAHandle* reference, bool loadIndex) {
  auto handle = std::make_unique<CRAMImpl>(path);
  handle->openFile("r");
  if (!reference && loadIndex) throw std::invalid_argument(lookupErrorFormat("cram input needs reference"));
  handle->setReference(reference);
  if (loadIndex) {
    std::unique_ptr<CramIndex> index;
    try {
      cram_fd* fd = handle->descriptor();
      // Taken from the open descriptor, so this has to come after openFile.
      CraiBounds bounds{path, static_cast<int>(fd->ref_names.size()), fd->first_container, fd->stream->size()};
      index = std::make_unique<CramIndex>(path, bounds, [fd] { return cram_has_records(fd); });
    } catch (const std::invalid_argument&) {
      // If this call throws, its error replaces the index's; if it returns, the original one is
      // rethrown. Other exception types bypass both.
      handle->refuseUnsortedWithoutIndex();
      throw;
    }
    // The unique_ptr gives up ownership here, so from this call on only the handle can free the
    // index.
    handle->setIndex(index.release());
  }
  return handle;
}

void releaseCramReference(FAHandle* reference) { CramRef::destroyFor(reference); }

// The comma expression runs both registrations during static initialization, and its last operand
// supplies the value.
const bool kRegistered = (BAMHandle::registerCram(openCram, releaseCramReference), registerCramWriters(), true);

}  // namespace
