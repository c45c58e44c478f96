// COM between processes through the OLE32 stand-in, against com_test_server: activation from
// the registry and its failures, calls and their results, reference counts, the end of the
// server, dead clients and servers, refused frames, the runtime folder's mode and the peer
// check. Every case runs under a temporary HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and machine
// registry that main() makes, registers Orvel.TestServer afresh with a CLSID of its own (so
// that cases never meet each other's servers), and kills the servers it started by their pids. A
// watchdog ends a case that overruns its time, killing its servers first.
//
// The program also plays two helpers, started by the cases as processes of their own:
//   --hold PROGID    a client that creates the object and a Child, prints "ready" and waits to
//                    be killed
//   --init           prints the result of OleInitialize as 8 hex digits
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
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

using namespace comtest;

namespace {

// Bounds of the waits. kPromptly stands for "at once" and "within a second or two": far below
// the activation timeout a hang would run into, far above what a loaded machine needs.
constexpr double kPromptly = 5;
constexpr double kPatiently = 20;
constexpr unsigned kCaseLimitSeconds = 120;

std::string g_bin;  // this program's folder, which holds the server and orvel-reg
std::string g_tmp;  // the run's temporary folder
std::string g_run;  // $XDG_RUNTIME_DIR

// ---- processes -----------------------------------------------------------------------------
// The servers and helpers of the running case, for the watchdog.
constexpr int kMaxPids = 64;
pid_t g_pids[kMaxPids];
std::atomic<int> g_pid_count{0};

void note_pid(pid_t pid) {
  int n = g_pid_count.load();
  if (pid <= 0 || n >= kMaxPids) return;
  g_pids[n] = pid;
  g_pid_count.store(n + 1);
}

void kill_noted() {
  for (int i = 0; i < g_pid_count; i++) kill(g_pids[i], SIGKILL);
}

void on_alarm(int) {
  kill_noted();
  static const char text[] = "com_test_client: the case overran its time limit\n";
  ssize_t ignored = write(2, text, sizeof text - 1);
  (void)ignored;
  _exit(3);
}

// Arms the watchdog for each case and kills its processes at its end.
class Watchdog : public ::testing::EmptyTestEventListener {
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
      if (command.find("com_test_") != std::string::npos) kill(g_pids[i], SIGKILL);
      waitpid(g_pids[i], nullptr, 0);  // ECHILD at once when not our child
    }
    g_pid_count = 0;
  }
};

bool wait_for(const std::function<bool()>& done, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The state letter of /proc/PID/stat ('Z' for a zombie), or 0 when there is no such process.
char state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

// The parent of a process, or -1.
pid_t parent_of(pid_t pid) {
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
bool gone(pid_t pid) { return state_of(pid) == 0; }
// The process has ended, reaped or not (an orphan's reaper is not ours to judge).
bool ended(pid_t pid) {
  char s = state_of(pid);
  return s == 0 || s == 'Z' || s == 'X';
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts argv[0] with the environment `env` (null: ours) and standard output and error to
// `out_fd` and `err_fd` (-1: ours). The pid, noted for the watchdog.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string>* env = nullptr, int out_fd = -1,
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
int run(const std::vector<std::string>& argv) {
  pid_t pid = spawn(argv);
  int status;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Our environment with NAME=VALUE set (an empty value: NAME removed).
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& changes) {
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
std::string read_line(int fd, double seconds) {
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

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void remove_tree(const std::string& path) { nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

// The sockets in the runtime folder of the stand-in whose names start with `prefix`.
std::vector<std::string> sockets_in(const std::string& run_dir, const std::string& prefix) {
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

std::string hex(win_word w) {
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
Arg I4(int32_t i) { return {WIN_VT_I4, i, 0, ""}; }
Arg R8(double d) { return {WIN_VT_R8, 0, d, ""}; }
Arg Str(const std::string& s) { return {WIN_VT_BSTR, 0, 0, s}; }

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

WIN_GUID* must_guid(const std::string& text) {
  WIN_GUID* g = guid_of(text);
  if (!g) throw std::runtime_error("CLSIDFromString refused " + text);
  return g;
}

// The word of a low copy of an interface identifier, made once.
win_word iid(const WIN_GUID& g) {
  static std::vector<std::pair<const WIN_GUID*, WIN_GUID*>> copies;
  for (auto& [original, copy] : copies)
    if (original == &g) return word_of(copy);
  copies.emplace_back(&g, low_guid(g));
  return word_of(copies.back().second);
}

// The DISPIDs of `names` on `disp` (GetIDsOfNames, IID_NULL, the user's locale).
win_hresult ids_of(win_word disp, const std::vector<std::string>& names, std::vector<int32_t>* ids) {
  win_word* table = low_new<win_word>(names.size() + 1);
  int32_t* out = low_new<int32_t>(names.size() + 1);
  for (size_t i = 0; i < names.size(); i++) table[i] = low_wide(names[i]);
  win_hresult hr = static_cast<win_hresult>(call_method(disp, WIN_METHOD_GETIDSOFNAMES, iid(WIN_IID_NULL), word_of(table),
                                                        static_cast<win_word>(names.size()), kLcidUserDefault,
                                                        word_of(out)));
  ids->assign(out, out + names.size());
  for (size_t i = 0; i < names.size(); i++) wincore_free(wincore_ptr<void>(table[i]));
  wincore_free(table);
  wincore_free(out);
  return hr;
}

int32_t dispid_of(win_word disp, const std::string& name) {
  std::vector<int32_t> ids;
  win_hresult hr = ids_of(disp, {name}, &ids);
  return hr == WIN_S_OK ? ids[0] : WIN_DISPID_UNKNOWN;
}

void store_arg(WIN_VARIANT* v, const Arg& a) {
  v->vt = a.vt;
  if (a.vt == WIN_VT_I4) v->lVal = a.i;
  if (a.vt == WIN_VT_R8) v->dblVal = a.d;
  if (a.vt == WIN_VT_BSTR) v->bstrVal = low_bstr(a.s);
}

// Invoke of member `dispid` with the positional arguments `args` and the named ones `named`
// (DISPID, value); `riid` is IID_NULL unless given.
Result invoke_id(win_word disp, int32_t dispid, win_word flags, const std::vector<Arg>& args,
                 const std::vector<std::pair<int32_t, Arg>>& named = {}, const WIN_GUID& riid = WIN_IID_NULL) {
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
                                              kLcidUserDefault, flags, word_of(p), word_of(result), word_of(e),
                                              word_of(arg_err)));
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

Result invoke(win_word disp, const std::string& name, win_word flags, const std::vector<Arg>& args = {},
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

Result call(win_word disp, const std::string& name, const std::vector<Arg>& args = {}) {
  return invoke(disp, name, WIN_DISPATCH_METHOD, args);
}
Result get(win_word disp, const std::string& name, const std::vector<Arg>& args = {}) {
  return invoke(disp, name, WIN_DISPATCH_PROPERTYGET, args);
}

int32_t live_of(win_word disp) {
  Result r = get(disp, "Live");
  return r.hr == WIN_S_OK && r.vt == WIN_VT_I4 ? r.i : -1;
}

win_word add_ref(win_word obj) { return call_method(obj, WIN_METHOD_ADDREF); }
win_word release(win_word obj) { return call_method(obj, WIN_METHOD_RELEASE); }

// QueryInterface of `obj` for the interface `riid`: the result and the pointer.
std::pair<win_hresult, win_word> query(win_word obj, const WIN_GUID& riid) {
  win_word* cell = low_new<win_word>();
  *cell = 0xDEADBEEF;
  win_hresult hr = static_cast<win_hresult>(call_method(obj, WIN_METHOD_QUERYINTERFACE, iid(riid), word_of(cell)));
  win_word got = *cell;
  wincore_free(cell);
  return {hr, got};
}

// CLSIDFromProgID of a ProgID into a new GUID block (null when refused, with *hr).
WIN_GUID* clsid_of_progid(const std::string& progid, win_hresult* hr) {
  WIN_GUID* g = low_new<WIN_GUID>();
  win_word w = low_wide(progid);
  *hr = static_cast<win_hresult>(CLSIDFromProgID(w, word_of(g)));
  wincore_free(wincore_ptr<void>(w));
  if (*hr == WIN_S_OK) return g;
  wincore_free(g);
  return nullptr;
}

// CoCreateInstance of `clsid` for IDispatch in every context (23).
win_hresult create_by_clsid(const WIN_GUID* clsid, win_word* disp) {
  win_word* cell = low_new<win_word>();
  win_hresult hr = static_cast<win_hresult>(
      CoCreateInstance(word_of(clsid), 0, WIN_CLSCTX_ALL_CALLERS, iid(WIN_IID_IDISPATCH), word_of(cell)));
  *disp = *cell;
  wincore_free(cell);
  return hr;
}

// The object of a ProgID, as a client of the automation predicates makes it.
win_hresult create(const std::string& progid, win_word* disp) {
  *disp = 0;
  win_hresult hr;
  WIN_GUID* clsid = clsid_of_progid(progid, &hr);
  if (!clsid) return hr;
  hr = create_by_clsid(clsid, disp);
  wincore_free(clsid);
  return hr;
}

// ---- registration --------------------------------------------------------------------------
void set_class_key(const std::string& path, const std::string& value) {
  std::string key = "Software\\Classes\\" + path;
  uint32_t code = wincore_reg_set(WIN_HKEY_CURRENT_USER, key.c_str(), value.data(), value.size());
  if (code != WINCORE_REG_OK) throw std::runtime_error("cannot set " + key + ": " + std::to_string(code));
}

// ---- the fixture ---------------------------------------------------------------------------
class Com : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    serial++;
    char text[64];
    std::snprintf(text, sizeof text, "{5E0A7C21-3B4D-4F6A-9C1E-%012X}", static_cast<unsigned>(serial));
    clsid_ = text;
    progid_ = kProgId;
    dir_ = g_tmp + "/case" + std::to_string(serial);
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    // Each case starts with an empty registry of its own.
    char file[4096];
    ASSERT_EQ(wincore_reg_file(WIN_HKEY_CURRENT_USER, file, sizeof file), WINCORE_REG_OK);
    unlink(file);
    win_hresult hr = static_cast<win_hresult>(OleInitialize(0));
    ASSERT_TRUE(hr == WIN_S_OK || hr == WIN_S_FALSE) << hex(static_cast<win_word>(hr));
    initialized_ = true;
  }

  void TearDown() override {
    for (const std::string& f : pid_files_) {
      pid_t pid = pid_in(f);
      if (pid > 0 && !gone(pid) && server_running(pid)) kill(pid, SIGKILL);
    }
    if (initialized_) OleUninitialize();
    // What the servers wrote (those COM started, and those started by hand): a server speaks
    // only of a fault of its own or of the library's, or of a sanitizer's finding.
    std::string log = slurp(g_run + "/orvel-prolog/" + clsid_ + ".log") + slurp(dir_ + "/hand.log");
    for (const char* fault : {"com_test_server:", "Sanitizer", "runtime error"})
      if (log.find(fault) != std::string::npos) ADD_FAILURE() << "a server reported a fault";
    if (HasFailure() && !log.empty()) std::fprintf(stderr, "The servers' output:\n%s", log.c_str());
  }

  // The command line of the server, with its class and a pid file of its own.
  std::string server_command(const std::string& switches = "") {
    std::string pid_file = dir_ + "/server" + std::to_string(pid_files_.size()) + ".pid";
    pid_files_.push_back(pid_file);
    std::string command = g_bin + "/com_test_server /Automation /Clsid=" + clsid_ + " /PidFile=" + pid_file;
    return switches.empty() ? command : command + " " + switches;
  }
  std::string last_pid_file() const { return pid_files_.back(); }

  // ProgID -> CLSID, and the CLSID's LocalServer32 unless `command` is null.
  void register_class(const char* command) {
    set_class_key(progid_ + "\\CLSID", clsid_);
    set_class_key("CLSID\\" + clsid_ + "\\ProgID", progid_);
    if (command) set_class_key("CLSID\\" + clsid_ + "\\LocalServer32", command);
  }

  static pid_t pid_in(const std::string& file) {
    std::string text = slurp(file);
    return text.empty() ? -1 : static_cast<pid_t>(std::atol(text.c_str()));
  }
  static bool server_running(pid_t pid) {
    return slurp("/proc/" + std::to_string(pid) + "/cmdline").find("com_test_server") != std::string::npos;
  }
  // The pid the server wrote to the latest pid file, waiting for it.
  pid_t server_pid() {
    pid_t pid = -1;
    wait_for([&] { return (pid = pid_in(last_pid_file())) > 0; }, kPatiently);
    note_pid(pid);
    return pid;
  }

  // Starts a client process that holds the object and a Child until it is killed.
  pid_t start_holder(int* out_fd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = spawn({g_bin + "/com_test_client", "--hold", progid_}, nullptr, fds[1]);
    close(fds[1]);
    *out_fd = fds[0];
    return pid;
  }

  // A multi-use server started by hand (outside activation) and the socket it listens at.
  pid_t start_by_hand() {
    std::vector<std::string> argv;
    std::istringstream words(server_command(kSwitchMulti));
    for (std::string w; words >> w;) argv.push_back(w);
    std::vector<std::string> plain = environment_with({{"ORVEL_COM_RENDEZVOUS", ""}});
    int log = open((dir_ + "/hand.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_t pid = spawn(argv, &plain, log, log);
    if (log >= 0) close(log);
    return pid;
  }
  std::string socket_path(const std::string& run_dir) const { return run_dir + "/orvel-prolog/" + clsid_ + ".sock"; }

  std::string clsid_, progid_, dir_;
  std::vector<std::string> pid_files_;
  bool initialized_ = false;
};

// ---- round trip ----------------------------------------------------------------------------
TEST_F(Com, RoundTripThroughTheProgId) {
  std::string reg = g_bin + "/orvel-reg";
  ASSERT_EQ(run({reg, "set", "HKCU", "Software\\Classes\\" + progid_ + "\\CLSID", clsid_}), 0);
  ASSERT_EQ(run({reg, "set", "HKCU", "Software\\Classes\\CLSID\\" + clsid_ + "\\LocalServer32", server_command()}), 0);

  win_hresult hr;
  WIN_GUID* by_progid = clsid_of_progid(progid_, &hr);
  ASSERT_NE(by_progid, nullptr) << hex(static_cast<win_word>(hr));
  EXPECT_EQ(IsEqualGUID(word_of(by_progid), word_of(must_guid(clsid_))), 1u);
  EXPECT_EQ(IsEqualGUID(word_of(by_progid), iid(WIN_IID_IDISPATCH)), 0u);

  win_word disp = 0;
  ASSERT_EQ(create_by_clsid(by_progid, &disp), WIN_S_OK);
  ASSERT_NE(disp, 0u);
  pid_t pid = server_pid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(get(disp, "Pid").i, pid);

  struct {
    Arg in;
    uint16_t vt;
  } echoes[] = {{Str("abc"), WIN_VT_BSTR}, {I4(7), WIN_VT_I4}, {R8(2.5), WIN_VT_R8}, {Str(""), WIN_VT_BSTR}};
  for (auto& e : echoes) {
    Result r = call(disp, "Echo", {e.in});
    EXPECT_EQ(r.hr, WIN_S_OK);
    EXPECT_EQ(r.vt, e.vt);
    EXPECT_EQ(r.s, e.in.s);
    EXPECT_EQ(r.i, e.in.i);
    EXPECT_EQ(r.d, e.in.d);
  }

  EXPECT_EQ(add_ref(disp), 2u);
  EXPECT_EQ(release(disp), 1u);
  EXPECT_EQ(release(disp), 0u);
  EXPECT_TRUE(wait_for([&] { return gone(pid); }, kPatiently))
      << "the server is still there after the last Release, state " << state_of(pid);
  EXPECT_EQ(sockets_in(g_run, clsid_), std::vector<std::string>{});
}

// ---- the members, through the proxy --------------------------------------------------------
TEST_F(Com, MembersArgumentsAndErrorsCrossTheConnection) {
  register_class(server_command().c_str());
  win_word disp;
  ASSERT_EQ(create(progid_, &disp), WIN_S_OK);

  Result r = get(disp, "Answer");
  EXPECT_EQ(r.vt, WIN_VT_BSTR);
  EXPECT_EQ(r.s, "42");
  r = call(disp, "Add", {I4(40), I4(2)});
  EXPECT_EQ(r.vt, WIN_VT_I4);
  EXPECT_EQ(r.i, 42);
  r = call(disp, "Add", {I4(2), R8(0.5)});
  EXPECT_EQ(r.vt, WIN_VT_R8);
  EXPECT_EQ(r.d, 2.5);
  EXPECT_EQ(call(disp, "Add", {I4(1)}).hr, WIN_DISP_E_BADPARAMCOUNT);

  // Item(3) = "x" passes the value as the named argument -3 only; as a positional argument the
  // server does not find it.
  EXPECT_EQ(invoke(disp, "Item", WIN_DISPATCH_PROPERTYPUT, {I4(3)}, {{WIN_DISPID_PROPERTYPUT, Str("x")}}).hr, WIN_S_OK);
  r = get(disp, "Item", {I4(3)});
  EXPECT_EQ(r.hr, WIN_S_OK);
  EXPECT_EQ(r.s, "x");
  EXPECT_EQ(invoke(disp, "Item", WIN_DISPATCH_PROPERTYPUT, {I4(4), Str("y")}).hr, WIN_DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(get(disp, "Item", {I4(4)}).vt, WIN_VT_EMPTY);

  // Names: ignoring case, every lookup reaching the server; unknown names and named-argument
  // names get -1.
  int32_t before = get(disp, "NameLookups", {Str("echo")}).i;
  EXPECT_EQ(dispid_of(disp, "ECHO"), kEcho);
  EXPECT_EQ(dispid_of(disp, "eCHo"), kEcho);
  EXPECT_EQ(get(disp, "NameLookups", {Str("Echo")}).i, before + 2);
  std::vector<int32_t> ids;
  EXPECT_EQ(ids_of(disp, {"NoSuchMember"}, &ids), WIN_DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids, std::vector<int32_t>{WIN_DISPID_UNKNOWN});
  EXPECT_EQ(ids_of(disp, {"Add", "a"}, &ids), WIN_DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids, (std::vector<int32_t>{kAdd, WIN_DISPID_UNKNOWN}));
  EXPECT_EQ(invoke_id(disp, kEcho, WIN_DISPATCH_METHOD, {I4(1)}, {}, WIN_IID_IDISPATCH).hr, WIN_DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(invoke_id(disp, 77, WIN_DISPATCH_METHOD, {}).hr, WIN_DISP_E_MEMBERNOTFOUND);

  // An exception carries its code and three strings back.
  r = call(disp, "Fail");
  EXPECT_EQ(r.hr, WIN_DISP_E_EXCEPTION);
  EXPECT_EQ(r.code, kFailCode);
  EXPECT_EQ(r.source, kFailSource);
  EXPECT_EQ(r.description, kFailDescription);
  EXPECT_EQ(r.help_file, kFailHelpFile);

  // IUnknown's methods and the interfaces an object has.
  auto [hr, unknown] = query(disp, WIN_IID_IUNKNOWN);
  EXPECT_EQ(hr, WIN_S_OK);
  EXPECT_NE(unknown, 0u);
  if (unknown && hr == WIN_S_OK) release(unknown);
  auto [hr2, factory] = query(disp, WIN_IID_ICLASSFACTORY);
  EXPECT_EQ(hr2, WIN_E_NOINTERFACE);
  EXPECT_EQ(factory, 0u);
  win_word* count = low_new<win_word>();
  *count = 99;
  EXPECT_EQ(static_cast<win_hresult>(call_method(disp, WIN_METHOD_GETTYPEINFOCOUNT, word_of(count))), WIN_S_OK);
  EXPECT_EQ(*count, 0u);
  wincore_free(count);

  // An object returned by a call is an object of its own, and an argument too.
  r = call(disp, "Child");
  ASSERT_EQ(r.vt, WIN_VT_DISPATCH);
  win_word child = r.disp;
  ASSERT_NE(child, 0u);
  EXPECT_EQ(call(child, "Echo", {I4(5)}).i, 5);
  EXPECT_EQ(live_of(disp), 2);
  EXPECT_EQ(release(child), 0u);
  EXPECT_TRUE(wait_for([&] { return live_of(disp) == 1; }, kPromptly)) << live_of(disp);

  pid_t pid = server_pid();
  EXPECT_EQ(get(disp, "Pid").i, pid);
  EXPECT_EQ(release(disp), 0u);
  EXPECT_TRUE(wait_for([&] { return gone(pid); }, kPatiently)) << "state " << state_of(pid);
}

// ---- activation failures -------------------------------------------------------------------
TEST_F(Com, ActivationFailuresAreReported) {
  win_hresult hr;
  EXPECT_EQ(clsid_of_progid("Orvel.NoSuchServer", &hr), nullptr);
  EXPECT_EQ(hr, WIN_CO_E_CLASSSTRING);

  struct Case {
    const char* what;
    std::string command;  // "-": no LocalServer32
    win_hresult want;
    const char* timeout;  // ORVEL_COM_TIMEOUT, or null
  } cases[] = {
      {"no LocalServer32", "-", WIN_REGDB_E_CLASSNOTREG, nullptr},
      {"a server that exits at once", "/bin/false", WIN_CO_E_SERVER_EXEC_FAILURE, nullptr},
      {"a server that cannot be run", dir_ + "/no-such-program /Automation", WIN_CO_E_SERVER_EXEC_FAILURE, nullptr},
      {"a server that never registers", server_command(kSwitchNoBind), WIN_CO_E_SERVER_EXEC_FAILURE, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    register_class(c.command == "-" ? nullptr : c.command.c_str());
    if (c.timeout) setenv("ORVEL_COM_TIMEOUT", c.timeout, 1);
    win_word disp = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(create(progid_, &disp), c.want);
    EXPECT_LT(seconds_since(start), kPromptly);
    EXPECT_EQ(disp, 0u);
    unsetenv("ORVEL_COM_TIMEOUT");
    wincore_reg_delete(WIN_HKEY_CURRENT_USER, ("Software\\Classes\\CLSID\\" + clsid_ + "\\LocalServer32").c_str());
  }
  // The server that never registered was ended and reaped.
  pid_t pid = server_pid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(wait_for([&] { return gone(pid); }, kPromptly)) << "state " << state_of(pid);

  // A CLSID nobody registered.
  win_word disp = 0;
  EXPECT_EQ(create_by_clsid(must_guid("{5E0A7C21-3B4D-4F6A-9C1E-FFFFFFFFFFFF}"), &disp), WIN_REGDB_E_CLASSNOTREG);
}

// ---- no shell ------------------------------------------------------------------------------
TEST_F(Com, TheCommandLineIsNotReadByAShell) {
  std::string marks[] = {dir_ + "/x", dir_ + "/y"};
  std::string command = server_command() + " ; touch " + marks[0] + " $(touch " + marks[1] + ")";
  register_class(command.c_str());
  win_word disp;
  ASSERT_EQ(create(progid_, &disp), WIN_S_OK);
  EXPECT_EQ(call(disp, "Echo", {Str("shell")}).s, "shell");
  pid_t pid = server_pid();
  // Started by us, not by a shell that would run the rest of the line once the server ends.
  pid_t parent = parent_of(pid);
  EXPECT_EQ(parent, getpid());
  EXPECT_EQ(release(disp), 0u);
  EXPECT_TRUE(wait_for([&] { return gone(pid); }, kPatiently));
  if (parent > 0 && parent != getpid()) wait_for([&] { return ended(parent); }, kPatiently);
  for (const std::string& m : marks) EXPECT_FALSE(exists(m)) << m;
}

// ---- dead peers ----------------------------------------------------------------------------
// A client killed while it holds the toplevel object and a Child: a multi-use server releases
// both for it and serves on; a single-use server, left without objects, ends.
TEST_F(Com, AKilledClientsObjectsAreReleased) {
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi-use" : "single-use");
    register_class(server_command(multi ? kSwitchMulti : "").c_str());
    int out;
    pid_t holder = start_holder(&out);
    ASSERT_GT(holder, 0);
    std::string line = read_line(out, kPatiently);
    close(out);
    ASSERT_EQ(line, "ready");
    pid_t server = server_pid();
    ASSERT_GT(server, 0);

    win_word disp = 0;
    if (multi) {
      ASSERT_EQ(create(progid_, &disp), WIN_S_OK);
      EXPECT_EQ(get(disp, "Pid").i, server) << "the second client reached another server";
      EXPECT_EQ(live_of(disp), 3);
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    if (multi) {
      EXPECT_TRUE(wait_for([&] { return live_of(disp) == 1; }, kPromptly)) << "Live is " << live_of(disp);
      EXPECT_EQ(release(disp), 0u);
      EXPECT_FALSE(ended(server)) << "a multi-use server serves on";
    } else {
      EXPECT_TRUE(wait_for([&] { return ended(server); }, kPromptly)) << "state " << state_of(server);
    }
    kill(server, SIGKILL);
  }
}

TEST_F(Com, AKilledServerDisconnectsItsObjects) {
  register_class(server_command().c_str());
  win_word disp;
  ASSERT_EQ(create(progid_, &disp), WIN_S_OK);
  win_word child = call(disp, "Child").disp;
  ASSERT_NE(child, 0u);
  pid_t pid = server_pid();
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(wait_for([&] { return ended(pid); }, kPatiently));

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call(disp, "Echo", {I4(1)}).hr, WIN_RPC_E_DISCONNECTED);
  EXPECT_EQ(call(child, "Echo", {I4(1)}).hr, WIN_RPC_E_DISCONNECTED);
  EXPECT_EQ(dispid_of(disp, "Echo"), WIN_DISPID_UNKNOWN);
  EXPECT_LT(seconds_since(start), kPromptly);
  release(child);
  release(disp);
  EXPECT_TRUE(wait_for([&] { return gone(pid); }, kPromptly)) << "the dead server was not reaped";
}

// ---- raw frames ----------------------------------------------------------------------------
// A connection made by hand to a server's socket, speaking the frames of the stand-in: a
// 4-byte length, then the body. Requests: 1 (class: version 1, the CLSID) or 2 (call: object
// id, method number, the method's arguments); replies: 3, the result, whether results follow,
// the results.
class RawConnection {
 public:
  explicit RawConnection(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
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
    std::vector<uint32_t> r;
    if (send_frame({2, factory, 3, 0}, &WIN_IID_IDISPATCH)) r = reply();
    return r.size() == 4 && r[1] == 0 && r[2] == 1 ? r[3] : 0;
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
  int fd_ = -1;
};

// A multi-use server refuses what no client of the library sends (a Release without a
// reference, a method the interface does not have, frames it cannot read), closing only the
// connection that broke the protocol, and serves on.
TEST_F(Com, RefusalsLeaveTheServerServing) {
  register_class("/bin/false");  // the server started here must be the one used
  ASSERT_GT(start_by_hand(), 0);
  std::string path = socket_path(g_run);
  ASSERT_TRUE(wait_for([&] { return exists(path); }, kPatiently)) << path;
  win_word disp;
  ASSERT_EQ(create(progid_, &disp), WIN_S_OK);
  pid_t pid = server_pid();
  EXPECT_EQ(get(disp, "Pid").i, pid);

  // Through the library's proxy: the references it has are the server's count.
  EXPECT_EQ(add_ref(disp), 2u);
  EXPECT_EQ(release(disp), 1u);

  RawConnection raw(path);
  ASSERT_TRUE(raw.connected());
  win_hresult hr;
  uint32_t factory = raw.class_object(*must_guid(clsid_), &hr);
  ASSERT_NE(factory, 0u) << hex(static_cast<win_word>(hr));
  uint32_t first = raw.create(factory);
  uint32_t second = raw.create(factory);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(live_of(disp), 3);
  EXPECT_EQ(raw.call(first, WIN_METHOD_RELEASE), (std::vector<uint32_t>{0, 1, 0}));
  EXPECT_EQ(live_of(disp), 2);
  struct {
    const char* what;
    uint32_t id, method;
  } refused[] = {
      {"a Release too many", first, WIN_METHOD_RELEASE},
      {"an AddRef of a released object", first, WIN_METHOD_ADDREF},
      {"IDispatch method 9", second, 9},
      {"an object id never handed out", 999, WIN_METHOD_ADDREF},
  };
  for (auto& r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(raw.call(r.id, r.method),
              (std::vector<uint32_t>{static_cast<uint32_t>(WIN_CO_E_OBJNOTCONNECTED), 0}));
  }
  EXPECT_EQ(live_of(disp), 2);

  uint32_t two_gib = 0x80000000u;
  std::string unknown_kind = std::string("\x0c\0\0\0", 4) + std::string("\x07\0\0\0junkjunk", 12);
  struct {
    const char* what;
    std::string bytes;
  } broken[] = {
      {"a frame announcing 2 GiB", std::string(reinterpret_cast<const char*>(&two_gib), 4) + "xxxx"},
      {"a frame of an unknown kind", unknown_kind},
      {"text", "GET / HTTP/1.0\r\n\r\n"},
  };
  for (auto& b : broken) {
    SCOPED_TRACE(b.what);
    RawConnection bad(path);
    ASSERT_TRUE(bad.connected());
    ASSERT_TRUE(bad.send_bytes(b.bytes));
    EXPECT_TRUE(bad.closed_by_server());
  }

  // Still serving: the raw connection, the proxy and a new connection.
  EXPECT_EQ(raw.call(second, WIN_METHOD_RELEASE), (std::vector<uint32_t>{0, 1, 0}));
  EXPECT_EQ(live_of(disp), 1);
  EXPECT_EQ(call(disp, "Echo", {Str("still")}).s, "still");
  RawConnection again(path);
  EXPECT_NE(again.class_object(*must_guid(clsid_), &hr), 0u) << hex(static_cast<win_word>(hr));
  EXPECT_FALSE(ended(pid));

  // A Release too many through the proxy is refused alike.
  EXPECT_EQ(release(disp), 0u);
  EXPECT_EQ(release(disp), static_cast<win_word>(WIN_CO_E_OBJNOTCONNECTED));
}

// As root: a server running as nobody closes a connection from root before reading from it.
TEST_F(Com, AServerRefusesAnotherUsersConnection) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the server as another user";
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  char pattern[] = "/tmp/orvel-com-nobody-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string home = pattern;
  struct cleanup {
    std::string path;
    ~cleanup() { remove_tree(path); }
  } remove_home{home};
  ASSERT_EQ(chown(home.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

  std::string pid_file = home + "/server.pid";
  std::vector<std::string> argv = {g_bin + "/com_test_server", "/Automation", kSwitchMulti,
                                   std::string(kSwitchClsid) + clsid_, std::string(kSwitchPidFile) + pid_file};
  std::vector<std::string> env = environment_with(
      {{"ORVEL_COM_RENDEZVOUS", ""}, {"HOME", home}, {"XDG_CONFIG_HOME", home}, {"XDG_RUNTIME_DIR", home}});
  std::vector<char*> args = c_strings(argv), envp = c_strings(env);
  uid_t uid = nobody->pw_uid;
  gid_t gid = nobody->pw_gid;
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0) execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  note_pid(pid);

  std::string path = socket_path(home);
  bool listening = wait_for([&] { return exists(path) || ended(pid); }, kPatiently) && exists(path);
  if (listening) {
    RawConnection raw(path);
    ASSERT_TRUE(raw.connected());
    raw.send_frame({1, 1}, must_guid(clsid_));  // may find the connection closed already
    EXPECT_TRUE(raw.closed_by_server());
    EXPECT_FALSE(ended(pid)) << "the server serves on";
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(listening) << "the server did not start as nobody: status " << status;
}

// ---- the runtime folder --------------------------------------------------------------------
// OleInitialize of a helper process under its own XDG_RUNTIME_DIR: the result word.
std::string init_result(const std::string& run_dir) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "pipe";
  std::vector<std::string> env = environment_with({{"XDG_RUNTIME_DIR", run_dir}});
  pid_t pid = spawn({g_bin + "/com_test_client", "--init"}, &env, fds[1]);
  close(fds[1]);
  std::string line = read_line(fds[0], kPatiently);
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return line;
}

TEST_F(Com, TheRuntimeFolderMustBeTheUsersAlone) {
  std::string run_dir = dir_ + "/run";
  ASSERT_EQ(mkdir(run_dir.c_str(), 0700), 0);
  std::string folder = run_dir + "/orvel-prolog";
  EXPECT_EQ(init_result(run_dir), "00000000");
  EXPECT_EQ(mode_of(folder), 0700u) << "made by OleInitialize";
  struct {
    mode_t mode;
    const char* want;
  } cases[] = {{0755, "80070005"}, {0770, "80070005"}, {0700, "00000000"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    EXPECT_EQ(init_result(run_dir), c.want);
  }
}

// ---- the helpers ---------------------------------------------------------------------------
int hold(const char* progid) {
  win_hresult hr = static_cast<win_hresult>(OleInitialize(0));
  win_word disp = 0;
  if (hr == WIN_S_OK) hr = create(progid, &disp);
  if (hr == WIN_S_OK) hr = call(disp, "Child").hr;
  std::printf("%s\n", hr == WIN_S_OK ? "ready" : hex(static_cast<win_word>(hr)).c_str());
  std::fflush(stdout);
  if (hr != WIN_S_OK) return 1;
  for (;;) pause();
}

int init_probe() {
  std::printf("%08X\n", OleInitialize(0));
  std::fflush(stdout);
  return 0;
}

// The run's temporary folders and environment.
bool make_environment() {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--hold") == 0) return hold(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "--init") == 0) return init_probe();

  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 2;
  self[n] = 0;
  g_bin = self;
  g_bin.erase(g_bin.rfind('/'));
  if (!make_environment()) {
    std::perror("com_test_client: cannot make the temporary folders");
    return 2;
  }
  // Servers whose client was killed are reparented to us, and reaped by the watchdog, rather
  // than left to an init that may not reap.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  signal(SIGALRM, on_alarm);
  signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
  int status = RUN_ALL_TESTS();
  remove_tree(g_tmp);
  return status;
}
