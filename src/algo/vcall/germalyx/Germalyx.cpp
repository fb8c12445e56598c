// Germalyx.cpp: the Germalyx options, defaults and registration.
#include "algo/vcall/germalyx/Germalyx.h"

#include <strings.h>

#include <memory>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"

namespace {

// Makes the caller out of hooks that the Haplotyper constructor runs at fixed points: setDefaults
// before the words are parsed, addRows after the Haplotyper's own rows are in the table,
// afterTable once parsing is over. The chimeric-read choice passes from the second hook to the
// third through a shared integer, since its default depends on the variant types and var_type may
// stand later on the command line.
TemplateAlgoBuilder<Germalyx> germalyxBuilder("Germalyx", "Germalyx");

}  // namespace

// The bits are joined by OR, so order and repeats make no difference: "snp,BND" gives 1 | 8 = 9.
// "all" counts only as the whole value; inside a list it throws. Blanks are not trimmed, and an
// empty item ("snp,,indel", a trailing comma, an empty value) throws as well.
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
  // These are set before the option rows are parsed, so a value on the command line still replaces
  // them.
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
  // The closure holds its own reference to the shared integer, because the row below keeps only a
  // raw pointer to it and variant() has returned by the time the words are parsed.
  v.addRows = [chimeric](OptionRows& rows, Param& p, VariantCallAlgo& algo) {
    rows.action("var_type", [&algo](const char* text) { algo.varTypes = parseVarTypes(algo.name(), text); },
                "Variant types to call: comma separated list of\nsnp, indel or bnd (default: snp,indel)");
    rows.moveAfter("var_type", "dbsnp");
    rows.whole("filter_chimeric_reads", chimeric.get(),
               "Filter out chimeric reads during genotyping\n(0 or 1; -1, the default: on unless bnd is called)")
        .range(-1, 1);
    rows.moveAfter("filter_chimeric_reads", "emit_mode");
    // The bit is ORed in, so it combines with the bit of trim_soft_clip in either order.
    rows.flag("trim_adaptor", [&p]() { p.clip_flags |= 2; }, "Trim off adaptor bases");
    rows.moveAfter("trim_adaptor", "prune_factor");
    rows.whole("trim_str_errors", &p.trim_str_errors).range(0, 2);  // 1: assembly reads, 2: all reads
    rows.moveAfter("trim_str_errors", "trim_soft_clip");
    rows.whole("min_base_qual_asm", &p.min_base_qual_asm).range(0, 255).message("invalid min_base_qual_asm");
    rows.moveAfter("min_base_qual_asm", "clean_nocall_base");
    rows.row("phasing").help("Disable/enable phasing: 0 or 1 (default: 1)\n(applicable only to diploid samples)");
    // --model is taken out of the segment before the rows parse it (its file's
    // options join the segment); this row only shows it in the help.
    if (algo.context()->mode == kModeHelp)
      rows.action("model", [](const char*) {},
                  "Model file: a stencil that DNAModelTrain packaged (see\nits help) or a model it trained; "
                  "its caller options\nand model ID apply to the run");
  };
  v.afterTable = [chimeric](Param& p, VariantCallAlgo& algo) {
    std::int32_t filter = *chimeric;
    // Only the unset -1 is resolved here: types 3 (snp,indel) give 1, types 9 (snp,bnd) give 0. An
    // explicit 0 or 1 stands even when bnd is called.
    if (filter < 0) filter = (algo.varTypes & 8) ? 0 : 1;
    if (filter != 0) p.read_status_mask |= 65536;
  };
  // min_base_qual therefore leaves the assembly threshold alone, which stays at 6 unless
  // min_base_qual_asm is given.
  v.minBaseQualSetsAsm = false;
  v.phaseInEveryMode = true;
  return v;
}

Germalyx::Germalyx(AlgoContext* context, int argc, char** argv) : Haplotyper(context, argc, argv, variant()) {}

Germalyx::~Germalyx() = default;
