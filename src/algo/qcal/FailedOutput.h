// FailedOutput.h: what the table writers of this folder do with an output
// they failed to write (private).
#pragma once
#include <memory>
#include <stdexcept>
#include <string>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/RunFiles.h"
#include "readdata/stream/IOHandle.h"

// Removes the file so that no partial table is left looking complete; a
// path that is not a regular file (a device, a pipe) is left alone.
inline void removeFailedOutput(const std::string& path) { runFiles().discardOutput(path); }

// Flushes and closes `out`, the table just written to `path`; `ok` says
// whether every write went through. On any failure the file is removed and
// std::runtime_error "Failed to write to file <path>: <reason>" thrown.
inline void finishTableOutput(std::unique_ptr<IOHandle> out, const std::string& path, bool ok) {
  ok = out->flush() == 0 && ok;
  ok = out->close() == 0 && ok;
  if (ok) return;
  std::string reason = out->error_text();
  out.reset();
  removeFailedOutput(path);
  throw std::runtime_error(formatErrorMessage("Failed to write to file %s: %s\n", path.c_str(), reason.c_str()));
}
