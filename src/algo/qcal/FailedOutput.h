// FailedOutput.h: what the table writers of this folder do with an output
// they failed to write (private).
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// Removes the file so that no partial table is left looking complete; a
// path that is not a regular file (a device, a pipe) is left alone.
inline void removeFailedOutput(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
}
