// OutputHeaderPrograms.cpp: carrying the inputs' @PG chains into an output
// header and appending this program's own @PG line.
#include "readdata/header/OutputHeader.h"

#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/TextParsers.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/header/ProgramRecord.h"
#include "readdata/header/SamHeaderLine.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kProductVersion = "kestrova-genomics-201808.07";

using Attributes = std::map<std::string, std::string>;
// (ID text, input index); after the IDs are chosen the first one holds the
// entry's output ID.
using Occurrences = std::vector<std::pair<std::string, uint32_t>>;

}  // namespace

void OutputHeader::mergeInputPrograms() {
  if (!inputSet) return;
  auto pathOf = [&](uint32_t input) { return inputSet->inputs()[input]->path().c_str(); };
  auto formatOf = [&](uint32_t input) { return inputSet->inputs()[input]->formatName().c_str(); };

  // Group the lines by input; the vectors do not grow after this, so parent
  // pointers into them stay valid.
  std::map<uint32_t, std::vector<ProgramRecord>> inputs;
  for (const InputProgramLine& line : inputSet->inputProgramLines()) {
    ProgramRecord r;
    parseKeyValueMap(line.line.c_str(), "\t", ":", r.attributes);
    r.attributes.erase("@PG");
    inputs[static_cast<uint32_t>(line.inputIndex)].push_back(std::move(r));
  }

  // Validate and link each input's chains; a PP may only name a program of
  // the same input.
  for (auto& [input, records] : inputs) {
    std::map<std::string, Attributes> byId;
    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < records.size(); ++i) {
      auto id = records[i].attributes.find("ID");
      if (id == records[i].attributes.end())
        throw std::runtime_error(formatErrorMessage("%s file %s has \"@PG\" line that doesn't contain 'ID'\n",
                                                    formatOf(input), pathOf(input)));
      if (byId.count(id->second))
        throw std::runtime_error(formatErrorMessage("%s file %s has duplicated \"@PG\" lines for 'ID' %s\n",
                                                    formatOf(input), pathOf(input), id->second.c_str()));
      byId[id->second] = records[i].attributes;
      position[id->second] = i;
    }
    for (const auto& [id, attributes] : byId) {
      auto pp = attributes.find("PP");
      if (pp == attributes.end()) continue;
      if (!byId.count(pp->second))
        throw std::runtime_error(formatErrorMessage("%s file %s has \"@PG\" line that has invalid 'PP' %s\n",
                                                    formatOf(input), pathOf(input), pp->second.c_str()));
      if (hasProgramCycle(byId, pp->second, static_cast<int>(records.size())))
        throw std::runtime_error(formatErrorMessage(
            "%s file %s has \"@PG\" lines that contains 'PP' attributes that create a cycle\n", formatOf(input),
            pathOf(input)));
    }
    for (ProgramRecord& r : records) {
      auto pp = r.attributes.find("PP");
      if (pp == r.attributes.end()) continue;
      r.parent = &records[position[pp->second]];
      ++r.parent->children;
    }
  }

  // Programs with the same history in several inputs share one entry; the
  // key kept is the first one inserted (lowest input, first line).
  std::map<ProgramRecord, Occurrences, ProgramChainLess> chains;
  for (auto& [input, records] : inputs)
    for (const ProgramRecord& r : records) chains[r].emplace_back(r.attributes.at("ID"), input);

  std::set<std::string> chosen;
  for (auto& [key, occurrences] : chains) {
    std::sort(occurrences.begin(), occurrences.end());
    const std::string first = occurrences[0].first;
    std::string base = first, candidate = first;
    auto pn = key.attributes.find("PN");
    for (int k = 1; chosen.count(candidate); ++k) {
      if (base == first && pn != key.attributes.end()) base = pn->second;
      candidate = base + "_" + std::to_string(k);
    }
    chosen.insert(candidate);
    occurrences[0].first = candidate;
  }

  for (const auto& [key, occurrences] : chains) {
    Attributes a = key.attributes;
    const std::string& id = occurrences[0].first;
    a["ID"] = id;
    programIds.insert(id);
    if (key.children == 0) chainEnds.insert(id);
    if (key.parent) {
      auto parent = chains.find(*key.parent);
      if (parent != chains.end()) a["PP"] = parent->second[0].first;
    }
    programLines.push_back(formatProgramLine(a));
  }
}

void OutputHeader::addProgram(const std::string& idBase, const std::string& commandLine,
                              const std::string& programName) {
  if (programLines.empty()) mergeInputPrograms();
  Attributes own{{"PN", programName.empty() ? idBase : programName}, {"VN", kProductVersion}, {"CL", commandLine}};
  int c = 0;
  for (const std::string& end : chainEnds) {
    std::string candidate = idBase;
    while (programIds.count(candidate)) candidate = idBase + "_" + std::to_string(++c);
    programIds.insert(candidate);
    Attributes a = own;
    a["ID"] = candidate;
    a["PP"] = end;
    programLines.push_back(formatProgramLine(a));
  }
}
