// OutputStream.h: opening an output to be written from its start.
#pragma once
#include <cstdio>
#include <string>

// open(path, O_WRONLY | O_CREAT | O_TRUNC | flags, 0666), except that a
// regular file that is already empty is not truncated. ext4 writes back a
// file truncated to length 0 when it is closed (so that a program replacing
// a file's contents loses neither version in a crash); the run creates its
// outputs and its shard parts empty before their writers open them, and a
// 500 MB BAM would pay that flush at close, on the thread that ends the run.
// A declared output opens the file it is written under in the run's folder
// (RunFiles::nameToWrite, base/files/RunFiles.h); once the run is prepared a
// path the run was not given fails with EPERM.
// -1 with errno set on failure.
int openOutputDescriptor(const char* path, int flags);

// The same as a stream: fopen(path, "w") by that rule. nullptr with errno set
// on failure. The stream keeps the system's cause of the first write that
// failed (a write a signal interrupts is made again, never a failure): once
// one failed, every later write (fflush of what is buffered) and fclose fail
// with errno set to that cause, whatever came after it.
std::FILE* openOutputStream(const std::string& path);

// Closes a stream of openOutputStream: 0 when everything written reached the
// file, else the errno value of the first failure (errno is set to it too).
int closeOutputStream(std::FILE* f);

// What appendFile met: nothing, or the first failure, with the errno value
// of its cause (EIO where the system gave none).
struct AppendFailure {
  enum Kind { kNone, kOpen, kRead, kWrite } kind = kNone;
  int error = 0;
};
// Copies the whole of the file at `path` (a shard's part) to the end of `out`.
AppendFailure appendFile(const std::string& path, std::FILE* out);
