// InputHeaderSet.cpp: merging and checking the headers of the inputs, the
// check against the reference contigs and the read-group lookup of reads.
#include "readdata/header/InputHeaderSet.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <set>
#include <string_view>
#include <unordered_map>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/PartLines.h"
#include "base/text/TextParsers.h"
#include "base/text/UrlText.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/filter/ReadFilter.h"
#include "readdata/filter/ReadGroupModifier.h"
#include "readdata/header/SamHeaderLine.h"
#include "readdata/record/BamRecord.h"

namespace {

using Fields = std::map<std::string, std::string>;

const char* fieldOrNull(const Fields& fields, const char* tag) {
  auto it = fields.find(tag);
  return it == fields.end() ? nullptr : it->second.c_str();
}

// SAM spec 1.3: TAB-separated TAG:VALUE fields; a later tag wins.
Fields parseFields(const char* text) {
  Fields fields;
  parseKeyValueMap(text, "\t", ":", fields);
  return fields;
}

// What the inputs are, for messages about all of them: "BAM", "CRAM" or
// "BAM and CRAM" ("bam", ... when `lower`).
std::string formatsOf(const std::vector<BAMHandle*>& inputs, bool lower) {
  bool bam = false, cram = false;
  for (const BAMHandle* input : inputs)
    (input->formatName() == "CRAM" ? cram : bam) = true;
  const char* name = cram && bam ? "BAM and CRAM" : cram ? "CRAM" : "BAM";
  std::string text = name;
  if (lower)
    for (char& c : text)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "@SQ<TAB>SN:name<TAB>LN:length" and nothing more (the two in either order):
// sets `sn` to the name.
bool plainSequenceLine(std::string_view line, std::string_view& sn) {
  if (line.substr(0, 4) != "@SQ\t") return false;
  line.remove_prefix(4);
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos || line.find('\t', tab + 1) != std::string_view::npos) return false;
  std::string_view first = line.substr(0, tab), second = line.substr(tab + 1);
  if (first.substr(0, 3) == "LN:") std::swap(first, second);
  if (first.substr(0, 3) != "SN:" || second.substr(0, 3) != "LN:") return false;
  sn = first.substr(3);
  return true;
}

// The @SQ lines met of each contig: per merged contig, and by name for a line
// naming none of the binary headers' contigs.
struct SequenceLinesSeen {
  std::vector<bool> listed;
  std::set<std::string, std::less<>> unlisted;
  // Whether a line of `sn` (merged contig `known`, or -1) was met before;
  // notes this one.
  bool metBefore(std::string_view sn, std::int32_t known, std::size_t contigs) {
    if (known < 0) return !unlisted.insert(std::string(sn)).second;
    if (listed.empty()) listed.assign(contigs, false);
    const bool met = listed[static_cast<std::size_t>(known)];
    listed[static_cast<std::size_t>(known)] = true;
    return met;
  }
};

}  // namespace

// What lives only while the set is built.
struct InputHeaderSet::Builder {
  std::vector<const ReadGroupModifier*> modifiers;
  bool failed = false;
  // Per read-group ID: the path of every input line with that ID, and how many
  // of those lines disagreed with the first.
  std::map<std::string, std::vector<std::string>> idPaths;
  // Whether an @SQ line of any input named the contig already.
  SequenceLinesSeen sqSeen;
  std::map<std::string, int> conflicts;
  // Contigs a header named twice, by input: each is said once.
  std::set<std::pair<std::size_t, std::string>> namedTwice;
  void reportNamedTwice(std::size_t input, const BAMHandle& handle, std::string_view name) {
    failed = true;
    if (namedTwice.emplace(input, std::string(name)).second)
      std::fprintf(stderr, lookupErrorFormat("%s file %s names contig %s twice in its header\n"),
                   handle.formatName().c_str(), maskUrlSecrets(handle.path()).c_str(), std::string(name).c_str());
  }
};

InputHeaderSet::InputHeaderSet(const std::vector<BAMHandle*>& inputs,
                               const std::vector<const ReadHeaderModifier*>& modifiers)
    : inputs_(inputs) {
  Builder b;
  for (const ReadHeaderModifier* modifier : modifiers)
    if (auto* rg = dynamic_cast<const ReadGroupModifier*>(modifier))
      b.modifiers.push_back(rg);

  // Contigs, by first appearance; one contig may not have two lengths, and
  // one header may not name a contig twice (SAM 1.3: SN is unique): its
  // reads on the second would be read on the first, or lost.
  std::vector<const BamHeader*> headers;
  std::vector<std::int32_t> namedBy;  // per merged contig: the last input that named it, + 1
  for (BAMHandle* input : inputs_) {
    const BamHeader* header = input->header();
    if (!header) {
      std::fprintf(stderr, lookupErrorFormat("Cannot read header from %s file %s\n"),
                   input->formatName().c_str(), maskUrlSecrets(input->path()).c_str());
      throw std::runtime_error(formatErrorMessage("Invalid input %s files", formatsOf(inputs_, false).c_str()));
    }
    headers.push_back(header);
    std::vector<std::int32_t>& mergedOf = mergedTids_.emplace_back(static_cast<std::size_t>(header->n_targets));
    if (contigs_.empty()) {
      contigs_.reserve(static_cast<std::size_t>(header->n_targets));
      contigPositions_.reserve(static_cast<std::size_t>(header->n_targets));
      namedBy.reserve(static_cast<std::size_t>(header->n_targets));
    }
    for (int t = 0; t < header->n_targets; ++t) {
      std::uint32_t length = header->target_lengths[t];
      // Entered as new at once; a name already in keeps its contig and the
      // new entry goes again: one look-up per name, not two.
      const auto added = static_cast<std::int32_t>(contigs_.size());
      contigs_.push_back({header->target_names[t], 0, length});
      const std::int32_t known = contigPositions_.enter(contigs_.size() - 1);
      mergedOf[static_cast<std::size_t>(t)] = known;
      const auto inputNumber = static_cast<std::int32_t>(headers.size());
      if (known == added) {
        contigs_.back().name = names_.keep(header->target_names[t]);
        namedBy.push_back(inputNumber);
        continue;
      }
      contigs_.pop_back();
      std::int32_t& namer = namedBy[static_cast<std::size_t>(known)];
      if (namer == inputNumber)
        b.reportNamedTwice(headers.size() - 1, *input, header->target_names[t]);
      const std::int32_t namedBefore = namer;
      namer = inputNumber;
      Contig& contig = contigs_[static_cast<std::size_t>(known)];
      if (contig.end != length) {
        const BAMHandle& before = *inputs_[static_cast<std::size_t>(namedBefore - 1)];
        std::fprintf(stderr,
                     lookupErrorFormat("Incompatible contig length (%s) among input %s files: %u bases in %s file "
                                       "%s, %u in %s file %s\n"),
                     contig.name, formatsOf(inputs_, false).c_str(), contig.end, before.formatName().c_str(),
                     before.path().c_str(), length, input->formatName().c_str(), input->path().c_str());
        b.failed = true;
        if (length > contig.end)
          contig.end = length;
      }
    }
  }

  for (std::size_t i = 0; i < headers.size(); ++i) {
    const int targets = headers[i]->n_targets;
    std::vector<std::int32_t>& tids = inputTids_.emplace_back(contigs_.size(), -1);
    for (int t = 0; t < targets; ++t) tids[static_cast<std::size_t>(mergedTids_[i][static_cast<std::size_t>(t)])] = t;
  }

  // Records an @SQ line of `sn`; a second one must carry the same AH.
  auto noteSequence = [&](std::string_view sn, const char* ah, std::int32_t known) {
    if (!b.sqSeen.metBefore(sn, known, contigs_.size())) return;
    auto stored = sequenceInfo_.find(std::string(sn));
    const char* storedAh = stored == sequenceInfo_.end() ? nullptr : fieldOrNull(stored->second.fields, "AH");
    if (std::strcmp(storedAh ? storedAh : "", ah ? ah : "") != 0) {
      std::fprintf(stderr,
                   lookupErrorFormat("Inconsistent AH tag in @SQ lines for SN:%s in the "
                                     "input headers\n"),
                   std::string(sn).c_str());
      b.failed = true;
    }
  };

  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    const BamHeader* header = headers[i];
    // Messages name the input with a URL's secrets hidden.
    const std::string shownPath = maskUrlSecrets(inputs_[i]->path());
    const char* path = shownPath.c_str();
    const char* format = inputs_[i]->formatName().c_str();
    // Read in place: a draft assembly's header text runs to megabytes.
    std::string_view text;
    if (header->text) {
      checkSamHeaderText(std::string_view(header->text, header->text_length), std::string(format) + " file " + path,
                         header);
      text = std::string_view(header->text, strnlen(header->text, header->text_length));
    }

    // A modifier with an empty old ID gives the input a read group of its own.
    Fields added{{"ID", ""}};
    std::string withGroup;
    if (applyReadGroupModifiers(b.modifiers, added, static_cast<unsigned>(i))) {
      withGroup = text;
      if (!withGroup.empty() && withGroup.back() != '\n')
        withGroup += '\n';
      withGroup += formatHeaderLine("RG", added) + "\n";
      text = withGroup;
    }

    bool hasHeaderLine = false, hasReadGroup = false;
    std::size_t start = 0;
    std::size_t sqLines = 0;
    // A second @SQ line of one SN in one header, like a second target.
    SequenceLinesSeen seenHere;
    auto sequenceLineOnce = [&](std::string_view sn, std::int32_t known) {
      if (seenHere.metBefore(sn, known, contigs_.size())) b.reportNamedTwice(i, *inputs_[i], sn);
    };
    const std::vector<std::int32_t>& mergedOf = mergedTids_[i];
    while (start <= text.size()) {
      std::size_t newline = text.find('\n', start);
      if (newline == std::string::npos)
        newline = text.size();
      const std::string_view view(text.data() + start, newline - start);
      start = newline + 1;
      std::size_t tab = view.find('\t');
      if (view.empty() || view[0] != '@' || tab == std::string::npos)
        continue;
      // A draft assembly's header is mostly "@SQ SN LN" lines, in the order of
      // the binary header's targets: those take no parse into fields.
      if (std::string_view sn; plainSequenceLine(view, sn)) {
        const std::size_t k = sqLines++;
        const bool inOrder = k < mergedOf.size() && sn == contigs_[static_cast<std::size_t>(mergedOf[k])].name;
        const std::int32_t known = inOrder ? mergedOf[k] : contigPositions_.find(sn);
        sequenceLineOnce(sn, known);
        noteSequence(sn, nullptr, known);
        continue;
      }
      std::string line(view);
      std::string type = line.substr(1, tab - 1);
      Fields fields = parseFields(line.c_str() + tab + 1);

      if (type == "CO") {
        if (line.compare(tab + 1, std::strlen(kPartCommentPrefix), kPartCommentPrefix) == 0)
          inputPartLines_.push_back({line.substr(tab + 1 + std::strlen(kPartCommentPrefix)), static_cast<std::int32_t>(i)});
        else
          commentLines_.push_back(line);
      } else if (type == "PG") {
        inputProgramLines_.push_back({line, static_cast<std::int32_t>(i)});
      } else if (type == "HD") {
        hasHeaderLine = true;
        const char* order = fieldOrNull(fields, "SO");
        if (!order || std::strcmp(order, "coordinate") != 0) {
          std::fprintf(stderr, lookupErrorFormat("%s file %s is not sorted by coordinate\n"), format, path);
          b.failed = true;
        }
      } else if (type == "SQ") {
        ++sqLines;
        auto sn = fields.find("SN");
        auto m5 = fields.find("M5");
        if (m5 != fields.end()) {
          if (sn == fields.end()) {
            std::fprintf(stderr, lookupErrorFormat("%s file %s does not have SN at one @SQ line\n"),
                         format, path);
            b.failed = true;
          } else if (auto known = sequenceMd5_.find(sn->second);
                     known != sequenceMd5_.end() && known->second != m5->second) {
            std::fprintf(stderr,
                         lookupErrorFormat("%s file %s @SQ SN:%s M5:%s does not match M5:%s from "
                                           "previous input files\n"),
                         format, path, sn->second.c_str(), m5->second.c_str(), known->second.c_str());
            b.failed = true;
          } else {
            sequenceMd5_[sn->second] = m5->second;
          }
        }
        if (sn == fields.end()) {
          std::fprintf(stderr, lookupErrorFormat("%s file %s does not have SN at one @SQ line\n"),
                       format, path);
          b.failed = true;
          continue;
        }
        if (!fields.count("LN")) {
          std::fprintf(stderr, lookupErrorFormat("%s file %s has no length (LN) at its @SQ line of %s\n"), format,
                       path, sn->second.c_str());
          b.failed = true;
        }
        const std::int32_t known = contigPositions_.find(sn->second);
        sequenceLineOnce(sn->second, known);
        noteSequence(sn->second, fieldOrNull(fields, "AH"), known);
        if (fields.size() > (fields.count("LN") ? 2u : 1u)) {
          auto stored = sequenceInfo_.try_emplace(sn->second).first;
          for (const auto& [tag, value] : fields)  // the first value of a tag stays
            if (tag != "SN" && tag != "LN") stored->second.fields.emplace(tag, value);
        }
      } else if (type == "RG") {
        hasReadGroup = true;
        // Program IDs differ between files that share a read group; they are
        // no part of the read group.
        bool rebuild = fields.erase("PG") > 0;
        if (!b.modifiers.empty() &&
            applyReadGroupModifiers(b.modifiers, fields, static_cast<unsigned>(i))) {
          if (fields.empty())
            continue;
          fields.erase("PG");
          rebuild = true;
        }
        auto id = fields.find("ID");
        if (id == fields.end()) {
          std::fprintf(stderr, lookupErrorFormat("Readgroup from %s does not have ID\n"), path);
          b.failed = true;
          continue;
        }
        b.idPaths[id->second].push_back(path);
        auto known = readGroupIndex_.find(id->second);
        if (known != readGroupIndex_.end()) {
          if (readGroups_[known->second].fields != fields) {
            ++b.conflicts[id->second];
            b.failed = true;
          }
          continue;
        }
        ReadGroup group;
        group.id = id->second;
        group.index = static_cast<std::int32_t>(readGroups_.size());
        readGroupIndex_.emplace(group.id, group.index);
        auto sm = fields.find("SM");
        if (sm == fields.end()) {
          std::fprintf(stderr, lookupErrorFormat("Readgroup %s from %s file %s has no SM tag\n"),
                       group.id.c_str(), format, path);
          b.failed = true;
        } else {
          auto [sample, isNew] = sampleIndex_.emplace(sm->second,
                                                      static_cast<std::int32_t>(samples_.size()));
          if (isNew)
            samples_.push_back(sample->first.c_str());
          group.sampleIndex = sample->second;
        }
        group.fields = std::move(fields);
        readGroups_.push_back(std::move(group));
        readGroupLines_.push_back(rebuild ? formatHeaderLine("RG", readGroups_.back().fields) : line);
      } else {
        otherLines_.push_back(line);
      }
    }
    if (!hasHeaderLine) {
      std::fprintf(stderr, lookupErrorFormat("The header line (@HD) is missing in %s file %s\n"),
                   format, path);
      b.failed = true;
    }
    if (!hasReadGroup) {
      std::fprintf(stderr, lookupErrorFormat("There is no readgroup (@RG) in %s file %s\n"), format, path);
      b.failed = true;
    }
  }
  removeDuplicateLines(commentLines_);
  removeDuplicateLines(otherLines_);

  for (const auto& [id, count] : b.conflicts) {
    std::string report = "Readgroup " + id + " with different attributes is present in multiple " +
                         formatsOf(inputs_, true) + " files: ";
    const std::vector<std::string>& paths = b.idPaths[id];
    for (std::size_t k = 0; k < paths.size(); ++k)
      report += (k ? ", " : "") + paths[k];
    std::fprintf(stderr, "%s\n", (report + ".").c_str());
  }
  if (b.failed)
    throw std::runtime_error(formatErrorMessage("Invalid input %s files", formatsOf(inputs_, false).c_str()));

  // The vector has stopped growing: its records' pointers are now stable.
  for (ReadGroup& group : readGroups_) {
    group.owner = this;
    group.sample = group.sampleIndex >= 0 ? samples_[group.sampleIndex] : nullptr;
    group.platform = fieldOrNull(group.fields, "PL");
    group.center = fieldOrNull(group.fields, "CN");
    group.library = fieldOrNull(group.fields, "LB");
    group.platformUnit = fieldOrNull(group.fields, "PU");
  }
}

InputHeaderSet::~InputHeaderSet() = default;

int InputHeaderSet::checkReference(const std::vector<Contig>& reference) {
  // Inputs list the reference's contigs in its order nearly always: each is
  // looked for first where the one before it was found, and a table of names
  // made only when that misses. A reference repeats no name (its index refuses
  // that).
  std::unordered_map<std::string_view, std::size_t> position;
  std::size_t next = 0;
  auto find = [&](const char* name) -> std::size_t {
    if (next < reference.size() && std::strcmp(reference[next].name, name) == 0) return next++;
    if (position.empty()) {
      position.reserve(reference.size());
      for (std::size_t k = 0; k < reference.size(); ++k) position.emplace(reference[k].name, k);
    }
    auto it = position.find(name);
    if (it == position.end()) return reference.size();
    next = it->second + 1;
    return it->second;
  };

  // The present index of the contig at each reference position, -1 for none.
  std::vector<std::int32_t> atPosition(reference.size(), -1);
  bool failed = false;
  for (std::size_t c = 0; c < contigs_.size(); ++c) {
    const Contig& contig = contigs_[c];
    const std::size_t at = find(contig.name);
    // The message names the first input whose header names the contig, and
    // its length there.
    std::size_t by = 0;
    while (by + 1 < inputs_.size() && inputTids_[by][c] < 0) ++by;
    const char* byFormat = inputs_[by]->formatName().c_str();
    const char* byPath = inputs_[by]->path().c_str();
    if (at == reference.size()) {
      std::fprintf(stderr,
                   lookupErrorFormat("Contig %s from the %s files is not present in the reference: %s file %s "
                                     "names it, %u bases long\n"),
                   contig.name, formatsOf(inputs_, true).c_str(), byFormat, byPath, contig.end);
      failed = true;
      continue;
    }
    const Contig& ref = reference[at];
    if (ref.start != contig.start || ref.end != contig.end) {
      std::fprintf(stderr,
                   lookupErrorFormat("Contig %s has different size in the %s files than in the reference: %u bases "
                                     "in %s file %s, %u in the reference\n"),
                   contig.name, formatsOf(inputs_, true).c_str(), contig.end, byFormat, byPath, ref.end);
      failed = true;
      continue;
    }
    atPosition[at] = static_cast<std::int32_t>(c);
  }
  if (failed)
    return -1;

  // Into reference order; every index and table follows.
  std::vector<std::int32_t> newIndex(contigs_.size());
  std::vector<Contig> sorted;
  sorted.reserve(contigs_.size());
  for (std::int32_t c : atPosition) {
    if (c < 0) continue;
    newIndex[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(sorted.size());
    sorted.push_back(contigs_[static_cast<std::size_t>(c)]);
  }
  contigs_ = std::move(sorted);
  bool reordered = false;
  for (std::size_t c = 0; c < newIndex.size() && !reordered; ++c) reordered = newIndex[c] != static_cast<std::int32_t>(c);
  if (reordered) contigPositions_.rebuild();

  int result = 0;
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    // A name the input's header repeats maps both its tids to one contig.
    inputTids_[i].assign(contigs_.size(), -1);
    std::int32_t previous = -1;
    for (std::size_t t = 0; t < mergedTids_[i].size(); ++t) {
      const std::int32_t m = mergedTids_[i][t] = newIndex[static_cast<std::size_t>(mergedTids_[i][t])];
      if (m < previous) {
        std::string format = formatsOf({inputs_[i]}, true);
        std::fprintf(stderr,
                     "Contigs in %s file %s are not in the same order as the reference contigs. "
                     "The input %s file need be sorted in the reference order.\n",
                     format.c_str(), inputs_[i]->path().c_str(), format.c_str());
        result = -1;
      }
      inputTids_[i][static_cast<std::size_t>(m)] = static_cast<std::int32_t>(t);
      previous = m;
    }
  }
  return result;
}

std::pair<const ReadGroup*, int> InputHeaderSet::findReadGroup(const bam1_t* record,
                                                              int inputIndex) const {
  const uint8_t* type = findAuxTag(record, "RG");
  if (!type)
    throw std::runtime_error(formatErrorMessage("Read %s from %s has no readgroup\n", bamName(record),
                                                inputs_[inputIndex]->path().c_str()));
  std::string_view id;
  char shown[64];
  if (const char* text = auxToString(type)) {
    id = text;
  } else {
    // Not a text field: no read group can have it; say what it holds.
    formatAuxTag(shown, sizeof shown, type - 2);
    id = std::strlen(shown) > 5 ? std::string_view(shown + 5) : std::string_view();
  }
  auto it = readGroupIndex_.find(id);
  if (it == readGroupIndex_.end() || !auxToString(type))
    throw std::runtime_error(formatErrorMessage(
        "Read %s from %s has a readgroup %s not present in the %s header\n", bamName(record),
        inputs_[inputIndex]->path().c_str(), std::string(id).c_str(),
        inputs_[inputIndex]->formatName().c_str()));
  return {&readGroups_[it->second], it->second};
}

void removeDuplicateLines(std::vector<std::string>& lines) {
  std::set<std::string_view> seen;
  std::vector<std::string> kept;
  for (std::string& line : lines)
    if (seen.insert(line).second)
      kept.push_back(line);
  lines = std::move(kept);
}
