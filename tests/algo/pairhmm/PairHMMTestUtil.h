// PairHMMTestUtil.h: reads built in memory, the third-party pair-HMM cases, a
// fresh thread for engines (a vector engine leaves flush-to-zero set on its
// thread), driving engines through reads, a recording engine, and fuzzed
// reads with families of haplotypes.
#pragma once
#include "algo/pairhmm/CpuFeatures.h"
#include "algo/pairhmm/PairHMM.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

#include <cstdint>
#include <algorithm>
#include <exception>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace phmmtest {

inline const std::vector<std::string>& engineNames() {
  static const std::vector<std::string> names = {"drh",    "frh",    "dhr",    "fhr",    "drhsse", "frhsse",
                                                 "dhrsse", "fhrsse", "drhavx", "frhavx", "dhravx", "fhravx"};
  return names;
}

// The kinds this processor runs (all of them where it has AVX).
inline const std::vector<std::string>& runnableEngineNames() {
  static const std::vector<std::string> names = [] {
    const pairhmm::CpuIdReport cpu = pairhmm::readCpuId();
    std::vector<std::string> out;
    for (const std::string& n : engineNames()) {
      if (n.ends_with("avx") && !pairhmm::avxUsable(cpu)) continue;
      if (n.ends_with("sse") && !pairhmm::sse41Usable(cpu)) continue;
      out.push_back(n);
    }
    return out;
  }();
  return names;
}

inline bool isDoubleKind(const std::string& name) { return name[0] == 'd'; }

// A read held in strings; without `ins`/`del` texts it answers with the shared
// default text, as a read without BI/BD tags does.
struct TestRead : Read {
  std::string nameText, baseText, insText, delText;
  std::vector<uint8_t> qualValues;

  TestRead(std::string bases, std::vector<uint8_t> quals, std::string ins = "", std::string del = "",
           uint8_t mapQual = 60, std::string readName = "r1")
      : nameText(std::move(readName)), baseText(std::move(bases)), insText(std::move(ins)),
        delText(std::move(del)), qualValues(std::move(quals)) {
    if (qualValues.empty()) qualValues.assign(baseText.size(), 30);
    name = nameText.c_str();
    Read::bases = baseText.data();
    Read::quals = qualValues.data();
    len = static_cast<int32_t>(baseText.size());
    mapq = mapQual;
    pos = 100;
    end = pos + static_cast<Locus>(len);
  }
  const char* getInsQuals() override { return insText.empty() ? Read::getInsQuals() : insText.c_str(); }
  const char* getDelQuals() override { return delText.empty() ? Read::getDelQuals() : delText.c_str(); }
};

inline ReadClip clipOf(TestRead& read, int soff = 0, int eoff = -1) {
  ReadClip c;
  c.read = &read;
  c.soff = soff;
  c.eoff = eoff < 0 ? read.len : eoff;
  c.sloc = read.pos + static_cast<Locus>(c.soff);
  c.eloc = read.pos + static_cast<Locus>(c.eoff);
  return c;
}

// One line of pairhmm-testdata.txt: qualities as Phred values.
struct DataCase {
  std::string hap, read;
  std::vector<uint8_t> qual, ins, del, gcp;
  double expected;
};

inline std::vector<uint8_t> phred(const std::string& text) {
  std::vector<uint8_t> q;
  for (char c : text) q.push_back(static_cast<uint8_t>(c - 33));
  return q;
}

inline std::vector<DataCase> loadDataCases(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<DataCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    DataCase c;
    std::string q, i, d, g;
    f >> c.hap >> c.read >> q >> i >> d >> g >> c.expected;
    if (!f) throw std::runtime_error("bad line in " + path + ": " + line);
    c.qual = phred(q);
    c.ins = phred(i);
    c.del = phred(d);
    c.gcp = phred(g);
    cases.push_back(std::move(c));
  }
  return cases;
}

// Feeds a read's positions to the engine (already initialised).
inline void setRead(pairhmm::PairHMM::Engine& engine, int len, const uint8_t* qual, const uint8_t* ins, const uint8_t* del,
                    const uint8_t* gcp) {
  for (int i = 0; i < len; ++i) engine.setReadBase(len, i, qual[i], ins[i], del[i], gcp[i]);
}

inline double computeCase(pairhmm::PairHMM::Engine& engine, const DataCase& c) {
  const int len = static_cast<int>(c.read.size());
  engine.init(len, static_cast<int>(c.hap.size()), 0);
  setRead(engine, len, c.qual.data(), c.ins.data(), c.del.data(), c.gcp.data());
  return engine.compute(len, c.read.data(), static_cast<int>(c.hap.size()), c.hap.data(), false);
}

// Runs `body` on a thread of its own and rethrows what escaped it.
template <class Body>
void onFreshThread(Body body) {
  std::exception_ptr error;
  std::thread t([&] {
    try {
      body();
    } catch (...) {
      error = std::current_exception();
    }
  });
  t.join();
  if (error) std::rethrow_exception(error);
}

// Records what a model feeds an engine.
struct RecordingEngine : pairhmm::PairHMM::Engine {
  struct Call {
    int len, i, qual, ins, del, gcp;
  };
  std::vector<Call> calls;
  void setReadBase(int len, int i, uint8_t q, uint8_t ins, uint8_t del, uint8_t gcp) override {
    calls.push_back({len, i, q, ins, del, gcp});
  }
  double compute(int, const char*, int, const char*, bool) override { return 0; }
  std::vector<int> column(int Call::*field) const {
    std::vector<int> out;
    for (const Call& c : calls) out.push_back(c.*field);
    return out;
  }
};

// Fuzzed reads, each with a family of haplotypes computed in turn.
struct FuzzRead {
  std::string bases;
  std::vector<uint8_t> qual, ins, del, gcp;
  std::vector<std::string> haps;  // in the order they are computed
};

inline char randomBase(std::mt19937& gen) {
  // Mostly ACGT, some N (matches anything) and a lower-case base (matches
  // nothing upper-case).
  unsigned k = gen() % 40;
  return k < 36 ? "ACGT"[k % 4] : k < 39 ? 'N' : 'a';
}

inline std::string randomBases(std::mt19937& gen, int len) {
  std::string s(static_cast<std::size_t>(len), 'A');
  for (char& c : s) c = randomBase(gen);
  return s;
}

// Haplotypes that share prefixes and suffixes with each other (edits near
// either end, in the middle, repeats of the previous one), so the engines'
// reuse of columns is exercised in every shape.
inline std::vector<std::string> haplotypeFamily(std::mt19937& gen, const std::string& read, int maxLen, int count) {
  int len = 1 + static_cast<int>(gen() % static_cast<unsigned>(maxLen));
  std::string base = randomBases(gen, len);
  if (gen() % 2 && len >= static_cast<int>(read.size())) {
    std::size_t at = gen() % (base.size() - read.size() + 1);
    base.replace(at, read.size(), read);
  }
  std::vector<std::string> haps;
  std::string h = base;
  for (int k = 0; k < count; ++k) {
    switch (gen() % 6) {
      case 0: h = base; break;
      case 1: break;  // the same haplotype again
      case 2:
        if (!h.empty()) h[gen() % h.size()] = randomBase(gen);
        break;
      case 3:
        if (!h.empty()) h[h.size() - 1 - gen() % std::min<std::size_t>(3, h.size())] = randomBase(gen);
        break;
      case 4:
        if (static_cast<int>(h.size()) < maxLen) h.insert(gen() % (h.size() + 1), 1, randomBase(gen));
        break;
      default:
        if (h.size() > 1) h.erase(gen() % h.size(), 1);
    }
    haps.push_back(h);
  }
  if (gen() % 2) std::sort(haps.begin(), haps.end());
  return haps;
}

inline std::vector<FuzzRead> fuzzReads(int count, uint32_t seed, int maxRead, int maxHap, int hapsPerRead) {
  std::mt19937 gen(seed);
  std::vector<FuzzRead> reads(static_cast<std::size_t>(count));
  for (FuzzRead& r : reads) {
    int len = 1 + static_cast<int>(gen() % static_cast<unsigned>(maxRead));
    r.bases = randomBases(gen, len);
    for (int i = 0; i < len; ++i) {
      r.qual.push_back(static_cast<uint8_t>(gen() % 45));
      r.ins.push_back(static_cast<uint8_t>(5 + gen() % 60));
      r.del.push_back(static_cast<uint8_t>(5 + gen() % 60));
      r.gcp.push_back(static_cast<uint8_t>(3 + gen() % 40));
    }
    r.haps = haplotypeFamily(gen, r.bases, maxHap, hapsPerRead);
  }
  return reads;
}

// The results of one engine kind over every read and its haplotypes, each read
// prepared once and its haplotypes computed in turn, with reuse.
inline std::vector<double> runAll(const std::string& name, const std::vector<FuzzRead>& reads, int maxRead, int maxHap) {
  auto engine = pairhmm::createPairHMMEngine(name);
  engine->init(maxRead, maxHap, 0);
  std::vector<double> out;
  for (const FuzzRead& r : reads) {
    const int len = static_cast<int>(r.bases.size());
    setRead(*engine, len, r.qual.data(), r.ins.data(), r.del.data(), r.gcp.data());
    for (const std::string& h : r.haps)
      out.push_back(engine->compute(len, r.bases.data(), static_cast<int>(h.size()), h.data(), false));
  }
  return out;
}

}  // namespace phmmtest
