// VcfSorter.h: an external sort of VCF lines that arrive in any order and
// amount into one indexed VCF output in line order.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/ref/Contig.h"

class IOHandle;
class VCFHeader;
class VCFWriter;
class thread_coop;

// Lines are filed by contig into buckets of consecutive contigs and written
// unsorted to chunk files of at most `chunkSize` lines; finish() sorts each
// chunk, merges each bucket's chunks and appends the buckets to the output
// in order (buckets as tasks on `pool`, when set). Memory holds at most one
// chunk per running task.
//
// add, finish and the destructor are never called at once. The owner calls
// finish() and sees its errors (std::runtime_error naming the file); a
// sorter destroyed without it writes nothing and removes its chunk files,
// saying so on standard error when lines were waiting.
class VcfSorter {
 public:
  // `contigs` must outlive the sorter; chunkSize >= 1.
  VcfSorter(std::string name, const std::vector<Contig>& contigs, std::string outputPath,
            std::int32_t chunkSize, std::int32_t bucketCount);
  virtual ~VcfSorter();
  VcfSorter(const VcfSorter&) = delete;
  VcfSorter& operator=(const VcfSorter&) = delete;

  // Without one, the output header lists the contigs (length, assembly "unknown").
  virtual void setHeader(const VCFHeader& header);
  // Files each data line of the stream (read to its end); lines starting
  // with '#', without a tab or of contigs not listed are dropped. A last
  // line without a newline gets one.
  virtual void add(IOHandle& in);
  virtual void add(const std::string& path);
  // Writes the output (once); afterwards the sorter takes no lines.
  virtual void merge();
  // Merges when there is anything to merge; drops the header.
  virtual void finish();

  thread_coop* pool = nullptr;  // bucket tasks; null: inline
  std::string tempDir;          // chunk and bucket files; empty: next to the output

 private:
  struct Chunk {
    std::unique_ptr<IOHandle> file;  // open while lines are added
    std::string path;
    std::int32_t lines = 0;
  };
  // `turn`: the bucket's place among the buckets with lines.
  void sortBucket(std::int32_t bucket, std::int32_t turn, VCFWriter& writer);
  // With `asBucket`, the sorted chunk is written as the merge of it alone
  // would be (a bare header first), and lines the merge would refuse fail here.
  void sortChunk(const Chunk& chunk, bool asBucket);
  // The bucket's text compressed and indexed beside it, for a BGZF output.
  void packBucket(const std::string& bucketPath, const std::string& packed);
  void appendBucket(const std::string& bucketPath, const std::string& packed, VCFWriter& writer);
  void removeChunks();

  std::string name_;
  const std::vector<Contig>& contigs_;
  std::string outputPath_;
  std::vector<std::vector<Chunk>> buckets_;
  std::vector<std::int32_t> contigBucket_;
  std::map<std::string, std::int32_t> contigIndex_;
  std::int32_t chunkSize_;
  std::unique_ptr<VCFHeader> header_;
  struct Turn;  // hands the output from bucket to bucket in order
  std::unique_ptr<Turn> turn_;
  bool merged_ = false;
};

// Sorts the data lines of `inputs` into `output` (chunks of 1000000 lines,
// 256 buckets), with `header` or the first input's.
void sortVcfFiles(const std::string& name, const std::vector<Contig>& contigs,
                  const std::vector<std::string>& inputs, const char* output,
                  const std::string& tempDir, VCFHeader* header, thread_coop* pool);
