// TextMutations.h: seeded damage to text files, as the fuzz tests of the text
// readers apply it: a bit or a byte changed, a separator put in or taken out,
// a field made another value ("abc", "-1", "nan", one past 32 bits...), a
// line cut, doubled, dropped or moved.
#pragma once
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace texttest {

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// One to four edits of `text`; `firstLine` is the first line edits may touch
// (so that a header can stay whole when the records are the point).
inline std::string mutate(const std::string& text, std::mt19937& rng, std::size_t firstLine = 0) {
  static const char* const kValues[] = {"abc", "-1",  "nan", "inf", "1e999", "2147483648", "4294967297", "",
                                        ".",   "0",   "1.5", "+3",  "0x10",  " 7",         "7 ",         "12abc"};
  static const char kBytes[] = "\t\n,;:=<>\".0 9/|[]*\r\x01";
  std::vector<std::string> ls = lines(text);
  if (ls.size() <= firstLine) return text;
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits && ls.size() > firstLine; ++e) {
    const std::size_t i = firstLine + rng() % (ls.size() - firstLine);
    std::string& l = ls[i];
    switch (rng() % 8) {
      case 0:
        if (!l.empty()) l[rng() % l.size()] ^= static_cast<char>(1u << (rng() % 7));
        break;
      case 1:
        if (!l.empty()) l[rng() % l.size()] = kBytes[rng() % (sizeof kBytes - 1)];
        break;
      case 2:
        l.insert(l.begin() + static_cast<long>(rng() % (l.size() + 1)), kBytes[rng() % (sizeof kBytes - 1)]);
        break;
      case 3: {  // a field between separators becomes another value
        std::vector<std::size_t> cuts = {0};
        for (std::size_t k = 0; k < l.size(); ++k)
          if (std::string("\t,;:=").find(l[k]) != std::string::npos) cuts.push_back(k + 1);
        const std::size_t from = cuts[rng() % cuts.size()];
        std::size_t to = l.find_first_of("\t,;:=", from);
        if (to == std::string::npos) to = l.size();
        l.replace(from, to - from, kValues[rng() % (sizeof kValues / sizeof kValues[0])]);
        break;
      }
      case 4:
        l.resize(rng() % (l.size() + 1));
        break;
      case 5:
        ls.insert(ls.begin() + static_cast<long>(i), ls[i]);
        break;
      case 6:
        ls.erase(ls.begin() + static_cast<long>(i));
        break;
      default: {
        const std::size_t j = firstLine + rng() % (ls.size() - firstLine);
        std::swap(ls[i], ls[j]);
        break;
      }
    }
  }
  return joined(ls);
}

}  // namespace texttest
