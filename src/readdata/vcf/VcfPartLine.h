// VcfPartLine.h: the description a VCF part of a split run (--shard) holds
// in its header ("##KestrovaPart=...", base/text/PartLines.h).
#pragma once
#include <optional>
#include <string>

// The description in the header of the VCF (plain or BGZF) at `path`, or
// std::nullopt when its header holds none. std::runtime_error naming the
// file when it cannot be opened or read.
std::optional<std::string> readVcfPartLine(const std::string& path);

// Whether the header line `line` ("##...", its line end included or not) is
// a part's description, which a merged output never copies.
bool isVcfPartLine(const std::string& line);
