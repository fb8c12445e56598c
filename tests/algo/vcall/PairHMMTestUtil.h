// PairHMMTestUtil.h: reads built in memory, the third-party pair-HMM cases, a
// fresh thread for engines (a vector engine leaves flush-to-zero set on its
// thread), and driving one engine through one read.
#pragma once
#include "algo/vcall/PairHMM.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

#include <cstdint>
#include <exception>
#include <fstream>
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
inline void setRead(PairHMM::Engine& engine, int len, const uint8_t* qual, const uint8_t* ins, const uint8_t* del,
                    const uint8_t* gcp) {
  for (int i = 0; i < len; ++i) engine.setReadBase(len, i, qual[i], ins[i], del[i], gcp[i]);
}

inline double computeCase(PairHMM::Engine& engine, const DataCase& c) {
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

}  // namespace phmmtest

namespace phmmtest {

// Records what a model feeds an engine.
struct RecordingEngine : PairHMM::Engine {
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

}  // namespace phmmtest
