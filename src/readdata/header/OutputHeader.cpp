// OutputHeader.cpp: turning an output header description into a BamHeader.
#include "readdata/header/OutputHeader.h"

#include "base/text/PartLines.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/record/BamRecord.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Copies the terminating NUL along with the text, hence size + 1. The memory comes from malloc,
// like everything else build() hangs on the header.
char* copyText(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (!p) throw std::bad_alloc();
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

void appendLines(std::string& text, const std::vector<std::string>& lines) {
  for (const std::string& l : lines) {
    text += l;
    text += '\n';
  }
}

}  // namespace

OutputHeader::OutputHeader() = default;
OutputHeader::~OutputHeader() = default;

BamHeader* OutputHeader::build() const {
  static const std::vector<std::string> kNoLines;
  // The output's own contigs win over the merged input ones; with neither, the list is empty and
  // the header has no targets.
  const std::vector<Contig>& targets = !contigs.empty() || !inputSet ? contigs : inputSet->contigs();
  // Hands back a reference, not a copy, which is why the empty fallback list is static: it must
  // outlive the call.
  auto orInput = [&](const std::vector<std::string>& own, const std::vector<std::string>& (InputHeaderSet::*get)() const)
      -> const std::vector<std::string>& { return !own.empty() ? own : inputSet ? (inputSet->*get)() : kNoLines; };

  // SAM spec 1.3: @HD first, then @SQ in target order. The sort order and
  // version are ours whatever the inputs say.
  // Reserved for the @SQ lines: a draft assembly's run to megabytes.
  std::string text;
  std::size_t room = headerLine.size() + 32;
  for (const Contig& c : targets) room += std::strlen(c.name) + 32;
  text.reserve(room);
  text = headerLine.empty() ? "@HD\tVN:1.5\tSO:coordinate" : headerLine;
  text += '\n';
  for (const Contig& c : targets) {
    text += "@SQ\tSN:";
    text += c.name;
    text += "\tLN:";
    text += std::to_string(c.end);
    if (inputSet) {
      // Looked up by name even when the output has its own contigs, so a contig sharing an input's
      // name still gets that input's extra fields.
      auto info = inputSet->sequenceInfo().find(c.name);
      if (info != inputSet->sequenceInfo().end()) {
        for (const auto& [tag, value] : info->second.fields) {
          if (tag == "SN" || tag == "LN") continue;
          text += '\t';
          text += tag;
          text += ':';
          text += value;
        }
      }
    }
    text += '\n';
  }
  appendLines(text, orInput(readGroupLines, &InputHeaderSet::readGroupLines));
  // Passed without orInput, since program lines have no fallback to the inputs.
  appendLines(text, programLines);
  appendLines(text, orInput(commentLines, &InputHeaderSet::commentLines));
  if (!partDescription.empty()) appendLines(text, {std::string("@CO\t") + kPartCommentPrefix + partDescription});
  appendLines(text, orInput(otherLines, &InputHeaderSet::otherLines));

  // Allocated after the text is complete, so a throw while building it leaves nothing to release.
  // The zeroed fields let the catch block release a header that is only partly filled.
  auto* h = static_cast<BamHeader*>(std::calloc(1, sizeof(BamHeader)));
  if (!h) throw std::bad_alloc();
  try {
    int32_t n = static_cast<int32_t>(targets.size());
    if (n > 0) {
      h->target_names = static_cast<char**>(std::calloc(static_cast<std::size_t>(n), sizeof(char*)));
      h->target_lengths = static_cast<uint32_t*>(std::calloc(static_cast<std::size_t>(n), sizeof(uint32_t)));
      if (!h->target_names || !h->target_lengths) throw std::bad_alloc();
      // Set only once both arrays exist; without targets the count stays 0 and the arrays null.
      h->n_targets = n;
      // All names share one block, each with its NUL: "chr1" and "chr2" take 10 bytes and start at
      // offsets 0 and 5. The target_names entries point into it and must not be freed singly.
      std::size_t room = 0;
      for (const Contig& c : targets) room += std::strlen(c.name) + 1;
      char* block = h->target_name_block = static_cast<char*>(std::malloc(room));
      if (!block) throw std::bad_alloc();
      for (int32_t i = 0; i < n; ++i) {
        const Contig& c = targets[static_cast<std::size_t>(i)];
        const std::size_t size = std::strlen(c.name) + 1;
        h->target_names[i] = static_cast<char*>(std::memcpy(block, c.name, size));
        h->target_lengths[i] = c.end;
        block += size;
      }
    }
    h->text = copyText(text);
    // The length leaves out the NUL that copyText added.
    h->text_length = static_cast<uint32_t>(text.size());
  } catch (...) {
    // The same two steps a caller uses: first what the header holds, then the header itself.
    freeBamHeader(h);
    std::free(h);
    throw;
  }
  return h;
}
