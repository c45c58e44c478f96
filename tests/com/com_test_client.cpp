// COM between processes through the OLE32 stand-in, against com_test_server: activation from
// the registry and its failures, calls and their results, reference counts, the end of the
// server, dead clients and servers, refused frames, the runtime folder's mode and the peer
// check; and, against a server made of frames by hand, answers of success without an object,
// to the library and to a Prolog client. Every case runs under a temporary HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and machine
// registry that main() makes, registers Orvel.TestServer afresh with a CLSID of its own (so
// that cases never meet each other's servers), and kills the servers it started by their pids. A
// watchdog ends a case that overruns its time, killing its servers first.
//
// The program also plays two helpers, started by the cases as processes of their own:
//   --hold PROGID    a client that creates the object and a Child, prints "ready" and waits to
//                    be killed
//   --init           prints the result of OleInitialize as 8 hex digits
#include <elf.h>
#include <grp.h>
#include <pwd.h>

#include "com_test_support.h"

using namespace comtest;

namespace {

int32_t live_of(win_word disp) {
  Result r = get(disp, "Live");
  return r.hr == WIN_S_OK && r.vt == WIN_VT_I4 ? r.i : -1;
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

// ---- another user's server ----------------------------------------------------------------
// The names a program or shared library needs (its DT_NEEDED entries); empty when the file is
// no 64-bit ELF file whose dynamic section can be read.
std::vector<std::string> needed_by(const std::string& path) {
  std::string image = slurp(path);
  const char* data = image.data();
  size_t size = image.size();
  std::vector<std::string> out;
  if (size < sizeof(Elf64_Ehdr) || std::memcmp(data, ELFMAG, SELFMAG) != 0 || data[EI_CLASS] != ELFCLASS64)
    return out;
  Elf64_Ehdr eh;
  std::memcpy(&eh, data, sizeof eh);
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shoff > size ||
      (size - eh.e_shoff) / sizeof(Elf64_Shdr) < eh.e_shnum)
    return out;
  auto section = [&](size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, data + eh.e_shoff + i * sizeof sh, sizeof sh);
    return sh;
  };
  for (size_t i = 0; i < eh.e_shnum; i++) {
    Elf64_Shdr dyn = section(i);
    if (dyn.sh_type != SHT_DYNAMIC || dyn.sh_link >= eh.e_shnum) continue;
    Elf64_Shdr strings = section(dyn.sh_link);
    if (dyn.sh_offset > size || dyn.sh_size > size - dyn.sh_offset || strings.sh_offset > size ||
        strings.sh_size > size - strings.sh_offset)
      return out;
    for (size_t at = 0; at + sizeof(Elf64_Dyn) <= dyn.sh_size; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn d;
      std::memcpy(&d, data + dyn.sh_offset + at, sizeof d);
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag != DT_NEEDED || d.d_un.d_val >= strings.sh_size) continue;
      const char* name = data + strings.sh_offset + d.d_un.d_val;
      out.emplace_back(name, strnlen(name, strings.sh_size - d.d_un.d_val));
    }
  }
  return out;
}

bool copy_file(const std::string& from, const std::string& to, mode_t mode) {
  std::string bytes = slurp(from);
  int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok && chmod(to.c_str(), mode) == 0;
}

// Copies `program` and every library it needs, directly or through another, that lies beside
// it (where its $ORIGIN run path makes the loader look first) into the folder `to`, each
// readable and runnable by all. The folder of the build may be closed to other users (a
// checkout in /root or under a private temporary folder): the copy is what another user runs.
bool copy_with_libraries(const std::string& program, const std::string& to) {
  std::string from = program.substr(0, program.rfind('/'));
  std::string name = program.substr(program.rfind('/') + 1);
  std::vector<std::string> pending = {name}, copied;
  while (!pending.empty()) {
    std::string next = pending.back();
    pending.pop_back();
    if (std::find(copied.begin(), copied.end(), next) != copied.end() || !exists(from + "/" + next)) continue;
    if (!copy_file(from + "/" + next, to + "/" + next, 0755)) return false;
    copied.push_back(next);
    for (std::string& needed : needed_by(from + "/" + next)) pending.push_back(needed);
  }
  return exists(to + "/" + name);
}

// As root: a server running as nobody closes a connection from root before reading from it.
// The server runs from a copy in nobody's own folder, so that where the build lies decides
// nothing; a machine where nobody cannot run that copy at all (no such user, a /tmp mounted
// noexec) skips the case and says why.
TEST_F(Com, AServerRefusesAnotherUsersConnection) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the server as another user";
  passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody to run the server as";
  uid_t uid = nobody->pw_uid;
  gid_t gid = nobody->pw_gid;
  char pattern[] = "/tmp/orvel-com-nobody-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string home = pattern;
  struct cleanup {
    std::string path;
    ~cleanup() { remove_tree(path); }
  } remove_home{home};
  ASSERT_EQ(chown(home.c_str(), uid, gid), 0);
  std::string bin = home + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  ASSERT_TRUE(copy_with_libraries(g_bin + "/com_test_server", bin));

  std::string pid_file = home + "/server.pid";
  std::vector<std::string> argv = {bin + "/com_test_server", "/Automation", kSwitchMulti,
                                   std::string(kSwitchClsid) + clsid_, std::string(kSwitchPidFile) + pid_file};
  std::vector<std::string> env = environment_with(
      {{"ORVEL_COM_RENDEZVOUS", ""}, {"HOME", home}, {"XDG_CONFIG_HOME", home}, {"XDG_RUNTIME_DIR", home}});
  std::vector<char*> args = c_strings(argv), envp = c_strings(env);
  // The child reports on this pipe, closed by a successful exec, the step that failed: 0 taking
  // on nobody's identity, 1 the exec; then its errno.
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int failure[2] = {0, 0};
    if (chdir(home.c_str()) == 0 && setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0) {
      execve(args[0], args.data(), envp.data());
      failure[0] = 1;
    }
    failure[1] = errno;
    ssize_t ignored = write(report[1], failure, sizeof failure);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  ASSERT_GT(pid, 0);
  note_pid(pid);
  int failure[2];
  ssize_t got = read(report[0], failure, sizeof failure);
  close(report[0]);
  if (got == sizeof failure) {
    waitpid(pid, nullptr, 0);
    if (failure[0] == 1)
      GTEST_SKIP() << "user nobody cannot run a program from " << bin << ": " << std::strerror(failure[1]);
    FAIL() << "cannot take on the identity of nobody: " << std::strerror(failure[1]);
  }

  std::string path = socket_path(home);
  bool listening = wait_for([&] { return exists(path) || ended(pid); }, kPatiently) && exists(path);
  if (listening) {
    RawConnection raw(path, [&] { return ended(pid); }, kPatiently);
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

// ---- success without an object ------------------------------------------------------------
// A server speaking the frames by hand at the class's socket, one connection at a time: its
// class object is id 1, whose CreateInstance answers S_OK with no object, or (with
// `object_first`) with object 2, whose QueryInterface then answers S_OK with no object.
// AddRef and Release answer counts of 1 and 0; any other call E_NOTIMPL.
class NoObjectServer {
 public:
  NoObjectServer(const std::string& path, bool object_first) : path_(path), object_first_(object_first) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (listener_ < 0 || bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0)
      throw std::runtime_error("cannot listen at " + path);
    thread_ = std::thread([this] { serve(); });
  }
  ~NoObjectServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
    unlink(path_.c_str());
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      for (std::vector<uint32_t> request; !stop_ && read_request(fd, &request);)
        if (!send_words(fd, answer(request))) break;
      close(fd);
    }
  }
  std::vector<uint32_t> answer(const std::vector<uint32_t>& r) const {
    constexpr uint32_t kReply = 3, kOk = 0, kResults = 1;
    if (r.size() >= 2 && r[0] == 1) return {kReply, kOk, kResults, 1};  // the class object
    uint32_t id = r.size() >= 3 ? r[1] : 0, method = r.size() >= 3 ? r[2] : ~0u;
    if (id == 1 && method == WIN_METHOD_CREATEINSTANCE) return {kReply, kOk, kResults, object_first_ ? 2u : 0u};
    if (method == WIN_METHOD_QUERYINTERFACE) return {kReply, kOk, kResults, 0};
    if (method == WIN_METHOD_ADDREF) return {kReply, 1, kResults, 1};
    if (method == WIN_METHOD_RELEASE) return {kReply, 0, kResults, 0};
    return {kReply, static_cast<uint32_t>(WIN_E_NOTIMPL), 0};
  }
  // The words of a request's body (a GUID or a name read as words too); false at the end.
  static bool read_request(int fd, std::vector<uint32_t>* words) {
    uint32_t n;
    if (!read_all(fd, &n, 4) || n == 0 || n > (1u << 20)) return false;
    std::string body(n, '\0');
    if (!read_all(fd, body.data(), n)) return false;
    words->assign(n / 4, 0);
    std::memcpy(words->data(), body.data(), words->size() * 4);
    return true;
  }
  static bool read_all(int fd, void* out, size_t n) {
    char* p = static_cast<char*>(out);
    while (n > 0) {
      pollfd w{fd, POLLIN, 0};
      if (poll(&w, 1, static_cast<int>(kPatiently * 1000)) <= 0) return false;
      ssize_t r = recv(fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  static bool send_words(int fd, const std::vector<uint32_t>& words) {
    uint32_t n = static_cast<uint32_t>(words.size() * 4);
    std::string frame(reinterpret_cast<const char*>(&n), 4);
    frame.append(reinterpret_cast<const char*>(words.data()), n);
    return send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  }

  std::string path_;
  bool object_first_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A server whose CreateInstance, or the QueryInterface that follows it, answers S_OK with no
// object: the proxy reports E_UNEXPECTED or E_NOINTERFACE with a null pointer rather than a
// success, and ole_create_object/2 of a Prolog client fails, the client going on.
TEST_F(Com, SuccessWithoutAnObjectIsRefused) {
  register_class("/bin/false");  // the fake server must be the one used
  std::string script = dir_ + "/client.pl";
  std::ofstream(script) << ":- ole_initialize, (ole_create_object('" << progid_
                        << "', H) -> write(created(H)) ; write(refused)), nl, halt.\n";
  for (bool object_first : {false, true}) {
    SCOPED_TRACE(object_first ? "no object from QueryInterface" : "no object from CreateInstance");
    NoObjectServer server(socket_path(g_run), object_first);
    WIN_GUID* clsid = must_guid(clsid_);
    win_word* cell = low_new<win_word>();
    *cell = 0xDEADBEEF;
    win_hresult hr = static_cast<win_hresult>(
        CoCreateInstance(word_of(clsid), 0, WIN_CLSCTX_ALL_CALLERS, iid(WIN_IID_IUNKNOWN), word_of(cell)));
    win_word unknown = *cell;
    wincore_free(cell);
    if (object_first) {
      ASSERT_EQ(hr, WIN_S_OK) << hex(static_cast<win_word>(hr));
      ASSERT_NE(unknown, 0u);
      auto [qi, disp] = query(unknown, WIN_IID_IDISPATCH);
      EXPECT_EQ(qi, WIN_E_NOINTERFACE) << hex(static_cast<win_word>(qi));
      EXPECT_EQ(disp, 0u);
      EXPECT_EQ(release(unknown), 0u);
    } else {
      EXPECT_EQ(hr, WIN_E_UNEXPECTED) << hex(static_cast<win_word>(hr));
      EXPECT_EQ(unknown, 0u);
    }

    std::string out_path = dir_ + "/client.out";
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t pid = spawn({g_bin + "/prolog", "-nologo", "-s", script}, nullptr, out, out);
    close(out);
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(slurp(out_path), "refused\n");
  }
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--hold") == 0) return hold(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "--init") == 0) return init_probe();
  return run_cases(argc, argv, "com_test_client", "com_test_");
}
