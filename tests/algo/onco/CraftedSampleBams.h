// CraftedSampleBams.h: a 2000-base reference and BAMs whose read groups carry
// chosen SM tags, for the tumor-normal callers' sample-binding run tests; and
// the tool run with its standard error.
#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

struct ToolOutcome {
  int status;
  std::string err;  // standard error, with standard output after it
};

inline ToolOutcome runTool(const std::string& args, const std::string& env = "") {
  CommandResult r = runCommand(env + " " + std::string(KESTROVA_BINARY) + " " + args + " 2>&1");
  return {r.status, r.out};
}

struct CraftedSampleBams {
  TempDir dir;
  std::string ref;
  std::string sequence;

  explicit CraftedSampleBams(const std::string& stem) : dir(stem) {
    const char* unit = "ACGTTGCAAGCTTCGAGGCTAATCCGT";
    while (sequence.size() < 2000) sequence += unit;
    sequence.resize(2000);
    std::string fa = ">c1\n";
    for (std::size_t i = 0; i < sequence.size(); i += 60) fa += sequence.substr(i, 60) + "\n";
    ref = dir.write("ref.fa", fa);
    commandOutput("samtools faidx " + ref);
  }

  // One read group per tag, one 50-base read in each; indexed.
  std::string bam(const std::string& name, const std::vector<std::string>& samples) {
    std::ostringstream sam;
    sam << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:2000\n";
    for (std::size_t i = 0; i < samples.size(); ++i)
      sam << "@RG\tID:" << name << i << "\tSM:" << samples[i] << "\n";
    for (std::size_t i = 0; i < samples.size(); ++i)
      sam << "r" << name << i << "\t0\tc1\t" << 101 + i << "\t60\t50M\t*\t0\t0\t" << sequence.substr(100 + i, 50)
          << "\t" << std::string(50, 'I') << "\tRG:Z:" << name << i << "\n";
    const std::string path = dir.file(name + ".bam");
    dir.write(name + ".sam", sam.str());
    commandOutput("samtools view -b -o " + path + " " + dir.file(name + ".sam") + " && samtools index " + path);
    return path;
  }
};
