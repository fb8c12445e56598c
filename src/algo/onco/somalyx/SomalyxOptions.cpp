// SomalyxOptions.cpp: Somalyx's option table, the scan of its segment, the
// syn-mode defaults and thresholds, and the file roles of each kind of run.
#include "algo/onco/somalyx/SomalyxOptions.h"

#include <strings.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "algo/AlgoContext.h"
#include "algo/OptionRows.h"
#include "algo/OptionTable.h"
#include "algo/activeregion/KmerSizes.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/TextParsers.h"
#include "base/text/UrlText.h"
#include "readdata/filter/FlagFilter.h"
#include "readdata/vcf/VCFCache.h"

namespace onco::somalyx {
namespace {

// Rows in help order; getopt takes the first row of a repeated name.
struct Row {
  const char* name;
  int hasArg;
  // Null where the option has no help text; the pointer is handed on to the option table as it is.
  const char* help;
};

// These rows come before the syn keys in the table. normal_sample and tumor_sample stand here
// twice, and the first of each carries the help. A name without an entry in kDomains is collected
// as text if it takes an argument and as a flag if not.
constexpr Row kLeadingRows[] = {
    {"max_locus_gap", 1, nullptr},
    {"min_read_support", 1, nullptr},
    {"max_seq_padding", 1, nullptr},
    {"min_mut_len", 1, nullptr},
    {"init_min_read_support", 1, nullptr},
    {"min_maq_sv", 1, nullptr},
    {"sv_data_tmp_output", 1, nullptr},
    {"sv_mate_tmp_output", 1, nullptr},
    {"MinSVSize", 1, nullptr},
    {"MaxSVSize", 1, nullptr},
    {"MinMutLen", 1, nullptr},
    {"MinReadSupport", 1, nullptr},
    {"InitMinMutLen", 1, nullptr},
    {"InitMinReadSupport", 1, nullptr},
    {"gaptolinit", 1, nullptr},
    {"svtype", 1, nullptr},
    {"MinSVMatchedLen", 1, nullptr},
    {"isize_margin", 1, nullptr},
    {"MinReadPairSupport", 1, nullptr},
    {"normal_sample", 1, "Normal sample name\n(required when the input holds a normal sample)"},
    {"tumor_sample", 1, "Tumor sample name\n(required: the SM of the tumor's read groups)"},
    {"min_map_qual", 1, nullptr},
    {"syn_mode", 0, nullptr},
    {"max_isize", 1, nullptr},
    {"min_isize", 1, nullptr},
    {"min_base_qual", 1, "Minimal base quality to consider in calling\n(default: 15)"},
    {"min_base_qual_asm", 1, nullptr},
    {"pcr_indel_model", 1, "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
    {"phasing", 1, "Disable/enable phasing: 0 or 1 (default: 1)"},
    {"phmm_chunk_size", 1, nullptr},
    {"prune_factor", 1, "Pruning factor in the kmer graph (default: 2)"},
    {"trim_soft_clip", 0, "Trim off soft-clipped bases"},
    {"assemble_mode", 1, nullptr},
    {"resample_depth", 1, nullptr},
    {"resample_read_len", 1, nullptr},
    {"fg_min_base_qual", 1, nullptr},
    {"fg_min_depth", 1, nullptr},
    {"fg_min_indel_support", 1, nullptr},
    {"fg_min_indel_ratio", 1, nullptr},
    {"fg_min_snp_support", 1, nullptr},
    {"fg_min_snp_ratio", 1, nullptr},
    {"fg_min_scaffold_support", 1, nullptr},
    {"fg_max_haplotype", 1, nullptr},
    {"fg_extend_softclip", 1, nullptr},
    {"fg_extend_softclip_thresh", 1, nullptr},
    {"normal_sample", 1, nullptr},
    {"tumor_sample", 1, nullptr},
    {"dbsnp", 1, "dbSNP file"},
    {"cosmic", 1, "Cosmic file"},
    {"pon", 1, "Panel-of-normal file"},
    {"min_init_tumor_lod", 1, "Minimum tumorLOD for candidate selection (default: 4.0)"},
    {"min_init_normal_lod", 1, "Minimum normalLOD for candidate selection (default: 0.5)"},
    {"min_tumor_lod", 1, "Minimum tumorLOD (default: 6.3)"},
    {"min_normal_lod", 1, "Minimum normalLOD (default: 2.2)"},
    {"min_dbsnp_normal_lod", 1, "Minimum normalLOD at dbSNP site (default: 5.5)"},
    {"max_normal_alt_cnt", 1, nullptr},
    {"max_normal_alt_qsum", 1, nullptr},
    {"max_normal_alt_frac", 1, nullptr},
    {"min_tumor_allele_frac", 1, nullptr},
    {"tumor_contamination_frac", 1, "Estimated tumor contamination fraction (default: 0.)"},
    {"normal_contamination_frac", 1, "Estimated normal contamination fraction (default: 0.)"},
    {"contamination_downsample_mode", 1, nullptr},
    {"kmer_sizes", 1, nullptr},
    {"no_mapq_cap", 1, nullptr},
    {"ignore_normal_lod_loc", 1, nullptr},
    {"filter_str_contraction", 1, nullptr},
    {"max_error_per_read", 1, nullptr},
    {"clip_by_minbq", 1, nullptr},
    {"filter_t_alt_frac", 1, nullptr},
    {"min_normalLOD_active", 1, nullptr},
    {"max_normalAlt_active", 1, nullptr},
    {"max_fisher_pv_active", 1, nullptr},
    {"area_info", 1, nullptr},
    {"given", 1, "Call only the variants given in a vcf file"},
    {"ann_entropy", 0, nullptr},
    {"bam_output", 1, nullptr},
};

// These rows follow the syn keys. Of them only sv_mask_ext is numeric; the others are handed to
// actNow and change the options while the segment is still being read.
constexpr Row kTrailingRows[] = {
    {"sv_mask_ext", 1, "Mask range for detected sv (default: 1000)"},
    {"sv_map_cmd", 1, "Command to re-align low mapping qual reads"},
    {"output_sv_pileup", 0, nullptr},
    {"sv_debug", 0, nullptr},
    {"read_flag_mask", 1, nullptr},
    {"disable_detector", 1, "Disable variant detector: snv_indel or sv"},
    {"enable_detector", 1, nullptr},
    {"merge", 0, nullptr},
    {"merge_sv_data", 0, nullptr},
    {"merge_sv_mate", 0, nullptr},
    {"sv_solver", 0, nullptr},
    {"keep_tmp_output", 0, nullptr},
    {"pre_output", 1, nullptr},
};

// The numeric options and their domains; every other option with a value is
// a text (the compatibility names among them are read and ignored).
enum class NumberKind { kWhole, kReal };
// The lower bound is put on every numeric row, the upper one only when it differs from kNoHigh.
// Bounds are doubles for both kinds, so one table serves whole and real options.
struct Domain {
  const char* name;
  NumberKind kind;
  double low, high;  // kNoHigh: no bound above
};
constexpr double kNoHigh = HUGE_VAL;
constexpr double kAnyCount = kNoHigh;
// Being listed here is what sends an option to the Numbers map. If an entry were dropped, the
// option would be collected as text, Applier::number would find nothing, and the default would
// stay without any message. The kind must also match the Applier getter used: whole, zeroOne and
// bit read the whole field, real and single the real field.
constexpr Domain kDomains[] = {
    {"max_locus_gap", NumberKind::kWhole, 0, kAnyCount},
    {"min_read_support", NumberKind::kWhole, 0, kAnyCount},
    {"max_seq_padding", NumberKind::kWhole, 0, kAnyCount},
    {"min_mut_len", NumberKind::kWhole, 0, kAnyCount},
    {"init_min_read_support", NumberKind::kWhole, 0, kAnyCount},
    {"min_maq_sv", NumberKind::kWhole, 0, 255},
    {"MinSVSize", NumberKind::kWhole, 0, kAnyCount},
    {"MaxSVSize", NumberKind::kWhole, 0, kAnyCount},
    {"min_map_qual", NumberKind::kWhole, 0, 255},
    {"max_isize", NumberKind::kWhole, 0, kAnyCount},
    {"min_isize", NumberKind::kWhole, 0, kAnyCount},
    {"min_base_qual", NumberKind::kWhole, 0, 255},
    {"min_base_qual_asm", NumberKind::kWhole, 0, 255},
    {"phasing", NumberKind::kWhole, 0, 1},
    {"phmm_chunk_size", NumberKind::kWhole, 0, kAnyCount},
    {"prune_factor", NumberKind::kWhole, 0, kAnyCount},
    {"assemble_mode", NumberKind::kWhole, 0, 15},
    {"resample_depth", NumberKind::kWhole, 0, kAnyCount},
    {"resample_read_len", NumberKind::kWhole, 1, kAnyCount},  // the depth tracker divides by it
    {"fg_min_base_qual", NumberKind::kWhole, 0, 255},
    {"fg_min_depth", NumberKind::kWhole, 0, kAnyCount},
    {"fg_min_indel_support", NumberKind::kWhole, 0, kAnyCount},
    {"fg_min_indel_ratio", NumberKind::kReal, 0, 1},
    {"fg_min_snp_support", NumberKind::kWhole, 0, kAnyCount},
    {"fg_min_snp_ratio", NumberKind::kReal, 0, 1},
    {"fg_min_scaffold_support", NumberKind::kWhole, 0, kAnyCount},
    {"fg_max_haplotype", NumberKind::kWhole, 0, kAnyCount},
    {"fg_extend_softclip", NumberKind::kWhole, 0, 1},
    {"fg_extend_softclip_thresh", NumberKind::kWhole, 0, kAnyCount},
    {"min_init_tumor_lod", NumberKind::kReal, 0, kNoHigh},
    {"min_init_normal_lod", NumberKind::kReal, 0, kNoHigh},
    {"min_tumor_lod", NumberKind::kReal, 0, kNoHigh},
    {"min_normal_lod", NumberKind::kReal, 0, kNoHigh},
    {"min_dbsnp_normal_lod", NumberKind::kReal, 0, kNoHigh},
    {"max_normal_alt_cnt", NumberKind::kWhole, 0, kAnyCount},
    {"max_normal_alt_qsum", NumberKind::kWhole, 0, kAnyCount},
    {"max_normal_alt_frac", NumberKind::kReal, 0, 1},
    {"min_tumor_allele_frac", NumberKind::kReal, 0, 1},
    {"tumor_contamination_frac", NumberKind::kReal, 0, 1},
    {"normal_contamination_frac", NumberKind::kReal, 0, 1},
    {"contamination_downsample_mode", NumberKind::kWhole, 0, 1},
    {"no_mapq_cap", NumberKind::kWhole, 0, 1},
    {"ignore_normal_lod_loc", NumberKind::kWhole, 0, 1},
    {"filter_str_contraction", NumberKind::kWhole, 0, 1},
    {"max_error_per_read", NumberKind::kReal, 0, kNoHigh},
    {"clip_by_minbq", NumberKind::kWhole, 0, 1},
    {"filter_t_alt_frac", NumberKind::kReal, 0, 1},
    {"min_normalLOD_active", NumberKind::kReal, 0, kNoHigh},
    {"max_normalAlt_active", NumberKind::kWhole, 0, kAnyCount},
    {"max_fisher_pv_active", NumberKind::kReal, 0, 1},
    {"sv_mask_ext", NumberKind::kWhole, 0, kAnyCount},
};

// The option table's help order lists the syn sets snv, indel, snv:chrx,
// indel:chrx; they are read in the order of SynThresholds::Set.
constexpr SynThresholds::Set kSynHelpOrder[] = {SynThresholds::kSnv, SynThresholds::kIndel, SynThresholds::kSnvChrX,
                                                SynThresholds::kIndelChrX};

// The one place where a key is spelled, used to register the options, to recognise them and to
// look up their values, so the three agree.
std::string synKey(int set, int slot) {
  return std::string(SynThresholds::kSetPrefixes[set]) + SynThresholds::kSlotKeys[slot];
}

// Tries each pair of set and slot. The cost is small because names are looked up only while the
// rows are registered.
bool isSynKey(const std::string& name) {
  for (int set = 0; set < SynThresholds::kSets; ++set)
    for (int slot = 0; slot < SynThresholds::kKeys; ++slot)
      if (name == synKey(set, slot)) return true;
  return false;
}

// The domain of a numeric option (the syn thresholds included), or null.
const Domain* domainOf(const char* name) {
  // Static because its address is returned. One entry serves all syn keys, so its name is empty
  // and must not be used to identify the option.
  static constexpr Domain kSynThreshold = {"", NumberKind::kReal, 0, kNoHigh};
  for (const Domain& d : kDomains)
    if (std::strcmp(d.name, name) == 0) return &d;
  return isSynKey(name) ? &kSynThreshold : nullptr;
}

// Built once; the names of the syn keys live here for the whole process.
const std::vector<OptionSpec>& optionSpecs() {
  // The specs below keep c_str() pointers into these strings. The vector is complete before the
  // first pointer is taken and is never changed afterwards, since growth could move the strings.
  static const std::vector<std::string> synNames = [] {
    std::vector<std::string> names;
    for (SynThresholds::Set set : kSynHelpOrder)
      for (int slot = 0; slot < SynThresholds::kKeys; ++slot) names.push_back(synKey(set, slot));
    return names;
  }();
  static const std::vector<OptionSpec> specs = [] {
    std::vector<OptionSpec> out;
    // Only dbsnp has a short letter; a 0 makes the parser setup skip the letter.
    for (const Row& r : kLeadingRows)
      out.push_back({r.name, r.hasArg, std::string(r.name) == "dbsnp" ? 'd' : 0, r.help});
    for (const std::string& n : synNames) out.push_back({n.c_str(), 1, 0, nullptr});
    for (const Row& r : kTrailingRows) out.push_back({r.name, r.hasArg, 0, r.help});
    return out;
  }();
  return specs;
}

// Every argument of every occurrence of a text option, by option name (null
// for a flag).
using OptionMap = std::map<std::string, std::vector<const char*>>;

// The last value of each numeric option given, already checked against its
// domain while the segment was parsed.
struct Number {
  // Tells a value from the segment apart from a preset one: the size limits are filled with their
  // defaults before parsing and still count as not given.
  bool given = false;
  std::int32_t whole = 0;
  double real = 0;
};
using Numbers = std::map<std::string, Number>;

// Read access to the parsed options for the apply functions. The getters that take an out argument
// leave it untouched when the option is absent, which is how plain and syn-mode defaults survive.
// It holds references only, so both maps must outlive it.
class Applier {
 public:
  Applier(const OptionMap& map, const Numbers& numbers) : map_(map), numbers_(numbers) {}

  // The way to ask for a flag: a flag is stored with a null argument, so last() returns null for
  // it whether it was given or not.
  bool has(const char* name) const { return map_.count(name) > 0 || number(name) != nullptr; }
  // The last occurrence's argument, or null.
  const char* last(const char* name) const {
    auto it = map_.find(name);
    // An entry is created together with its first argument, so the list has a last element
    // whenever the name is found.
    return it == map_.end() ? nullptr : it->second.back();
  }
  // The numeric option's value, or null when it was not given.
  const Number* number(const char* name) const {
    auto it = numbers_.find(name);
    // Finding the entry is not enough, because registering the rows creates one for each numeric
    // option, given or not.
    return it == numbers_.end() || !it->second.given ? nullptr : &it->second;
  }
  void whole(const char* name, std::int32_t& out) const {
    if (const Number* n = number(name)) out = n->whole;
  }
  void real(const char* name, double& out) const {
    if (const Number* n = number(name)) out = n->real;
  }
  // For fields kept as float: the parsed double is rounded to the nearest float, so 6.3 is stored
  // only approximately.
  void single(const char* name, float& out) const {
    if (const Number* n = number(name)) out = static_cast<float>(n->real);
  }
  void zeroOne(const char* name, bool& out) const {
    if (const Number* n = number(name)) out = n->whole != 0;
  }
  // Sets or clears just the masked bit. With flags 6 and mask 2, a value of 0 leaves 4 and a value
  // of 1 leaves 6. An explicit 0 can therefore switch off a bit that syn mode has set. The cast
  // brings the complement, computed as int, back to eight bits.
  void bit(const char* name, std::uint8_t& flags, std::uint8_t mask) const {
    if (const Number* n = number(name)) {
      if (n->whole != 0) flags |= mask;
      else flags &= static_cast<std::uint8_t>(~mask);
    }
  }
  // An empty argument counts as given and replaces the old text.
  void text(const char* name, std::string& out) const {
    if (const char* v = last(name)) out = v;
  }

 private:
  const OptionMap& map_;
  const Numbers& numbers_;
};

// Words the bounds for refuseRange. The limits of int stand for an open side: 0 with INT_MAX gives
// "not an integer >= 0", while 0 with 4 gives "out of range [0, 4]". The bounds must fit an int,
// as they are cast to it for printing.
std::string rangeReason(std::int64_t low, std::int64_t high) {
  char buf[96];
  if (high == INT_MAX && low != INT_MIN) std::snprintf(buf, sizeof buf, "not an integer >= %d", static_cast<int>(low));
  else if (low == INT_MIN) std::snprintf(buf, sizeof buf, "not an integer <= %d", static_cast<int>(high));
  else std::snprintf(buf, sizeof buf, "out of range [%d, %d]", static_cast<int>(low), static_cast<int>(high));
  return buf;
}

// Bad values raise std::runtime_error, unlike the std::invalid_argument used for options that do
// not fit together; callers can tell the two apart.
[[noreturn]] void refuseValue(const std::string& algo, const char* option, const char* text) {
  throw std::runtime_error(formatErrorMessage("%s: Invalid %s value %s\n", algo.c_str(), option, text));
}

[[noreturn]] void refuseRange(const std::string& algo, const char* option, const char* text,
                              const std::string& reason) {
  throw std::runtime_error(
      formatErrorMessage("%s: %s val %s is %s\n", algo.c_str(), option, text, reason.c_str()));
}

void printHelp(const std::string& algo, const OptionTable& table) {
  std::fprintf(stderr,
               "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
               "         --algo %s [algo_options] output.vcf[.gz]\n\n",
               algo.c_str(), algo.c_str());
  std::fprintf(stderr, "Options for %s:\n", algo.c_str());
  table.printHelp(stderr, nullptr);
}

// Syn mode 1 to 4 changes these defaults before the options apply, so that a
// given option still wins.
void applySynDefaults(TNhaplotyperNovoParam& p) {
  // Adds the two bits and keeps whatever other filter bits are set by default.
  p.filter_flags |= kNovoNoMapqCap | kNovoIgnoreNormalLodLoc;
  // Index 0 of the model list in applyTable2, which is NONE.
  p.pcr_indel_model = 0;
  // The same three fields that --min_map_qual sets. The SV detector's min_maq_sv is not touched
  // here and keeps its own default in syn mode.
  p.fg.min_map_qual = 6;
  p.active_min_map_qual = 6;
  p.min_map_qual = 6;
  p.max_error_per_read = 3.0;
  p.assemble_mode = 4;
}

// Applies the first half of the options, those shared by both detectors among them. It runs after
// applySynDefaults, so given values replace the syn ones, and before applyTable3, whose min_maq_sv
// has to come later than min_map_qual.
void applyTable2(const std::string& algo, const Applier& a, FAHandle* reference, SomalyxOptions& o) {
  TNhaplotyperNovoParam& p = o.param;
  sv::OncoSVAlgoParam& s = o.svParam;
  // One option names the sample for both detectors; the SV side expects the normal sample in slot
  // 0 and the tumor sample in slot 1.
  if (const char* v = a.last("normal_sample")) o.snvFiles.normalSample = o.svFiles[0] = v;
  if (const char* v = a.last("tumor_sample")) o.snvFiles.tumorSample = o.svFiles[1] = v;
  if (const Number* n = a.number("min_map_qual")) {
    const auto q = static_cast<std::int32_t>(n->whole);
    p.fg.min_map_qual = p.active_min_map_qual = p.min_map_qual = q;
    // Only a first setting for the SV detector: with --min_map_qual 20 and --min_maq_sv 30 the
    // small-variant fields get 20 and this one ends at 30, in whichever order the options are
    // written.
    s.min_maq_sv = q;
    s.min_map_qual_set = true;
  }
  if (a.has("MaxSVSize")) {
    a.whole("MaxSVSize", s.MaxSVSize);
    // Records that the size was asked for, which the value alone cannot show when it equals the
    // default.
    s.max_sv_size_set = true;
  }
  if (a.has("MinSVSize")) {
    a.whole("MinSVSize", s.MinSVSize);
    s.min_sv_size_set = true;
  }
  if (a.has("ann_entropy")) p.ann_entropy = true;
  a.whole("min_base_qual", p.min_base_qual);
  a.whole("min_base_qual_asm", p.min_base_qual_asm);
  if (const char* v = a.last("pcr_indel_model")) {
    // The position in this list is the stored model number, so the order must not change:
    // "aggressive", in upper or lower case, gives 2.
    static const char* const kModels[] = {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"};
    int found = -1;
    for (int i = 0; i < 4; ++i)
      if (strcasecmp(v, kModels[i]) == 0) found = i;
    // Also reached by an empty argument, since it equals none of the names.
    if (found < 0) throw std::invalid_argument(algo + ": invalid PCR indel model " + v);
    p.pcr_indel_model = found;
  }
  a.zeroOne("phasing", p.phasing);
  a.whole("phmm_chunk_size", p.phmm_chunk_size);
  a.whole("prune_factor", p.prune_factor);
  a.whole("assemble_mode", p.assemble_mode);
  a.whole("resample_depth", p.resample_depth);
  a.whole("resample_read_len", p.resample_read_len);
  a.whole("fg_min_base_qual", p.fg.fg_min_base_qual);
  a.whole("fg_min_depth", p.fg.fg_min_depth);
  a.whole("fg_min_indel_support", p.fg.fg_min_indel_support);
  a.real("fg_min_indel_ratio", p.fg.fg_min_indel_ratio);
  a.whole("fg_min_snp_support", p.fg.fg_min_snp_support);
  a.real("fg_min_snp_ratio", p.fg.fg_min_snp_ratio);
  a.whole("fg_min_scaffold_support", p.fg.fg_min_scaffold_support);
  a.whole("fg_max_haplotype", p.fg.fg_max_haplotype);
  a.zeroOne("fg_extend_softclip", p.fg.fg_extend_softclip);
  a.whole("fg_extend_softclip_thresh", p.fg.fg_extend_softclip_thresh);
  // Only the last --dbsnp counts, and only that file is compared with the reference. An empty path
  // skips the comparison and leaves the run without the file.
  if (const char* v = a.last("dbsnp")) {
    o.snvFiles.dbsnp = v;
    if (!o.snvFiles.dbsnp.empty() && !checkVcfContigs(reference, o.snvFiles.dbsnp, false))
      throw std::invalid_argument(algo + ": Contigs in vcf " + o.snvFiles.dbsnp + " are not compatible with reference");
  }
  a.single("min_init_tumor_lod", p.min_init_tumor_lod);
  a.real("min_init_normal_lod", p.min_init_normal_lod);
  a.single("min_tumor_lod", p.min_tumor_lod);
  a.real("min_normal_lod", p.min_normal_lod);
  a.single("min_dbsnp_normal_lod", p.min_dbsnp_normal_lod);
  a.whole("max_normal_alt_cnt", p.max_normal_alt_cnt);
  a.whole("max_normal_alt_qsum", p.max_normal_alt_qsum);
  a.real("max_normal_alt_frac", p.max_normal_alt_frac);
  a.single("min_tumor_allele_frac", p.min_tumor_allele_frac);
  a.real("tumor_contamination_frac", p.tumor_contamination_frac);
  a.real("normal_contamination_frac", p.normal_contamination_frac);
  a.whole("contamination_downsample_mode", p.contamination_downsample_mode);
}

// Applies the remaining options and must follow applyTable2. The filter bits are changed one at a
// time, so an option that was not given leaves its bit as the defaults or syn mode set it.
void applyTable3(const std::string& algo, const Applier& a, SomalyxOptions& o) {
  TNhaplotyperNovoParam& p = o.param;
  sv::OncoSVAlgoParam& s = o.svParam;
  // A size of 0 or an empty item would only fail once a region is assembled.
  if (const char* v = a.last("kmer_sizes")) p.kmer_sizes = activeregion::parseKmerSizeList(algo, v, p.kmer_sizes);
  a.bit("no_mapq_cap", p.filter_flags, kNovoNoMapqCap);
  a.bit("ignore_normal_lod_loc", p.filter_flags, kNovoIgnoreNormalLodLoc);
  a.bit("filter_str_contraction", p.filter_flags, kNovoFilterStrContraction);
  a.real("max_error_per_read", p.max_error_per_read);
  a.zeroOne("clip_by_minbq", p.clip_by_minbq);
  a.real("filter_t_alt_frac", p.filter_t_alt_frac);
  a.real("min_normalLOD_active", p.min_normalLOD_active);
  a.whole("max_normalAlt_active", p.max_normalAlt_active);
  a.real("max_fisher_pv_active", p.max_fisher_pv_active);
  a.text("area_info", o.snvFiles.areaInfo);
  a.text("bam_output", o.snvFiles.bamOutput);
  // Turns on the lowest bit and keeps the others; there is no option value that clears it.
  if (a.has("trim_soft_clip")) p.trim_mode |= 1;
  a.whole("max_locus_gap", s.max_locus_gap);
  a.whole("min_read_support", s.min_read_support);
  a.whole("max_seq_padding", s.max_seq_padding);
  a.whole("min_mut_len", s.min_mut_len);
  a.whole("init_min_read_support", s.init_min_read_support);
  a.whole("max_isize", s.max_isize);
  a.whole("min_isize", s.min_isize);
  // After min_map_qual, so that it wins for the SV detector.
  a.whole("min_maq_sv", s.min_maq_sv);
}

// Serves both --disable_detector and --enable_detector. A detector that is not named keeps its
// state, and later items override earlier ones: --disable_detector sv followed by
// --enable_detector sv leaves SV calling on. Disabling both passes here and is refused after the
// whole segment has been read.
void setDetector(const std::string& algo, const char* list, bool disable, SomalyxOptions& o) {
  std::vector<std::string> items;
  splitString(list, ",", items);
  for (const std::string& item : items) {
    if (strcasecmp(item.c_str(), "snv_indel") == 0) o.snvDisabled = disable;
    else if (strcasecmp(item.c_str(), "sv") == 0) o.svDisabled = disable;
    else throw std::invalid_argument(algo + ": Unknown detector " + item + "\n");
  }
}

// Decides which path each output of the run is written to or read from, and refuses combinations
// that leave a path open. It needs the output path, the run mode and the final state of the
// detector switches, so it comes last.
void assignFileRoles(const std::string& algo, int mode, SomalyxOptions& o) {
  o.snvFiles.output = o.preOutput;
  if (o.svSolver) {
    // The solver starts from finished evidence and small-variant files, so the checks here demand
    // all three paths.
    if (mode == kModeSharded) throw std::invalid_argument(algo + ": --sv_solver and sharded mode are exclusive");
    if (o.preOutput.empty() || o.svDataTmpOutput.empty() || o.svMateTmpOutput.empty())
      throw std::invalid_argument(algo + ": --sv_solver requires options --pre_output --sv_data_tmp_output "
                                         "--sv_mate_tmp_output");
  } else if (mode == kModeSharded) {
    // In a sharded run the small variants go straight to the output argument, which leaves no use
    // for a separate path. The evidence paths are required unless SV calling is off.
    if (!o.preOutput.empty()) throw std::invalid_argument(algo + ": sharded mode doesn't need --pre_output\n");
    if (!o.svDisabled && (o.svDataTmpOutput.empty() || o.svMateTmpOutput.empty()))
      throw std::invalid_argument(algo + ": sharded mode requires options --sv_data_tmp_output --sv_mate_tmp_output\n");
    o.snvFiles.output = o.outputPath;
  } else {
    // Without SV calls there is nothing to merge, so the small-variant detector writes the final
    // output itself. Otherwise its path is --pre_output, or stays empty when that was not given.
    if (o.svDisabled) o.snvFiles.output = o.snvOutputPath = o.outputPath;
    // An ordinary run leaves the evidence paths unset here; Somalyx::close() takes them from the
    // SV detector once it is closed.
    return;
  }
  // Solver and sharded runs know their paths in advance. For the solver these are the inputs that
  // close() passes on to SV calling and the final merge.
  o.snvOutputPath = o.snvFiles.output;
  o.svDataPath = o.svDataTmpOutput;
  o.svMatePath = o.svMateTmpOutput;
}

}  // namespace

std::int32_t parseIntOption(const char* text, const char* option, const std::string& algo, std::int32_t low,
                            std::int32_t high) {
  std::int32_t value = 0;
  const int rc = parseIntInRange(text, low, high, value);
  // Code 22 is reported as an invalid value and any other failure as a range error that names the
  // bounds.
  if (rc == 22) refuseValue(algo, option, text);
  if (rc != 0) refuseRange(algo, option, text, rangeReason(static_cast<std::int64_t>(low), high));
  return value;
}

// Registers the rows, parses the segment, then settles the detector switches and syn mode, applies
// the collected options in two steps and assigns the file roles. That order is what lets a given
// option win over a syn default. Help returns before parsing, and a merge returns before the file
// roles, with the parts filled in. Options that contradict each other raise std::invalid_argument.
SomalyxOptions parseSomalyxOptions(const std::string& algo, int mode, FAHandle* reference,
                                   const std::string& commandLine, int argc, char** argv) {
  SomalyxOptions o;
  // The option itself accepts nothing below 0, so a negative threshold can only be this default.
  o.param.fg.fg_extend_softclip_thresh = -10;
  // The text is wrapped in double quotes: a command line of driver with arguments a and b becomes
  // "driver --algo a b". Each argument passes through maskUrlSecrets first, because the text is
  // kept in the detector's file settings.
  std::string recorded = "\"" + commandLine + " --algo";
  for (int i = 0; i < argc; ++i) recorded += " " + maskUrlSecrets(argv[i]);
  o.snvFiles.commandLine = recorded + "\"";

  OptionMap optionMap;
  Numbers numbers;
  // The options that act as they are read; the others wait in the maps.
  const auto actNow = [&](const std::string& name, const char* arg) {
    if (name == "sv_map_cmd") {
      o.svMapCmd = arg;
      // Keeps an empty command apart from none at all; runSVCalling passes null only when the
      // option was absent.
      o.hasSvMapCmd = true;
    } else if (name == "output_sv_pileup") {
      o.outputSvPileup = true;
    } else if (name == "sv_debug") {
      o.svDebug = true;
    } else if (name == "sv_solver") {
      o.svSolver = true;
    } else if (name == "merge") {
      // The three merge flags write the same field, so the last one given decides the kind of
      // merge.
      o.mergeKind = SomalyxOptions::kMergeVcf;
    } else if (name == "merge_sv_data") {
      o.mergeKind = SomalyxOptions::kMergeSvData;
    } else if (name == "merge_sv_mate") {
      o.mergeKind = SomalyxOptions::kMergeSvMate;
    } else if (name == "keep_tmp_output") {
      o.keepTmpOutput = true;
    } else if (name == "pre_output") {
      o.preOutput = arg;
    } else if (name == "sv_data_tmp_output") {
      // Kept twice: svFiles is handed to the SV detector, while the named field drives the checks,
      // the file roles and the final merge.
      o.svDataTmpOutput = o.svFiles[3] = arg;
    } else if (name == "sv_mate_tmp_output") {
      o.svMateTmpOutput = o.svFiles[4] = arg;
    } else if (name == "read_flag_mask") {
      // Checked before it is stored, so a mask that is refused stops the parsing here. The same
      // text then goes to both detectors.
      FlagFilter::checkMask(arg);
      o.param.read_flag_mask_text = o.svParam.read_flag_mask_text = arg;
    } else if (name == "disable_detector" || name == "enable_detector") {
      setDetector(algo, arg, name == "disable_detector", o);
    } else {
      // A flag arrives with a null argument; the entry it creates is what has() looks for.
      optionMap[name].push_back(arg);
    }
  };
  OptionRows rows(algo);
  // Whole numbers in C syntax, as they have always been read ("0x10" is 16).
  rows.readPrefixedWholeNumbers();
  rows.onUnknown([&algo] { throw std::invalid_argument(algo + ": unknown option "); });
  for (const OptionSpec& spec : optionSpecs()) {
    // The lambdas below keep this pointer. It refers to literals or to the static syn names, so it
    // outlives the parser.
    const char* name = spec.name;
    const Domain* domain = domainOf(name);
    // The row keeps the address of a field inside the map. Entries of a std::map do not move when
    // others are added, which keeps the addresses from earlier rounds valid; a container that
    // relocates its elements could not be used here.
    OptionRows::Row& row =
        domain == nullptr && spec.hasArg == 0 ? rows.flag(name, [&actNow, name] { actNow(name, nullptr); }, spec.help)
        : domain == nullptr ? rows.action(name, [&actNow, name](const char* arg) { actNow(name, arg); }, spec.help)
        : domain->kind == NumberKind::kWhole ? rows.whole(name, &numbers[name].whole, spec.help)
                                             : rows.real(name, &numbers[name].real, spec.help);
    if (spec.shortOption) row.letter(static_cast<char>(spec.shortOption));
    // Texts and flags have no bounds and no given mark.
    if (domain == nullptr) continue;
    row.atLeast(domain->low).andThen([&numbers, name] { numbers[name].given = true; });
    if (domain->high != kNoHigh) row.atMost(domain->high);
  }
  // A minimum above its maximum would keep nothing; a side not given counts
  // with its default.
  numbers["min_isize"].whole = o.svParam.min_isize;
  // These presets leave the given mark false, so they serve the order check alone and are not
  // applied as if the user had set them.
  numbers["max_isize"].whole = o.svParam.max_isize;
  numbers["MinSVSize"].whole = o.svParam.MinSVSize;
  numbers["MaxSVSize"].whole = o.svParam.MaxSVSize;
  rows.inOrder("min_isize", "max_isize");
  rows.inOrder("MinSVSize", "MaxSVSize");
  // Placed after the registration because the help is printed from the finished table. The segment
  // is not parsed at all, so a wrong option beside a help request is not reported.
  if (mode == kModeHelp) {
    o.help = true;
    printHelp(algo, rows.table());
    return o;
  }

  // The index of the first argument that is not an option, which is the output path.
  const int first = rows.parse(argc, argv);
  if (numbers["sv_mask_ext"].given) {
    o.svMaskExt = numbers["sv_mask_ext"].whole;
    // Remembered because a mask range that was not given may be reset to 0 further down.
    o.svMaskExtSet = true;
  }

  // Checked only after the whole segment, since a later --enable_detector can undo an earlier
  // --disable_detector.
  if (o.svDisabled) {
    if (o.snvDisabled) throw std::invalid_argument(algo + ": sv and snv_indel detectors cannot be both disabled\n");
    if (o.svSolver) throw std::invalid_argument(algo + ": Cannot run --sv_solver when --disable_detector sv is on\n");
  }
  const Applier a(optionMap, numbers);
  if (const char* given = a.last("given")) {
    // Calling given variants is work for the small-variant detector alone, so the SV detector is
    // switched off whatever the detector options said.
    o.svDisabled = true;
    o.snvFiles.given = given;
  }

  // The flag means mode 4. The environment variable, when set, replaces that choice entirely: a
  // value of 0 turns syn mode off even with --syn_mode, and 2 turns it on without the flag.
  int synMode = a.has("syn_mode") ? 4 : 0;
  if (const char* env = std::getenv("syndbgmode")) synMode = parseIntOption(env, "syndbgmode", algo, 0, 4);
  o.param.syn_mode = synMode;
  // The SV detector only learns whether syn mode is on: modes 1 to 4 all become 1.
  o.svParam.syn_mode = synMode != 0 ? 1 : 0;
  // The syn thresholds are read only here. With syn mode off, given ones are still parsed and
  // checked against their domain but have no effect.
  if (synMode != 0) {
    applySynDefaults(o.param);
    for (int set = 0; set < SynThresholds::kSets; ++set)
      for (int slot = 0; slot < SynThresholds::kKeys; ++slot) {
        const std::string key = synKey(set, slot);
        a.real(key.c_str(), o.param.syn_thresholds.sets[set][slot]);
      }
  }

  applyTable2(algo, a, reference, o);
  // Every --cosmic and every --pon is used, in the order given.
  for (const char* name : {"cosmic", "pon"}) {
    // Read from the map directly because last() would return only the final path.
    auto it = optionMap.find(name);
    if (it == optionMap.end()) continue;
    std::vector<std::string>& list = std::string(name) == "cosmic" ? o.snvFiles.cosmic : o.snvFiles.pon;
    for (const char* path : it->second) list.emplace_back(path);
  }
  applyTable3(algo, a, o);
  // A range that was not given keeps its preset value only in syn mode 4 and becomes 0 in the
  // other modes, 0 included. A given --sv_mask_ext 500 stays 500 in all of them.
  if (!o.svMaskExtSet && synMode != 4) o.svMaskExt = 0;

  if (first >= argc) throw std::invalid_argument(algo + ": missing output file");
  // More than one plain argument makes sense only for a merge, where the parts follow the output.
  if (argc - first > 1 && o.mergeKind == SomalyxOptions::kNoMerge)
    throw std::invalid_argument(algo + ": extra argument after output");
  o.outputPath = argv[first];
  if (o.mergeKind != SomalyxOptions::kNoMerge) {
    // A merge joins finished files, so it is accepted only in the mode that runs without reads or
    // reference.
    if (mode != kModePassthru) throw std::invalid_argument(algo + ": --merge must not have input reference or bam files");
    if (argc - first < 2) throw std::invalid_argument(algo + ": no partial files for merge");
    // For "out.vcf a.vcf b.vcf" the parts are a.vcf and b.vcf. Their order is kept because the
    // merge checks it against the genome and a VCF merge writes the records in that order.
    for (int i = first + 1; i < argc; ++i) o.partialFiles.emplace_back(argv[i]);
    return o;
  }

  assignFileRoles(algo, mode, o);
  // The stem of the evidence file names: for out.vcf.gz it is out.vcf.gz_sv.data, and a kept data
  // file is then named out.vcf.gz_sv.data.data.vcf.gz.
  o.svFiles[2] = o.outputPath + "_sv.data";
  // An empty path here means an ordinary run with SV calling and no --pre_output. The small
  // variants then need an intermediate file, known as out.vcf.gz_pre.vcf.gz for the output
  // out.vcf.gz.
  if (o.snvFiles.output.empty()) o.snvFiles.tempOutputName = o.outputPath + "_pre.vcf.gz";
  return o;
}

}  // namespace onco::somalyx
