// FAHandlePeerFilesTest.cpp: every FASTA reference in the third-party test
// data, read whole through FAHandle as samtools faidx reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/ref/FAHandle.h"
#include "readdata/ref/FastaIndex.h"
#include "testutil/FileText.h"
#include "testutil/SharedTestData.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Whether the file is a FASTA by its first bytes: plain text whose first line
// that is not blank starts with ">", or gzip data (the FASTA is then checked
// by samtools reading it).
bool looksLikeFasta(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  char head[256] = {};
  in.read(head, sizeof head);
  const std::size_t n = static_cast<std::size_t>(in.gcount());
  if (n >= 2 && static_cast<unsigned char>(head[0]) == 0x1f && static_cast<unsigned char>(head[1]) == 0x8b) {
    const std::string name = p.filename().string();
    return name.find(".fa") != std::string::npos;
  }
  std::size_t i = 0;
  while (i < n && std::isspace(static_cast<unsigned char>(head[i]))) ++i;
  return i < n && head[i] == '>';
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

struct Outcome {
  std::string file;    // relative to the test data folder
  std::string result;  // "read", "samtools refuses", or our message
};

// Reads one peer file whole, copied beside its own index (or one samtools
// faidx makes where none is shipped): each contig's bases as written must be
// those samtools faidx prints, upper-cased.
Outcome readAsSamtools(const fs::path& source, const TempDir& dir) {
  Outcome o{fs::relative(source, sharedTestData()).string(), ""};
  const std::string copy = dir.file(source.filename().string());
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
  for (const char* side : {".fai", ".gzi"}) {
    const fs::path beside = source.string() + side;
    if (fs::exists(beside)) fs::copy_file(beside, copy + side, fs::copy_options::overwrite_existing);
  }
  if (!fs::exists(copy + ".fai") && runCommand("samtools faidx " + quoted(copy) + " 2>/dev/null").status != 0) {
    o.result = "samtools refuses";
    return o;
  }
  FastaIndex index;
  testing::internal::CaptureStderr();
  const bool loaded = index.load(copy + ".fai") == 0;
  const std::string why = testing::internal::GetCapturedStderr();
  if (!loaded) {
    o.result = "index not loaded: " + why;
    return o;
  }
  testing::internal::CaptureStderr();
  try {
    FAHandle fa(copy);
    for (const std::string& name : index.names()) {
      const std::uint32_t length = index.find(name.c_str())->length;
      std::string ours(length, '\0');
      const std::int32_t got = fa.fetch(name.c_str(), 0, length, ours.data(), FAHandle::Bases::kAsWritten);
      if (got != static_cast<std::int32_t>(length)) {
        o.result = fa.lastError();
        break;
      }
      // Braces keep a name with ":" whole.
      std::string printed = commandOutput("samtools faidx -n 1000000000 " + quoted(copy) + " " +
                                          quoted("{" + name + "}") + " 2>/dev/null");
      printed = printed.substr(printed.find('\n') + 1);
      if (!printed.empty() && printed.back() == '\n') printed.pop_back();
      std::transform(printed.begin(), printed.end(), printed.begin(),
                     [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
      if (ours != printed) {
        o.result = "contig " + name + " differs from samtools faidx";
        break;
      }
    }
  } catch (const std::exception& e) {
    o.result = e.what();
  }
  testing::internal::GetCapturedStderr();
  if (o.result.empty()) o.result = "read";
  return o;
}

}  // namespace

// Every peer FASTA that samtools reads, we read with the same bases, but for
// the few refused below with the message that says why.
TEST(FAHandlePeerFilesTest, PeerReferencesReadAsSamtoolsReadsThem) {
  NEED_SHARED_TESTDATA();
  struct Refused {
    const char* file;
    const char* message;  // a part of it
  };
  const Refused refused[] = {
      // bgzip-compressed, read by samtools through its .gzi: we ask for plain text.
      {"nucleus/nucleus/testdata/test.fasta.gz", "is compressed (gzip or bgzip); the reference must be plain text"},
      {"nucleus/nucleus/testdata/ucsc.hg19.chr20.unittest.fasta.gz",
       "is compressed (gzip or bgzip); the reference must be plain text"},
      // Blanks and control bytes inside lines: samtools skips them reading a
      // contig whole, but places a stretch by line arithmetic that does not
      // see them, so its stretches shift there.
      {"samtools/test/dat/dict.fa", "byte 1870 of contig chr9_whitespace is 0x20 where the index places a base"},
      // A ">" line without a name: samtools indexes the sequence under the
      // empty name, which no SAM @SQ or VCF ##contig line may carry.
      {"htslib/test/faidx/faidx.fa", "line 1: a sequence without a name"},
  };
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(sharedTestData()))
    if (entry.is_regular_file() && looksLikeFasta(entry.path())) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 50u);

  int read = 0;
  for (const fs::path& file : files) {
    TempDir dir("fasta_peer");
    const Outcome o = readAsSamtools(file, dir);
    SCOPED_TRACE(o.file);
    const auto known = std::find_if(std::begin(refused), std::end(refused),
                                    [&](const Refused& r) { return o.file == r.file; });
    if (known != std::end(refused)) {
      EXPECT_NE(o.result.find(known->message), std::string::npos) << o.result;
      continue;
    }
    EXPECT_TRUE(o.result == "read" || o.result == "samtools refuses") << o.result;
    read += o.result == "read";
  }
  std::printf("%d of %zu peer FASTA files read as samtools reads them\n", read, files.size());
}
