// CRAMImpl.h: CRAM inputs behind the aligned-read handle interface: header,
// records in file order, second readers, and the region cursor that places
// the decoder on slices through the input's CramIndex.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/CramIndex.h"

struct cram_fd;
class CramRef;

// Reading ("r"), or writing ("w": records are queued into containers that
// the codec or the CRAM writers encode). Failures throw std::runtime_error
// naming the file; bad options std::invalid_argument.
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
  // Queues the record; the codec's result (negative when it was not queued).
  int writeRecord(const bam1_t* b) override;
  // Writing: the header's text becomes the stream's header (@SQ lines the
  // text lacks are added from the header's targets). Not owned.
  void setHeader(BamHeader* header) override;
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
  bool writing() const { return writeMode_; }

 private:
  int seekTo(int tid, int start, int end);
  // Throws when the header says SO:coordinate but the file starts with a read
  // without a contig while `index` lists placed reads.
  void refuseUnplacedFirst(const CramIndex& index);
  // What the header of the container at byte `container`, which `index`
  // names, says (read once a handle). Throws, naming the index, when no
  // container can be read there.
  const CramIndex::ContainerFacts& containerFacts(const CramIndex& index, int64_t container);
  // Throws: `index` names the slice `at` tells of wrongly.
  [[noreturn]] void refuseIndex(const CramIndex& index, const CramIndex::ReadStart& at);

  cram_fd* fd_ = nullptr;
  int seekStatus_ = 0;
  int64_t dataEnd_ = -1;  // where the containers of records end (reading); -1: unknown
  // The slice last asked what follows it, and the answer (cram_next_slice).
  struct After {
    int64_t container = -1;
    int32_t slice = 0;
    bool byLandmark = false;
    int64_t next = 0;
    int nextSlice = 0;
  } after_;
  std::unordered_map<int64_t, CramIndex::ContainerFacts> facts_;  // containerFacts' answers, by container
  bool isClone_ = false;
  bool writeMode_ = false;
  bool ownsHeader_ = false;
  CramRef* cramRef_ = nullptr;  // the shared cache of the reference; not owned
};
