// HetSite.cpp: writing and reading the het pileup files.
#include "algo/cnv/allelic/HetSite.h"
#include "algo/cnv/counts/CnvFields.h"
#include "base/files/OutputStream.h"
#include "base/files/RunFiles.h"
#include "base/text/FieldParse.h"
#include "readdata/stream/LineReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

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
  // The stream names the first of its writes that failed.
  if (const int error = closeOutputStream(out.release())) {
    runFiles().discardOutput(path);
    throw std::runtime_error(path + ": write failed: " + std::strerror(error));
  }
}

std::vector<HetSite> readTumorHetPileup(const std::string& path) {
  File in(std::fopen(runFiles().nameOf(path).c_str(), "r"));
  if (!in) throw std::invalid_argument("Failed to open tumor pileup file.");
  std::vector<HetSite> sites;
  LineReader lines(in.get());
  while (lines.next()) {
    // A longer line is read in pieces of 999 characters, each taken as a line.
    const std::string_view whole(lines.data(), lines.size());
    for (std::size_t from = 0; from < whole.size(); from += 999) {
      std::string piece(whole.substr(from, 999));
      const std::string place = path + " line " + std::to_string(lines.lineNo());
      // The line end is no part of the last field.
      while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r')) piece.pop_back();
      requirePlainLine(piece, place);
      if (!piece.empty() && (piece[0] == '#' || piece.compare(0, 6, "CONTIG") == 0)) continue;
      // Runs of tabs separate like one.
      std::vector<std::string_view> fields;
      for (std::size_t at = 0; at < piece.size();) {
        const std::size_t tab = piece.find('\t', at);
        const std::size_t stop = tab == std::string::npos ? piece.size() : tab;
        if (stop > at) fields.emplace_back(piece.data() + at, stop - at);
        at = stop + 1;
      }
      if (fields.size() < 4)
        throw std::runtime_error("Ill-formed tumor pileup file. " + place + " has " + std::to_string(fields.size()) +
                                 " fields, not 4 (contig, position, reference and alternate counts)");
      // The position keeps the reader's exception kinds: no number is an
      // invalid argument, one past 32 bits out of range.
      const std::int64_t pos = autoBaseValue(fields[1]);
      if (pos < 0)
        throw std::invalid_argument(place + ": the position " + quotedField(fields[1]) + " is not a whole number");
      if (pos < 1 || pos > UINT32_MAX)
        throw std::out_of_range(place + ": the position " + std::string(fields[1].substr(0, 60)) +
                                " is out of range (from 1 to " + std::to_string(UINT32_MAX) + ")");
      HetSite s{std::string(fields[0]), static_cast<std::uint32_t>(pos - 1),
                static_cast<std::int32_t>(fieldInteger(fields[2], INT32_MIN, INT32_MAX, place, "the reference count")),
                static_cast<std::int32_t>(fieldInteger(fields[3], INT32_MIN, INT32_MAX, place, "the alternate count"))};
      if (s.refCount == 0 && s.altCount == 0) continue;
      sites.push_back(std::move(s));
    }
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
