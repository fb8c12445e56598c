// StagedFiles.h: finding the file a run writes an output under until it
// succeeds (named as the output, in the run's hidden folder beside it).
#pragma once
#include <filesystem>
#include <string>
#include <system_error>

// The file output `name` of `dir` is written under, or "" when there is none.
inline std::string stagingOf(const std::string& dir, const std::string& name) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (!it->path().filename().string().starts_with(".kestrova-unfinished-")) continue;
    const std::filesystem::path staging = it->path() / name;
    if (std::filesystem::exists(staging, ec)) return staging.string();
  }
  return "";
}
