// TextPartLine.h: the description a text part of a split run (--shard) holds
// among the comment lines that open it ("#KestrovaPart=...", PartLines.h).
#pragma once
#include <optional>
#include <string>

// Whether `line` (its line end included or not) is a text part's description,
// which a merged output never copies.
bool isTextPartLine(const std::string& line);

// The description among the lines beginning with '#' that open the plain text
// file at `path`, or std::nullopt when they hold none. std::runtime_error
// naming the file when it cannot be opened or read.
std::optional<std::string> readTextPartLine(const std::string& path);
