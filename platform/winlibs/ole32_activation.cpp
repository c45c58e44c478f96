// Activation: CoCreateInstance finds or starts the class's local server and asks it for an
// object.
//
// 1. HKCR\CLSID\{clsid}\LocalServer32 must hold the server's command (REGDB_E_CLASSNOTREG
//    otherwise), whatever happens next.
// 2. A class this thread serves itself is created directly: going through its socket would
//    wait for a message loop that is this very thread.
// 3. A live listener at <runtime>/{CLSID}.sock serves the request when it can.
// 4. Otherwise the command is started: split into words (below), the program searched, run
//    without a shell in a session of its own, stdin from /dev/null, stdout and stderr appended
//    to <runtime>/{CLSID}.log (0600), with the client's environment and folder and
//    ORVEL_COM_RENDEZVOUS naming a new socket path in the runtime folder. The client waits up
//    to ORVEL_COM_TIMEOUT seconds for a listener there; a child that ends first fails the
//    activation at once, one still silent at the end is killed (with its process group).
//    Either way the answer is CO_E_SERVER_EXEC_FAILURE.
// 5. The class object's CreateInstance (an outer object only as a flag: the server refuses
//    aggregation), then the class object's Release.
//
// The command's words: blanks (space, tab, CR, LF) separate words; a double quote starts a
// part in which blanks are ordinary characters, up to the next double quote; the quotes are
// dropped, so "" alone is an empty word and a"b c"d is the word ab cd. Nothing else is special:
// no backslash escapes, no variables, no globbing, no redirection. A command whose quote is
// never closed is refused. A program name with a '/' is used as given; any other is searched
// in PATH (its absolute entries only), then in the running program's folder, never in the
// current folder.
//
// Children are reaped by pid: one that fails activation at once, a started server by a thread
// of its own that waits for it (or, when no thread can be had, at a later activation).
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ole32_internal.h"
#include "wincore_registry.h"

extern char** environ;

namespace ole32 {
namespace {

constexpr size_t kMaxCommand = 65536;

// ---- command words -------------------------------------------------------------------------
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool split_command(const std::string& command, std::vector<std::string>* words) {
  size_t i = 0, n = command.size();
  for (;;) {
    while (i < n && is_blank(command[i])) i++;
    if (i == n) return !words->empty();
    std::string word;
    bool quoted = false;
    while (i < n && (quoted || !is_blank(command[i]))) {
      if (command[i] == '"') quoted = !quoted;
      else word += command[i];
      i++;
    }
    if (quoted) return false;
    words->push_back(word);
  }
}

// ---- the program search (the same rules as the programs' own search) ---------------------
bool is_executable_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

bool try_directory(const char* dir, size_t dir_length, const std::string& name, std::string* path) {
  if (dir_length == 0 || dir[0] != '/') return false;  // never the current folder
  path->assign(dir, dir_length);
  *path += '/';
  *path += name;
  return is_executable_file(path->c_str());
}

bool find_program(const std::string& name, std::string* path) {
  if (name.empty()) return false;
  if (name.find('/') != std::string::npos) {
    *path = name;
    return true;
  }
  const char* dirs = std::getenv("PATH");
  if (!dirs) dirs = "/bin:/usr/bin";
  for (const char* p = dirs;;) {
    const char* end = std::strchr(p, ':');
    size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (try_directory(p, length, name, path)) return true;
    if (!end) break;
    p = end + 1;
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof self) return false;  // n == size: maybe cut short
  self[n] = '\0';
  const char* slash = std::strrchr(self, '/');
  return slash && try_directory(self, static_cast<size_t>(slash - self), name, path);
}

// ---- children ------------------------------------------------------------------------------
// Servers whose reaping thread could not be started, reaped at later activations.
constexpr int kLeftovers = 64;
pthread_mutex_t leftover_lock = PTHREAD_MUTEX_INITIALIZER;
pid_t leftovers[kLeftovers];

void reap_leftovers() {
  pthread_mutex_lock(&leftover_lock);
  for (pid_t& pid : leftovers) {
    if (pid <= 0) continue;
    pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) pid = 0;
  }
  pthread_mutex_unlock(&leftover_lock);
}

void* reaper(void* context) {
  pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(context));
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

void reap_later(pid_t pid) {
  pthread_attr_t attr;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    // The thread takes no signal: they belong to the program's own threads.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t thread;
    started = pthread_create(&thread, &attr, reaper, reinterpret_cast<void*>(static_cast<intptr_t>(pid))) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
  }
  if (started) return;
  pthread_mutex_lock(&leftover_lock);
  for (pid_t& slot : leftovers)
    if (slot <= 0) {
      slot = pid;
      break;
    }
  pthread_mutex_unlock(&leftover_lock);
}

// The child leads a process group of its own (its own session): the group goes with it, so a
// command that is a wrapper leaves no server behind.
void kill_and_reap(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

uint64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

std::atomic<uint32_t> rendezvous_serial{0};

// Starts the server and waits for its listener: the connected descriptor in *fd.
win_hresult start_server(const char* folder, const char* clsid_text, const std::string& command, int* fd) {
  std::vector<std::string> words;
  std::string program;
  if (!split_command(command, &words) || !find_program(words[0], &program)) return WIN_CO_E_SERVER_EXEC_FAILURE;
  char rendezvous[sizeof(sockaddr_un::sun_path)], name[96], log_path[4200];
  std::snprintf(name, sizeof name, "%s.%ld.%u.sock", clsid_text, static_cast<long>(getpid()),
                static_cast<unsigned>(++rendezvous_serial));
  if (!socket_path(folder, name, rendezvous, sizeof rendezvous)) return WIN_E_FILENAME_TOO_LONG;
  unlink(rendezvous);  // a leftover of an earlier process with this pid
  int n = std::snprintf(log_path, sizeof log_path, "%s/%s.log", folder, clsid_text);
  if (n < 0 || static_cast<size_t>(n) >= sizeof log_path) return WIN_E_FILENAME_TOO_LONG;
  int log = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (log < 0) return WIN_CO_E_SERVER_EXEC_FAILURE;
  if (log < 3) {  // it must not be one of the descriptors the child's are made from
    int moved = fcntl(log, F_DUPFD_CLOEXEC, 3);
    close(log);
    if (moved < 0) return WIN_CO_E_SERVER_EXEC_FAILURE;
    log = moved;
  }

  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  static const char kVariable[] = "ORVEL_COM_RENDEZVOUS=";
  std::string assignment = std::string(kVariable) + rendezvous;
  std::vector<char*> envp;
  for (char** e = environ; e && *e; e++)
    if (std::strncmp(*e, kVariable, sizeof kVariable - 1) != 0) envp.push_back(*e);
  envp.push_back(&assignment[0]);
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  if (posix_spawnattr_init(&attr) != 0) {
    close(log);
    return WIN_E_OUTOFMEMORY;
  }
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    close(log);
    return WIN_E_OUTOFMEMORY;
  }
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log, 1);
  posix_spawn_file_actions_adddup2(&actions, log, 2);
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(log);
  if (rc != 0) return WIN_CO_E_SERVER_EXEC_FAILURE;

  uint64_t deadline = now_ms() + static_cast<uint64_t>(activation_timeout_seconds()) * 1000;
  for (;;) {
    int c = connect_path(rendezvous);
    if (c >= 0) {
      *fd = c;
      reap_later(pid);
      return WIN_S_OK;
    }
    pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) break;  // it ended without listening
    if (now_ms() >= deadline) {
      kill_and_reap(pid);
      break;
    }
    timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  unlink(rendezvous);
  return WIN_CO_E_SERVER_EXEC_FAILURE;
}

// The LocalServer32 command of a class; false when the class has none.
bool server_command(const char* clsid_text, std::string* command) {
  std::string key = std::string("CLSID\\") + clsid_text + "\\LocalServer32";
  size_t length = 0;
  if (wincore_reg_get(WIN_HKEY_CLASSES_ROOT, key.c_str(), nullptr, 0, &length) != WINCORE_REG_OK) return false;
  if (length > kMaxCommand) {
    command->clear();  // unusable: the start fails
    return true;
  }
  std::string buffer(length + 1, '\0');
  if (wincore_reg_get(WIN_HKEY_CLASSES_ROOT, key.c_str(), &buffer[0], buffer.size(), &length) != WINCORE_REG_OK ||
      length >= buffer.size())
    return false;
  command->assign(buffer.data(), length);
  return true;
}

// A class this thread registered: its class object's CreateInstance, with no socket between.
win_hresult create_here(win_word object, win_word outer, win_word riid, win_word ppv) {
  win_word* cells = static_cast<win_word*>(wincore_alloc(sizeof(WIN_GUID) + 4));
  if (!cells) return WIN_E_OUTOFMEMORY;
  std::memcpy(cells, &WIN_IID_ICLASSFACTORY, sizeof(WIN_GUID));
  win_word cell = wincore_word(cells + 4);
  win_hresult hr =
      static_cast<win_hresult>(call_method(object, WIN_METHOD_QUERYINTERFACE, wincore_word(cells), cell));
  win_word factory = load_word(cell);
  wincore_free(cells);
  if (hr < 0 || !factory) return hr < 0 ? hr : WIN_E_NOINTERFACE;
  hr = static_cast<win_hresult>(call_method(factory, WIN_METHOD_CREATEINSTANCE, outer, riid, ppv));
  call_method(factory, WIN_METHOD_RELEASE);
  return hr;
}

}  // namespace
}  // namespace ole32

using namespace ole32;

WIN_EXPORT win_hresult CoCreateInstance(win_word rclsid, win_word pUnkOuter, win_word dwClsContext, win_word riid,
                                        win_word ppv) {
  if (!ppv) return WIN_E_POINTER;
  store_word(ppv, 0);
  if (!rclsid || !riid) return WIN_E_INVALIDARG;
  if (!thread_initialized()) return WIN_CO_E_NOTINITIALIZED;
  if (!(dwClsContext & WIN_CLSCTX_LOCAL_SERVER)) return WIN_REGDB_E_CLASSNOTREG;
  WIN_GUID clsid, iid;
  std::memcpy(&clsid, wincore_ptr<const void>(rclsid), sizeof clsid);
  std::memcpy(&iid, wincore_ptr<const void>(riid), sizeof iid);
  char text[39];
  guid_text(clsid, text);
  std::string command;
  if (!server_command(text, &command)) return WIN_REGDB_E_CLASSNOTREG;
  if (win_word object = registered_here(clsid)) return create_here(object, pUnkOuter, riid, ppv);
  if (kind_of_iid(iid) < 0) return WIN_E_NOINTERFACE;  // no proxy could stand for it

  char folder[4096], shared[sizeof(sockaddr_un::sun_path)], name[64];
  if (!runtime_folder(folder, sizeof folder)) return WIN_E_ACCESSDENIED;
  std::snprintf(name, sizeof name, "%s.sock", text);
  if (!socket_path(folder, name, shared, sizeof shared)) return WIN_E_FILENAME_TOO_LONG;
  reap_leftovers();

  // A running server first; one that no longer takes the class (a single-use server whose
  // client came first) is passed over, and a new one started.
  win_word factory = 0;
  win_hresult hr = WIN_CO_E_SERVER_EXEC_FAILURE;
  int fd = connect_path(shared);
  if (fd >= 0) hr = client_open(fd, clsid, &factory);
  if (hr < 0) {
    hr = start_server(folder, text, command, &fd);
    if (hr < 0) return hr;
    hr = client_open(fd, clsid, &factory);
    if (hr < 0) return hr;
  }
  hr = static_cast<win_hresult>(call_method(factory, WIN_METHOD_CREATEINSTANCE, pUnkOuter, riid, ppv));
  call_method(factory, WIN_METHOD_RELEASE);
  return hr;
}
