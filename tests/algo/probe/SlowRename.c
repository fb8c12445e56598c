/* SlowRename.c: preloaded into a whole run by a test: each rename first
 * adds a line to the file named by SLOW_RENAME_MARK (so that the test sees
 * the run putting its outputs in place, and how far it got) and then waits
 * half a second before it renames, so that the test can stop the run in the
 * middle of it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  const char* mark = getenv("SLOW_RENAME_MARK");
  if (mark != NULL) {
    const int fd = open(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!write(fd, "rename\n", 7);
      close(fd);
    }
    const struct timespec wait = {0, 500000000};
    nanosleep(&wait, NULL);
  }
  return real(from, to);
}
