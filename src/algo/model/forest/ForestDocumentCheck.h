// ForestDocumentCheck.h: the syntax check a forest document passes before the
// file-storage reader sees it. OpenCV's YAML reader is not written for damaged
// text: on a cut or altered document it has been seen to spin without end,
// to divide by zero and to ask for impossible allocations. The check accepts
// the YAML that OpenCV's own writer produces, and nothing else, in one pass
// over the text that ends on every input.
#pragma once
#include <string_view>

namespace model {

// Throws std::runtime_error "forest document line <n>: <what is wrong>" unless
// `text` is a YAML 1.0 file storage as cv::FileStorage writes it: the
// "%YAML:1.0" and "---" lines, then block maps and sequences indented by
// spaces, flow sequences "[ ... ]" and flow maps "{ ... }" that may span
// lines, "!!type" tags, and scalars that are numbers (".Nan", ".Inf" and
// "-.Inf" included), plain words or quoted texts without escapes. Keys are
// words, each once in its map; nesting, maps, keys and scalars are bounded
// in size.
void checkForestDocument(std::string_view text);

}  // namespace model
