// ErrorFormatCatalog.cpp: builds the catalogue from the registration section,
// formats messages through it and prints it.
#include "base/errors/ErrorFormatCatalog.h"

#include "base/text/UrlText.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <strings.h>
#include <unordered_map>
#include <utility>
#include <vector>

// The linker defines these around the section that the registration macro
// fills; weak so that a program registering nothing still links.
extern "C" {
extern const char* const __start_set_err_fmt[] __attribute__((weak, visibility("hidden")));
extern const char* const __stop_set_err_fmt[] __attribute__((weak, visibility("hidden")));
}

namespace {

constexpr std::size_t kBufferSize = 4096;
thread_local char tMessage[kBufferSize];

// Numbered entries: "<tag with a number>) <format>". None are defined; the list
// keeps only its terminator.
const char* const kNumberedEntries[] = {nullptr};

struct TextHash {
  std::size_t operator()(const char* s) const {
    std::uint64_t h = 0;
    for (; *s; ++s) h = h * 131 + static_cast<std::uint64_t>(static_cast<std::int8_t>(*s));
    return static_cast<std::size_t>(h);
  }
};
struct TextEqual {
  bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }
};
struct CaseLess {
  bool operator()(const char* a, const char* b) const { return strcasecmp(a, b) < 0; }
};

template <class V>
using TextMap = std::unordered_map<const char*, V, TextHash, TextEqual>;

// Levenshtein distance with unit costs, two rows of the full matrix at a time.
std::uint64_t editDistance(const char* a, const char* b) {
  std::size_t m = std::strlen(a), n = std::strlen(b);
  std::vector<std::uint64_t> prev(n + 1), cur(n + 1);
  for (std::size_t j = 0; j <= n; ++j) prev[j] = j;
  for (std::size_t i = 1; i <= m; ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= n; ++j) {
      std::uint64_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    std::swap(prev, cur);
  }
  return prev[n];
}

// The first run of decimal digits of a numbered entry, or -1 when it has none.
long entryNumber(const char* entry) {
  const char* p = entry;
  while (*p && (*p < '0' || *p > '9')) ++p;
  if (!*p) return -1;
  return std::strtol(p, nullptr, 10);
}

long suggestionCount() {
  static const long top = [] {
    const char* v = std::getenv("match_error_format_top");
    return v ? std::strtol(v, nullptr, 10) : 1L;
  }();
  return top;
}

// Built before main so that no thread ever races on the construction.
[[maybe_unused]] const ErrorFormatCatalog& kBuiltAtStartUp = ErrorFormatCatalog::instance();

}  // namespace

struct ErrorFormatCatalog::Impl {
  TextMap<const char*> numbered;    // format -> whole numbered entry
  // The registered formats, counted only when the catalogue is printed: every
  // start-up would otherwise hash a few hundred texts that formatting never reads.
  const char* const* regBegin;
  const char* const* regEnd;
};

ErrorFormatCatalog::ErrorFormatCatalog(const char* const* numberedEntries,
                                       const char* const* regBegin,
                                       const char* const* regEnd)
    : impl_(std::make_unique<Impl>()) {
  impl_->numbered.max_load_factor(1.0f);
  for (const char* const* e = numberedEntries; e && *e; ++e) {
    const char* close = std::strchr(*e, ')');
    if (!close || !close[1]) continue;  // the format begins two characters on
    impl_->numbered[close + 2] = *e;
  }
  impl_->regBegin = regBegin;
  impl_->regEnd = regEnd;
}

ErrorFormatCatalog::~ErrorFormatCatalog() = default;

const ErrorFormatCatalog& ErrorFormatCatalog::instance() {
  static const ErrorFormatCatalog catalog(kNumberedEntries, __start_set_err_fmt,
                                          __stop_set_err_fmt);
  return catalog;
}

const char* ErrorFormatCatalog::format(const char* format, va_list args) const {
  auto it = impl_->numbered.find(format);
  if (it != impl_->numbered.end()) {
    std::vsnprintf(tMessage, kBufferSize, it->second, args);
    return tMessage;
  }
  int written = std::snprintf(tMessage, kBufferSize, "Error: %s", format);
  // A format too long to leave room for its message is returned unformatted
  // rather than formatted from a cut (possibly mid-conversion) text.
  if (written < 0 || static_cast<std::size_t>(written) + 1 >= kBufferSize) return tMessage;
  char* message = tMessage + written + 1;
  std::vsnprintf(message, kBufferSize - (written + 1), tMessage, args);
  return message;
}

const char* ErrorFormatCatalog::lookup(const char* format) const {
  auto it = impl_->numbered.find(format);
  if (it != impl_->numbered.end()) return it->second;
  std::snprintf(tMessage, kBufferSize, "Error: %s", format);
  return tMessage;
}

void ErrorFormatCatalog::print(FILE* out, FILE* suggestions, long top) const {
  TextMap<int> counts;  // registered format -> number of registrations
  counts.max_load_factor(1.0f);
  for (const char* const* r = impl_->regBegin; r != impl_->regEnd; ++r)
    if (*r) ++counts[*r];

  std::map<long, std::set<const char*, CaseLess>> groups;
  for (const auto& [text, entry] : impl_->numbered) groups[entryNumber(entry)].insert(text);

  // Of two formats equal but for case, the more often registered one is listed;
  // ties go to the byte-wise smaller text so the listing does not depend on
  // hash order.
  std::vector<std::pair<const char*, int>> registered;
  for (const auto& [text, count] : counts)
    if (!impl_->numbered.count(text)) registered.emplace_back(text, count);
  std::sort(registered.begin(), registered.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return std::strcmp(a.first, b.first) < 0;
  });
  for (const auto& r : registered) groups[-1].insert(r.first);

  for (const auto& [number, texts] : groups)
    if (number >= 0)
      for (const char* text : texts) std::fprintf(out, "%ld\t%s", number, text);

  auto unnumbered = groups.find(-1);
  if (unnumbered == groups.end()) return;
  for (const char* text : unnumbered->second) {
    std::fprintf(out, "%d\t%s", -1, text);
    std::map<std::uint64_t, const char*> closest;
    for (const auto& numberedEntry : impl_->numbered) {
      closest[editDistance(text, numberedEntry.first)] = numberedEntry.first;
      if (static_cast<long>(closest.size()) > top) closest.erase(std::prev(closest.end()));
    }
    for (const auto& c : closest) std::fprintf(suggestions, "???\t%s", c.second);
  }
}

const char*(formatErrorMessage)(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* message = ErrorFormatCatalog::instance().format(format, args);
  va_end(args);
  // Messages name files, and a remote input's name may carry secrets.
  if (std::strstr(message, "://") == nullptr) return message;
  const std::string masked = maskUrlSecrets(message);
  std::snprintf(tMessage, kBufferSize, "%s", masked.c_str());
  return tMessage;
}

const char*(lookupErrorFormat)(const char* format) {
  return ErrorFormatCatalog::instance().lookup(format);
}

void printErrorFormats(FILE* out) {
  ErrorFormatCatalog::instance().print(out, stderr, suggestionCount());
}
