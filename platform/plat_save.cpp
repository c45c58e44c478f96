#include "plat_save.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_files.h"

plat_save_step plat_save_forced_failure = PLAT_SAVE_STEP_NONE;

// The link chains the system itself follows are no longer than this.
constexpr int MAX_LINK_HOPS = 40;

static bool forced(plat_save_step step) {
  if (plat_save_forced_failure != step) return false;
  errno = EIO;
  return true;
}

// Records the first failure only: what comes after it (the clean-up) is not the reason.
static bool fail(plat_save* s, plat_save_step step, int error) {
  if (s->failed_step == PLAT_SAVE_STEP_NONE) {
    s->failed_step = step;
    s->error = error;
  }
  return false;
}

// The length of the folder part of path, its final '/' included; 0 for a bare name.
static size_t folder_length(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? static_cast<size_t>(slash - path) + 1 : 0;
}

// Follows symbolic links from s->target to the file they name, rewriting s->target. 1 when
// something is there (*st describes it), 0 when nothing is, -1 after recording a failure.
static int resolve_target(plat_save* s, struct stat* st) {
  for (int hops = 0;; hops++) {
    if (lstat(s->target, st) != 0) {
      if (errno == ENOENT) return 0;
      fail(s, PLAT_SAVE_STEP_LOOK, errno);
      return -1;
    }
    if (!S_ISLNK(st->st_mode)) return 1;
    if (hops == MAX_LINK_HOPS) {
      fail(s, PLAT_SAVE_STEP_LOOK, ELOOP);
      return -1;
    }
    char link[PLAT_SAVE_PATH_BYTES];
    ssize_t n = readlink(s->target, link, sizeof link);
    if (n < 0 || static_cast<size_t>(n) >= sizeof link) {
      fail(s, PLAT_SAVE_STEP_LOOK, n < 0 ? errno : ENAMETOOLONG);
      return -1;
    }
    link[n] = '\0';
    // A relative link is read from the folder that holds the link.
    size_t keep = link[0] == '/' ? 0 : folder_length(s->target);
    if (keep + static_cast<size_t>(n) >= PLAT_SAVE_PATH_BYTES) {
      fail(s, PLAT_SAVE_STEP_LOOK, ENAMETOOLONG);
      return -1;
    }
    memcpy(s->target + keep, link, static_cast<size_t>(n) + 1);
  }
}

// Creates the new file beside s->target: a dotted name made of (a part of) the target's name,
// the process number and a counter, taken only when free (O_EXCL, no link followed).
static bool create_new_file(plat_save* s, mode_t mode) {
  static unsigned counter;
  size_t keep = folder_length(s->target);
  int access_mode = plat_save_forced_failure == PLAT_SAVE_STEP_WRITE ? O_RDONLY : O_WRONLY;
  int error = EEXIST;  // every name tried was taken
  for (int tries = 0; tries < 1000; tries++) {
    int n = snprintf(s->temp, sizeof s->temp, "%.*s.%.64s.%ld.%u.new", static_cast<int>(keep),
                     s->target, s->target + keep, static_cast<long>(getpid()), counter++);
    if (n < 0 || static_cast<size_t>(n) >= sizeof s->temp) {
      error = ENAMETOOLONG;
      break;
    }
    if (forced(PLAT_SAVE_STEP_CREATE)) {
      error = EIO;
      break;
    }
    int fd;
    do fd = open(s->temp, access_mode | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      s->fd = fd;
      return true;
    }
    if (errno != EEXIST) {
      error = errno;
      break;
    }
  }
  s->temp[0] = '\0';
  return fail(s, PLAT_SAVE_STEP_CREATE, error);
}

plat_save_route plat_save_begin(const char* path, plat_save* s) {
  s->fd = -1;
  s->target_existed = false;
  s->failed_step = PLAT_SAVE_STEP_NONE;
  s->error = 0;
  s->temp[0] = '\0';
  s->target[0] = '\0';
  size_t length = path ? strlen(path) : 0;
  if (length == 0 || path[length - 1] == '/') {
    fail(s, PLAT_SAVE_STEP_LOOK, length == 0 ? ENOENT : EISDIR);
    return PLAT_SAVE_REFUSED;
  }
  if (length >= sizeof s->target) {
    fail(s, PLAT_SAVE_STEP_LOOK, ENAMETOOLONG);
    return PLAT_SAVE_REFUSED;
  }
  memcpy(s->target, path, length + 1);
  struct stat st;
  int found = resolve_target(s, &st);
  if (found < 0) return PLAT_SAVE_REFUSED;
  if (found == 1) {
    if (S_ISDIR(st.st_mode)) {
      fail(s, PLAT_SAVE_STEP_LOOK, EISDIR);
      return PLAT_SAVE_REFUSED;
    }
    if (faccessat(AT_FDCWD, s->target, W_OK, AT_EACCESS) != 0) {
      fail(s, PLAT_SAVE_STEP_LOOK, errno);
      return PLAT_SAVE_REFUSED;
    }
    if (!S_ISREG(st.st_mode)) return PLAT_SAVE_IN_PLACE;
    s->target_existed = true;
  }
  // An existing file's bits are set after the create, which the umask cannot narrow; a new
  // target gets what any new file gets.
  if (!create_new_file(s, found == 1 ? 0600 : 0666)) return PLAT_SAVE_REFUSED;
  if (found == 1 && fchmod(s->fd, st.st_mode & 0777) != 0) {
    fail(s, PLAT_SAVE_STEP_CREATE, errno);
    plat_save_abort(s);
    return PLAT_SAVE_REFUSED;
  }
  return PLAT_SAVE_REPLACE;
}

bool plat_save_write(plat_save* s, const void* bytes, size_t n) {
  if (s->fd < 0) return fail(s, PLAT_SAVE_STEP_WRITE, EBADF);
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t w = write(s->fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(s, PLAT_SAVE_STEP_WRITE, errno);
    }
    if (w == 0) return fail(s, PLAT_SAVE_STEP_WRITE, EIO);
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// A file system that cannot sync the object (EINVAL) or is read-only (EROFS) has nothing
// unwritten to report.
static bool sync_failed() { return errno != EINVAL && errno != EROFS; }

// After the rename: the folder's entry is made durable. A folder that may be written but not
// opened (mode -wx) cannot be synced by this user; that is not a failure of the save.
static void sync_folder(plat_save* s) {
  char folder[PLAT_SAVE_PATH_BYTES];
  size_t keep = folder_length(s->target);
  if (keep == 0) {
    folder[0] = '.';
    folder[1] = '\0';
  } else {
    memcpy(folder, s->target, keep);
    folder[keep] = '\0';
  }
  int fd;
  do fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno != EACCES) fail(s, PLAT_SAVE_STEP_SYNC_DIR, errno);
    return;
  }
  if (forced(PLAT_SAVE_STEP_SYNC_DIR) || (fsync(fd) != 0 && sync_failed()))
    fail(s, PLAT_SAVE_STEP_SYNC_DIR, errno);
  close(fd);
}

bool plat_save_commit(plat_save* s) {
  if (s->fd < 0 || s->temp[0] == '\0') {
    plat_save_abort(s);
    return fail(s, PLAT_SAVE_STEP_WRITE, EBADF);
  }
  if (forced(PLAT_SAVE_STEP_SYNC) || (fsync(s->fd) != 0 && sync_failed()))
    fail(s, PLAT_SAVE_STEP_SYNC, errno);
  int rc = close(s->fd);  // never retried: the descriptor is gone even after EINTR
  s->fd = -1;
  if (forced(PLAT_SAVE_STEP_CLOSE) || (rc != 0 && errno != EINTR))
    fail(s, PLAT_SAVE_STEP_CLOSE, errno);
  if (s->failed_step != PLAT_SAVE_STEP_NONE) {
    plat_save_abort(s);
    return false;
  }
  bool renamed;
  if (forced(PLAT_SAVE_STEP_RENAME)) renamed = false;
  else if (s->target_existed) renamed = rename(s->temp, s->target) == 0;
  else renamed = plat_rename_no_replace(s->temp, s->target);
  if (!renamed) {
    fail(s, PLAT_SAVE_STEP_RENAME, errno);
    plat_save_abort(s);
    return false;
  }
  s->temp[0] = '\0';
  sync_folder(s);
  return s->failed_step == PLAT_SAVE_STEP_NONE;
}

void plat_save_abort(plat_save* s) {
  if (s->fd >= 0) {
    close(s->fd);
    s->fd = -1;
  }
  if (s->temp[0] != '\0') {
    unlink(s->temp);
    s->temp[0] = '\0';
  }
}

const char* plat_save_failure_text(const plat_save* s) {
  static const char* const step_names[] = {"",      "look",  "create", "write",
                                           "fsync", "close", "rename", "folder sync"};
  static char text[160];
  if (s->failed_step == PLAT_SAVE_STEP_NONE) return "";
  snprintf(text, sizeof text, "%s: %s", step_names[s->failed_step], strerror(s->error));
  return text;
}
