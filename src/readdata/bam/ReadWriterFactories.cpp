// ReadWriterFactories.cpp: choosing the concrete read writers by output format.
#include "base/errors/ErrorFormatCatalog.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/bam/ParallelBamWriter.h"
#include "readdata/reads/ParallelReadWriter.h"
#include "readdata/reads/ReadWriter.h"

#include <cctype>
#include <stdexcept>

#include <strings.h>

namespace {

// Gives -1 when the key is absent, which differs from a key present without a leading number:
// "fast" yields 0 through leadingOptionNumber.
int compressionLevelOf(const ReadWriter::Options& options) {
  auto it = options.find("bam_compression");
  return it == options.end() ? -1 : leadingOptionNumber(it->second);
}

// A build without the CRAM layer refuses CRAM: that beats writing BAM under a
// name that promises CRAM.
[[noreturn]] void refuseCram(const std::string& path) {
  throw std::invalid_argument(formatErrorMessage("Cannot write %s: CRAM output is not supported\n", path.c_str()));
}

// The static is local so that it is initialized at the first call, and a registration made during
// another file's static initialization still finds it ready. It returns a reference because
// registerCram assigns through it; null means nothing has registered.
ReadWriter::CramFactory& cramWriterFactory() {
  static ReadWriter::CramFactory factory = nullptr;
  return factory;
}

// Separate from the serial slot: registering one kind of CRAM writer leaves the other refused.
ParallelReadWriter::CramFactory& parallelCramWriterFactory() {
  static ParallelReadWriter::CramFactory factory = nullptr;
  return factory;
}

}  // namespace

int leadingOptionNumber(const std::string& text) {
  // Like atoi: optional blanks and sign, then digits; anything else ends it.
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // Takes one sign at most, so "+-5" stops at the second sign and gives 0, as does text without
  // digits.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > 2147483647LL) v = 2147483648LL;  // saturate; the digits that follow cannot bring it back
  }
  // The saturated value is one above the int maximum, so negated it is exactly the int minimum;
  // only the positive side still needs the clamp below.
  if (negative) v = -v;
  if (v > 2147483647LL) v = 2147483647LL;
  return static_cast<int>(v);
}

void ReadWriter::registerCram(CramFactory factory) { cramWriterFactory() = factory; }

void ParallelReadWriter::registerCram(CramFactory factory) { parallelCramWriterFactory() = factory; }

std::unique_ptr<ReadWriter> ReadWriter::create(const std::string& path, FAHandle* reference, const Options& options,
                                               const std::string& format) {
  // Any format other than "bam", in whatever letter case, takes the CRAM branch, an empty one
  // included. Only that branch uses the reference.
  if (strcasecmp(format.c_str(), "bam") != 0) {
    if (!cramWriterFactory()) refuseCram(path);
    return cramWriterFactory()(path, reference, options, compressionLevelOf(options));
  }
  return std::make_unique<BamWriter>(path, options, compressionLevelOf(options));
}

std::unique_ptr<ParallelReadWriter> ParallelReadWriter::create(const std::string& path, FAHandle* reference,
                                                               const Options& options, const std::string& format) {
  if (strcasecmp(format.c_str(), "bam") != 0) {
    // refuseCram throws, so the call below never meets a null factory.
    if (!parallelCramWriterFactory()) refuseCram(path);
    return parallelCramWriterFactory()(path, reference, options, compressionLevelOf(options));
  }
  return std::make_unique<ParallelBamWriter>(path, options, compressionLevelOf(options));
}
