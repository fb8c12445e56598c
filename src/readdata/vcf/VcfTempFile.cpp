// VcfTempFile.cpp: unique temporary file names made with mkstemps.
#include "readdata/vcf/VcfTempFile.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

namespace vcftmp {

std::string create(const std::string& dir, const std::string& file, int suffixLength) {
  if (dir.empty()) return file;
  std::size_t slash = file.find_last_of("/\\");
  std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  // Clamping to 0..base.size() keeps both substr calls in range.
  std::size_t suffix = std::min<std::size_t>(static_cast<std::size_t>(std::max(suffixLength, 0)), base.size());
  std::string path = dir + "/" + base.substr(0, base.size() - suffix) + "_XXXXXX" +
                     base.substr(base.size() - suffix);
  // mkstemps fills in the six X inside path itself and needs the suffix length to find them:
  // x/out.vcf.gz with 7 gives the template dir/out_XXXXXX.vcf.gz.
  int fd = ::mkstemps(path.data(), static_cast<int>(suffix));
  if (fd < 0) return std::string();
  ::close(fd);
  return path;
}

}  // namespace vcftmp
