/*
 * Wraps POSIX file calls on raw descriptors: every open goes through one helper that adds
 * close-on-exec and retries on EINTR, and the reads and writes loop until the whole count is done
 * or the file ends. Renames come in two kinds, one that refuses to replace and one that replaces
 * in a single step.
 */
#include "plat_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

static int open_retrying(const char* path, int flags) {
  int fd;
  // Mode 0666 applies only when O_CREAT makes the file, and the umask trims it.
  do fd = open(path, flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int plat_file_open_read(const char* path) { return open_retrying(path, O_RDONLY); }
int plat_file_open_update(const char* path) { return open_retrying(path, O_RDWR); }
int plat_file_create(const char* path) { return open_retrying(path, O_RDWR | O_CREAT | O_TRUNC); }

bool plat_create_new_file(const char* path) {
  // O_EXCL with O_NOFOLLOW fails on any existing name, a symbolic link included, so nothing is
  // written through a link.
  int fd = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool plat_name_taken(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

long plat_file_pread(int fd, void* buf, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, static_cast<char*>(buf) + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Zero means end of file: asking 100 bytes at offset 950 of a 1000-byte file returns 50.
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<long>(got);
}

bool plat_file_pwrite(int fd, const void* buf, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = pwrite(fd, static_cast<const char*>(buf) + done, n - done, static_cast<off_t>(offset + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write of zero bytes makes no progress, so it fails rather than looping forever.
    if (w == 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

int64_t plat_file_size(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool plat_file_close(int fd) { return close(fd) == 0 || errno == EINTR; }

bool plat_rename_no_replace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  // EINVAL or ENOSYS means the flag is not supported; any other error, EEXIST included, is final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a second link cannot replace anything either.
  if (link(from, to) != 0) return false;
  // link fails with EEXIST when to exists, so nothing is replaced.
  if (unlink(from) == 0) return true;
  unlink(to);  // the old name stays: take back the new one
  return false;
}

bool plat_delete_file(const char* path) { return unlink(path) == 0; }

int plat_path_kind(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  // stat follows links, so a dangling link answers 0.
  return S_ISREG(st.st_mode) ? 1 : 2;
}

bool plat_fd_is_folder(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

int plat_create_temp_beside(const char* target, char* buf, size_t size) {
  static unsigned counter;
  for (int tries = 0; tries < 100; tries++) {
    // target "db", process 42 and counter 7 give "db.42.7"; the counter moves on every try, so a
    // taken name leads to a new one.
    int n = snprintf(buf, size, "%s.%ld.%u", target, static_cast<long>(getpid()), counter++);
    if (n < 0 || static_cast<size_t>(n) >= size) return -1;
    int fd = open_retrying(buf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
    // Any error but EEXIST ends the search at once.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

int plat_file_open_write_existing(const char* path) { return open_retrying(path, O_WRONLY); }

bool plat_file_write_all(int fd, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool plat_file_sync(int fd) {
  if (fsync(fd) == 0) return true;
  // EINVAL and EROFS mean the descriptor cannot be synchronised (a pipe, a device), which counts
  // as success.
  return errno == EINVAL || errno == EROFS;
}

bool plat_rename_replace(const char* from, const char* to) { return rename(from, to) == 0; }
