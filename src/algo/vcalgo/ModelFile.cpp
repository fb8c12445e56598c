// ModelFile.cpp: the model-file reader; the codec is not part of this build.
#include "algo/vcalgo/ModelFile.h"

#include <cstdio>

bool loadModelFile(const std::string& path, std::string& header, std::string& payload) {
  header.clear();
  payload.clear();
  std::fprintf(stderr, "%s: model files cannot be read by this build (no model-file codec)\n",
               path.c_str());
  return false;
}
