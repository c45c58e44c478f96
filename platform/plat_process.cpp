// posix_spawn with file actions and default signals, waitpid, kill, the children's table
// and sleeping.
#include "plat_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

extern char** environ;

// ---- spawning ------------------------------------------------------------------------------
// The attributes every child gets: all signals at their default action, nothing blocked,
// and (for children joined by pipes) a session of its own.
struct spawn_setup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
};

static bool setup_spawn(spawn_setup* s, bool new_session) {
  if (posix_spawnattr_init(&s->attr) != 0) return false;
  if (posix_spawn_file_actions_init(&s->actions) != 0) {
    posix_spawnattr_destroy(&s->attr);
    return false;
  }
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setsigdefault(&s->attr, &all);
  posix_spawnattr_setsigmask(&s->attr, &none);
  posix_spawnattr_setflags(&s->attr, flags);
  return true;
}

static void release_spawn(spawn_setup* s) {
  posix_spawn_file_actions_destroy(&s->actions);
  posix_spawnattr_destroy(&s->attr);
}

// The status of a waitpid result.
static int status_of(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Waits for a child that is not in the table (a command's shell).
static int wait_for(pid_t pid) {
  int raw = 0;
  pid_t r;
  do r = waitpid(pid, &raw, 0);
  while (r < 0 && errno == EINTR);
  return r == pid ? status_of(raw) : -1;
}

static int spawn_and_wait(const char* path, char* const* argv, bool search) {
  spawn_setup s;
  if (!setup_spawn(&s, false)) return -1;
  pid_t pid;
  int rc = search ? posix_spawnp(&pid, path, &s.actions, &s.attr, argv, environ)
                  : posix_spawn(&pid, path, &s.actions, &s.attr, argv, environ);
  release_spawn(&s);
  return rc == 0 ? wait_for(pid) : -1;
}

int plat_run_shell_command(const char* text) {
  char sh[] = "sh", dash_c[] = "-c";
  char* argv[] = {sh, dash_c, const_cast<char*>(text), nullptr};
  return spawn_and_wait("/bin/sh", argv, false);
}

int plat_run_program(const char* program) {
  char* argv[] = {const_cast<char*>(program), nullptr};
  return spawn_and_wait(program, argv, true);
}

int plat_run_argv(const char* const* argv, plat_child_input in, plat_child_output out) {
  char path[4096];
  if (!plat_find_program(argv[0], path, sizeof path)) {
    std::fprintf(stderr, "%s: not found\n", argv[0]);
    return 127;
  }
  spawn_setup s;
  if (!setup_spawn(&s, false)) return 127;
  if (in == PLAT_INPUT_NULL) posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (out == PLAT_OUTPUT_TO_STDERR) posix_spawn_file_actions_adddup2(&s.actions, 2, 1);
  pid_t pid;
  int rc = posix_spawn(&pid, path, &s.actions, &s.attr, const_cast<char* const*>(argv), environ);
  release_spawn(&s);
  if (rc != 0) {
    std::fprintf(stderr, "%s: %s\n", argv[0], std::strerror(rc));
    return 127;
  }
  int status = wait_for(pid);
  return status < 0 ? 127 : status;
}

// ---- the pager -----------------------------------------------------------------------------
// The running pager's pid, 0 when none. Whoever takes it from here (the waiting thread once
// the pager has ended, or plat_end_pager) reaps it, so a pid is never used after its reaping.
static std::atomic<long> pager_pid{0};

// Writes to a pipe whose reader may already be gone. SIGPIPE is held back in this thread
// for the write and a SIGPIPE it raised is taken before the mask is put back, so the writer
// sees EPIPE whether or not the program ignores the signal.
static void write_to_reader(int fd, const char* text, size_t n) {
  sigset_t pipe_only, old, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE);
  if (!plat_write_all(fd, text, n) && errno == EPIPE && !was_pending) {
    struct timespec none = {0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

int plat_page_text(const char* path, const char* const* argv, const char* text, size_t n) {
  int fds[2];
  if (!plat_pipe(fds)) return 127;
  spawn_setup s;
  if (!setup_spawn(&s, false)) {
    close(fds[0]);
    close(fds[1]);
    return 127;
  }
  posix_spawn_file_actions_adddup2(&s.actions, fds[0], 0);
  pid_t pid;
  int rc = posix_spawn(&pid, path, &s.actions, &s.attr, const_cast<char* const*>(argv), environ);
  release_spawn(&s);
  close(fds[0]);
  if (rc != 0) {
    close(fds[1]);
    return 127;
  }
  pager_pid.store(pid);
  write_to_reader(fds[1], text, n);  // a pager that quit early leaves the rest unwritten
  close(fds[1]);
  siginfo_t info;
  int r;
  do r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  while (r < 0 && errno == EINTR);
  if (pager_pid.exchange(0) != pid) return 127;  // plat_end_pager has it
  int status = wait_for(pid);
  return status < 0 ? 127 : status;
}

void plat_end_pager() {
  long pid = pager_pid.exchange(0);
  if (pid <= 0) return;
  kill(static_cast<pid_t>(pid), SIGTERM);
  // A pager gets a second to put the terminal back; one that ignores SIGTERM is killed.
  for (int i = 0; i < 100; i++) {
    int raw;
    pid_t r = waitpid(static_cast<pid_t>(pid), &raw, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    struct timespec ten_ms = {0, 10 * 1000 * 1000};
    nanosleep(&ten_ms, nullptr);
  }
  kill(static_cast<pid_t>(pid), SIGKILL);
  wait_for(static_cast<pid_t>(pid));
}

// ---- the program search --------------------------------------------------------------------
static bool is_executable_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// dir + "/" + name into path when it fits and names an executable file.
static bool try_directory(const char* dir, size_t dir_len, const char* name, char* path,
                          size_t size) {
  size_t name_len = std::strlen(name);
  if (dir_len == 0 || dir[0] != '/') return false;  // never the current directory
  if (dir_len + 1 + name_len + 1 > size) return false;
  std::memcpy(path, dir, dir_len);
  path[dir_len] = '/';
  std::memcpy(path + dir_len + 1, name, name_len + 1);
  return is_executable_file(path);
}

bool plat_find_on_path(const char* name, char* path, size_t size) {
  if (name[0] == '\0') return false;
  if (std::strchr(name, '/')) {
    if (std::strlen(name) + 1 > size) return false;
    std::strcpy(path, name);
    return true;
  }
  const char* dirs = std::getenv("PATH");
  if (!dirs) dirs = "/bin:/usr/bin";
  for (const char* p = dirs;;) {
    const char* end = std::strchr(p, ':');
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (try_directory(p, len, name, path, size)) return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

bool plat_find_program(const char* name, char* path, size_t size) {
  if (plat_find_on_path(name, path, size)) return true;
  if (name[0] == '\0' || std::strchr(name, '/')) return false;
  char self[4096];
  if (!plat_program_path(self, sizeof self)) return false;
  const char* slash = std::strrchr(self, '/');
  return slash && try_directory(self, static_cast<size_t>(slash - self), name, path, size);
}

// ---- the children's table ------------------------------------------------------------------
struct child_entry {
  long pid;     // the child's process id
  bool ended;   // reaped: status holds its code
  int status;   // kept for plat_wait_child once ended
};
static child_entry* children;  // grown with realloc; order does not matter
static size_t child_count;
static size_t child_room;

static child_entry* find_child(long pid) {
  for (size_t i = 0; i < child_count; i++)
    if (children[i].pid == pid) return &children[i];
  return nullptr;
}

static void drop_child(child_entry* c) { *c = children[--child_count]; }

static bool add_child(long pid) {
  // A kept entry with this pid is stale: the pid now names the new child.
  if (child_entry* old = find_child(pid)) drop_child(old);
  if (child_count == child_room) {
    size_t room = child_room ? child_room * 2 : 16;
    void* p = std::realloc(children, room * sizeof(child_entry));
    if (!p) return false;
    children = static_cast<child_entry*>(p);
    child_room = room;
  }
  children[child_count++] = child_entry{pid, false, 0};
  return true;
}

void plat_reap_children() {
  for (size_t i = 0; i < child_count; i++) {
    child_entry* c = &children[i];
    int raw = 0;
    if (!c->ended && waitpid(static_cast<pid_t>(c->pid), &raw, WNOHANG) == c->pid) {
      c->ended = true;
      c->status = status_of(raw);
    }
  }
}

bool plat_is_child(long pid) { return find_child(pid) != nullptr; }

bool plat_kill_child(long pid, int code) {
  child_entry* c = find_child(pid);
  if (!c) return false;
  if (c->ended) return true;
  kill(static_cast<pid_t>(pid), SIGKILL);
  int raw = 0;
  pid_t r;
  do r = waitpid(static_cast<pid_t>(pid), &raw, 0);
  while (r < 0 && errno == EINTR);
  c->ended = true;
  bool killed = r == pid && WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL;
  c->status = r == pid && !killed ? status_of(raw) : code;
  return true;
}

bool plat_wait_child(long pid, int* status) {
  child_entry* c = find_child(pid);
  if (!c) return false;
  if (!c->ended) {
    int raw = 0;
    pid_t r;
    do r = waitpid(static_cast<pid_t>(pid), &raw, 0);
    while (r < 0 && errno == EINTR);
    if (r != pid) return false;
    c->status = status_of(raw);
  }
  *status = c->status;
  drop_child(c);
  return true;
}

// SIGINT is let in only while ppoll waits, as in plat_read_interruptible. The wait is on a
// pidfd, readable once the child has ended; where the kernel has none, a look every 50 ms.
static int await_end(child_entry* c, volatile int* flag) {
  sigset_t hold, old;
  sigemptyset(&hold);
  sigaddset(&hold, SIGINT);
  pthread_sigmask(SIG_BLOCK, &hold, &old);
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(c->pid), 0));
  int result;
  for (;;) {
    int raw = 0;
    pid_t r = waitpid(static_cast<pid_t>(c->pid), &raw, WNOHANG);
    if (r == c->pid) {
      c->ended = true;
      c->status = status_of(raw);
      result = 1;
      break;
    }
    if (r < 0 && errno != EINTR) {
      result = 0;
      break;
    }
    if (*flag) {
      result = -2;
      break;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ppoll(&p, 1, nullptr, &old);
    } else {
      const timespec tick{0, 50 * 1000 * 1000};
      ppoll(nullptr, 0, &tick, &old);
    }
  }
  if (pidfd >= 0) close(pidfd);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}

int plat_wait_child_interruptible(long pid, int* status, volatile int* flag) {
  child_entry* c = find_child(pid);
  if (!c) return 0;
  if (!c->ended) {
    int r = await_end(c, flag);
    if (r != 1) return r;
  }
  *status = c->status;
  drop_child(c);
  return 1;
}

// ---- starting a child ----------------------------------------------------------------------
// Both descriptors onto 0 and 1; a descriptor already in place keeps it (dup2 onto itself
// clears close-on-exec in the spawn's file actions).
static bool add_standard_descriptors(spawn_setup* s, int child_in, int child_out) {
  // child_out may be 0: it is copied out of the way before 0 is replaced, and the copy is
  // closed once it sits on 1.
  int out = child_out;
  if (child_out == 0) {
    if (posix_spawn_file_actions_adddup2(&s->actions, 0, 3) != 0) return false;
    out = 3;
  }
  return posix_spawn_file_actions_adddup2(&s->actions, child_in, 0) == 0 &&
         posix_spawn_file_actions_adddup2(&s->actions, out, 1) == 0 &&
         (out != 3 || posix_spawn_file_actions_addclose(&s->actions, 3) == 0);
}

static long spawn_child(const char* path, const char* const* argv, int child_in, int child_out) {
  spawn_setup s;
  if (!setup_spawn(&s, true)) return -1;
  pid_t pid = -1;
  bool ok = add_standard_descriptors(&s, child_in, child_out) &&
            posix_spawn(&pid, path, &s.actions, &s.attr, const_cast<char* const*>(argv),
                        environ) == 0;
  release_spawn(&s);
  if (!ok) return -1;
  if (!add_child(pid)) {  // no room to remember it: it must not run untracked
    kill(pid, SIGKILL);
    wait_for(pid);
    return -1;
  }
  return pid;
}

// The child's side of spawn_bound_child, between vfork and exec. It runs on our memory and
// stack while the thread that called vfork waits, so it makes system calls and nothing else,
// and never returns: it execs the program or ends with 127 after writing why on report.
[[noreturn]] static void bound_child_exec(pid_t parent, const char* path, const char* const* argv,
                                          int child_in, int child_out, int report) {
  // Default actions first, with every signal still held: no handler of ours may run here.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; sig++) sigaction(sig, &dfl, nullptr);  // some refuse: no matter
  int err = 0;
  if (setsid() < 0) err = errno;
  // The death signal comes when the thread that started us ends. Our parent may have ended
  // before it was set: then nobody would send it, and we are another process's child by now.
  if (!err && prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) err = errno;
  if (!err && getppid() != parent) _exit(127);
  // As the spawn's file actions: child_out out of the way of 0, both onto 0 and 1, a
  // descriptor already in place made inheritable.
  int out = child_out;
  if (!err && out == 0 && (out = fcntl(0, F_DUPFD_CLOEXEC, 3)) < 0) err = errno;
  if (!err && (child_in == 0 ? fcntl(0, F_SETFD, 0) : dup2(child_in, 0)) < 0) err = errno;
  if (!err && (out == 1 ? fcntl(1, F_SETFD, 0) : dup2(out, 1)) < 0) err = errno;
  if (!err) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path, const_cast<char* const*>(argv), environ);
    err = errno;
  }
  ssize_t w;
  do w = write(report, &err, sizeof err);
  while (w < 0 && errno == EINTR);
  _exit(127);
}

// As spawn_child, for a child that the kernel kills when we end (PR_SET_PDEATHSIG, which no
// spawn attribute sets). vfork, not fork: nothing of our memory is copied, however large the
// work areas. Why the exec failed, if it did, comes back through a pipe that the exec closes.
static long spawn_bound_child(const char* path, const char* const* argv, int child_in,
                              int child_out) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t parent = getpid();
  pid_t pid = vfork();
  if (pid == 0) bound_child_exec(parent, path, argv, child_in, child_out, report[1]);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return -1;
  }
  int err = 0;
  ssize_t n;
  do n = read(report[0], &err, sizeof err);
  while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n != 0) {  // the exec failed (or the report could not be read): the child has ended
    wait_for(pid);
    return -1;
  }
  if (!add_child(pid)) {
    kill(pid, SIGKILL);
    wait_for(pid);
    return -1;
  }
  return pid;
}

long plat_start_child(const char* const* argv, int child_in, int child_out, plat_child_life life) {
  plat_reap_children();
  char path[4096];
  if (!plat_find_program(argv[0], path, sizeof path)) return -1;
  if (life == PLAT_CHILD_ENDS_WITH_US) return spawn_bound_child(path, argv, child_in, child_out);
  return spawn_child(path, argv, child_in, child_out);
}

// ---- time and identity ---------------------------------------------------------------------
void plat_sleep_ms(long ms) {
  if (ms <= 0) return;
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

long plat_pid() { return static_cast<long>(getpid()); }

bool plat_set_env_default(const char* name, const char* value) {
  return setenv(name, value, 0) == 0;
}
