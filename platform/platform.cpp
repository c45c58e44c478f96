// Memory, threads, the standard descriptors and the clock on Linux.
#include "platform.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

static uint64_t page_size() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }

static uint64_t round_to_pages(uint64_t bytes) {
  uint64_t page = page_size();
  return (bytes + page - 1) / page * page;
}

void* plat_alloc_guarded(uint64_t bytes, const char** why) {
  uint64_t page = page_size();
  if (bytes > UINT64_MAX - 2 * page) {
    *why = strerror(ENOMEM);
    return nullptr;
  }
  uint64_t total = round_to_pages(bytes) + page;
  if (total > static_cast<uint64_t>(SIZE_MAX)) {
    *why = strerror(ENOMEM);
    return nullptr;
  }
  void* p = mmap(nullptr, static_cast<size_t>(total), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    *why = strerror(errno);
    return nullptr;
  }
  char* guard = static_cast<char*>(p) + (total - page);
  if (mprotect(guard, static_cast<size_t>(page), PROT_NONE) != 0) {
    *why = strerror(errno);
    munmap(p, static_cast<size_t>(total));
    return nullptr;
  }
  return p;
}

void plat_free_guarded(void* p, uint64_t bytes) {
  if (p) munmap(p, static_cast<size_t>(round_to_pages(bytes) + page_size()));
}

struct thread_start {
  int (*body)(void*);
  void* arg;
  int result;
};

static void* thread_main(void* p) {
  thread_start* s = static_cast<thread_start*>(p);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  s->result = s->body(s->arg);
  return nullptr;
}

int plat_run_thread(int (*body)(void*), void* arg, uint64_t stack_bytes, const char** why) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, static_cast<size_t>(stack_bytes));
  thread_start s{body, arg, -1};
  pthread_t t;
  if (rc == 0) rc = pthread_create(&t, &attr, thread_main, &s);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    *why = strerror(rc);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return -1;
  }
  pthread_join(t, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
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

void plat_exit(int code) { std::exit(code); }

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
