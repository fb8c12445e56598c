// VcfBench.cpp: the VCF writer, indexer, reader and sorter on whole files,
// for timing against bgzip + tabix, tabix and bcftools sort
// (bench/run_vcf.sh runs it):
//   VcfBench generate <out.vcf> <records> [shuffled]
//   VcfBench write <in.vcf> <out.vcf.gz> <threads>     record by record, indexed
//   VcfBench index <in.vcf.gz>                         in place
//   VcfBench read <in.vcf.gz>                          1000-base windows over every contig
//   VcfBench sort <in.vcf> <out.vcf.gz> <threads>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/threads/ThreadCoop.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfIndexer.h"
#include "readdata/vcf/VcfMerge.h"
#include "readdata/vcf/VcfSorter.h"

namespace {

// Makes synthetic VCF input and drives the library's writer, indexer, cache and sorter over whole
// files, one command per run of the program. main picks the command by its name and argument
// count, and the chosen function opens its own files and returns the exit status. Generating,
// writing, reading and sorting share the three contigs defined here, so input files have to use
// the same names. Errors surface as exceptions that main turns into a message and status 1.
// Nothing here measures time; that is left to whatever runs the program.
const char* const kContigs[] = {"chr1", "chr2", "chr3"};
constexpr std::uint32_t kLength = 250000000;

// A pool with `threads` workers for the length of one command.
class Pool {
 public:
  explicit Pool(int threads) {
    for (int i = 0; i < threads; ++i) pool_.startWorker([] {});
  }
  // Runs when the command's scope ends, by return or by exception, so the workers are joined
  // before pool_ itself is destroyed.
  ~Pool() {
    pool_.release();
    pool_.join();
  }
  thread_coop* get() { return &pool_; }

 private:
  thread_coop pool_;
};

// The names point at the string literals in kContigs, so the returned list stays valid for as long
// as the program runs.
std::vector<Contig> contigs() {
  std::vector<Contig> list;
  for (const char* c : kContigs) list.push_back({c, 0, kLength});
  return list;
}

// Call-set-like lines of one sample: SNPs, indels, some long deletions.
int generate(const char* path, long records, bool shuffled) {
  // The fixed seed makes repeated runs of one build with the same arguments produce the same
  // records.
  std::mt19937_64 gen(7);
  std::string head = "##fileformat=VCFv4.2\n";
  for (const char* c : kContigs) head += "##contig=<ID=" + std::string(c) + ",length=250000000>\n";
  head += "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
          "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
          "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
          "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Depths\">\n"
          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";
  std::vector<std::string> lines;
  // Rounds up to at least one record per contig, so the total can exceed the request: 1000 gives
  // 334 on each contig, 1002 in all.
  long perContig = records / 3 + 1;
  for (const char* c : kContigs) {
    long pos = 1000;
    for (long i = 0; i < perContig; ++i) {
      // The step averages about kLength / perContig, which spreads the records over the contig,
      // and is at least 1, so positions strictly increase until the optional shuffle. With 334
      // records a step lies between 1 and 1497004.
      pos += 1 + static_cast<long>(gen() % (2 * (kLength / perContig)));
      std::string ref(1, "ACGT"[gen() % 4]), alt = "T", info = "DP=" + std::to_string(gen() % 90);
      // About one record in ten gets 1 to 20 extra reference bases, which makes it a deletion.
      if (gen() % 10 == 0) ref += std::string(1 + gen() % 20, 'C');
      if (gen() % 500 == 0) info += ";END=" + std::to_string(pos + 5000 + static_cast<long>(gen() % 50000));
      lines.push_back(std::string(c) + "\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t" +
                      std::to_string(gen() % 1000) + ".00\tPASS\t" + info + "\tGT:AD\t0/1:" +
                      std::to_string(gen() % 40) + "," + std::to_string(gen() % 40) + "\n");
    }
  }
  if (shuffled) std::shuffle(lines.begin(), lines.end(), gen);
  std::unique_ptr<IOHandle> out = openIOHandle(path, "w");
  if (!out) throw std::runtime_error(std::string("cannot create ") + path);
  (void)out->write(head.data(), head.size());
  for (const std::string& l : lines) (void)out->write(l.data(), l.size());
  if (out->close() != 0) throw std::runtime_error(std::string("cannot write ") + path);
  return 0;
}

// Writes the input's records one by one, as an algorithm does.
int write(const char* in, const char* outPath, int threads) {
  // Declared before the writer, so it is destroyed after it and outlives any work the writer hands
  // to the pool.
  Pool pool(threads);
  std::unique_ptr<IOHandle> src = openIOHandle(in, "r");
  VCFHeader header;
  header.read(src.get());
  VCFWriter w("VcfBench");
  w.open(outPath);
  if (threads > 1) w.enableAsync(pool.get());
  w.index()->setContigs(contigs());
  w.writeHeader(header);
  std::string line;
  std::string contig;
  char buf[1 << 16];
  for (ssize_t n; (n = src->read_until(buf, sizeof buf, '\n')) > 0;) {
    line.assign(buf, static_cast<std::size_t>(n));
    std::size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1), t3 = line.find('\t', t2 + 1),
                t4 = line.find('\t', t3 + 1);
    // A change of name closes the previous contig and hands its index over before the next one
    // starts, so the input must keep each contig's records together. On the first record contig is
    // still empty and there is nothing to close.
    if (line.compare(0, t1, contig) != 0 || t1 != contig.size()) {
      if (!contig.empty()) {
        VCFWriter::Result done;
        w.endContig(done);
        w.index()->addContigIndex(std::move(done.ci));
      }
      contig = line.substr(0, t1);
      w.startContig(contig);
    }
    // POS is 1-based and the cache takes a 0-based half-open range. The text between the third and
    // fourth tabs is REF, so POS 1001 with REF ACC gives start 1000 and end 1003.
    auto start = static_cast<std::uint32_t>(std::strtol(line.c_str() + t1 + 1, nullptr, 10) - 1);
    auto end = start + static_cast<std::uint32_t>(t4 - t3 - 1);
    // An END value replaces the REF-based end. It is 1-based and inclusive, which is the same
    // number as a 0-based exclusive end, so nothing is subtracted. generate puts DP first in INFO,
    // so its END always follows a semicolon.
    std::size_t e = line.find(";END=");
    if (e != std::string::npos) end = static_cast<std::uint32_t>(std::strtol(line.c_str() + e + 5, nullptr, 10));
    (void)w.out()->write(line.data(), line.size());
    w.cache().add(start, end);
  }
  // The loop closes a contig only when another follows, so the last one is closed here, before the
  // file is.
  VCFWriter::Result done;
  w.endContig(done);
  w.index()->addContigIndex(std::move(done.ci));
  w.close();
  return 0;
}

// Every contig in 1000-base windows, as the traversal asks for them.
int read(const char* path) {
  VCFCache cache(path);
  std::vector<const VCFCache::Event*> events;
  unsigned long total = 0;
  for (const Contig& c : cache.getContigs()) {
    cache.setContig(c.name);
    // Stays 0 for a contig that is not in the fixed list, and the window loop then skips it.
    std::uint32_t last = 0;
    for (const Contig& k : contigs())
      if (std::strcmp(k.name, c.name) == 0) last = k.end;
    for (std::uint32_t at = 0; at < last; at += 1000) {
      cache.advance(at, at + 1000);
      events.clear();
      cache.getEvents(at, at + 1000, events);
      // Counts a record only in the window where it starts. A deletion starting at 1500 and
      // reaching 9000 counts in window 1000 and not again if later windows return it.
      for (const VCFCache::Event* e : events) total += static_cast<unsigned long>(e->pos) >= at;
    }
  }
  std::fprintf(stderr, "%lu records\n", total);
  return 0;
}

int sort(const char* in, const char* out, int threads) {
  Pool pool(threads);
  // With one thread the sorter gets a null pool, although a one-worker pool exists.
  sortVcfFiles("VcfBench", contigs(), {in}, out, "", nullptr, threads > 1 ? pool.get() : nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string cmd = argc > 1 ? argv[1] : "";
    // Any further argument turns shuffling on, whatever its text.
    if (cmd == "generate" && argc >= 4) return generate(argv[2], std::atol(argv[3]), argc > 4);
    if (cmd == "write" && argc == 5) return write(argv[2], argv[3], std::atoi(argv[4]));
    if (cmd == "index" && argc == 3) {
      indexVcfFile({"VcfBench"}, argv[2], nullptr);
      return 0;
    }
    if (cmd == "read" && argc == 3) return read(argv[2]);
    if (cmd == "sort" && argc == 5) return sort(argv[2], argv[3], std::atoi(argv[4]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "VcfBench: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: see the first lines of bench/VcfBench.cpp\n");
  return 2;
}
