// FailingRuns.h: the check that a read-writing run failing once under way
// leaves no output behind.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

// Runs `algo` twice at 1 and at 4 threads: with the reference cut to its
// first `refBytes` bytes under its whole index (a fetch finds no bases), and
// with the input BAM cut in half under its index (the index points past the
// cut). Each run must end non-zero with an error naming the cut file and
// leave nothing that samtools takes for a BAM.
inline void expectRunsFailingMidwayLeaveNoOutput(const std::string& kestrova, const std::string& algo,
                                                 const std::string& refPath, const std::string& bamPath,
                                                 int refBytes, TempDir& dir) {
  const std::string ref = dir.file("cut.fa"), bam = dir.file("cut.bam");
  commandOutput("head -c " + std::to_string(refBytes) + " '" + refPath + "' > '" + ref + "' && cp '" + refPath +
                ".fai' '" + ref + ".fai'");
  commandOutput("head -c $(($(stat -c %s '" + bamPath + "') / 2)) '" + bamPath + "' > '" + bam + "' && cp '" +
                bamPath + ".bai' '" + bam + ".bai'");
  struct Case {
    std::string ref, input, cut;
  };
  for (const Case& c : {Case{ref, bamPath, ref}, Case{refPath, bam, bam}})
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(c.cut + " -t " + threads);
      const std::string out = dir.file("out.bam");
      ToolResult r = runTool(kestrova, {"--temp_dir", dir.path(), "-t", threads, "-r", c.ref, "-i", c.input, "--algo",
                                        algo, out});
      EXPECT_NE(r.status, 0);
      const std::size_t at = r.err.find("Error: ");
      ASSERT_NE(at, std::string::npos) << r.err;
      EXPECT_NE(r.err.substr(at, r.err.find('\n', at) - at).find(c.cut), std::string::npos) << r.err;
      EXPECT_NE(runCommand("samtools quickcheck '" + out + "' 2>/dev/null").status, 0);
    }
}
