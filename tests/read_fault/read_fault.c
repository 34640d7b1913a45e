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

// A folder that cannot be read: every call of the kind named by
// VELORIN_IO_FAULT_CALL ("stat": fstatat, "open": openat, "list": readdir)
// on the path VELORIN_IO_FAULT_PATH fails with EIO, as on an unplugged disk
// or a dead share. A call's path is its folder descriptor's and its name.
#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>

static int io_faulty(const char* call, int dir_fd, const char* name) {
  const char* target = getenv("VELORIN_IO_FAULT_PATH");
  const char* which = getenv("VELORIN_IO_FAULT_CALL");
  if (target == NULL || *target == '\0' || which == NULL || strcmp(which, call) != 0) return 0;
  char where[PATH_MAX];
  if (name != NULL && name[0] == '/') {
    snprintf(where, sizeof where, "%s", name);
  } else {
    char link[64];
    if (dir_fd == AT_FDCWD) snprintf(link, sizeof link, "/proc/self/cwd");
    else snprintf(link, sizeof link, "/proc/self/fd/%d", dir_fd);
    ssize_t n = readlink(link, where, sizeof where - 1);
    if (n <= 0) return 0;
    where[n] = '\0';
    if (name != NULL && *name != '\0' && strcmp(name, ".") != 0) {
      size_t used = strlen(where);
      snprintf(where + used, sizeof where - used, "/%s", name);
    }
  }
  return strcmp(where, target) == 0;
}

typedef int (*fstatat_fn)(int, const char*, struct stat*, int);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef struct dirent* (*readdir_fn)(DIR*);

int fstatat(int dir_fd, const char* name, struct stat* st, int flags) {
  static fstatat_fn real;
  if (real == NULL) real = (fstatat_fn)dlsym(RTLD_NEXT, "fstatat");
  if (io_faulty("stat", dir_fd, name)) {
    errno = EIO;
    return -1;
  }
  return real(dir_fd, name, st, flags);
}

int fstatat64(int dir_fd, const char* name, struct stat64* st, int flags) {
  return fstatat(dir_fd, name, (struct stat*)st, flags);
}

int openat(int dir_fd, const char* name, int flags, ...) {
  static openat_fn real;
  if (real == NULL) real = (openat_fn)dlsym(RTLD_NEXT, "openat");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (io_faulty("open", dir_fd, name)) {
    errno = EIO;
    return -1;
  }
  return real(dir_fd, name, flags, mode);
}

int openat64(int dir_fd, const char* name, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  return openat(dir_fd, name, flags, mode);
}

struct dirent* readdir(DIR* dir) {
  static readdir_fn real;
  if (real == NULL) real = (readdir_fn)dlsym(RTLD_NEXT, "readdir");
  if (io_faulty("list", dirfd(dir), NULL)) {
    errno = EIO;
    return NULL;
  }
  return real(dir);
}

struct dirent64* readdir64(DIR* dir) { return (struct dirent64*)readdir(dir); }
