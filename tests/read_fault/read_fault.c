// A disk that fails reads of one file: preloaded (LD_PRELOAD), it makes
// every read(2) of the file named by VELORIN_READ_FAULT_PATH fail with EIO
// while the file named by VELORIN_READ_FAULT_SWITCH exists (or always, when
// no switch is named). Opening and stat keep working, as on a disk whose
// data blocks went bad. The descriptor's file is told by /proc/self/fd, so
// files opened before the fault was set fail too.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

// Tests look this up to know the shim is in place.
int velorin_read_fault_loaded(void) { return 1; }

static int faulty(int fd) {
  const char* target = getenv("VELORIN_READ_FAULT_PATH");
  if (target == NULL || *target == '\0') return 0;
  const char* on = getenv("VELORIN_READ_FAULT_SWITCH");
  if (on != NULL && *on != '\0' && access(on, F_OK) != 0) return 0;
  char link[64];
  char where[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, where, sizeof where - 1);
  if (n <= 0) return 0;
  where[n] = '\0';
  return strcmp(where, target) == 0;
}

typedef ssize_t (*read_fn)(int, void*, size_t);
typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);

ssize_t read(int fd, void* buf, size_t count) {
  static read_fn real;
  if (real == NULL) real = (read_fn)dlsym(RTLD_NEXT, "read");
  if (faulty(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buf, count);
}

ssize_t __read_chk(int fd, void* buf, size_t count, size_t size) {
  (void)size;
  return read(fd, buf, count);
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  static pread_fn real;
  if (real == NULL) real = (pread_fn)dlsym(RTLD_NEXT, "pread64");
  if (faulty(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buf, count, offset);
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) { return pread64(fd, buf, count, offset); }
