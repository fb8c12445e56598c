// CRAMImpl.h: CRAM inputs behind the aligned-read handle interface: header,
// records in file order, second readers, and the region cursor that places
// the decoder on slices through the input's CramIndex.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "readdata/bam/BAMHandle.h"

struct cram_fd;
class CramRef;

// Reading only (CRAM output is not supported). Failures throw
// std::runtime_error naming the file; bad options std::invalid_argument.
class CRAMImpl : public BAMHandle {
 public:
  // Positions the decoder on a region's first slice, or rewinds the slice it
  // is in; consecutive windows read on without either.
  class FetchState : public BAMHandle::FetchState {
   public:
    explicit FetchState(CRAMImpl* handle) : BAMHandle::FetchState(handle) {}
    ~FetchState() override;
    void query(int tid, int start, int end, int minStart) override;
    bool nextInRegion() override;
    bool readNext() override { return nextInRegion(); }
  };

  explicit CRAMImpl(std::string path);
  CRAMImpl(std::unique_ptr<IOHandle> stream, std::string path);
  ~CRAMImpl() override;

  void openFile(const char* mode) override;
  int close() override;
  void setReference(FAHandle* ref) override;
  int setOptions(const std::map<std::string, std::string>& options) override;
  std::unique_ptr<BAMHandle> clone() override;
  void setBlockCallback(thread_coop*, IOHandle::BlockCallback, void*) override {}
  std::unique_ptr<BAMHandle::FetchState> newFetchState() override;
  int readHeader() override;
  int writeHeader() override;
  int rereadHeader() override;
  int seek() override;
  int readRecord(bam1_t*& b) override;
  int writeRecord(const bam1_t* b) override;
  int64_t tell() override;
  int flush() override;
  void setIndex(BamIndexBase* index) override;
  int eofBlockSize() override { return 38; }
  const char* indexSuffix() override { return ".crai"; }

  // Positions on the first slice that may hold reads of [start, end) of tid.
  int seekRegion(int tid, int start, int end);
  // Restarts the slice being decoded when it covers `start` of `tid`.
  bool rewindInSlice(int tid, int start);
  cram_fd* descriptor() const { return fd_; }

 private:
  int seekTo(int tid, int start, int end);

  cram_fd* fd_ = nullptr;
  int seekStatus_ = 0;
  bool isClone_ = false;
  bool ownsHeader_ = false;
  CramRef* cramRef_ = nullptr;  // the shared cache of the reference; not owned
};
