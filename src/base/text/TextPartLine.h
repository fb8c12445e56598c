// TextPartLine.h: the description a text part of a split run (--shard) holds
// among the comment lines that open it ("#KestrovaPart=...", PartLines.h).
#pragma once
#include <cstdio>
#include <optional>
#include <string>

// Whether `line` (its line end included or not) is a text part's description,
// which a merged output never copies.
bool isTextPartLine(const std::string& line);

// The description among the lines beginning with '#' that open `in`, read
// from where it stands, or std::nullopt when they hold none; a read error is
// left in ferror(in) for the caller to name.
std::optional<std::string> findTextPartLine(std::FILE* in);

// The same of the plain text file at `path`. std::runtime_error naming the
// file when it cannot be opened or read.
std::optional<std::string> readTextPartLine(const std::string& path);
