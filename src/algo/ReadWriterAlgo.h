// ReadWriterAlgo.h: the base of algorithms that write reads to a BAM or CRAM
// file, registered itself as "ReadWriter", which copies the run's (filtered)
// input reads to one sorted, indexed output.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "algo/Algo.h"
#include "readdata/reads/ParallelReadWriter.h"

class OptionRows;

class Read;
class ReadWriter;
struct BamHeader;
struct bam1_t;

// Each engine writes its shard's reads into a temporary file of its own; the
// merge thread appends those files to the output in genome order through the
// sharded writer, which also builds the index. Derived algorithms change or
// drop reads by overriding Engine::writeRecord.
class ReadWriterAlgo : public Algo {
 public:
  class Engine;
  class Result;

  // The "ReadWriter" algorithm: parses its segment (argv[0] is its name, the
  // last positional argument the output). std::invalid_argument on bad options.
  ReadWriterAlgo(AlgoContext* context, int argc, char** argv);
  ~ReadWriterAlgo() override;

  // Builds the output header and opens the final writer.
  void init() override;
  // Finishes the output and its index.
  void close() override;
  // Appends the shard's temporary file to the output and removes it.
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;
  // Unmapped reads are written too, after every placed read.
  bool skipsUnmappedReads() const override;
  void addProperties(RunProperties& properties) override;

  // The command line of the output's @PG line: the driver command line without
  // its --shard options, " --algo", the segment's words but the last, then the
  // last word (the output) or, in a sharded run, KESTROVA_SHARDED_BAM_OUTPUT.
  virtual std::string pgCommandLine(int argc, char** argv);

  const std::string& outputPath() const { return outputPath_; }
  const std::string& outputFormat() const { return outputFormat_; }
  const std::string& recordedCommandLine() const { return commandLine_; }
  std::uint32_t readFlagMask() const { return readFlagMask_; }

 protected:
  // For derived algorithms: normal mode only, no output; they fill the fields.
  ReadWriterAlgo(AlgoContext* context, std::string name);
  // The rows of the writer's options (bam_compression, output_format,
  // cram_write_options) into writerOptions_ and outputFormat_; `level` holds
  // the compression level while the rows are parsed and must outlive that.
  void addWriterRows(OptionRows& rows, std::int32_t& level);
  // In help mode: prints "Usage for NAME:" with `inputs` before and `options`
  // after "--algo NAME", then the option rows, and answers true.
  bool printedHelp(OptionRows& rows, char** argv, const char* inputs, const char* options);
  // Parses the rows and returns the one output path that must follow them.
  std::string parseOutput(OptionRows& rows, int argc, char** argv);

  BamHeader* header_ = nullptr;  // owned; built in init, freed in close
  std::string commandLine_;
  std::string outputPath_;  // empty: no reads are written
  std::string outputFormat_;  // "bam", "cram", or empty (chosen from the path in init)
  std::map<std::string, std::string> writerOptions_;
  std::unique_ptr<ParallelReadWriter> finalWriter_;
  std::uint32_t readFlagMask_ = 0;
};

class ReadWriterAlgo::Engine : public Algo::Engine {
 public:
  // `shardWriter` may be null (the algorithm writes no reads).
  Engine(AlgoContext* threadContext, ReadWriterAlgo* algo, std::unique_ptr<ReadWriter> shardWriter);
  ~Engine() override;

  // Writes the window's reads that start at or after the lower bound: reads
  // starting earlier were written with an earlier window, shard or region.
  void process(std::uint32_t from, std::uint32_t to) override;
  void processUnmapped() override;
  std::unique_ptr<Algo::Result> endShard() override;

  // Passes the record to the shard writer, opening the shard's part first
  // unless the part of the shard before in its batch is still open: a shard
  // without reads costs no file work.
  virtual void writeRecord(bam1_t* record);

 protected:
  // Closes the shard's part and hands its file and data to `result`; a shard
  // that wrote nothing leaves the path empty and the data null, which the
  // final writers take as a part of no bytes. Within a batch of shards the
  // part stays open where the writer allows it, and those shards hand over
  // nothing.
  void closePart(ParallelReadWriter::Result& result);
  // Whether closePart hands over a part at this shard's end.
  bool partEnds() const;

  ReadWriterAlgo* owner_;
  std::unique_ptr<ReadWriter> shardWriter_;

 private:
  // Writes the reads (those starting below firstStart skipped when checkStart).
  void writeList(const std::list<Read*>& reads, bool checkStart, std::uint32_t firstStart);

  bool partOpen_ = false;
};

// One shard's temporary file and its index data. Deleting it through either
// base deletes the whole object.
class ReadWriterAlgo::Result : public Algo::Result, public ParallelReadWriter::Result {
 public:
  using ParallelReadWriter::Result::Result;
  ~Result() override;
};
