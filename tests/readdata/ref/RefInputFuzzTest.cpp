// RefInputFuzzTest.cpp: bounded, deterministic random mutations of real and
// fixture inputs of the reference and interval readers (the libFuzzer targets
// in fuzz/ run the same bodies without bounds). Each suite checks that its
// undamaged seeds are read, and that the mutations are sometimes read and
// sometimes refused: a body that refused everything would test nothing.
#include "readdata/ref/RefInputFuzzBody.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "testutil/SharedTestData.h"

namespace {

using Bytes = std::string;

Bytes fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// One damage of a text input: a byte flipped, replaced by one that matters to
// the readers, inserted or removed; a number replaced by one past a range or
// spelled otherwise; a line dropped, doubled or cut; the file cut.
Bytes mutate(Bytes m, std::mt19937& rng) {
  static const char kBytes[] = {'\0', '\t', ' ', '\n', '\r', '-', '+', ',', ':', '0', '9', '>', '@', '#', 'x', '\x1b'};
  static const char* const kNumbers[] = {"0",          "-1",    "4294967295", "4294967296", "2147483648",
                                         "1e3",        "0x10",  "abc",        "",           "99999999999999999999",
                                         "12abc",      " 5",    "1,000"};
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits; ++e) {
    if (m.empty()) m = "x";
    const std::size_t at = rng() % m.size();
    switch (rng() % 8) {
      case 0: m[at] = static_cast<char>(m[at] ^ (1 << (rng() % 8))); break;
      case 1: m[at] = kBytes[rng() % sizeof kBytes]; break;
      case 2: m.insert(m.begin() + static_cast<long>(at), kBytes[rng() % sizeof kBytes]); break;
      case 3: m.erase(at, 1); break;
      case 4: {  // the number at or after `at`
        std::size_t b = m.find_first_of("0123456789", at);
        if (b == Bytes::npos) break;
        std::size_t end = m.find_first_not_of("0123456789", b);
        m.replace(b, (end == Bytes::npos ? m.size() : end) - b, kNumbers[rng() % std::size(kNumbers)]);
        break;
      }
      case 5: {  // a line dropped or doubled
        std::size_t b = m.rfind('\n', at);
        b = b == Bytes::npos ? 0 : b + 1;
        std::size_t end = m.find('\n', at);
        end = end == Bytes::npos ? m.size() : end + 1;
        const Bytes line = m.substr(b, end - b);
        if (rng() % 2) m.erase(b, end - b);
        else m.insert(end, line);
        break;
      }
      case 6: m.resize(at); break;
      default: {  // two neighbouring fields swapped
        std::size_t tab = m.find('\t', at);
        std::size_t next = tab == Bytes::npos ? Bytes::npos : m.find_first_of("\t\n", tab + 1);
        if (next == Bytes::npos) break;
        std::size_t b = m.find_last_of("\t\n", tab == 0 ? 0 : tab - 1);
        b = b == Bytes::npos || b >= tab ? 0 : b + 1;
        const Bytes first = m.substr(b, tab - b), second = m.substr(tab + 1, next - tab - 1);
        m.replace(b, next - b, second + "\t" + first);
        break;
      }
    }
  }
  return m;
}

// The first `good` seeds must be read undamaged; the others (third-party files,
// some of which the readers refuse) only feed the mutations.
template <class Body>
void fuzz(const std::vector<Bytes>& seeds, std::size_t good, Body body, unsigned seed, int rounds = 1500) {
  ASSERT_FALSE(seeds.empty());
  testing::internal::CaptureStderr();  // every refusal says why
  std::vector<int> undamaged;
  for (const Bytes& s : seeds)
    undamaged.push_back(body(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  std::mt19937 rng(seed);
  int read = 0;
  for (int round = 0; round < rounds; ++round) {
    const Bytes m = mutate(seeds[rng() % seeds.size()], rng);
    read += body(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
  }
  const std::string said = testing::internal::GetCapturedStderr();
  for (std::size_t i = 0; i < good; ++i) EXPECT_TRUE(undamaged[i]) << "seed " << i << ":\n" << seeds[i];
  EXPECT_GT(read, rounds / 20);
  EXPECT_LT(read, rounds);
  EXPECT_FALSE(said.empty());
}

std::vector<Bytes> sharedFiles(const char* extension) {
  std::vector<Bytes> out;
  if (!haveSharedTestData()) return out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sharedTestData()))
    if (entry.is_regular_file() && entry.path().extension() == extension && entry.file_size() <= 4096)
      out.push_back(fileBytes(entry.path().string()));
  return out;
}

const Bytes kFai(reffuzz::kFastaIndex);
const Bytes kFa(reffuzz::kFasta);

// The interval list header of the fuzz reference's contigs.
const Bytes kListHeader =
    "@HD\tVN:1.5\n@SQ\tSN:chr1\tLN:28\n@SQ\tSN:chr2\tLN:18\n@SQ\tSN:empty\tLN:0\n@SQ\tSN:crlf\tLN:8\n"
    "@SQ\tSN:blank\tLN:6\n@SQ\tSN:last\tLN:10\n";

}  // namespace

TEST(FaiFuzzTest, MutatedIndexesAreReadOrRefusedAtOpen) {
  fuzz({kFai, kFai.substr(0, kFai.find('\n') + 1)}, 2, reffuzz::exerciseFai, 1210);
}

TEST(FastaFuzzTest, MutatedReferencesFetchTheirBasesOrFail) {
  // The damage a reference meets: whole lines of bases added or lost, CRLF
  // line ends, a header changed after indexing.
  fuzz({kFa}, 1, reffuzz::exerciseFasta, 1211);
}

TEST(BedFuzzTest, MutatedBedFilesAreReadOrRefused) {
  std::vector<Bytes> seeds = {"chr1\t0\t10\nchr2\t5\t18\tname\t0\t+\n",
                              "track name=t\nbrowser x\n#c\nchr1 3 9 a\nlast\t0\t10\n", "crlf\t1\t8\r\nblank\t0\t6\n",
                              fileBytes(std::string(KESTROVA_TEST_DATA) + "/readdata/ref/intervals/merge_cases.bed")};
  const std::size_t good = seeds.size();
  for (Bytes& b : sharedFiles(".bed")) seeds.push_back(b);
  fuzz(seeds, good, reffuzz::exerciseIntervalFile, 1212);
}

TEST(IntervalListFuzzTest, MutatedIntervalListsAreReadOrRefused) {
  std::vector<Bytes> seeds = {kListHeader + "chr1\t1\t10\t+\ta\nchr2\t5\t18\t-\tb\nlast\t11\t10\t+\tempty\n",
                              kListHeader + "chr1\t28\t28\t-\tlast base\n"};
  const std::size_t good = seeds.size();
  for (Bytes& b : sharedFiles(".interval_list")) seeds.push_back(b);
  fuzz(seeds, good, reffuzz::exerciseIntervalFile, 1213);
}

TEST(RegionFuzzTest, MutatedRegionStringsAndFilesAreReadOrRefused) {
  fuzz({"chr1:1-10,chr2:5+3,last", "chr1\nchr2:3\n#c\nlast:2-\n", "NO_COOR,chr1:,blank:1-6", "crlf:2-4\r\n",
        "HLA-A*01:01:1-5\n"},
       5, reffuzz::exerciseRegions, 1214);
}

TEST(RefSeqFuzzTest, MutatedGeneTablesAreReadOrRefused) {
  fuzz({"585\tNM_1\tchr1\t+\t0\t28\t2\t20\t2\t0,15,\t10,28,\t0\tG1\tcmpl\tcmpl\t0,1,\n"
        "585\tNR_2\tchr2\t-\t0\t18\t18\t18\t1\t0,\t18,\t0\tNC\tnone\tnone\t-1,\n",
        fileBytes(std::string(KESTROVA_TEST_DATA) + "/readdata/ref/refseq/refGene_small.txt")},
       2, reffuzz::exerciseRefSeq, 1215);
}
