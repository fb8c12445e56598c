// BgzfBench.cpp: the BGZF writer and reader on whole files, for timing
// against bgzip (bench/run_bgzf.sh runs it):
//   BgzfBench generate <out> <megabytes>      SAM-like text
//   BgzfBench compress <in> <out> <threads> <level>
//   BgzfBench decompress <in> <out>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/threads/ThreadCoop.h"
#include "readdata/stream/BGZFHandle.h"
#include "readdata/stream/IOHandle.h"

namespace {

// Each mode pumps data from its source to an IOHandle until a read returns 0 or something fails,
// and its result becomes the process exit status. BGZFHandle wraps a plain file handle, taking
// ownership of it, so compress wraps its output and decompress its input while the loops look
// alike. Failures go through fail, which prints one line and yields 1. Only compress uses threads:
// its workers, the BGZF writer and the calling thread share one pool, which has to outlast the
// writer's close and be shut down before the function returns.
constexpr std::size_t kChunk = 1 << 20;

// A null stream means that the open itself failed, so the reason comes from errno; callers
// therefore call this straight after the open, before anything can overwrite errno.
int fail(const char* what, const char* path, IOHandle* stream) {
  std::fprintf(stderr, "BgzfBench: %s %s: %s\n", what, path,
               stream ? stream->error_text() : std::strerror(errno));
  return 1;
}

// Aligned-read-like lines: names, flags, positions, CIGARs, bases and
// qualities, which compress about as real SAM text does.
int generate(const char* path, long megabytes) {
  std::unique_ptr<IOHandle> out = openIOHandle(path, "w");
  if (!out) return fail("cannot create", path, nullptr);
  std::mt19937_64 gen(2024);
  // Megabytes are units of 2^20, so 3 gives 3145728 bytes. The loop tests the size before each
  // line, so the file passes the target by less than one line.
  const std::size_t target = static_cast<std::size_t>(megabytes) << 20;
  std::size_t written = 0;
  std::string line, seq, qual;
  long pos = 10000;
  for (long n = 0; written < target; ++n) {
    seq.clear();
    qual.clear();
    for (int i = 0; i < 150; ++i) {
      seq += "ACGT"[gen() % 4];
      // Seven draws in eight give '#' + 37 = 'H'; the others spread over '#' to 'J'. The long runs
      // of one letter make the qualities compressible.
      qual += static_cast<char>('#' + (gen() % 8 == 0 ? gen() % 40 : 37));
    }
    // Steps of 0 to 39 never go backwards, so the positions are sorted.
    pos += static_cast<long>(gen() % 40);
    line = "read" + std::to_string(n) + ":" + std::to_string(gen() % 100000) + "\t" +
           std::to_string(gen() % 4 == 0 ? 147 : 99) + "\tchr1\t" + std::to_string(pos) +
           "\t60\t150M\t=\t" + std::to_string(pos + 200 + static_cast<long>(gen() % 300)) +
           "\t350\t" + seq + "\t" + qual + "\tRG:Z:sample1\tNM:i:" + std::to_string(gen() % 5) +
           "\n";
    if (out->write(line.data(), line.size()) < 0) return fail("cannot write", path, out.get());
    written += line.size();
  }
  return out->close() == 0 ? 0 : fail("cannot write", path, out.get());
}

int compress(const char* in, const char* outPath, int threads, int level) {
  std::unique_ptr<IOHandle> src = openIOHandle(in, "r");
  if (!src) return fail("cannot open", in, nullptr);
  std::unique_ptr<IOHandle> file = openIOHandle(outPath, "w");
  if (!file) return fail("cannot create", outPath, nullptr);
  BGZFHandle out(std::move(file), level);

  // Workers serve the pool as the driver's do; this thread fills blocks and
  // helps while it waits.
  thread_coop pool;
  std::atomic<bool> running{true};
  // With a count of 1 or less no worker starts and the writer gets no pool. With 2, two workers
  // run besides this thread.
  if (threads > 1) {
    for (int i = 0; i < threads; ++i)
      pool.startWorker([&] {
        while (running) pool.run(100);
      });
    (void)out.set_block_callback(&pool, nullptr, nullptr);
  }
  std::vector<char> buf(kChunk);
  int status = 0;
  for (;;) {
    ssize_t got = src->read(buf.data(), buf.size());
    if (got < 0) {
      status = fail("cannot read", in, src.get());
      // Leaves the loop instead of returning: the workers hold references to pool and running, so
      // the shutdown below has to run after a failure too.
      break;
    }
    if (got == 0) break;
    if (out.write(buf.data(), static_cast<std::size_t>(got)) < 0) {
      status = fail("cannot write", outPath, &out);
      break;
    }
  }
  // The close comes while the workers still serve the pool, since finishing the file may need
  // them. The status test keeps an earlier error from being reported twice.
  if (out.close() != 0 && status == 0) status = fail("cannot write", outPath, &out);
  // Cleared before the join, because a worker leaves its loop only when it reads false here.
  running = false;
  pool.release();
  pool.join();
  return status;
}

int decompress(const char* inPath, const char* outPath) {
  std::unique_ptr<IOHandle> file = openIOHandle(inPath, "r");
  if (!file) return fail("cannot open", inPath, nullptr);
  BGZFHandle in(std::move(file), -1);
  std::unique_ptr<IOHandle> out = openIOHandle(outPath, "w");
  if (!out) return fail("cannot create", outPath, nullptr);
  (void)out->set_buffer_size(kChunk);
  std::vector<char> buf(kChunk);
  for (;;) {
    ssize_t got = in.read(buf.data(), buf.size());
    if (got < 0) return fail("cannot read", inPath, &in);
    if (got == 0) break;
    if (out->write(buf.data(), static_cast<std::size_t>(got)) < 0)
      return fail("cannot write", outPath, out.get());
  }
  return out->close() == 0 ? 0 : fail("cannot write", outPath, out.get());
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "generate" && argc == 4) return generate(argv[2], std::atol(argv[3]));
  if (cmd == "compress" && argc == 6)
    return compress(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  if (cmd == "decompress" && argc == 4) return decompress(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: %s generate <out> <megabytes>\n"
               "       %s compress <in> <out> <threads> <level>\n"
               "       %s decompress <in> <out>\n",
               argv[0], argv[0], argv[0]);
  return 2;
}
