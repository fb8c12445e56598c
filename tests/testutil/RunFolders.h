// RunFolders.h: where a run's own files lie (a hidden ".kestrova-unfinished-"
// folder of the run's in the folder they belong to: its parts, and the files
// its outputs are written under), and what is left of them.
#pragma once
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Whether `path` lies in a run's folder inside `dir`.
inline bool inRunFolderOf(const std::string& path, const std::string& dir) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return folder.parent_path() == std::filesystem::path(dir) &&
         folder.filename().string().starts_with(".kestrova-unfinished-");
}

// The file output `name` of `dir` is written under until the run succeeds,
// or "" when there is none.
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

// Every file below `dir` (in a run's folders too) by its path from `dir`,
// sorted, links as they are; an empty folder is no file.
inline std::vector<std::string> filesLeftIn(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_symlink(ec) || !e.is_directory(ec))
      files.push_back(e.path().lexically_relative(dir).string());
  std::sort(files.begin(), files.end());
  return files;
}
