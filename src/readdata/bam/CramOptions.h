// CramOptions.h: the keys of --cram_read_options and --cram_write_options and
// the values each accepts, checked where the options are read: before any
// input is opened or output made, and whatever the format of the files.
#pragma once
#include <map>
#include <string>

using CramOptionMap = std::map<std::string, std::string>;

// Adds the "key=value" pairs of `text` (separated by ",") to `options`.
// std::invalid_argument, naming the option set ("cram_write_options" with
// `forWriting`, else "cram_read_options"), for an unknown key (after printing
// the set's help), a piece without "=", a key given twice (in `text`, or
// already in `options` from an earlier occurrence) and a value outside its
// key's domain (the message names the key, the value and what it accepts).
// Nothing is added when anything is refused.
void addCramOptions(const char* text, bool forWriting, CramOptionMap& options);

// Checks every pair of `options` as addCramOptions does. "bam_compression",
// which the BAM writers read from the same map, passes unchecked.
void checkCramOptions(const CramOptionMap& options, bool forWriting);
