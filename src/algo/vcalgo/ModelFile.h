// ModelFile.h: reading the model files of the machine-learned variant filters.
#pragma once
#include <string>

// Reads the model file at `path` into its plain header lines and its JSON
// payload; false (with the reason on standard error) when it cannot be read.
// This build has no model-file codec yet: every call fails, saying so.
bool loadModelFile(const std::string& path, std::string& header, std::string& payload);
