// ReadCountAlgo.cpp: an algorithm that lists the reads the traversal hands it,
// linked only into the driver's test build. Each read that starts in a window
// (and each read of an unplaced batch) becomes one line "name flag pos rg",
// with the 1-based position as samtools prints it; the lines go to --output in
// genome order. init prints the merged @RG lines, close the count:
//   "ReadCount rg: <line>" and "ReadCount: <n> reads".
// Registered as "_ReadCount". Options: --output <file>, --read_flag_mask <rules>
// (default mask 0x704).
#include <cstdio>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoBuilder.h"
#include "algo/OptionTable.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/filter/FlagFilter.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/header/ReadGroup.h"

namespace {

const OptionSpec kReadCountOptions[] = {
    {"output", 1, 0, "File of the reads seen, one per line"},
    {"read_flag_mask", 1, 0, "Reads to leave out by their flags"},
    {nullptr, 0, 0, nullptr},
};

class ReadCountAlgo : public Algo {
 public:
  class Lines : public Result {
   public:
    std::vector<std::string> lines;
  };

  class CountEngine : public Engine {
   public:
    CountEngine(AlgoContext* context, ReadCountAlgo* algo) : Engine(context, algo), mask_(algo->mask_) {}

    void process(std::uint32_t from, std::uint32_t to) override {
      if (!context_->reads)
        return;
      ReadList reads;
      context_->reads->getReads(from, to, mask_, reads);
      for (const Read* read : reads)
        if (read->pos >= from)  // a read that started earlier was listed then
          add(read);
    }

    void processUnmapped() override {
      ReadList reads;
      context_->reads->takeAllReads(mask_, reads);
      for (const Read* read : reads)
        add(read);
    }

    std::unique_ptr<Result> endShard() override { return std::move(lines_); }

   private:
    void add(const Read* read) {
      if (!lines_)
        lines_ = std::make_unique<Lines>();
      lines_->lines.push_back(std::string(read->name) + " " + std::to_string(read->flag) + " " +
                              std::to_string(read->pos + 1) + " " +
                              (read->readGroup ? read->readGroup->id : std::string("-")));
    }

    std::uint32_t mask_;
    std::unique_ptr<Lines> lines_;
  };

  ReadCountAlgo(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
    OptionTable table;
    table.add(kReadCountOptions);
    addSupportedModes(modeBit(kModeNormal) | modeBit(kModeHelp));
    if (context->mode == kModeHelp)
      return;
    int index = 0;
    int c;
    while ((c = table.parse(argc, argv, &index)) != -1) {
      if (c == '?')
        throw std::invalid_argument(name() + ": unknown option");
      std::string option = table.specs()[index].name;
      if (option == "output")
        outputPath_ = optarg;
      else if (option == "read_flag_mask")
        mask_ = FlagFilter::parseMask(mask_, optarg, 0);
    }
  }

  void init() override {
    Algo::init();
    if (context()->reads)
      for (const std::string& line : context()->reads->headerSet().readGroupLines())
        std::fprintf(stderr, "ReadCount rg: %s\n", line.c_str());
    if (!outputPath_.empty() && !(output_ = std::fopen(outputPath_.c_str(), "w")))
      throw std::runtime_error(name() + ": cannot write " + outputPath_);
  }

  bool skipsUnmappedReads() const override { return false; }

  std::unique_ptr<Engine> newEngine(AlgoContext* threadContext, int) override {
    return std::make_unique<CountEngine>(threadContext, this);
  }

  void processResult(const Shard&, std::unique_ptr<Result> result, int) override {
    for (const std::string& line : static_cast<Lines*>(result.get())->lines) {
      ++count_;
      if (output_)
        std::fprintf(output_, "%s\n", line.c_str());
    }
  }

  void close() override {
    if (output_)
      std::fclose(output_);
    output_ = nullptr;
    std::fprintf(stderr, "ReadCount: %lld reads\n", count_);
  }

 private:
  std::uint32_t mask_ = 0x704;
  std::string outputPath_;
  FILE* output_ = nullptr;
  long long count_ = 0;
};

// Hidden, so the driver's help listings stay as they are.
TemplateAlgoBuilder<ReadCountAlgo> readCountBuilder("_ReadCount", "_ReadCount");

}  // namespace
