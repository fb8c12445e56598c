// SVSolver.cpp: options, the do-nothing traversal, the load of the single
// breakends and the rewrite of the VCF with the matched ones joined.
#include "algo/sv/SVSolver.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/FieldParse.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

namespace sv {

namespace {

TemplateAlgoBuilder<SVSolver> svsolverBuilder("SVSolver", "SVSolver");

// The input is walked through its index in windows of this many bases.
constexpr std::uint32_t kWalkWindow = 1000;

// Yields one more piece than there are separators, empty ones included: "a,,b" gives "a", "" and
// "b", and an empty text gives one empty piece. Callers count alleles by piece, so dropping
// empties would shift the numbering. The pieces are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// The size test keeps a lone "." (no ALT) out. "A." and ".A" pass here, and so does "..", which
// load then refuses because the part beside its dot is no base.
bool isSingleBreakend(std::string_view allele) {
  return allele.size() >= 2 && (allele.front() == '.' || allele.back() == '.');
}

// "<vcf>: the record at CHROM:POS".
std::string recordPlace(const std::string& path, const VCFCache::Event& e) {
  // CHROM is read as a C string at the start of the line, and the 0-based pos is widened before
  // the 1 is added: pos 999 prints as 1000.
  return path + ": the record at " + e.line + ":" + std::to_string(static_cast<std::int64_t>(e.pos) + 1);
}

// A letter of the base-code table (IUPAC codes), either case.
bool isBaseLetter(char c) {
  // strchr also finds the terminating zero of its list, so a zero character has to be ruled out
  // first.
  return c != 0 && std::strchr("ACGTNMRSVWYHKDBacgtnmrsvwyhkdb", c) != nullptr;
}

// True for an empty text as well, so a BNDHAP entry with no bases gets past this test; the
// haplotype length is judged later, against min_match_.
bool allBases(std::string_view text) { return std::all_of(text.begin(), text.end(), isBaseLetter); }

// SAM 1.4 CIGAR text: one or more length-operation pairs, lengths 1 to
// 2^28 - 1 as a packed element holds them.
bool isCigarText(std::string_view text) {
  // Takes one length and one operation per turn. The digit loop stops once n reaches 2^28, so a
  // long run of digits is refused before it can overflow.
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t from = i;
    std::int64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && n < (1 << 28)) n = n * 10 + (text[i++] - '0');
    // Refuses, in order, a missing length, a zero length, one too large, a length with no
    // operation after it, and an unknown operation. So "10M2I" passes, while "M", "0M" and "10" do
    // not.
    if (i == from || n <= 0 || n >= (1 << 28) || i == text.size() || !std::strchr("MIDNSHP=X", text[i])) return false;
    ++i;
  }
  // An empty text never enters the loop and would otherwise count as valid.
  return !text.empty();
}

// An integer INFO or FORMAT value from 0 to 2^31 - 1; "." (missing) reads as
// `missing`.
std::int32_t countValue(std::string_view text, std::int32_t missing, const std::string& place, const char* what) {
  // The caller picks what "." means: DP passes -1, the same as a breakend without DP, and AD
  // passes 0 so that the sum is unchanged.
  if (text == ".") return missing;
  return static_cast<std::int32_t>(fieldInteger(text, 0, INT32_MAX, place, what));
}

// Visits every record of every contig of `in` once, in file order.
template <class Visit>
void walkRecords(VCFCache& in, const std::vector<Contig>& contigs, Visit visit,
                 const std::function<std::uint32_t(const Contig&)>& length, const std::function<void(const Contig&)>& startContig,
                 const std::function<void()>& endContig) {
  // For each contig the order is setContig, startContig, length, the windows, endContig. Contigs
  // without records get both callbacks too, which save uses to open and close them in the writer.
  std::vector<const VCFCache::Event*> events;
  for (const Contig& c : contigs) {
    in.setContig(c.name);
    startContig(c);
    const std::uint32_t len = length(c);
    // The counter is 64-bit because len can be UINT32_MAX, where a 32-bit one would wrap and never
    // end. With start 0 and len 2500 the windows are [0,1000), [1000,2000) and [2000,2500).
    for (std::uint64_t s = c.start; s < len; s += kWalkWindow) {
      const auto from = static_cast<std::uint32_t>(s);
      const auto to = static_cast<std::uint32_t>(std::min<std::uint64_t>(s + kWalkWindow, len));
      in.advance(from, to);
      events.clear();
      in.getEvents(from, to, events);
      for (const VCFCache::Event* e : events) {
        // A record can reach into later windows: one at pos 999 that ends at 1200 may be handed
        // out for [1000,2000) again. Visiting it just in the window that holds its pos keeps load
        // from adding its AD twice and save from writing it twice.
        if (e->pos < static_cast<std::int64_t>(from)) continue;  // an earlier window had it
        // Leaving the loop here relies on the events coming in order of position.
        if (e->pos >= static_cast<std::int64_t>(to)) break;
        visit(*e);
      }
    }
    endContig();
  }
}

}  // namespace

// The traversal has to run for the algorithm to reach close(), but it contributes nothing: all
// matching works from the VCF alone.
class SVSolver::Engine : public Algo::Engine {
 public:
  using Algo::Engine::Engine;
  // No reads are looked at: the window only moves on.
  void process(std::uint32_t from, std::uint32_t to) override { neededStart_ = to; }
  // With no result per shard, processResult has nothing to merge and is empty.
  std::unique_ptr<Algo::Result> endShard() override { return nullptr; }
};

// Help mode fills the same option rows, prints them and returns before parsing, so vcfPath_ and
// outputPath_ stay empty in that mode. Otherwise the options are parsed first, since the output
// path is the argument that follows them.
SVSolver::SVSolver(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
  addSupportedModes(modeBit(kModeNormal));
  OptionRows rows(name());
  rows.text("vcf", &vcfPath_, "Input VCF file").letter('v');
  // The matching works in signed 32-bit arithmetic: larger or negative
  // values are refused rather than wrapped.
  rows.whole("min_support", &min_support_).range(0, INT32_MAX);
  rows.whole("min_match", &min_match_).range(0, INT32_MAX);
  rows.whole("max_insertion", &max_insertion_).range(0, INT32_MAX);
  rows.whole("max_overlap", &max_overlap_).range(0, INT32_MAX);
  rows.flag("dump_matches", &dump_matches_);
  if (context->mode == kModeHelp) {
    rows.row("vcf").note("(required) single breakends called by Germalyx\nwith --var_type bnd, bgzipped and indexed");
    addSupportedModes(modeBit(kModeHelp));
    std::fprintf(stderr,
                 "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                 "         --algo %s [algo_options] output.vcf[.gz]\n\n",
                 name().c_str(), name().c_str());
    rows.table().printHelp(stderr, "Options for %s:\n", name().c_str());
    return;
  }
  const int first = rows.parse(argc, argv);
  if (first >= argc) throw std::invalid_argument(name() + ": missing output file");
  outputPath_ = argv[first];
  // The reference supplies contig lengths that the VCF's index may lack, and the contig names that
  // the input is checked against.
  if (!context->reference) throw std::invalid_argument(formatErrorMessage("%s: Missing reference", name().c_str()));
  noteInput("vcf", vcfPath_);
  noteOutput("output file", outputPath_, IndexBeside::kVariants);
}

SVSolver::~SVSolver() = default;

void SVSolver::init() { Algo::init(); }

void SVSolver::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) {}

std::unique_ptr<Algo::Engine> SVSolver::newEngine(AlgoContext* threadContext, int algoIndex) {
  return std::make_unique<Engine>(threadContext, this);
}

// The order matters: load fills the breakend map, solve matches its entries, and save looks each
// allele up in that map again. load and save each open the input anew, so the file has to stay
// unchanged between them.
void SVSolver::close() {
  load();
  solve();
  save();
}

// The index's own length wins, and 0 there means unknown. Next comes the reference's length by
// exact name, and last UINT32_MAX, which callers take as "no known end".
std::uint32_t SVSolver::contigLength(const std::string& name, std::uint32_t indexLength) const {
  if (indexLength > 0) return indexLength;
  // A .tbi knows no lengths: without a contig line, the reference's length
  // keeps the contig's records from being skipped.
  std::vector<Contig> contigs;
  ContigNameIndex names;
  if (context()->reference) context()->reference->getContigs(contigs, names);
  for (const Contig& c : contigs)
    if (name == c.name) return c.end;
  return UINT32_MAX;
}

// Works contig by contig and throws at the first offence. It moves the reader's position, so it
// runs before walkRecords, which sets each contig again.
void SVSolver::refuseRecordsOutsideContigs(VCFCache& in, const std::vector<Contig>& contigs) const {
  std::vector<Contig> reference;
  ContigNameIndex names;
  if (context()->reference) context()->reference->getContigs(reference, names);
  std::vector<const VCFCache::Event*> events;
  for (const Contig& c : contigs) {
    // The walks go over the reference's contigs as far as their lengths.
    if (!names.empty() && names.find(std::string_view(c.name)) == names.end())
      throw std::runtime_error(vcfPath_ + ": its index lists contig " + quotedField(c.name) +
                               ", which is not in the reference");
    const std::uint32_t len = contigLength(c.name, c.end);
    // With no known end, no record can lie past it.
    if (len == UINT32_MAX) continue;
    in.setContig(c.name);
    in.advance(len, UINT32_MAX);
    events.clear();
    in.getEvents(len, UINT32_MAX, events);
    // The query may also return records that start before len and reach over it; those are
    // accepted, as POS alone decides. With len 1000, POS 1000 (pos 999) passes and POS 1001 is
    // refused.
    for (const VCFCache::Event* e : events)
      if (e->pos >= static_cast<std::int64_t>(len))
        throw std::runtime_error(recordPlace(vcfPath_, *e) + ": POS is past the end of " + std::string(c.name) +
                                 " (" + std::to_string(len) + " bases)");
  }
}

// Each record goes through three stages: its single-breakend alleles are collected, INFO and then
// the samples' AD fill them in, and those that pass the admission rules move into the map. The
// order of admission is noted along the way and kept at the end if it proves to be the map's
// order.
void SVSolver::load() {
  static ProfileTimer* const timer = ProfileTimer::get("svsolver_load");
  VCFCache in(vcfPath_);
  VCFHeader header;
  in.readHeader(header);
  const std::size_t samples = header.samples.size();
  PhaseTimerScope timing(timer);
  const std::vector<Contig> contigs = in.getContigs();
  refuseRecordsOutsideContigs(in, contigs);
  std::vector<Breakend> record;
  std::size_t admitted = 0;
  // Each contig's breakends arrive by position, mostly in the map's order:
  // noted as they are admitted, they number the map with no walk along it.
  std::vector<BreakendMap::iterator> admittedOrder;
  // Where each contig's run begins in admittedOrder. walkRecords calls startContig before the
  // contig's first visit, so back() below has an entry to read.
  std::vector<std::size_t> contigStarts;
  bool inMapOrder = true;
  auto visit = [&](const VCFCache::Event& e) {
    const std::string_view altColumn(e.line + e.altOffset);
    if (altColumn == ".") return;
    record.clear();
    // Counts every ALT allele, not just the breakends, because BNDHAP, AD and the lookup in save
    // number alleles that way. In "G,A." the breakend has index 1.
    std::int32_t index = 0;
    std::string place;
    for (std::string_view piece : split(altColumn, ',')) {
      if (isSingleBreakend(piece)) {
        // VCF 4.2 section 5.4.9: bases with the dot at one end.
        const std::string_view bases = piece.front() == '.' ? piece.substr(1) : piece.substr(0, piece.size() - 1);
        if (!allBases(bases)) {
          if (place.empty()) place = recordPlace(vcfPath_, e);
          throw std::runtime_error(place + ": ALT allele " + std::to_string(index + 1) + " " + quotedField(piece) +
                                   " is no single breakend (bases with a dot at one end)");
        }
        Breakend b;
        b.chrom = e.line;
        b.pos = static_cast<std::uint32_t>(e.pos);
        b.end = e.end;
        b.alt = piece;
        b.allele_idx = index;
        b.orient = piece.front() != '.';
        record.push_back(std::move(b));
      }
      ++index;
    }
    if (record.empty()) return;
    // Gives null for an allele that is no single breakend and for the REF count's -1, so values of
    // other alleles are skipped while the caller's counter still moves on.
    auto byAllele = [&](std::int64_t k) -> Breakend* {
      for (Breakend& b : record)
        if (b.allele_idx == k) return &b;
      return nullptr;
    };
    if (place.empty()) place = recordPlace(vcfPath_, e);
    EventFieldIterator it;
    for (EventFieldIterator::init(&it, &e, -1); it.ordinal >= 0; EventFieldIterator::next(&it)) {
      const std::string_view key(it.key, static_cast<std::size_t>(it.keyLength));
      // Keys without a value, such as INFO flags, have nothing to read.
      if (!it.value) continue;
      const std::string_view value(it.value, static_cast<std::size_t>(it.valueLength));
      if (key == "BNDHAP") {
        std::int64_t k = 0;
        for (std::string_view entry : split(value, ',')) {
          // k moves on whether or not the allele is found, so inside the block it is already the
          // 1-based number that the messages print.
          if (Breakend* b = byAllele(k++)) {
            const std::size_t bar = entry.find('|');
            const std::string_view seq = entry.substr(0, bar);
            const std::string_view cigar = bar == std::string_view::npos ? std::string_view() : entry.substr(bar + 1);
            // Damaged bases would match as other bases, a damaged CIGAR
            // would move the mate's position.
            if (!allBases(seq))
              throw std::runtime_error(place + ": BNDHAP entry " + std::to_string(k) + " " + quotedField(entry) +
                                       " holds a haplotype that is not all bases");
            if (!cigar.empty() && !isCigarText(cigar))
              throw std::runtime_error(place + ": BNDHAP entry " + std::to_string(k) + " " + quotedField(entry) +
                                       " holds no CIGAR after its \"|\" (SAM 1.4: lengths and operations MIDNSHP=X)");
            b->cigar = std::string(cigar);
            // Drops one character at each end, the dot and the reference base, whichever side they
            // are on: "AGG." and ".GGA" both give "GG", and "A." gives nothing.
            const std::string inserted = b->alt.substr(1, b->alt.size() - 2);
            // Both orientations end up with the inserted bases first and the aligned side after
            // them. For "AGG." with the haplotype TTA, the joined TTAGG is stored reverse
            // complemented as CCTAA; for ".GGA" with ACT it is GGACT. joinedAlt and the matching
            // count on this layout.
            b->hap = b->orient == 0 ? inserted + std::string(seq) : reverseComplement(std::string(seq) + inserted);
          }
        }
      } else if (key == "MQ") {
        const double mq = value == "." ? 0.0 : fieldReal(value, 0.0, 1e300, place, "MQ", true);
        for (Breakend& b : record) b.mq = mq;
      } else if (key == "DP") {
        const std::int32_t dp = countValue(value, -1, place, "DP");
        for (Breakend& b : record) b.dp = dp;
      }
    }
    for (std::size_t s = 0; s < samples; ++s) {
      for (EventFieldIterator::init(&it, &e, static_cast<int>(s)); it.ordinal >= 0; EventFieldIterator::next(&it)) {
        if (std::string_view(it.key, static_cast<std::size_t>(it.keyLength)) != "AD" || !it.value) continue;
        // The REF count is value -1; allele k's is value k.
        std::int64_t k = -1;
        for (std::string_view v : split(std::string_view(it.value, static_cast<std::size_t>(it.valueLength)), ',')) {
          const std::int32_t count = countValue(v, 0, place, "AD");
          if (Breakend* b = byAllele(k++)) {
            // Summed in 64 bits, so the test itself cannot overflow.
            if (static_cast<std::int64_t>(b->ad) + count > INT32_MAX)
              throw std::runtime_error(place + ": the AD values of allele " + std::to_string(k) +
                                       " add up past 2^31 - 1");
            // ad starts at -1, so AD values adding up to 3 leave 2, the least that passes the
            // default min_support_. An allele without AD stays at -1 and is refused even with
            // min_support_ 0.
            b->ad += count;
          }
        }
      }
    }
    // Admission runs after all fields are read, since it needs the finished haplotype and the full
    // AD sum.
    for (Breakend& b : record) {
      if (isTandemRepeat(b.hap) || static_cast<std::int64_t>(b.hap.size()) < min_match_ || b.ad < min_support_)
        continue;
      // An earlier equal key stays. Every 64th breakend marks where the
      // matching may split the map into pieces numbered side by side.
      const auto [it, added] = breakends_.emplace(std::move(b), nullptr);
      if (!added) continue;
      // Compares with the previous breakend of the same contig; the first of a contig has no such
      // neighbour. Records at one POS can break the order: an end of 300 followed by an end of 200
      // sorts the other way in the map.
      if (admittedOrder.size() > contigStarts.back() && !BreakendLess()(admittedOrder.back()->first, it->first))
        inMapOrder = false;
      // Iterators of a std::map stay valid while further entries are added, so they can be
      // collected during the load.
      admittedOrder.push_back(it);
      if (++admitted % 64 == 0) splitKeys_.emplace_back(it->first.chrom, it->first.pos);
    }
  };
  walkRecords(
      in, contigs, visit, [&](const Contig& c) { return contigLength(c.name, c.end); },
      [&](const Contig&) { contigStarts.push_back(admittedOrder.size()); }, [] {});
  loadOrder_.clear();
  // The sizes differ if the map held entries before this load, and then the noted order would miss
  // them. Leaving loadOrder_ empty marks the order as not known.
  if (!inMapOrder || admittedOrder.size() != breakends_.size()) return;
  // The contigs' runs in the map's order of their names.
  contigStarts.push_back(admittedOrder.size());
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  // The end mark pushed above closes the last run. Contigs with 2, 0 and 3 breakends give starts
  // 0, 2, 2 and 5, hence the runs [0,2) and [2,5); the empty one is dropped because the sort reads
  // each run's first element.
  for (std::size_t k = 0; k + 1 < contigStarts.size(); ++k)
    if (contigStarts[k] < contigStarts[k + 1]) runs.emplace_back(contigStarts[k], contigStarts[k + 1]);
  // The file may list chr2 before chr10, but the map compares names as bytes and puts chr10 first.
  std::sort(runs.begin(), runs.end(), [&](const auto& a, const auto& b) {
    return admittedOrder[a.first]->first.chrom < admittedOrder[b.first]->first.chrom;
  });
  loadOrder_.reserve(admittedOrder.size());
  for (const auto& [from, to] : runs)
    loadOrder_.insert(loadOrder_.end(), admittedOrder.begin() + static_cast<std::ptrdiff_t>(from),
                      admittedOrder.begin() + static_cast<std::ptrdiff_t>(to));
}

// Builds the bases to keep on b's side and places them beside the bracketed position of the mate.
// b has to be the map's own key, not a copy, because its address tells which side of the adjacency
// it is.
std::string SVSolver::joinedAlt(const Breakend& b, const Adjacency& a) const {
  const Breakend& m = a.b1 == &b ? *a.b2 : *a.b1;
  const std::int32_t mateOffset = a.b1 == &b ? a.off2 : a.off1;
  const std::int64_t n = b.insertLength(), s = a.shift;
  // Clamps both ends to the haplotype, so a range that falls outside gives fewer bases or none
  // instead of an exception from substr.
  auto hapPart = [](const std::string& h, std::int64_t from, std::int64_t to) {
    from = std::clamp<std::int64_t>(from, 0, static_cast<std::int64_t>(h.size()));
    to = std::clamp<std::int64_t>(to, from, static_cast<std::int64_t>(h.size()));
    return h.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  };
  std::string core;
  // The base at offset n is the first after the inserted ones. With no negative shift it stands
  // alone and the inserted bases are left out.
  if (s >= 0) {
    core = hapPart(b.hap, n, n + 1);
  } else if (n + s >= 0) {
    // A negative shift keeps that many inserted bases: n = 5 and s = -2 take offsets 3 to 5, two
    // inserted bases and the aligned one.
    core = hapPart(b.hap, n + s, n + 1);
  } else {
    // The mate's inserted bases reach past ours: borrow the rest from it.
    const std::int64_t e = -(n + s), mi = m.insertLength();
    // With n = 2 and s = -5, e is 3: the mate's last three inserted bases, reverse complemented
    // onto this strand, come before our two and the aligned base, six in all.
    core = reverseComplement(hapPart(m.hap, mi - e, mi)) + hapPart(b.hap, 0, n + 1);
  }
  // The bracket follows the mate's orientation, not b's: in VCF, "[" means the joined piece
  // extends to the right of the mate's position and "]" to the left.
  const char bracket = m.orient == 0 ? '[' : ']';
  char mate[64];
  // The sum is taken in 64 bits since the offset can be negative, and the 1 turns it into a VCF
  // position. The contig name stays out of the fixed buffer because its length is not bounded.
  std::snprintf(mate, sizeof mate, ":%u%c", static_cast<std::uint32_t>(std::int64_t{m.pos} + mateOffset + 1),
                bracket);
  const std::string mateText = std::string(1, bracket) + m.chrom + mate;
  // An orient 1 haplotype was stored reverse complemented, so its core is turned back and goes
  // before the mate. Take "AGG." held as CCTAA and an orient 0 mate at pos 999 on chr2: shift 0
  // gives "A[chr2:1000[", shift -2 gives "AGG[chr2:1000[".
  return b.orient == 1 ? reverseComplement(core) + mateText : mateText + core;
}

// Copies each record in the order of the input and changes just ALT and INFO, and those just where
// an allele was matched. The new INFO keys are declared before the header goes out, as records
// follow it directly.
void SVSolver::save() {
  static ProfileTimer* const timer = ProfileTimer::get("svsolver_save");
  VCFCache in(vcfPath_);
  VCFHeader header;
  in.readHeader(header);
  PhaseTimerScope timing(timer);
  const std::vector<Contig> contigs = in.getContigs();
  VCFWriter writer(name());
  writer.open(outputPath_);
  writer.index()->setContigs(contigs);
  header.addInfo("CIPOS", "2", "Integer", "\"Confidence interval around POS for imprecise variants\"");
  header.addInfo("BNDOVL", "A", "Integer", "\"Overlapped bases between breakend mates\"");
  writer.writeHeader(header);
  IOHandle* out = writer.out();
  std::string line;
  // Used for lookups alone. BreakendLess compares chrom, pos, end and allele_idx, so the other
  // fields can stay unset.
  Breakend key;
  auto visit = [&](const VCFCache::Event& e) {
    const char* col = e.line;
    const std::string_view altColumn(col + e.altOffset);
    std::vector<std::string> entries;
    std::vector<const Adjacency*> matches;
    int matched = 0;
    // Both start at 0, so the interval includes POS itself: offsets 3 and -2 on two alleles give
    // CIPOS=-2,3, and a single offset 3 gives 0,3.
    std::int32_t lo = 0, hi = 0;
    if (altColumn != ".") {
      std::int32_t i = 0;
      for (std::string_view piece : split(altColumn, ',')) {
        entries.emplace_back(piece);
        matches.push_back(nullptr);
        if (piece.size() > 1 && (piece.front() == '.' || piece.back() == '.')) {
          key.chrom = col;
          key.pos = static_cast<std::uint32_t>(e.pos);
          key.end = e.end;
          key.allele_idx = i;
          auto found = breakends_.find(key);
          // A missing key means load did not admit the allele; a null value means it found no
          // mate. Either way its text stays as it was.
          if (found != breakends_.end() && found->second) {
            const Adjacency& a = *found->second;
            entries.back() = joinedAlt(found->first, a);
            matches.back() = &a;
            if (a.shift > 0) {
              // Takes this allele's own offset, whereas joinedAlt takes the mate's. The address
              // compared is that of the map's key, since the local `key` would match neither side.
              const std::int32_t off = a.b1 == &found->first ? a.off1 : a.off2;
              lo = std::min(lo, off);
              hi = std::max(hi, off);
            }
            ++matched;
          }
        }
        ++i;
      }
    }
    line.assign(col);
    line += '\t';
    line += std::to_string(static_cast<std::int64_t>(e.pos) + 1);
    for (std::uint32_t offset : {e.idOffset, e.refOffset}) line.append("\t").append(col + offset);
    line += '\t';
    // A record without a match keeps its ALT and INFO text exactly.
    if (matched) {
      for (std::size_t k = 0; k < entries.size(); ++k) line.append(k ? "," : "").append(entries[k]);
    } else {
      line.append(altColumn);
    }
    for (std::uint32_t offset : {e.qualOffset, e.filterOffset}) line.append("\t").append(col + offset);
    line += '\t';
    const std::string_view info(col + e.infoOffset);
    if (!matched) {
      line.append(info);
    } else {
      // An INFO of "." gives way to the new keys; keys already there are replaced.
      std::string kept;
      if (info != ".")
        for (std::string_view item : split(info, ';')) {
          const std::string_view k = item.substr(0, item.find('='));
          // Empty items, as left by a doubled or trailing semicolon, are dropped as well.
          if (k == "CIPOS" || k == "BNDOVL" || item.empty()) continue;
          kept.append(kept.empty() ? "" : ";").append(item);
        }
      if (lo != 0 || hi != 0)
        kept.append(kept.empty() ? "" : ";").append("CIPOS=" + std::to_string(lo) + "," + std::to_string(hi));
      kept.append(kept.empty() ? "" : ";").append("BNDOVL");
      // One number per ALT allele, with 0 for those not matched: three alleles of which the second
      // overlaps by 12 give BNDOVL=0,12,0.
      for (std::size_t k = 0; k < matches.size(); ++k)
        kept.append(k ? "," : "=").append(std::to_string(matches[k] ? matches[k]->overlap : 0));
      line.append(kept);
    }
    // FORMAT and the samples only when the line has them.
    const std::size_t infoEnd = e.infoOffset + info.size();
    // infoEnd is where the INFO text stops. A FORMAT offset not beyond it means that the line has
    // no such column, and the sample offset is tested against the end of FORMAT in the same way.
    if (e.formatOffset > infoEnd) {
      const std::string_view format(col + e.formatOffset);
      line.append("\t").append(format);
      if (e.sampleOffset > e.formatOffset + format.size()) line.append("\t").append(col + e.sampleOffset);
    }
    line += '\n';
    if (out->write(line.data(), line.size()) < 0)
      throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s, %s\n", name().c_str(),
                                                  outputPath_.c_str(), out->error_text()));
    // The index entry uses the input's pos and end, which the rewrite leaves alone even when CIPOS
    // is added.
    writer.cache().add(static_cast<std::uint32_t>(e.pos), e.end);
  };
  walkRecords(
      in, contigs, visit, [&](const Contig& c) { return contigLength(c.name, c.end); },
      [&](const Contig& c) { writer.startContig(c.name); }, [&] { writer.closeContig(); });
  writer.close();
}

}  // namespace sv
