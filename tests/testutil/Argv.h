// Argv.h: an argument vector over strings, as main() and option parsers take it.
#pragma once
#include <string>
#include <vector>

// Pointers to the words followed by a null pointer; valid while `words` lives
// unchanged.
inline std::vector<char*> argvOf(std::vector<std::string>& words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}
