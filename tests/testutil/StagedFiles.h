// StagedFiles.h: finding the temporary file a run writes an output under
// until it succeeds (a hidden file named after the output, in its folder).
#pragma once
#include <filesystem>
#include <string>
#include <system_error>

// The temporary file of the output `name` in `dir`, or "" when there is none.
inline std::string stagingOf(const std::string& dir, const std::string& name) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    if (it->path().filename().string().starts_with("." + name + ".")) return it->path().string();
  return "";
}
