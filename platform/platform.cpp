// Threads, the standard descriptors, exit and the clock on Linux (memory that cells point to
// is plat_low_memory.cpp's).
#include "platform.h"

#include "plat_exit.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

struct thread_start {
  int (*body)(void*);
  void* arg;
  int result;
};

// The signals sent to the program as a whole: the break key, and those that end it. Only the
// engine's thread takes them, so their handlers never run beside the engine's own work (the
// terminal's restore in an ending signal's handler would otherwise race with the engine
// writing to the terminal, and could be undone by it before the process ends).
static void program_signals(sigset_t* set) {
  sigemptyset(set);
  sigaddset(set, SIGINT);
  sigaddset(set, SIGTERM);
  sigaddset(set, SIGHUP);
  sigaddset(set, SIGQUIT);
}

static void* thread_main(void* p) {
  thread_start* s = static_cast<thread_start*>(p);
  sigset_t set;
  program_signals(&set);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  s->result = s->body(s->arg);
  return nullptr;
}

int plat_run_thread(int (*body)(void*), void* arg, uint64_t stack_bytes, const char** why) {
  sigset_t set, old;
  program_signals(&set);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  void* stack = plat_alloc_stack(stack_bytes, why);
  if (!stack) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return -1;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstack(&attr, stack, static_cast<size_t>(stack_bytes));
  thread_start s{body, arg, -1};
  pthread_t t;
  if (rc == 0) rc = pthread_create(&t, &attr, thread_main, &s);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    *why = strerror(rc);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    plat_free_stack(stack, stack_bytes);
    return -1;
  }
  pthread_join(t, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  plat_free_stack(stack, stack_bytes);
  return s.result;
}

char* plat_stack_low() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  void* addr = nullptr;
  size_t size = 0;
  int rc = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  return rc == 0 ? static_cast<char*>(addr) : nullptr;
}

static void write_all(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, bytes, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += w;
    n -= static_cast<size_t>(w);
  }
}

void plat_write_stdout(const char* bytes, size_t n) { write_all(1, bytes, n); }
void plat_write_stderr(const char* bytes, size_t n) { write_all(2, bytes, n); }

void plat_exit(int code) {
  plat_run_exit_hooks();  // the terminal first, then the at-exit flushes
  std::exit(code);
}

bool plat_program_path(char* buf, size_t size) {
  if (size < 2) return false;
  ssize_t n = readlink("/proc/self/exe", buf, size);
  if (n <= 0 || static_cast<size_t>(n) >= size) return false;  // n == size: maybe cut short
  buf[n] = '\0';
  return true;
}

uint64_t plat_now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// ---- descriptors ---------------------------------------------------------------------------
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

static int last_errno;

const char* plat_error_text() { return strerror(last_errno); }

int plat_open(const char* path, plat_open_mode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case PLAT_OPEN_READ: flags |= O_RDONLY; break;
    case PLAT_OPEN_WRITE: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case PLAT_OPEN_APPEND: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  int fd;
  do fd = open(path, flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) last_errno = errno;
  return fd;
}

// A FIFO opened for reading without waiting: whether a writer has it open, or has had it
// since (poll reports a hang-up only then), or has left bytes in it. tee copies a byte without
// taking it and, told not to wait, fails with EAGAIN only while a writer is there and nothing
// is to read; at the end it answers 0. scratch is the write end of a pipe of our own.
static bool fifo_has_had_writer(int fd, int scratch) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP))) return true;
  ssize_t r = tee(fd, scratch, 1, SPLICE_F_NONBLOCK);
  if (r > 0) return true;
  if (r == 0) return false;
  return errno != EINTR;  // EAGAIN: a writer; a tee refused: the first read waits instead
}

// The wait for a writer, with SIGINT held off from the look at the flag until the wait as in
// interruptible_transfer. It wakes when someone opens the FIFO (inotify), or when bytes or a
// hang-up come; without inotify, it looks again every 50 ms.
static int await_fifo_writer(int fd, const char* path, volatile int* flag) {
  sigset_t hold, old;
  sigemptyset(&hold);
  sigaddset(&hold, SIGINT);
  pthread_sigmask(SIG_BLOCK, &hold, &old);
  int scratch[2];
  if (pipe2(scratch, O_CLOEXEC | O_NONBLOCK) != 0) scratch[0] = scratch[1] = -1;
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch >= 0 && inotify_add_watch(watch, path, IN_OPEN) < 0) {
    close(watch);
    watch = -1;
  }
  int result = 0;
  while (scratch[1] >= 0 && !fifo_has_had_writer(fd, scratch[1])) {
    if (*flag) {
      result = -2;
      break;
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {watch, POLLIN, 0}};
    const timespec tick{0, 50 * 1000 * 1000};
    int n = ppoll(p, watch >= 0 ? 2 : 1, watch >= 0 ? nullptr : &tick, &old);
    if (n < 0 && errno != EINTR) {
      last_errno = errno;
      result = -1;
      break;
    }
    char events[4096];
    if (watch >= 0)
      while (read(watch, events, sizeof events) > 0) {
      }
  }
  if (watch >= 0) close(watch);
  if (scratch[0] >= 0) {
    close(scratch[0]);
    close(scratch[1]);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}

int plat_open_read_interruptible(const char* path, volatile int* flag) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISFIFO(st.st_mode)) return plat_open(path, PLAT_OPEN_READ);
  int fd;
  do fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    last_errno = errno;
    return -1;
  }
  int waited = await_fifo_writer(fd, path, flag);
  int flags = fcntl(fd, F_GETFL);
  if (waited == 0 && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
    last_errno = errno;
    waited = -1;
  }
  if (waited != 0) {
    close(fd);
    return waited;
  }
  return fd;
}

int plat_close(int fd) {
  int rc = close(fd);  // never retried: the descriptor is gone even after EINTR
  if (rc != 0 && errno != EINTR) {
    last_errno = errno;
    return -1;
  }
  return 0;
}

long plat_read(int fd, char* buf, size_t n) {
  for (;;) {
    ssize_t r = read(fd, buf, n);
    if (r >= 0) return static_cast<long>(r);
    if (errno == EINTR) continue;
    last_errno = errno;
    return -1;
  }
}

// SIGINT is held off from the look at the flag until the wait, and ppoll lets it in only
// while it waits, atomically: a signal that lands after the look is taken by the wait, one
// that lands before it is seen by the look. With the flag set the descriptor is only looked
// at: bytes already waiting are read (the flag stays for the caller's next poll), otherwise
// the interrupt is answered at once. The read runs with SIGINT held; a signal then stays
// pending until the mask is restored, and the caller finds the flag set after its bytes.
//
// One wait for `events` on fd, then `transfer` (a read or a write that cannot block once the
// wait has answered): its byte count, -2 for an interrupt, -1 for an error.
template <typename Transfer>
static long interruptible_transfer(int fd, short events, volatile int* flag, Transfer transfer) {
  sigset_t hold, old;
  sigemptyset(&hold);
  sigaddset(&hold, SIGINT);
  pthread_sigmask(SIG_BLOCK, &hold, &old);
  const timespec no_wait{0, 0};
  pollfd p{fd, events, 0};
  int ready = ppoll(&p, 1, *flag ? &no_wait : nullptr, &old);
  long result;
  if (ready == 0) {
    result = -2;
  } else {
    ssize_t r = ready < 0 ? -1 : transfer();
    if (r >= 0) {
      result = static_cast<long>(r);
    } else if (errno == EINTR) {
      result = -2;
    } else {
      last_errno = errno;
      result = -1;
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}

long plat_read_interruptible(int fd, char* buf, size_t n, volatile int* flag) {
  return interruptible_transfer(fd, POLLIN, flag, [&] { return read(fd, buf, n); });
}

// The wait for room is plat_read_interruptible's wait. The write runs with SIGINT held and
// never blocks: poll reports room for a pipe while a page of it is free, and a write of at
// most PIPE_BUF bytes then fits. (A longer one could wait for the reader with the signal held
// off, which is the very wait that must answer it.)
long plat_write_interruptible(int fd, const char* bytes, size_t n, volatile int* flag) {
  return interruptible_transfer(fd, POLLOUT, flag, [&] { return write(fd, bytes, n < PIPE_BUF ? n : PIPE_BUF); });
}

bool plat_write_all(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, bytes, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      last_errno = errno;
      return false;
    }
    bytes += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int64_t plat_seek(int fd, int64_t offset) {
  off_t r = offset < 0 ? lseek(fd, 0, SEEK_CUR) : lseek(fd, static_cast<off_t>(offset), SEEK_SET);
  if (r < 0) {
    last_errno = errno;
    return -1;
  }
  return static_cast<int64_t>(r);
}

long plat_bytes_waiting(int fd) {
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0) return -1;
  return n;
}

// With the writer gone a pipe reports POLLHUP; POLLIN comes with it while bytes are left.
bool plat_hung_up(int fd) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do r = poll(&p, 1, 0);
  while (r < 0 && errno == EINTR);
  return r == 1 && (p.revents & POLLHUP) && !(p.revents & POLLIN);
}

int plat_wait_readable(const int* fds, size_t n, long timeout_ms) {
  std::vector<pollfd> p(n);
  for (size_t i = 0; i < n; i++) p[i] = pollfd{fds[i], POLLIN, 0};
  int timeout = timeout_ms < 0 ? -1 : timeout_ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(timeout_ms);
  int r = poll(p.data(), static_cast<nfds_t>(n), timeout);
  if (r > 0) return 1;
  if (r == 0) return 0;
  if (errno == EINTR) return -2;
  last_errno = errno;
  return -1;
}

bool plat_isatty(int fd) { return isatty(fd) == 1; }

bool plat_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) == 0) return true;
  last_errno = errno;
  return false;
}

bool plat_reopen_on_device(int fd, const char* path) {
  int d = plat_open(path, PLAT_OPEN_READ);
  if (d < 0) return false;
  if (d == fd) return true;
  int rc;
  do rc = dup2(d, fd);  // the copy is not close-on-exec: it is the process's own input
  while (rc < 0 && errno == EINTR);
  if (rc < 0) last_errno = errno;
  close(d);
  return rc >= 0;
}

// ---- signals -------------------------------------------------------------------------------
static volatile int* sigint_flag;

static void on_sigint(int) {
  if (sigint_flag) *sigint_flag = 1;
}

void plat_catch_sigint(volatile int* flag) {
  sigint_flag = flag;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
  sigaction(SIGINT, &sa, nullptr);
}

void plat_ignore_sigpipe() { signal(SIGPIPE, SIG_IGN); }

void plat_at_exit(void (*fn)()) { std::atexit(fn); }

void plat_ignore_sigxfsz() { signal(SIGXFSZ, SIG_IGN); }

// ---- the program's identity ----------------------------------------------------------------
#include <elf.h>
#include <link.h>

struct build_id_search {
  unsigned char* buf;
  size_t size;
  size_t length;  // 0 until found
};

// The first object dl_iterate_phdr reports is the executable itself.
static int find_build_id(struct dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<build_id_search*>(data);
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const char* p = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
    const char* end = p + ph.p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
      const char* name = p + sizeof(ElfW(Nhdr));
      const char* desc = name + ((note->n_namesz + 3) & ~3u);
      const char* next = desc + ((note->n_descsz + 3) & ~3u);
      if (next > end) break;
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && memcmp(name, "GNU", 4) == 0) {
        search->length = note->n_descsz;
        memcpy(search->buf, desc, note->n_descsz < search->size ? note->n_descsz : search->size);
        return 1;
      }
      p = next;
    }
  }
  return 1;  // only the executable is searched
}

size_t plat_build_id(unsigned char* buf, size_t size) {
  build_id_search search{buf, size, 0};
  dl_iterate_phdr(find_build_id, &search);
  return search.length;
}

extern "C" char __executable_start;
extern "C" char _end;
void plat_program_image(const void** low, const void** high) {
  *low = &__executable_start;
  *high = &_end;
}
