// OutputStream.h: opening a text output to be written from its start.
#pragma once
#include <cstdio>
#include <string>

// As fopen(path, "w"), but a regular file that is already empty is not
// truncated. ext4 writes back a file truncated to length 0 when it is closed
// (so that a program replacing a file's contents loses neither version in a
// crash); the run creates its outputs and its shard parts empty before their
// writers open them, and a table of 100 MB would pay that flush at close, on
// the thread that ends the run. nullptr with errno set on failure.
std::FILE* openOutputStream(const std::string& path);
