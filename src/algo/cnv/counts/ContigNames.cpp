// ContigNames.cpp: the process-wide set of contig texts.
#include "algo/cnv/counts/ContigNames.h"

#include <mutex>
#include <set>
#include <string>

namespace cnv {

const char* internContigName(std::string_view name) {
  // Set nodes never move, so the texts stay where they are until exit.
  static std::mutex mutex;
  static std::set<std::string, std::less<>> names;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = names.find(name);
  if (it == names.end()) it = names.emplace(name).first;
  return it->c_str();
}

}  // namespace cnv
