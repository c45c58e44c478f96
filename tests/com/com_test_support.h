// What the COM tests' clients share: a private environment (temporary HOME, XDG folders and
// machine registry), the processes a case starts and the watchdog that ends them, waits bounded
// by a deadline, calls through IDispatch from 32-bit words, registration, and a connection that
// speaks the stand-in's frames by hand.
//
// Everything here is inline: each test program is one translation unit that includes it.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "com_test.h"
#include "wincore_registry.h"

extern char** environ;

namespace comtest {

// Bounds of the waits. kPromptly stands for "at once" and "within a second or two": far below
// the activation timeout a hang would run into, far above what a loaded machine needs.
constexpr double kPromptly = 5;
constexpr double kPatiently = 20;
constexpr unsigned kCaseLimitSeconds = 120;

inline std::string g_bin;  // this program's folder, which holds the server and orvel-reg
inline std::string g_tmp;  // the run's temporary folder
inline std::string g_run;  // $XDG_RUNTIME_DIR

// ---- processes -----------------------------------------------------------------------------
// The servers and helpers of the running case, for the watchdog.
inline constexpr int kMaxPids = 64;
inline pid_t g_pids[kMaxPids];
inline std::atomic<int> g_pid_count{0};

inline void note_pid(pid_t pid) {
  int n = g_pid_count.load();
  if (pid <= 0 || n >= kMaxPids) return;
  g_pids[n] = pid;
  g_pid_count.store(n + 1);
}

inline void kill_noted() {
  for (int i = 0; i < g_pid_count; i++) kill(g_pids[i], SIGKILL);
}

inline void on_alarm(int) {
  kill_noted();
  static const char text[] = "a case overran its time limit\n";
  ssize_t ignored = write(2, text, sizeof text - 1);
  (void)ignored;
  _exit(3);
}

// Arms the watchdog for each case and kills its processes at its end: those of the noted pids
// whose command line still holds `mark`, the name of one of the programs the cases start.
class Watchdog : public ::testing::EmptyTestEventListener {
 public:
  explicit Watchdog(std::string mark) : mark_(std::move(mark)) {}

 private:
  void OnTestStart(const ::testing::TestInfo&) override {
    g_pid_count = 0;
    alarm(kCaseLimitSeconds);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    alarm(0);
    // Only what is still one of our programs: a pid that ended may have been given again.
    for (int i = 0; i < g_pid_count; i++) {
      std::ifstream in("/proc/" + std::to_string(g_pids[i]) + "/cmdline");
      std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (command.find(mark_) != std::string::npos) kill(g_pids[i], SIGKILL);
      waitpid(g_pids[i], nullptr, 0);  // ECHILD at once when not our child
    }
    g_pid_count = 0;
  }
  std::string mark_;
};

inline bool wait_for(const std::function<bool()>& done, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The state letter of /proc/PID/stat ('Z' for a zombie), or 0 when there is no such process.
inline char state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

// The parent of a process, or -1.
inline pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  char state;
  long ppid = -1;
  fields >> state >> ppid;
  return static_cast<pid_t>(ppid);
}

// The process no longer exists: ended and reaped.
inline bool gone(pid_t pid) { return state_of(pid) == 0; }
// The process has ended, reaped or not (an orphan's reaper is not ours to judge).
inline bool ended(pid_t pid) {
  char s = state_of(pid);
  return s == 0 || s == 'Z' || s == 'X';
}

inline std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts argv[0] with the environment `env` (null: ours) and standard output and error to
// `out_fd` and `err_fd` (-1: ours). The pid, noted for the watchdog.
inline pid_t spawn(std::vector<std::string> argv, std::vector<std::string>* env = nullptr, int out_fd = -1,
            int err_fd = -1) {
  std::vector<char*> args = c_strings(argv);
  std::vector<char*> envp;
  if (env) envp = c_strings(*env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  note_pid(pid);
  return pid;
}

// Runs a command to its end: its exit status, or -1.
inline int run(const std::vector<std::string>& argv) {
  pid_t pid = spawn(argv);
  int status;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Our environment with NAME=VALUE set (an empty value: NAME removed).
inline std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e; e++) {
    std::string entry = *e;
    bool changed = false;
    for (auto& [name, value] : changes) changed |= entry.rfind(name + "=", 0) == 0;
    if (!changed) out.push_back(entry);
  }
  for (auto& [name, value] : changes)
    if (!value.empty()) out.push_back(name + "=" + value);
  return out;
}

// A line from a helper's pipe, waiting at most `seconds`; "" at its end or on timeout.
inline std::string read_line(int fd, double seconds) {
  std::string line;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int left = static_cast<int>(std::chrono::duration<double, std::milli>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) return "";
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) return "";
    if (c == '\n') return line;
    line += c;
  }
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline mode_t mode_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

inline int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

inline void remove_tree(const std::string& path) { nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

// The sockets in the runtime folder of the stand-in whose names start with `prefix`.
inline std::vector<std::string> sockets_in(const std::string& run_dir, const std::string& prefix) {
  std::vector<std::string> out;
  std::string dir = run_dir + "/orvel-prolog";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      struct stat st;
      if (std::string(e->d_name).rfind(prefix, 0) == 0 && lstat((dir + "/" + e->d_name).c_str(), &st) == 0 &&
          S_ISSOCK(st.st_mode))
        out.push_back(e->d_name);
    }
    closedir(d);
  }
  return out;
}

inline std::string hex(win_word w) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", w);
  return text;
}

// ---- calls ---------------------------------------------------------------------------------
struct Arg {
  uint16_t vt;
  int32_t i;
  double d;
  std::string s;
};
inline Arg I4(int32_t i) { return {WIN_VT_I4, i, 0, ""}; }
inline Arg R8(double d) { return {WIN_VT_R8, 0, d, ""}; }
inline Arg Str(const std::string& s) { return {WIN_VT_BSTR, 0, 0, s}; }

struct Result {
  win_hresult hr = 0;
  uint16_t vt = WIN_VT_EMPTY;
  int32_t i = 0;
  double d = 0;
  std::string s;
  win_word disp = 0;  // a VT_DISPATCH result, owned by the caller
  uint16_t code = 0;  // EXCEPINFO wCode
  std::string source, description, help_file;
};

inline WIN_GUID* must_guid(const std::string& text) {
  WIN_GUID* g = guid_of(text);
  if (!g) throw std::runtime_error("CLSIDFromString refused " + text);
  return g;
}

// The word of a low copy of an interface identifier, made once.
inline win_word iid(const WIN_GUID& g) {
  static std::vector<std::pair<const WIN_GUID*, WIN_GUID*>> copies;
  for (auto& [original, copy] : copies)
    if (original == &g) return word_of(copy);
  copies.emplace_back(&g, low_guid(g));
  return word_of(copies.back().second);
}

// The DISPIDs of `names` on `disp` (GetIDsOfNames, the user's locale); `riid` is IID_NULL
// unless given.
inline win_hresult ids_of(win_word disp, const std::vector<std::string>& names, std::vector<int32_t>* ids,
                          const WIN_GUID& riid = WIN_IID_NULL) {
  win_word* table = low_new<win_word>(names.size() + 1);
  int32_t* out = low_new<int32_t>(names.size() + 1);
  for (size_t i = 0; i < names.size(); i++) table[i] = low_wide(names[i]);
  win_hresult hr = static_cast<win_hresult>(call_method(disp, WIN_METHOD_GETIDSOFNAMES, iid(riid), word_of(table),
                                                        static_cast<win_word>(names.size()), kLcidUserDefault,
                                                        word_of(out)));
  ids->assign(out, out + names.size());
  for (size_t i = 0; i < names.size(); i++) wincore_free(wincore_ptr<void>(table[i]));
  wincore_free(table);
  wincore_free(out);
  return hr;
}

inline int32_t dispid_of(win_word disp, const std::string& name) {
  std::vector<int32_t> ids;
  win_hresult hr = ids_of(disp, {name}, &ids);
  return hr == WIN_S_OK ? ids[0] : WIN_DISPID_UNKNOWN;
}

inline void store_arg(WIN_VARIANT* v, const Arg& a) {
  v->vt = a.vt;
  if (a.vt == WIN_VT_I4) v->lVal = a.i;
  if (a.vt == WIN_VT_R8) v->dblVal = a.d;
  if (a.vt == WIN_VT_BSTR) v->bstrVal = low_bstr(a.s);
}

// Invoke of member `dispid` with the positional arguments `args` and the named ones `named`
// (DISPID, value); `riid` is IID_NULL unless given; without `with_result` the caller offers no
// result VARIANT (a null pVarResult).
inline Result invoke_id(win_word disp, int32_t dispid, win_word flags, const std::vector<Arg>& args,
                 const std::vector<std::pair<int32_t, Arg>>& named = {}, const WIN_GUID& riid = WIN_IID_NULL,
                 bool with_result = true) {
  size_t n = args.size(), m = named.size(), k = n + m;
  WIN_DISPPARAMS* p = low_new<WIN_DISPPARAMS>();
  WIN_VARIANT* vars = low_new<WIN_VARIANT>(k + 1);
  int32_t* names = low_new<int32_t>(m + 1);
  for (size_t i = 0; i < m; i++) {
    names[i] = named[i].first;
    store_arg(&vars[i], named[i].second);
  }
  for (size_t i = 0; i < n; i++) store_arg(&vars[k - 1 - i], args[i]);  // the last one first
  p->rgvarg = word_of(vars);
  p->rgdispidNamedArgs = word_of(names);
  p->cArgs = static_cast<win_word>(k);
  p->cNamedArgs = static_cast<win_word>(m);
  WIN_VARIANT* result = low_new<WIN_VARIANT>();
  WIN_EXCEPINFO* e = low_new<WIN_EXCEPINFO>();
  win_word* arg_err = low_new<win_word>();
  Result r;
  r.hr = static_cast<win_hresult>(call_method(disp, WIN_METHOD_INVOKE, static_cast<win_word>(dispid), iid(riid),
                                              kLcidUserDefault, flags, word_of(p), with_result ? word_of(result) : 0,
                                              word_of(e), word_of(arg_err)));
  r.vt = result->vt;
  if (r.vt == WIN_VT_I4) r.i = result->lVal;
  if (r.vt == WIN_VT_R8) r.d = result->dblVal;
  if (r.vt == WIN_VT_BSTR) r.s = narrow(result->bstrVal);
  if (r.vt == WIN_VT_DISPATCH) {
    r.disp = result->pdispVal;
    result->vt = WIN_VT_EMPTY;  // the caller's reference now
  }
  VariantClear(word_of(result));
  r.code = e->wCode;
  r.source = narrow(e->bstrSource);
  r.description = narrow(e->bstrDescription);
  r.help_file = narrow(e->bstrHelpFile);
  for (win_word b : {e->bstrSource, e->bstrDescription, e->bstrHelpFile}) SysFreeString(b);
  for (size_t i = 0; i < k; i++) VariantClear(word_of(&vars[i]));
  for (void* block : {static_cast<void*>(p), static_cast<void*>(vars), static_cast<void*>(names),
                      static_cast<void*>(result), static_cast<void*>(e), static_cast<void*>(arg_err)})
    wincore_free(block);
  return r;
}

inline Result invoke(win_word disp, const std::string& name, win_word flags, const std::vector<Arg>& args = {},
              const std::vector<std::pair<int32_t, Arg>>& named = {}) {
  std::vector<int32_t> ids;
  win_hresult hr = ids_of(disp, {name}, &ids);
  if (hr != WIN_S_OK) {
    Result r;
    r.hr = hr;
    return r;
  }
  return invoke_id(disp, ids[0], flags, args, named);
}

inline Result call(win_word disp, const std::string& name, const std::vector<Arg>& args = {}) {
  return invoke(disp, name, WIN_DISPATCH_METHOD, args);
}
inline Result get(win_word disp, const std::string& name, const std::vector<Arg>& args = {}) {
  return invoke(disp, name, WIN_DISPATCH_PROPERTYGET, args);
}

inline win_word add_ref(win_word obj) { return call_method(obj, WIN_METHOD_ADDREF); }
inline win_word release(win_word obj) { return call_method(obj, WIN_METHOD_RELEASE); }

// QueryInterface of `obj` for the interface `riid`: the result and the pointer.
inline std::pair<win_hresult, win_word> query(win_word obj, const WIN_GUID& riid) {
  win_word* cell = low_new<win_word>();
  *cell = 0xDEADBEEF;
  win_hresult hr = static_cast<win_hresult>(call_method(obj, WIN_METHOD_QUERYINTERFACE, iid(riid), word_of(cell)));
  win_word got = *cell;
  wincore_free(cell);
  return {hr, got};
}

// CLSIDFromProgID of a ProgID into a new GUID block (null when refused, with *hr).
inline WIN_GUID* clsid_of_progid(const std::string& progid, win_hresult* hr) {
  WIN_GUID* g = low_new<WIN_GUID>();
  win_word w = low_wide(progid);
  *hr = static_cast<win_hresult>(CLSIDFromProgID(w, word_of(g)));
  wincore_free(wincore_ptr<void>(w));
  if (*hr == WIN_S_OK) return g;
  wincore_free(g);
  return nullptr;
}

// CoCreateInstance of `clsid` for IDispatch in every context (23).
inline win_hresult create_by_clsid(const WIN_GUID* clsid, win_word* disp) {
  win_word* cell = low_new<win_word>();
  win_hresult hr = static_cast<win_hresult>(
      CoCreateInstance(word_of(clsid), 0, WIN_CLSCTX_ALL_CALLERS, iid(WIN_IID_IDISPATCH), word_of(cell)));
  *disp = *cell;
  wincore_free(cell);
  return hr;
}

// The object of a ProgID, as a client of the automation predicates makes it.
inline win_hresult create(const std::string& progid, win_word* disp) {
  *disp = 0;
  win_hresult hr;
  WIN_GUID* clsid = clsid_of_progid(progid, &hr);
  if (!clsid) return hr;
  hr = create_by_clsid(clsid, disp);
  wincore_free(clsid);
  return hr;
}

// ---- registration --------------------------------------------------------------------------
inline void set_class_key(const std::string& path, const std::string& value) {
  std::string key = "Software\\Classes\\" + path;
  uint32_t code = wincore_reg_set(WIN_HKEY_CURRENT_USER, key.c_str(), value.data(), value.size());
  if (code != WINCORE_REG_OK) throw std::runtime_error("cannot set " + key + ": " + std::to_string(code));
}

// ---- raw frames ----------------------------------------------------------------------------
// A connection made by hand to a server's socket, speaking the frames of the stand-in: a
// 4-byte length, then the body. Requests: 1 (class: version 1, the CLSID) or 2 (call: object
// id, method number, the method's arguments); replies: 3, the result, whether results follow,
// the results.
class RawConnection {
 public:
  explicit RawConnection(const std::string& path) { open(path); }
  // A server's socket file appears at its bind, a moment before it listens: until then a
  // connection is refused. Tries again until one is made or `done` holds (a server that ended).
  RawConnection(const std::string& path, const std::function<bool()>& done, double seconds) {
    wait_for([&] { return open(path) || done(); }, seconds);
  }
  ~RawConnection() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return fd_ >= 0; }

  bool send_bytes(const std::string& bytes) {
    return fd_ >= 0 && send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Sends a body with its length.
  bool send_frame(const std::vector<uint32_t>& words, const WIN_GUID* guid = nullptr) {
    std::string body;
    for (uint32_t w : words) body.append(reinterpret_cast<const char*>(&w), 4);
    if (guid) body.append(reinterpret_cast<const char*>(guid), sizeof *guid);
    uint32_t n = static_cast<uint32_t>(body.size());
    return send_bytes(std::string(reinterpret_cast<const char*>(&n), 4) + body);
  }
  // The words of the next reply: empty when the server closed the connection (or nothing
  // came within the bound).
  std::vector<uint32_t> reply() {
    std::string header = receive(4);
    if (header.size() < 4) return {};
    uint32_t n;
    std::memcpy(&n, header.data(), 4);
    std::string body = receive(n);
    std::vector<uint32_t> words(body.size() / 4);
    std::memcpy(words.data(), body.data(), words.size() * 4);
    return words;
  }
  // True when the server closes the connection (rather than answer or leave it open).
  bool closed_by_server() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(kPromptly * 1000)) <= 0) return false;
    char c;
    ssize_t r = recv(fd_, &c, 1, 0);
    return r == 0 || (r < 0 && errno == ECONNRESET);
  }

  // The class request: the class object's id, or 0 with *hr.
  uint32_t class_object(const WIN_GUID& clsid, win_hresult* hr) {
    std::vector<uint32_t> r;
    if (send_frame({1, 1}, &clsid)) r = reply();
    *hr = r.size() >= 2 ? static_cast<win_hresult>(r[1]) : WIN_E_FAIL;
    return r.size() == 4 && r[0] == 3 && r[2] == 1 ? r[3] : 0;
  }
  // A call without arguments (AddRef, Release, a method number of our choice): the reply's
  // words after the kind.
  std::vector<uint32_t> call(uint32_t id, uint32_t method) {
    if (!send_frame({2, id, method})) return {};
    std::vector<uint32_t> r = reply();
    if (!r.empty()) r.erase(r.begin());
    return r;
  }
  // CreateInstance on the class object `factory` for IDispatch: the new object's id, or 0.
  uint32_t create(uint32_t factory) {
    std::vector<uint32_t> r = create_reply(factory, false, WIN_IID_IDISPATCH);
    return r.size() == 3 && r[0] == 0 && r[1] == 1 ? r[2] : 0;
  }
  // CreateInstance as a client may ask it, with or without an outer object: the reply's words
  // after the kind (the result, 1, the new object's id or 0).
  std::vector<uint32_t> create_reply(uint32_t factory, bool outer, const WIN_GUID& riid) {
    if (!send_frame({2, factory, 3, outer ? 1u : 0u}, &riid)) return {};
    std::vector<uint32_t> r = reply();
    if (!r.empty()) r.erase(r.begin());
    return r;
  }
  // GetIDsOfNames of one ASCII name on the object `id` (IID_NULL, the user's locale, the
  // DISPIDs wanted back): the reply's words after the kind (the result, 1, 1, the DISPID).
  std::vector<uint32_t> names(uint32_t id, const std::string& name) {
    std::string body;
    auto word = [&](uint32_t w) { body.append(reinterpret_cast<const char*>(&w), 4); };
    for (uint32_t w : {2u, id, static_cast<uint32_t>(WIN_METHOD_GETIDSOFNAMES)}) word(w);
    body.append(reinterpret_cast<const char*>(&WIN_IID_NULL), sizeof WIN_IID_NULL);
    word(1);
    word(static_cast<uint32_t>(name.size()));
    for (char c : name) body.append({c, '\0'});
    word(kLcidUserDefault);
    word(1);
    uint32_t n = static_cast<uint32_t>(body.size());
    std::vector<uint32_t> r;
    if (send_bytes(std::string(reinterpret_cast<const char*>(&n), 4) + body)) r = reply();
    if (!r.empty()) r.erase(r.begin());
    return r;
  }

 private:
  std::string receive(size_t n) {
    std::string out;
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(kPatiently * 1000)) <= 0) break;
      char buffer[4096];
      ssize_t r = recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
      if (r <= 0) break;
      out.append(buffer, static_cast<size_t>(r));
    }
    return out;
  }
  bool open(const std::string& path) {
    if (fd_ >= 0) close(fd_);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
    return fd_ >= 0;
  }
  int fd_ = -1;
};

// The run's temporary folders and environment, and g_bin.
inline bool make_environment() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = 0;
  g_bin = self;
  g_bin.erase(g_bin.rfind('/'));
  char pattern[] = "/tmp/orvel-com-XXXXXX";
  if (!mkdtemp(pattern)) return false;
  g_tmp = pattern;
  g_run = g_tmp + "/run";
  for (const char* sub : {"/home", "/config", "/run", "/machine"})
    if (mkdir((g_tmp + sub).c_str(), 0700) != 0) return false;
  setenv("HOME", (g_tmp + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (g_tmp + "/config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", g_run.c_str(), 1);
  setenv("ORVEL_REGISTRY_MACHINE", (g_tmp + "/machine/registry").c_str(), 1);
  unsetenv("ORVEL_COM_RENDEZVOUS");
  unsetenv("ORVEL_COM_TIMEOUT");
  return true;
}

// The main program of a test program once its helper roles are handled: the environment, then
// every case under the watchdog (which kills the noted processes whose command line holds
// `mark`), then the temporary folders go.
inline int run_cases(int argc, char** argv, const char* program, const char* mark) {
  if (!make_environment()) {
    std::fprintf(stderr, "%s: cannot make the temporary folders: %s\n", program, std::strerror(errno));
    return 2;
  }
  // Servers whose client was killed are reparented to us, and reaped by the watchdog, rather
  // than left to an init that may not reap.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  signal(SIGALRM, on_alarm);
  signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(mark));
  int status = RUN_ALL_TESTS();
  remove_tree(g_tmp);
  return status;
}

}  // namespace comtest
