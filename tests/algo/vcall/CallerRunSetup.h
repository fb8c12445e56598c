// CallerRunSetup.h: a run context for constructing a variant caller on the
// Genotyper fixture (its reference and the reads of the named samples), so
// that option tests can build the algorithm and read its errors.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoBuilder.h"
#include "algo/AlgoRegistry.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/ref/FAHandle.h"
#include "testutil/Argv.h"
#include "testutil/RunFileCheck.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

struct CallerRunSetup {
  std::unique_ptr<FAHandle> reference;
  std::vector<std::unique_ptr<BAMHandle>> inputs;
  std::unique_ptr<ReadCache> reads;
  AlgoContext context;
  std::string algo;                   // built by create() unless it names another
  std::vector<std::string> trailing;  // words after the options (an output name)

  // Without reference and reads the context is the passthru mode's.
  CallerRunSetup(std::string algoName, bool withReference, bool withReads,
                 const std::vector<std::string>& samples = {"S1", "S2"})
      : algo(std::move(algoName)) {
    const std::string fixture = KESTROVA_GENOTYPER_FIXTURE;
    context.commandLine = "kestrova -i S1.bam";
    if (withReference) {
      reference = std::make_unique<FAHandle>(fixture + "/ref.fa");
      context.reference = reference.get();
    }
    if (withReads) {
      std::vector<BAMHandle*> handles;
      for (const std::string& s : samples) {
        inputs.push_back(BAMHandle::open(fixture + "/" + s + ".bam", nullptr, true));
        handles.push_back(inputs.back().get());
      }
      reads = std::make_unique<ReadCache>(handles, std::vector<const ReadHeaderModifier*>{});
      context.reads = reads.get();
    }
    if (!withReference && !withReads) context.mode = kModePassthru;
  }

  std::unique_ptr<Algo> create(std::vector<std::string> words, const std::string& name = "") {
    const std::string& which = name.empty() ? algo : name;
    words.insert(words.begin(), which);
    words.insert(words.end(), trailing.begin(), trailing.end());
    std::vector<char*> argv = argvOf(words);
    return AlgoRegistry::instance().find(which)->create(&context, static_cast<int>(words.size()), argv.data());
  }

  // The invalid-argument text that construction ends with, or "".
  std::string error(const std::vector<std::string>& words) {
    try {
      std::unique_ptr<Algo> algo = create(words);
      // The run's start-up check of what its algorithms read and write.
      checkRunFiles(context, *algo);
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "";
  }
};

// The construction errors every read caller shares: a merge without partial
// files or into one of them, missing inputs, given alleles on contigs of
// other lengths than the reference's.
inline void expectSharedCallerErrors(const std::string& algo) {
  const std::string vcf = "out.vcf";
  CallerRunSetup merge(algo, false, false);
  EXPECT_EQ(merge.error({"--merge", vcf}), algo + ": no partial files for merge");
  CallerRunSetup neither(algo, false, false);
  neither.context.mode = kModeNormal;
  EXPECT_EQ(neither.error({vcf}), "Error: " + algo + ": Missing reference and bam input");
  CallerRunSetup readsOnly(algo, false, true);
  EXPECT_EQ(readsOnly.error({vcf}), "Error: " + algo + ": Missing reference");
  CallerRunSetup referenceOnly(algo, true, false);
  EXPECT_EQ(referenceOnly.error({vcf}), "Error: " + algo + ": Missing bam input");

  TempDir dir(algo + "_given_contigs");
  const std::string given = dir.write("given.vcf",
                                      "##fileformat=VCFv4.2\n##contig=<ID=g1,length=7000>\n"
                                      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                      "g1\t100\t.\tA\tC\t.\t.\t.\n");
  commandOutput("bgzip -f " + given + " && tabix -p vcf " + given + ".gz");
  // Merging into one of the partial files would empty it before it is read.
  CallerRunSetup mergeOver(algo, false, false);
  EXPECT_EQ(mergeOver.error({"--merge", given + ".gz", dir.file("other.vcf.gz"), given + ".gz"}),
            algo + ": output file " + given + ".gz is also an input file");

  CallerRunSetup run(algo, true, true);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run.error({"--given", given + ".gz", vcf}),
            algo + ": contigs in vcf " + given + ".gz are not compatible with the reference");
  testing::internal::GetCapturedStderr();
}
