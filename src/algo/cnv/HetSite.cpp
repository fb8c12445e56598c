// HetSite.cpp: writing and reading the het pileup files.
#include "algo/cnv/HetSite.h"
#include "base/OutputStream.h"
#include "base/files/RunFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>

namespace cnv {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

void writeHetPileup(const std::string& path, const std::vector<HetSite>& sites, bool withHeader) {
  File out(openOutputStream(path));
  if (!out) throw std::runtime_error(path + ": cannot open for writing: " + std::strerror(errno));
  bool ok = true;
  if (withHeader) ok = std::fputs("CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n", out.get()) >= 0;
  for (const HetSite& s : sites) {
    if (!ok) break;
    ok = std::fprintf(out.get(), "%s\t%u\t%d\t%d\n", s.contig.c_str(), static_cast<unsigned>(s.position + 1),
                      static_cast<int>(s.refCount), static_cast<int>(s.altCount)) >= 0;
  }
  const int err = errno;
  std::FILE* f = out.release();
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    runFiles().discardOutput(path);
    throw std::runtime_error(path + ": write failed: " + std::strerror(err ? err : EIO));
  }
}

std::vector<HetSite> readTumorHetPileup(const std::string& path) {
  File in(std::fopen(runFiles().nameOf(path).c_str(), "r"));
  if (!in) throw std::invalid_argument("Failed to open tumor pileup file.");
  std::vector<HetSite> sites;
  // A longer line is read in pieces of 999 characters, each taken as a line.
  char line[1000];
  while (std::fgets(line, sizeof line, in.get())) {
    if (line[0] == '\0' || line[0] == '#' || std::strncmp(line, "CONTIG", 6) == 0) continue;
    // Runs of tabs separate like one; the line end stays in the last field.
    const char* fields[4];
    int n = 0;
    char* save = nullptr;
    for (char* tok = strtok_r(line, "\t", &save); tok && n < 4; tok = strtok_r(nullptr, "\t", &save))
      fields[n++] = tok;
    if (n < 4) throw std::runtime_error("Ill-formed tumor pileup file.");
    const unsigned long pos = std::stoul(fields[1], nullptr, 0);
    HetSite s{fields[0], static_cast<std::uint32_t>(pos - 1),
              static_cast<std::int32_t>(std::strtol(fields[2], nullptr, 10)),
              static_cast<std::int32_t>(std::strtol(fields[3], nullptr, 10))};
    if (s.refCount == 0 && s.altCount == 0) continue;
    sites.push_back(std::move(s));
  }
  if (std::ferror(in.get())) throw std::runtime_error(path + ": read failed: " + std::strerror(errno));
  // The segments find a contig's sites by position, so each contig's sites
  // go in position order whatever the file's order (a plain `sort` puts 1000
  // before 200); contigs keep the order of their first line.
  std::unordered_map<std::string, std::size_t> contigRank;
  for (const HetSite& s : sites) contigRank.emplace(s.contig, contigRank.size());
  std::stable_sort(sites.begin(), sites.end(), [&](const HetSite& a, const HetSite& b) {
    const std::size_t ra = contigRank.at(a.contig), rb = contigRank.at(b.contig);
    return ra != rb ? ra < rb : a.position < b.position;
  });
  return sites;
}

}  // namespace cnv
