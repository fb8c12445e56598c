// CallRecords.h: the data lines of a caller's VCF text, split into the
// columns the run tests compare.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

struct CallRecord {
  std::string chrom;
  long pos = 0;
  std::string id, ref, alt, qual, filter, sample;  // sample: the first sample's column
  std::string gt() const { return sample.substr(0, sample.find(':')); }
  std::string site() const { return chrom + ":" + std::to_string(pos) + ":" + ref + ":" + alt; }
};

inline std::vector<CallRecord> parseCallRecords(const std::string& text) {
  std::vector<CallRecord> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::istringstream cols(line);
    for (std::string c; std::getline(cols, c, '\t');) f.push_back(c);
    CallRecord r;
    r.chrom = f.at(0);
    r.pos = std::stol(f.at(1));
    r.id = f.at(2);
    r.ref = f.at(3);
    r.alt = f.at(4);
    r.qual = f.at(5);
    r.filter = f.at(6);
    r.sample = f.size() > 9 ? f[9] : "";
    out.push_back(r);
  }
  return out;
}

// Each site (CHROM:POS:REF:ALT) of `contig` with its genotype.
inline std::map<std::string, std::string> genotypesBySite(const std::vector<CallRecord>& records,
                                                          const std::string& contig) {
  std::map<std::string, std::string> out;
  for (const CallRecord& r : records)
    if (r.chrom == contig) out[r.site()] = r.gt();
  return out;
}
