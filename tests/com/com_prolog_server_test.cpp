// prolog as an automation server, driven from outside through the OLE32 stand-in: each case
// writes a Prolog script that records its process id, runs do_automation for a CLSID of the
// case's own and records whether it succeeded, registers `prolog -s script -p /Automation` as
// the class's LocalServer32, and activates it. The toplevel object's names and refusals, its
// reference counts, the end of the server when its object goes (by a Release or with a dead
// client), a start-up that fails, a failing GetMessage and frames sent by hand; CallFormula and
// the query objects it returns, and a long run of requests that must leave the server's stacks
// as it found them.
//
// The program also plays one helper, started by a case as a process of its own:
//   --hold PROGID    a client that creates the object, prints "ready" and waits to be killed
#include "com_test_support.h"

using namespace comtest;

namespace {

constexpr char kProgId[] = "Orvel.PrologServer";

// The server's member; its DISPID is whatever the server says.
constexpr char kCallFormula[] = "CallFormula";

// What a case asks of the server's script before do_automation.
enum class Script {
  plain,
  // Every edit buffer gets a text store first, so that the server finds none free for itself.
  buffers_taken,
};

class PrologServer : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    serial++;
    char text[64];
    std::snprintf(text, sizeof text, "{6B1F2D30-7C4E-4A5B-8D2F-%012X}", static_cast<unsigned>(serial));
    clsid_ = text;
    dir_ = g_tmp + "/case" + std::to_string(serial);
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    char file[4096];
    ASSERT_EQ(wincore_reg_file(WIN_HKEY_CURRENT_USER, file, sizeof file), WINCORE_REG_OK);
    unlink(file);  // each case starts with an empty registry of its own
    win_hresult hr = static_cast<win_hresult>(OleInitialize(0));
    ASSERT_TRUE(hr == WIN_S_OK || hr == WIN_S_FALSE) << hex(static_cast<win_word>(hr));
    initialized_ = true;
  }

  void TearDown() override {
    for (const std::string& folder : servers_) {
      pid_t pid = pid_in(folder);
      std::string command = slurp("/proc/" + std::to_string(pid) + "/cmdline");
      if (pid > 0 && !ended(pid) && command.find("prolog") != std::string::npos) kill(pid, SIGKILL);
    }
    if (initialized_) OleUninitialize();
    // What the servers wrote: a sanitizer's finding in a server fails the case.
    std::string log = slurp(g_run + "/orvel-prolog/" + clsid_ + ".log") + slurp(dir_ + "/hand.log");
    for (const char* fault : {"Sanitizer", "runtime error"})
      if (log.find(fault) != std::string::npos) ADD_FAILURE() << "a server reported a fault";
    if (HasFailure() && !log.empty()) std::fprintf(stderr, "The servers' output:\n%s", log.c_str());
  }

  // A folder for the next server, with its script; the script's path.
  std::string write_script(Script kind) {
    srv_ = dir_ + "/server" + std::to_string(servers_.size());
    servers_.push_back(srv_);
    if (mkdir(srv_.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + srv_);
    std::string script = srv_ + "/server.pl";
    std::ofstream out(script);
    if (kind == Script::buffers_taken)
      out << "fill(8) :- !.\n"
             "fill(N) :- e_edit(_, N), e_create(100), M is N + 1, fill(M).\n";
    // The queries' alternatives come from member/2, which is no builtin here.
    out << "member(X, [X|_]).\n"
           "member(X, [_|T]) :- member(X, T).\n";
    out << ":- s_pid(P), tell('" << srv_ << "/server.pid'), write(P), nl, told.\n";
    if (kind == Script::buffers_taken) out << ":- fill(0).\n";
    out << ":- (do_automation('" << clsid_ << "') -> R = ok ; R = failed), tell('" << srv_
        << "/server.result'), write(R), nl, told, (R = ok -> halt(0) ; halt(1)).\n";
    return script;
  }
  std::vector<std::string> server_argv(const std::string& script) const {
    if (small_heap_) return {g_bin + "/prolog", "-nologo", "-h", "16", "-s", script, "-p", "/Automation"};
    return {g_bin + "/prolog", "-nologo", "-s", script, "-p", "/Automation"};
  }

  // Registers ProgID -> CLSID -> LocalServer32 for a new server folder, with orvel-reg when
  // `by_tool` (as a user would) and through the registry library otherwise.
  void register_server(Script kind = Script::plain, bool by_tool = false) {
    std::string command;
    for (const std::string& w : server_argv(write_script(kind))) command += (command.empty() ? "" : " ") + w;
    std::string progid_key = std::string("Software\\Classes\\") + kProgId + "\\CLSID";
    std::string server_key = "Software\\Classes\\CLSID\\" + clsid_ + "\\LocalServer32";
    if (by_tool) {
      std::string reg = g_bin + "/orvel-reg";
      ASSERT_EQ(run({reg, "set", "HKCU", progid_key, clsid_}), 0);
      ASSERT_EQ(run({reg, "set", "HKCU", server_key, command}), 0);
    } else {
      set_class_key(std::string(kProgId) + "\\CLSID", clsid_);
      set_class_key("CLSID\\" + clsid_ + "\\LocalServer32", command);
    }
  }

  // A server started by hand (outside activation): it serves at the class's own socket.
  pid_t start_by_hand() {
    std::vector<std::string> plain = environment_with({{"ORVEL_COM_RENDEZVOUS", ""}});
    int log = open((dir_ + "/hand.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_t pid = spawn(server_argv(write_script(Script::plain)), &plain, log, log);
    if (log >= 0) close(log);
    return pid;
  }

  static pid_t pid_in(const std::string& folder) {
    std::string text = slurp(folder + "/server.pid");
    return text.find('\n') == std::string::npos ? -1 : static_cast<pid_t>(std::atol(text.c_str()));
  }
  // The pid the latest server wrote, waiting for it.
  pid_t server_pid() {
    pid_t pid = -1;
    wait_for([&] { return (pid = pid_in(srv_)) > 0; }, kPatiently);
    note_pid(pid);
    return pid;
  }
  // A plain server registered and activated: its object, its pid and CallFormula's DISPID.
  void start_conversation(win_word* disp, pid_t* pid, int32_t* call_formula) {
    register_server();
    ASSERT_EQ(create(kProgId, disp), WIN_S_OK);
    *pid = server_pid();
    ASSERT_GT(*pid, 0);
    *call_formula = dispid_of(*disp, kCallFormula);
    ASSERT_NE(*call_formula, WIN_DISPID_UNKNOWN);
  }
  // The line the latest server wrote after do_automation, waiting a little for it.
  std::string result() {
    std::string text;
    wait_for([&] { return (text = slurp(srv_ + "/server.result")).find('\n') != std::string::npos; }, kPromptly);
    return text.empty() ? "(nothing)" : text.substr(0, text.find('\n'));
  }

  // The server's end once its object went. kPromptly stands for "within a second or two".
  static void expect_end(pid_t pid, const char* what) {
    EXPECT_TRUE(wait_for([&] { return ended(pid); }, kPromptly))
        << what << ": the server is still there, state " << state_of(pid);
  }

  // CoCreateInstance of the case's class, with or without an outer object, for `riid`.
  win_hresult create_instance(bool outer, const WIN_GUID& riid, win_word* object) {
    WIN_GUID* clsid = must_guid(clsid_);
    // The outer object is never called here: only whether there is one crosses to the server.
    void* stand_in = outer ? low_new<win_word>(4) : nullptr;
    win_word* cell = low_new<win_word>();
    win_hresult hr = static_cast<win_hresult>(CoCreateInstance(word_of(clsid), outer ? word_of(stand_in) : 0,
                                                               WIN_CLSCTX_ALL_CALLERS, iid(riid), word_of(cell)));
    *object = *cell;
    for (void* block : {static_cast<void*>(cell), static_cast<void*>(clsid), stand_in})
      if (block) wincore_free(block);
    return hr;
  }

  std::string clsid_, dir_, srv_;
  std::vector<std::string> servers_;
  bool initialized_ = false;
  // The next servers get a clause heap of 16K cells, whose collector then runs every few
  // hundred requests, so that all its pages are resident early.
  bool small_heap_ = false;
};

// ---- the toplevel object -------------------------------------------------------------------
TEST_F(PrologServer, NamesAndRefusalsOfTheToplevelObject) {
  register_server();
  win_word disp = 0;
  ASSERT_EQ(create(kProgId, &disp), WIN_S_OK);
  ASSERT_NE(disp, 0u);
  pid_t pid = server_pid();
  ASSERT_GT(pid, 0);

  std::vector<int32_t> ids;
  ASSERT_EQ(ids_of(disp, {kCallFormula}, &ids), WIN_S_OK);
  int32_t call_formula = ids[0];
  EXPECT_NE(call_formula, WIN_DISPID_UNKNOWN);
  struct {
    std::vector<std::string> names;
    const WIN_GUID* riid;
    win_hresult want;
    std::vector<int32_t> ids;
  } names[] = {
      {{"callformula"}, &WIN_IID_NULL, WIN_S_OK, {call_formula}},
      {{"CALLFORMULA"}, &WIN_IID_NULL, WIN_S_OK, {call_formula}},
      {{kCallFormula, "x"}, &WIN_IID_NULL, WIN_DISP_E_UNKNOWNNAME, {call_formula, WIN_DISPID_UNKNOWN}},
      {{kCallFormula}, &WIN_IID_IDISPATCH, WIN_DISP_E_UNKNOWNINTERFACE, {}},
  };
  for (auto& n : names) {
    SCOPED_TRACE(n.names.back() + (n.riid == &WIN_IID_NULL ? "" : " with an IID"));
    EXPECT_EQ(ids_of(disp, n.names, &ids, *n.riid), n.want);
    if (!n.ids.empty()) {
      EXPECT_EQ(ids, n.ids);
    }
  }

  // CallFormula is a method only.
  EXPECT_EQ(invoke_id(disp, call_formula, WIN_DISPATCH_PROPERTYGET, {}).hr, WIN_DISP_E_MEMBERNOTFOUND);
  // No type information.
  win_word* cell = low_new<win_word>();
  *cell = 99;
  EXPECT_EQ(static_cast<win_hresult>(call_method(disp, WIN_METHOD_GETTYPEINFOCOUNT, word_of(cell))), WIN_S_OK);
  EXPECT_EQ(*cell, 0u);
  EXPECT_EQ(static_cast<win_hresult>(call_method(disp, WIN_METHOD_GETTYPEINFO, 0, kLcidUserDefault, word_of(cell))),
            WIN_E_NOTIMPL);
  wincore_free(cell);
  // The toplevel object is no class object.
  auto [hr, factory] = query(disp, WIN_IID_ICLASSFACTORY);
  EXPECT_EQ(hr, WIN_E_NOINTERFACE);
  EXPECT_EQ(factory, 0u);

  EXPECT_EQ(release(disp), 0u);
  expect_end(pid, "after the last Release");
  EXPECT_EQ(result(), "ok");
}

// The counts through AddRef and Release are the server's; its last Release ends the server,
// whose do_automation then succeeds. The same with the first GetMessage of the server failing:
// the server waits for the next message rather than give up.
TEST_F(PrologServer, TheLastReleaseEndsTheServer) {
  struct {
    const char* what;
    const char* faults;  // ORVEL_WIN_FAULTS for the server, or null
  } cases[] = {{"plain", nullptr}, {"a failing GetMessage", "getmessage-error"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    register_server(Script::plain, /*by_tool=*/c.faults == nullptr);
    if (c.faults) setenv("ORVEL_WIN_FAULTS", c.faults, 1);  // the server inherits it
    win_word disp = 0;
    win_hresult hr = create(kProgId, &disp);
    unsetenv("ORVEL_WIN_FAULTS");
    ASSERT_EQ(hr, WIN_S_OK) << hex(static_cast<win_word>(hr));
    pid_t pid = server_pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(add_ref(disp), 2u);
    EXPECT_NE(dispid_of(disp, kCallFormula), WIN_DISPID_UNKNOWN);
    EXPECT_EQ(release(disp), 1u);
    EXPECT_FALSE(ended(pid)) << "a held object keeps the server";
    EXPECT_EQ(release(disp), 0u);
    expect_end(pid, c.what);
    EXPECT_EQ(result(), "ok");
  }
}

// ---- creation ------------------------------------------------------------------------------
// CreateInstance refuses aggregation and interfaces the object lacks (IClassFactory crosses
// to the server; an IID no proxy stands for would be refused before it). The server, left
// without an object, ends with do_automation succeeding.
TEST_F(PrologServer, RefusedCreationsEndTheServer) {
  struct {
    const char* what;
    bool outer;
    const WIN_GUID* riid;
    win_hresult want;
  } cases[] = {
      {"an outer object", true, &WIN_IID_IUNKNOWN, WIN_CLASS_E_NOAGGREGATION},
      {"an outer object asking IDispatch", true, &WIN_IID_IDISPATCH, WIN_CLASS_E_NOAGGREGATION},
      {"IClassFactory", false, &WIN_IID_ICLASSFACTORY, WIN_E_NOINTERFACE},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    register_server();
    win_word object = 0xDEADBEEF;
    EXPECT_EQ(create_instance(c.outer, *c.riid, &object), c.want);
    EXPECT_EQ(object, 0u);
    pid_t pid = server_pid();
    ASSERT_GT(pid, 0);
    expect_end(pid, c.what);
    EXPECT_EQ(result(), "ok");
  }
}

// A server that cannot make itself ready (no edit buffer left for it) ends at once: activation
// fails promptly and do_automation fails.
TEST_F(PrologServer, AFailedStartFailsTheActivation) {
  register_server(Script::buffers_taken);
  setenv("ORVEL_COM_TIMEOUT", "15", 1);  // a hang must not wait out the default
  win_word disp = 0xDEADBEEF;
  auto start = std::chrono::steady_clock::now();
  win_hresult hr = create(kProgId, &disp);
  double took = seconds_since(start);
  unsetenv("ORVEL_COM_TIMEOUT");
  EXPECT_EQ(hr, WIN_CO_E_SERVER_EXEC_FAILURE) << hex(static_cast<win_word>(hr));
  EXPECT_LT(took, kPromptly);
  EXPECT_EQ(disp, 0u);
  EXPECT_EQ(result(), "failed");
}

// ---- dead clients --------------------------------------------------------------------------
TEST_F(PrologServer, AKilledClientEndsTheServer) {
  register_server();
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  pid_t holder = spawn({g_bin + "/com_prolog_server_test", "--hold", kProgId}, nullptr, fds[1]);
  close(fds[1]);
  std::string line = read_line(fds[0], kPatiently);
  close(fds[0]);
  ASSERT_GT(holder, 0);
  ASSERT_EQ(line, "ready");
  pid_t pid = server_pid();
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(ended(pid));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  expect_end(pid, "after its client was killed");
}

// ---- frames by hand ------------------------------------------------------------------------
// A Release of the class object beyond the client's reference is refused by the stub; the
// toplevel object serves on, and its Release still ends the server.
TEST_F(PrologServer, AnExtraReleaseLeavesTheObjectServing) {
  ASSERT_GT(start_by_hand(), 0);
  std::string path = g_run + "/orvel-prolog/" + clsid_ + ".sock";
  pid_t pid = server_pid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for([&] { return exists(path) || ended(pid); }, kPatiently) && exists(path))
      << "no socket at " << path << "; result " << result();
  RawConnection raw(path, [&] { return ended(pid); }, kPatiently);
  ASSERT_TRUE(raw.connected());
  win_hresult hr;
  uint32_t factory = raw.class_object(*must_guid(clsid_), &hr);
  ASSERT_NE(factory, 0u) << hex(static_cast<win_word>(hr));
  uint32_t object = raw.create(factory);
  ASSERT_NE(object, 0u);

  std::vector<uint32_t> r = raw.call(factory, WIN_METHOD_RELEASE);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1], 1u);
  EXPECT_EQ(r[2], 0u) << "the client's references left";
  r = raw.call(factory, WIN_METHOD_RELEASE);
  ASSERT_FALSE(r.empty()) << "the connection was closed";
  EXPECT_LT(static_cast<win_hresult>(r[0]), 0) << "a Release too many was taken";

  r = raw.names(object, "callformula");
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(static_cast<win_hresult>(r[0]), WIN_S_OK) << hex(r[0]);
  EXPECT_NE(static_cast<int32_t>(r[3]), WIN_DISPID_UNKNOWN);
  EXPECT_FALSE(ended(pid));

  r = raw.call(object, WIN_METHOD_RELEASE);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], 0u) << "the object's own count";
  expect_end(pid, "after the object's Release");
  EXPECT_EQ(result(), "ok");
}

// ---- CallFormula and the query objects ---------------------------------------------------
constexpr win_hresult kNoNamedArgs = static_cast<win_hresult>(0x80020007u);  // DISP_E_NONAMEDARGS
// The EXCEPINFO codes of the server's refusals.
constexpr uint16_t kMidQuery = 1001, kNoValue = 1002, kNoSolution = 1003;

// What a step of a conversation asks: of the toplevel object (a CallFormula; with the goal
// alone; with the goal and the variables named; without a result VARIANT) or of the query
// object of the latest CallFormula (a member, Value by DISPID 0, or its Release).
enum class Ask { formula, one_arg, named_arg, no_result, status, value, value_by_0, alternative, release };
struct Step {
  Ask ask;
  const char* goal;
  const char* vars;
  win_hresult hr;
  const char* text;  // the BSTR a member answers with, when it must answer one
  uint16_t code;     // the EXCEPINFO code of a DISP_E_EXCEPTION
};
Step formula(const char* goal, const char* vars) { return {Ask::formula, goal, vars, WIN_S_OK, nullptr, 0}; }
Step says(Ask ask, const char* text = nullptr) { return {ask, "true", "X", WIN_S_OK, text, 0}; }
Step refused(Ask ask, win_hresult hr, uint16_t code = 0) { return {ask, "true", "X", hr, nullptr, code}; }

// One server through a conversation: solutions one by one until none is left, the refusals of
// a query's members and of the toplevel object while a query lives, malformed calls after which
// the server waits for the next request, goals that cannot be read or that raise an error, text
// written unquoted, and a CallFormula whose caller wants no query object.
TEST_F(PrologServer, CallFormulaAndTheQueryObjects) {
  win_word disp = 0;
  pid_t pid = -1;
  int32_t call_formula = WIN_DISPID_UNKNOWN;
  ASSERT_NO_FATAL_FAILURE(start_conversation(&disp, &pid, &call_formula));

  const Step steps[] = {
      formula("X is 1+2", "X"),
      says(Ask::status, "Succ"),
      says(Ask::value, "3"),
      says(Ask::value_by_0, "3"),
      says(Ask::release),
      formula("member(X,[a,b])", "X"),
      says(Ask::value, "a"),
      says(Ask::alternative),
      says(Ask::value, "b"),
      says(Ask::alternative),
      says(Ask::status, "Fail"),
      refused(Ask::value, WIN_DISP_E_EXCEPTION, kNoValue),
      refused(Ask::alternative, WIN_DISP_E_EXCEPTION, kNoSolution),
      refused(Ask::formula, WIN_DISP_E_EXCEPTION, kMidQuery),
      says(Ask::status, "Fail"),  // the refusal left the query as it was
      says(Ask::release),
      refused(Ask::one_arg, WIN_DISP_E_BADPARAMCOUNT),
      refused(Ask::named_arg, kNoNamedArgs),
      formula("X = f(", "X"),
      says(Ask::status, "Error"),
      says(Ask::value, "1"),
      says(Ask::release),
      formula("X is foo+1", "X"),
      says(Ask::status, "Error"),
      says(Ask::value, "26"),  // errorset/2's code for a non-arithmetic term
      says(Ask::release),
      formula("X = 'a b'", "X"),
      says(Ask::value, "a b"),
      says(Ask::release),
      says(Ask::no_result),  // `true` with a null pVarResult
      formula("X = done", "X"),
      says(Ask::value, "done"),
      says(Ask::release),
  };
  win_word query = 0;
  std::string asked;  // the goal of the latest CallFormula
  for (size_t i = 0; i < std::size(steps); i++) {
    const Step& step = steps[i];
    bool of_query = step.ask >= Ask::status;
    if (!of_query) asked = step.goal;
    SCOPED_TRACE("step " + std::to_string(i) + (of_query ? ", of the query of " : ", a CallFormula of ") + asked);
    ASSERT_TRUE(!of_query || query != 0) << "no query object to ask";
    std::vector<Arg> both = {Str(step.goal), Str(step.vars)};
    Result r;
    switch (step.ask) {
      case Ask::formula: r = invoke_id(disp, call_formula, WIN_DISPATCH_METHOD, both); break;
      case Ask::one_arg: r = invoke_id(disp, call_formula, WIN_DISPATCH_METHOD, {Str(step.goal)}); break;
      case Ask::named_arg:
        r = invoke_id(disp, call_formula, WIN_DISPATCH_METHOD, {Str(step.goal)}, {{0, Str(step.vars)}});
        break;
      case Ask::no_result:
        r = invoke_id(disp, call_formula, WIN_DISPATCH_METHOD, both, {}, WIN_IID_NULL, /*with_result=*/false);
        break;
      case Ask::status: r = get(query, "Status"); break;
      case Ask::value: r = get(query, "Value"); break;
      case Ask::value_by_0: r = invoke_id(query, 0, WIN_DISPATCH_PROPERTYGET, {}); break;
      case Ask::alternative: r = call(query, "GetAlternative"); break;
      case Ask::release:
        EXPECT_EQ(release(query), 0u);
        query = 0;
        continue;
    }
    EXPECT_EQ(r.hr, step.hr) << hex(static_cast<win_word>(r.hr));
    if (step.hr == WIN_DISP_E_EXCEPTION) {
      EXPECT_EQ(r.code, step.code);
    }
    if (step.text) {
      EXPECT_EQ(r.vt, WIN_VT_BSTR);
      EXPECT_EQ(r.s, step.text);
    } else if (of_query) {
      EXPECT_EQ(r.vt, WIN_VT_EMPTY);
    }
    if (step.ask == Ask::formula && step.hr == WIN_S_OK) {
      ASSERT_EQ(r.vt, WIN_VT_DISPATCH);
      ASSERT_NE(r.disp, 0u);
      query = r.disp;
    } else if (r.disp) {
      ADD_FAILURE() << "an object came back";
      release(r.disp);
    }
  }
  EXPECT_FALSE(ended(pid));
  EXPECT_EQ(release(disp), 0u);
  expect_end(pid, "after the last Release");
  EXPECT_EQ(result(), "ok");
}

// A goal that calls through a handle made by hand, whose pointer the server never obtained:
// the client predicate fails, and so does the goal, and the server serves the next request.
TEST_F(PrologServer, AHandleMadeByHandFailsInAFormula) {
  win_word disp = 0;
  pid_t pid = -1;
  int32_t call_formula = WIN_DISPID_UNKNOWN;
  ASSERT_NO_FATAL_FAILURE(start_conversation(&disp, &pid, &call_formula));
  const struct {
    const char* goal;
    const char* status;
  } requests[] = {
      {"create_array(2, A), set_array(A, 0, 12345678), set_array(A, 1, []), "
       "ole_call_method((object, A), 'Echo', [7], integer, X)",
       "Fail"},
      {"X is 1+2", "Succ"},
  };
  for (const auto& q : requests) {
    SCOPED_TRACE(q.goal);
    Result r = invoke_id(disp, call_formula, WIN_DISPATCH_METHOD, {Str(q.goal), Str("X")});
    ASSERT_EQ(r.hr, WIN_S_OK) << hex(static_cast<win_word>(r.hr));
    ASSERT_NE(r.disp, 0u);
    EXPECT_EQ(get(r.disp, "Status").s, q.status);
    EXPECT_EQ(release(r.disp), 0u);
  }
  EXPECT_FALSE(ended(pid));
  EXPECT_EQ(release(disp), 0u);
  expect_end(pid, "after the last Release");
  EXPECT_EQ(result(), "ok");
}

// Each request is a last call of the one before: a long run leaves the local stack as used as
// it was (localused at the 100th and at the last request), and a checking build's server logs
// the room left on its native stack after every request, which must be the same every time.
TEST_F(PrologServer, ManyRequestsLeaveTheStacksAsTheyWere) {
  constexpr int kRequests = 2000;
  constexpr int kProbe = 100;
  win_word disp = 0;
  pid_t pid = -1;
  int32_t call_formula = WIN_DISPID_UNKNOWN;
  ASSERT_NO_FATAL_FAILURE(start_conversation(&disp, &pid, &call_formula));
  int32_t value_id = WIN_DISPID_UNKNOWN, alternative_id = WIN_DISPID_UNKNOWN;  // the same on every query
  std::string used;
  for (int i = 1; i <= kRequests; i++) {
    bool probe = i == kProbe || i == kRequests;
    bool alternative = i % 10 == 5;
    std::string goal = probe         ? "X is localused"
                       : alternative ? "member(X,[a,b])"
                                     : "X is " + std::to_string(i) + "+1";
    Result r = invoke_id(disp, call_formula, WIN_DISPATCH_METHOD, {Str(goal), Str("X")});
    ASSERT_EQ(r.hr, WIN_S_OK) << "request " << i << ": " << hex(static_cast<win_word>(r.hr));
    win_word query = r.disp;
    ASSERT_NE(query, 0u) << "request " << i;
    if (i == 1) {
      value_id = dispid_of(query, "Value");
      alternative_id = dispid_of(query, "GetAlternative");
    }
    if (alternative) {
      ASSERT_EQ(invoke_id(query, alternative_id, WIN_DISPATCH_METHOD, {}).hr, WIN_S_OK) << "request " << i;
    }
    Result value = invoke_id(query, value_id, WIN_DISPATCH_PROPERTYGET, {});
    ASSERT_EQ(value.hr, WIN_S_OK) << "request " << i;
    if (i == kProbe) used = value.s;
    std::string want = probe ? used : alternative ? "b" : std::to_string(i + 1);
    ASSERT_EQ(value.s, want) << "request " << i;
    ASSERT_EQ(release(query), 0u) << "request " << i;
  }
  EXPECT_EQ(release(disp), 0u);
  expect_end(pid, "after the last Release");
  EXPECT_EQ(result(), "ok");

  // Only a checking build's server writes these lines; another has nothing more to check.
  std::istringstream log(slurp(g_run + "/orvel-prolog/" + clsid_ + ".log"));
  const std::string mark = "oleauto: request done, native stack room ";
  std::vector<std::string> rooms;
  for (std::string line; std::getline(log, line);)
    if (line.rfind(mark, 0) == 0) rooms.push_back(line.substr(mark.size()));
  if (rooms.empty()) return;
  ASSERT_EQ(rooms.size(), static_cast<size_t>(kRequests));
  const std::string& probed = rooms[kProbe - 1];
  auto other = std::find_if(rooms.begin(), rooms.end(), [&](const std::string& r) { return r != probed; });
  EXPECT_TRUE(other == rooms.end()) << "request " << (other - rooms.begin() + 1) << " left " << *other
                                    << " bytes of native stack, request " << kProbe << " " << probed;
}

// A Value whose text the capture buffer cannot hold, whatever its size: the error is the
// query's (Status "Error", Value its number, as for a formula too long to read), and the
// server serves the next request. The goals are short; their values' texts run to some
// 100,000 characters: a list of 11,000 codes written out three times, and a term of 170
// arguments.
TEST_F(PrologServer, AValueTooLongForTheBufferIsTheQuerysError) {
  win_word disp = 0;
  pid_t pid = -1;
  int32_t call_formula = WIN_DISPID_UNKNOWN;
  ASSERT_NO_FATAL_FAILURE(start_conversation(&disp, &pid, &call_formula));
  std::string pairs = "A = '" + std::string(255, 'a') + "', B = g(A, A), X = f(B";
  for (int i = 1; i < 170; i++) pairs += ", B";
  const struct {
    const char* what;
    std::string goal;
  } cases[] = {
      {"a long list", "set_write_list_length(_, 100000), A = \"" + std::string(11000, 'a') + "\", X = f(A, A, A)"},
      {"170 arguments", pairs + ")"},
  };
  constexpr char kBufferFull[] = "28";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = invoke_id(disp, call_formula, WIN_DISPATCH_METHOD, {Str(c.goal), Str("X")});
    ASSERT_EQ(r.hr, WIN_S_OK) << hex(static_cast<win_word>(r.hr));
    ASSERT_NE(r.disp, 0u);
    win_word query = r.disp;
    EXPECT_EQ(get(query, "Status").s, "Succ");
    Result value = get(query, "Value");
    EXPECT_EQ(value.hr, WIN_S_OK) << hex(static_cast<win_word>(value.hr));
    EXPECT_EQ(value.s, kBufferFull);
    EXPECT_EQ(get(query, "Status").s, "Error");
    EXPECT_EQ(get(query, "Value").s, kBufferFull);
    EXPECT_EQ(call(query, "GetAlternative").code, kNoSolution);
    EXPECT_EQ(release(query), 0u);
    ASSERT_FALSE(ended(pid)) << "the server ended";
    r = invoke_id(disp, call_formula, WIN_DISPATCH_METHOD, {Str("X is 1+2"), Str("X")});
    ASSERT_EQ(r.hr, WIN_S_OK) << hex(static_cast<win_word>(r.hr));
    ASSERT_NE(r.disp, 0u);
    EXPECT_EQ(get(r.disp, "Value").s, "3");
    EXPECT_EQ(release(r.disp), 0u);
  }
  EXPECT_EQ(release(disp), 0u);
  expect_end(pid, "after the last Release");
  EXPECT_EQ(result(), "ok");
}

// The server's resident memory, in KiB, from /proc; -1 when unknown.
long resident_kib(pid_t pid) {
  std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// A CallFormula leaves nothing behind of its arguments: over a long run of requests with goal
// texts of 8000 bytes the server's resident memory stays put once the first requests have
// touched what they use. The server's clause heap is small: every step of its loop stores
// the loop's state in an array slot, whose old copies only the heap's collector reclaims, so
// a heap of the usual size would come in page by page for thousands of requests. The
// measure starts once that heap has been filled and collected (an s_reclaim makes sure of
// the collection, whenever the loop's own comes): the collector reads the whole
// atom table, never-used slots included, and where the kernel gives a page read before it is
// written memory of its own (no shared zero page) that first collection alone brings in
// half a megabyte. (Only where it can be measured and runs fast: the sanitizer keeps freed
// memory in quarantine, the stress trees collect at every allocation.)
TEST_F(PrologServer, LongFormulasLeaveTheServersMemoryAsItWas) {
#if defined(__SANITIZE_ADDRESS__) || ORVEL_GC_STRESS || ORVEL_HEAP_STRESS
  GTEST_SKIP() << "a soak for the release and checking trees";
#endif
  constexpr int kRequests = 2000;
  constexpr int kSettled = 1000;  // past the heap's first collection, which comes near 500
  constexpr long kGrowthKiB = 256;
  win_word disp = 0;
  pid_t pid = -1;
  int32_t call_formula = WIN_DISPID_UNKNOWN;
  small_heap_ = true;
  ASSERT_NO_FATAL_FAILURE(start_conversation(&disp, &pid, &call_formula));
  std::string goal = "X = 1";
  goal.resize(8000, ' ');
  long settled = -1;
  for (int i = 1; i <= kRequests; i++) {
    Result r = invoke_id(disp, call_formula, WIN_DISPATCH_METHOD, {Str(goal), Str("X")});
    ASSERT_EQ(r.hr, WIN_S_OK) << "request " << i << ": " << hex(static_cast<win_word>(r.hr));
    ASSERT_NE(r.disp, 0u) << "request " << i;
    ASSERT_EQ(release(r.disp), 0u) << "request " << i;
    if (i == kSettled) {
      r = invoke_id(disp, call_formula, WIN_DISPATCH_METHOD, {Str("s_reclaim"), Str("X")});
      ASSERT_EQ(r.hr, WIN_S_OK) << "s_reclaim: " << hex(static_cast<win_word>(r.hr));
      ASSERT_EQ(release(r.disp), 0u) << "s_reclaim";
      settled = resident_kib(pid);
    }
  }
  long last = resident_kib(pid);
  ASSERT_GT(settled, 0);
  EXPECT_LT(last - settled, kGrowthKiB) << "KiB resident at request " << kSettled << ": " << settled
                                        << ", at request " << kRequests << ": " << last;
  EXPECT_EQ(release(disp), 0u);
  expect_end(pid, "after the last Release");
  EXPECT_EQ(result(), "ok");
}

// ---- the helper ----------------------------------------------------------------------------
int hold(const char* progid) {
  win_hresult hr = static_cast<win_hresult>(OleInitialize(0));
  win_word disp = 0;
  if (hr == WIN_S_OK) hr = create(progid, &disp);
  std::printf("%s\n", hr == WIN_S_OK ? "ready" : hex(static_cast<win_word>(hr)).c_str());
  std::fflush(stdout);
  if (hr != WIN_S_OK) return 1;
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--hold") == 0) return hold(argv[2]);
  return run_cases(argc, argv, "com_prolog_server_test", "prolog");
}
