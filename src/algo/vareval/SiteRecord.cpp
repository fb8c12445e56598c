// SiteRecord.cpp: building site records from VCF lines, allele matching,
// filters and genotype codes.
#include "algo/vareval/SiteRecord.h"

#include <cstring>

#include "readdata/vcf/Allele.h"

namespace vareval {

namespace {

// Reads alleles, filter and genotypes straight out of a cached VCF line, through offsets to its
// columns. The fixed columns are used as null-terminated strings, while the sample columns form
// one tab-separated string. Building a record classifies the ALT alleles and keeps slices of REF
// and the first ALT; the full allele list and the genotype codes are parsed again from the line on
// request. Hence the slices and the later calls need the event's line to be alive still.
bool isBracketed(const char* text, std::int32_t length) {
  return length > 2 && text[0] == '<' && text[length - 1] == '>';
}

// A bracketed name stands for its symbolic code (VCF 4.2 §1.4.5), so that
// records compare by allele identity rather than spelling.
Slice slice(const char* text, std::int32_t length) {
  if (isBracketed(text, length)) return {symbolicAlleleCode(text, length), 1};
  return {text, length};
}

const char* column(const VCFCache::Event& e, std::uint32_t offset) { return e.line + offset; }

bool contains(const std::vector<Slice>& list, const Slice& s) {
  for (const Slice& t : list)
    if (t == s) return true;
  return false;
}

// Reads an optionally signed decimal integer at p; false when there is none.
bool readInt(const char*& p, long& value) {
  // Works on a copy, so p and value change only when a number was read.
  const char* q = p;
  bool negative = false;
  if (*q == '+' || *q == '-') negative = *q++ == '-';
  if (*q < '0' || *q > '9') return false;
  long v = 0;
  for (; *q >= '0' && *q <= '9'; ++q) v = v * 10 + (*q - '0');
  value = negative ? -v : v;
  p = q;
  return true;
}

int columnCode(const char* c) {
  // Looks only at the start of the column, where GT stands. A half call such as ./1 does not match
  // here and ends as kOtherGenotype, because no number starts at the dot.
  if (c[0] == '.' && (c[1] == '/' || c[1] == '|') && c[2] == '.') return kNoCall;
  long a = 0, b = 0;
  const char* p = c;
  // A haploid call may be the last text on the line, so the end is tested before p steps over the
  // separator.
  if (!readInt(p, a) || *p == '\t' || *p == '\0') return kOtherGenotype;
  const char sep = *p++;
  if (!readInt(p, b) || (sep != '/' && sep != '|')) return kOtherGenotype;
  // Any two different alleles make a het, so 1/2 counts like 0/1.
  if (a != b) return kHet;
  return a == 0 ? kHomRef : kHomVar;
}

}  // namespace

bool Slice::operator==(const Slice& other) const {
  // The length test keeps memcmp from being called with the null pointers of empty slices.
  return length == other.length && (length == 0 || std::memcmp(bases, other.bases, length) == 0);
}

const std::vector<int>& SiteView::evalCodes() const {
  // The vector is assigned once per view, so references handed out earlier stay valid.
  if (!haveEval_) {
    evalCodes_ = genotypeCodes(pair_.eval);
    haveEval_ = true;
  }
  return evalCodes_;
}

const std::vector<int>& SiteView::compCodes() const {
  if (!haveComp_) {
    compCodes_ = genotypeCodes(pair_.comp);
    haveComp_ = true;
  }
  return compCodes_;
}

SiteRecord makeSiteRecord(const VCFCache::Event* event, std::int32_t track) {
  SiteRecord r;
  r.event = event;
  r.track = track;
  if (!event) return r;
  const char* ref = column(*event, event->refOffset);
  const auto n = static_cast<std::int32_t>(std::strlen(ref));
  const char* p = column(*event, event->altOffset);
  for (bool first = true;; first = false) {
    const char* comma = std::strchr(p, ',');
    auto length = static_cast<std::int32_t>(comma ? comma - p : std::strlen(p));
    const bool dot = length == 1 && p[0] == '.';
    // A "." after the first ALT is passed over; as the first ALT it is kept in r.alt but leaves
    // the count and the flags alone.
    if (!dot || first) {
      if (dot)
        length = 0;  // recorded, neither counted nor classified
      else
        ++r.altCount;
      if (first) {
        r.ref = slice(ref, n);
        r.alt = dot ? Slice{p, static_cast<std::int32_t>(std::strlen(p))} : slice(p, length);
      }
      if (length > 0) {
        // A length other than REF's means symbolic or indel; at equal length the bytes decide. REF
        // A gives kSnp for G, kIndel for AT and kSymbolic for <DEL>, while AC to GT is kMnp. An
        // ALT equal to REF is counted but sets no flag.
        if (length != n)
          r.flags |= isBracketed(p, length) ? kSymbolic : kIndel;
        else if (std::memcmp(p, ref, n) != 0)
          r.flags |= n > 2 && p[0] == '<' && p[length - 1] == '>' ? kSymbolic : n == 1 ? kSnp : kMnp;
      }
    }
    if (!comma) break;
    p = comma + 1;
  }
  return r;
}

std::vector<Slice> siteAlleles(const SiteRecord& record) {
  std::vector<Slice> list;
  list.push_back(record.ref);
  if (!record.event) return list;
  const char* p = column(*record.event, record.event->altOffset);
  for (;;) {
    const char* comma = std::strchr(p, ',');
    const auto length = static_cast<std::int32_t>(comma ? comma - p : std::strlen(p));
    list.push_back(slice(p, length));
    if (!comma) break;
    p = comma + 1;
  }
  return list;
}

bool allelesMatch(const SiteRecord& a, const SiteRecord& b) {
  if (a.altCount == 1 && b.altCount == 1) {
    // Each allele of a may equal either one of b, so A/G matches G/A as well as A/G.
    if (!(a.ref == b.ref) && !(a.ref == b.alt)) return false;
    return a.alt == b.ref || a.alt == b.alt;
  }
  const std::vector<Slice> mine = siteAlleles(a), theirs = siteAlleles(b);
  // The test runs one way: A with ALT G is found in A with ALT G,T, but not the reverse.
  for (const Slice& s : mine)
    if (!contains(theirs, s)) return false;
  return true;
}

int matchQuality(const SiteRecord& a, const SiteRecord& b) {
  // An untyped record, including an absent one, is compatible with any type, so this test must
  // precede the comparison of types.
  if (a.flags == 0 || b.flags == 0) return 1;
  if (a.flags != b.flags) return 0;
  return a.ref == b.ref && a.alt == b.alt ? 2 : 1;
}

bool isFiltered(const SiteRecord& record) {
  if (!record.event) return false;
  const char* f = column(*record.event, record.event->filterOffset);
  return !(f[0] == '\0' || std::strcmp(f, ".") == 0 || std::strcmp(f, "PASS") == 0);
}

std::vector<int> genotypeCodes(const SiteRecord& record) {
  std::vector<int> codes;
  // The empty string lets an absent record share the path of a line without samples, so the result
  // has at least one code.
  const char* p = record.event ? column(*record.event, record.event->sampleOffset) : "";
  if (*p == '\0') {
    codes.push_back(kOtherGenotype);
    return codes;
  }
  for (;;) {
    codes.push_back(columnCode(p));
    const char* tab = std::strchr(p, '\t');
    if (!tab) break;
    p = tab + 1;
  }
  return codes;
}

bool isTransition(char ref, char alt) {
  return (ref == 'A' && alt == 'G') || (ref == 'G' && alt == 'A') || (ref == 'C' && alt == 'T') ||
         (ref == 'T' && alt == 'C');
}

}  // namespace vareval
