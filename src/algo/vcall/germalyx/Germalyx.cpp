// Germalyx.cpp: the Germalyx options, defaults and registration.
#include "algo/vcall/germalyx/Germalyx.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "algo/AlgoBuilder.h"

namespace {

// Inserts `row` into the null-ended table after the row named `after`.
void insertAfter(std::vector<OptionSpec>& table, const char* after, const OptionSpec& row) {
  for (std::size_t i = 0; i < table.size() && table[i].name != nullptr; ++i)
    if (std::strcmp(table[i].name, after) == 0) {
      table.insert(table.begin() + static_cast<std::ptrdiff_t>(i + 1), row);
      return;
    }
  throw std::logic_error(std::string("no option ") + after);
}

TemplateAlgoBuilder<Germalyx> germalyxBuilder("Germalyx", "Germalyx");

}  // namespace

std::int32_t Germalyx::parseVarTypes(const std::string& algo, const char* value) {
  if (strcasecmp(value, "all") == 0) return 11;
  std::int32_t mask = 0;
  const std::string text = value;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    if (strcasecmp(item.c_str(), "snp") == 0)
      mask |= 1;
    else if (strcasecmp(item.c_str(), "indel") == 0)
      mask |= 2;
    else if (strcasecmp(item.c_str(), "bnd") == 0)
      mask |= 8;
    else
      throw std::invalid_argument(algo + ": unknown variant type " + item);
    if (comma == std::string::npos) return mask;
    from = comma + 1;
  }
}

Haplotyper::Variant Germalyx::variant() {
  Variant v;
  v.options = Haplotyper::optionSpecs();
  insertAfter(v.options, "dbsnp",
              {"var_type", 1, 0, "Variant types to call: comma separated list of\nsnp, indel or bnd (default: snp,indel)"});
  insertAfter(v.options, "emit_mode", {"filter_chimeric_reads", 1, 0, "Filter out chimeric reads during genotyping"});
  insertAfter(v.options, "sample", {"trim_adaptor", 0, 0, "Trim off adaptor bases"});
  insertAfter(v.options, "trim_soft_clip", {"trim_str_errors", 1, 0, nullptr});
  insertAfter(v.options, "clean_nocall_base", {"min_base_qual_asm", 1, 0, nullptr});
  for (OptionSpec& o : v.options)
    if (o.name != nullptr && std::strcmp(o.name, "phasing") == 0)
      o.help = "Disable/enable phasing: 0 or 1 (default: 1)\n(applicable only to diploid samples)";

  v.setDefaults = [](Param& p) {
    p.read_status_mask = 0;
    p.clip_flags = 0;
    p.trim_str_errors = 0;
    p.assemble_mode = 8;
    p.min_base_qual_asm = 6;
    p.centred_extents = false;
    p.trim_extend_deletions = true;
  };
  // The chimeric-read filter is decided once the variant types are known.
  auto chimeric = std::make_shared<std::int32_t>(-1);
  v.parseOption = [chimeric](Param& p, VariantCallAlgo& algo, const std::string& option, const char* value) {
    if (option == "var_type") {
      algo.varTypes = parseVarTypes(algo.name(), value);
    } else if (option == "filter_chimeric_reads") {
      *chimeric = static_cast<std::int32_t>(std::strtol(value, nullptr, 10));
    } else if (option == "trim_adaptor") {
      p.clip_flags |= 2;
    } else if (option == "trim_str_errors") {
      p.trim_str_errors = static_cast<std::int32_t>(std::strtol(value, nullptr, 10));
    } else if (option == "min_base_qual_asm") {
      const long q = std::strtol(value, nullptr, 10);
      if (q < 0 || q > 255) throw std::invalid_argument(algo.name() + ": invalid min_base_qual_asm " + value);
      p.min_base_qual_asm = static_cast<std::int32_t>(q);
    } else {
      return false;
    }
    return true;
  };
  v.afterTable = [chimeric](Param& p, VariantCallAlgo& algo) {
    std::int32_t filter = *chimeric;
    if (filter < 0) filter = (algo.varTypes & 8) ? 0 : 1;
    if (filter != 0) p.read_status_mask |= 65536;
  };
  v.minBaseQualSetsAsm = false;
  v.phaseInEveryMode = true;
  return v;
}

Germalyx::Germalyx(AlgoContext* context, int argc, char** argv) : Haplotyper(context, argc, argv, variant()) {}

Germalyx::~Germalyx() = default;
