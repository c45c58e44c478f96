// The clause interpreter and the control constructs, driven from C++: clauses are asserted
// with the database predicates and goals run through call/1.
#include <string>
#include <vector>

#include "atom_table.h"
#include "builtin_table.h"
#include "clause_heap.h"
#include "database.h"
#include "drive.h"
#include "engine_modes.h"
#include "frame_cells.h"
#include "interpreter.h"
#include "modules.h"
#include "settings.h"
#include "term_builder.h"
#include "test_support.h"

namespace {

// What rec/1 saw, in order: integers as numbers, atoms as their names.
std::vector<std::string> recorded;
step bi_rec_1(frame* f) {
  cell c = deref(*(local_top - 1));
  (void)f;
  recorded.push_back(is_int(c) ? std::to_string(int_of(c)) : is_atom(c) ? atom_name(atom_of(c)) : "?");
  return SUCCEED;
}

// probe/0 notes the deepest native frame and the highest local top it is called at.
char* lowest_native;
cell* highest_local;
step bi_probe_0(frame*) {
  char* here = static_cast<char*>(__builtin_frame_address(0));
  if (!lowest_native || here < lowest_native) lowest_native = here;
  if (local_top > highest_local) highest_local = local_top;
  return SUCCEED;
}

// dec(N, M): M is N - 1 without building the expression on the global stack.
step bi_dec_2(frame* f) {
  entry_check(f);
  return unify_integer(arg_cell(f, 2, 1), int_of(deref(*arg_cell(f, 2, 0))) - 1);
}

// Each solution of the goal records the value of the watched cell (if any).
cell* watched;
int solutions;
step note_solution(frame*, frame*) {
  solutions++;
  if (watched) {
    cell c = deref(*watched);
    recorded.push_back(is_int(c) ? std::to_string(int_of(c)) : is_atom(c) ? atom_name(atom_of(c)) : "_");
  }
  return FAIL;
}

// The clauses the newest interpreted call on the local stack still has to try: its next-clause
// cell and the clauses after it (0 when no call keeps an alternative).
int clauses_left() {
  for (cell* m = local_top - 1; m >= local_base; m--) {
    if (m->tag != TAG_CALL_FRAME) continue;
    int n = 0;
    for (const cell* q = ptr_of(*call_next_clause(m + 1)); q; q = clause_next(q)) n++;
    return n;
  }
  return 0;
}

// Each solution records the watched cell's value and the clauses left behind it.
std::vector<std::string> answers;
step note_answer(frame*, frame*) {
  cell c = deref(*watched);
  std::string v = is_int(c) ? std::to_string(int_of(c)) : is_atom(c) ? atom_name(atom_of(c)) : "_";
  answers.push_back(v + "/" + std::to_string(clauses_left()));
  return FAIL;
}

class InterpreterTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    start();
  }
  void start() {
    modes = engine_modes{};
    for (word n = 1; n < FIXED_ATOM_END; n++) intern_atom(nullptr, fixed_atom_names[n]);
    register_kernel_builtins(nullptr);
    register_predicate(nullptr, "rec", 1, bi_rec_1);
    register_predicate(nullptr, "probe", 0, bi_probe_0);
    register_predicate(nullptr, "dec", 2, bi_dec_2);
    record_startup_end();
    reset_debug_switches();
    set_engine_mode(0);
    recorded.clear();
  }
  word atom(const char* n) { return intern_atom(nullptr, n); }
  cell* a(const char* n) { return new_atom(atom(n)); }
  cell* i(word n) { return new_int(n); }
  cell* s(const char* n, std::initializer_list<cell*> args) { return new_struct(atom(n), args); }
  cell* conj(cell* x, cell* y) { return s(",", {x, y}); }
  cell* disj(cell* x, cell* y) { return s(";", {x, y}); }
  cell* ifthen(cell* x, cell* y) { return s("->", {x, y}); }
  cell* rec(cell* x) { return s("rec", {x}); }
  cell* rule(cell* h, cell* b) { return s(":-", {h, b}); }
  void add(cell* clause) {
    cell* base = local_top;
    push_value(clause);
    ASSERT_EQ(run_goal(bi_assert_1, note_nothing), FAIL);
    local_top = base;
  }
  static step note_nothing(frame*, frame*) { return FAIL; }
  // Solutions of the goal; the watched cell's value is recorded at each.
  int run(cell* goal, cell* watch = nullptr) {
    cell* base = local_top;
    push_value(goal);
    watched = watch;
    solutions = 0;
    run_goal(bi_call_1, note_solution);
    watched = nullptr;
    local_top = base;
    return solutions;
  }
  // Each solution of the goal as "value/clauses left", the value of the watched cell.
  std::string answers_of(cell* goal, cell* watch) {
    cell* base = local_top;
    push_value(goal);
    watched = watch;
    answers.clear();
    run_goal(bi_call_1, note_answer);
    watched = nullptr;
    local_top = base;
    std::string r;
    for (auto& x : answers) r += (r.empty() ? "" : " ") + x;
    return r;
  }
  // The error code the goal raises (0 when none).
  int code(cell* goal) {
    return code_of([&] { run(goal); });
  }
  std::string seen() {
    std::string r;
    for (auto& x : recorded) r += (r.empty() ? "" : " ") + x;
    recorded.clear();
    return r;
  }
};

TEST_F(InterpreterTest, GoalsThatCannotBeCalled) {
  EXPECT_EQ(code(new_var()), ERR_NOT_CALLABLE);
  EXPECT_EQ(code(i(1)), ERR_NOT_CALLABLE);
  add(rule(a("p3"), i(3)));
  EXPECT_EQ(code(a("p3")), ERR_NOT_CALLABLE);
  cell* x = new_var();
  add(rule(s("px", {x}), x));
  EXPECT_EQ(code(s("px", {new_var()})), ERR_NOT_CALLABLE);
  EXPECT_EQ(run(s("px", {rec(i(4))})), 1);
  EXPECT_EQ(seen(), "4");
}

TEST_F(InterpreterTest, UndefinedPredicatesFollowTheUnknownMode) {
  struct { int mode; int code; int solutions; } cases[] = {{0, 0, 0}, {1, ERR_UNDEFINED, 0}, {2, ERR_UNDEFINED, 0}};
  for (auto& c : cases) {
    modes.unknown_mode = c.mode;
    EXPECT_EQ(code(s("nowhere", {i(1)})), c.code) << c.mode;
    // also as a body goal, read in place
    add(rule(s("calls_nowhere", {i(c.mode)}), conj(a("true"), a("nowhere"))));
    EXPECT_EQ(code(s("calls_nowhere", {i(c.mode)})), c.code) << c.mode;
  }
}

TEST_F(InterpreterTest, BacktrackingRetriesEarlierGoalsBeforeLaterClauses) {
  for (word n : {1, 2, 3}) add(s("q", {i(n)}));
  add(s("r", {i(2)}));
  add(s("r", {i(3)}));
  cell* x = new_var();
  add(rule(s("p", {x}), conj(s("q", {x}), conj(rec(x), s("r", {x})))));
  add(s("p", {i(9)}));
  cell* y = new_var();
  EXPECT_EQ(run(s("p", {y}), y), 3);
  EXPECT_EQ(seen(), "1 2 2 3 3 9");  // rec sees q's answers, then the solutions 2, 3, 9
}

TEST_F(InterpreterTest, CutScopes) {
  for (word n : {1, 2}) add(s("q", {i(n)}));
  cell* x = new_var();
  // p1(X) :- q(X), !, rec(X), fail.   p1(9) :- rec(9).
  add(rule(s("p1", {x}), conj(s("q", {x}), conj(a("!"), conj(rec(x), a("fail"))))));
  add(rule(s("p1", {i(9)}), rec(i(9))));
  EXPECT_EQ(run(s("p1", {new_var()})), 0);
  EXPECT_EQ(seen(), "1");
  // p2(X) :- (q(X), !), rec(X), fail.  p2(9) :- rec(9).
  x = new_var();
  add(rule(s("p2", {x}), conj(conj(s("q", {x}), a("!")), conj(rec(x), a("fail")))));
  add(rule(s("p2", {i(9)}), rec(i(9))));
  EXPECT_EQ(run(s("p2", {new_var()})), 1);
  EXPECT_EQ(seen(), "1 9");
  // p3 :- (true ; rec(x)), !, fail.
  add(rule(a("p3"), conj(disj(a("true"), rec(a("x"))), conj(a("!"), a("fail")))));
  EXPECT_EQ(run(a("p3")), 0);
  EXPECT_EQ(seen(), "");
  // p4 :- (true -> ! ; true), fail.  p4 :- rec(second).
  add(rule(a("p4"), conj(disj(ifthen(a("true"), a("!")), a("true")), a("fail"))));
  add(rule(a("p4"), rec(a("second"))));
  EXPECT_EQ(run(a("p4")), 1);
  EXPECT_EQ(seen(), "second");
  // call((q(X), !)) cuts q only; the caller keeps its clauses.
  x = new_var();
  add(rule(s("p5", {x}), s("call", {conj(s("q", {x}), a("!"))})));
  add(s("p5", {i(7)}));
  cell* y = new_var();
  EXPECT_EQ(run(s("p5", {y}), y), 2);
  EXPECT_EQ(seen(), "1 7");
  // the same through call/1 from C++
  y = new_var();
  EXPECT_EQ(run(s("call", {conj(s("q", {y}), a("!"))}), y), 1);
  EXPECT_EQ(seen(), "1");
}

TEST_F(InterpreterTest, IfThenElseCommitsToTheConditionsFirstSolution) {
  for (word n : {1, 2}) add(s("q", {i(n)}));
  // as goals built in C++ (the predicate forms) and inside a body (the body forms)
  cell* x = new_var();
  cell* goals[] = {disj(ifthen(s("q", {x}), rec(x)), rec(a("else"))),
                   disj(ifthen(a("fail"), rec(a("then"))), rec(a("else"))),
                   disj(ifthen(a("true"), a("fail")), rec(a("else"))),
                   ifthen(s("q", {new_var()}), rec(a("then"))),
                   ifthen(a("fail"), rec(a("then")))};
  const char* expect[] = {"1", "else", "", "then", ""};
  int counts[] = {1, 1, 0, 1, 0};
  for (int k = 0; k < 5; k++) {
    EXPECT_EQ(run(goals[k]), counts[k]) << k;
    EXPECT_EQ(seen(), expect[k]) << k;
    cell* name = new_atom(atom(("ite" + std::to_string(k)).c_str()));
    add(rule(name, goals[k]));
    EXPECT_EQ(run(name), counts[k]) << "body " << k;
    EXPECT_EQ(seen(), expect[k]) << "body " << k;
  }
}

TEST_F(InterpreterTest, NegationLeavesNoBindings) {
  cell* x = new_var();
  struct { cell* goal; int count; } cases[] = {
      {s("\\+", {a("fail")}), 1}, {s("\\+", {a("true")}), 0}, {s("\\+", {s("=", {x, a("a")})}), 0}};
  for (auto& c : cases) EXPECT_EQ(run(c.goal), c.count);
  EXPECT_TRUE(is_unbound(x));
  add(rule(s("neg", {x}), conj(s("\\+", {s("=", {x, a("a")})}), rec(x))));
  EXPECT_EQ(run(s("neg", {new_var()})), 0);
  EXPECT_EQ(run(s("neg", {a("b")})), 1);
  EXPECT_EQ(seen(), "b");
}

TEST_F(InterpreterTest, HeadsBindGoalVariablesToInstancesOrStoredGroundTerms) {
  cell* av = new_var();
  cell* t = new_var();
  add(s("h", {s("g", {av}), new_list({av}, t)}));  // h(g(A), [A|T]).
  add(s("ground", {new_list({a("a"), a("b")})}));
  cell* x = new_var();
  cell* y = new_var();
  EXPECT_EQ(run(s("h", {x, y})), 1);
  // A stored goal h(g(1), [1]) against the head, in place.
  add(rule(a("inplace"), s("h", {s("g", {i(1)}), new_list({i(1)})})));
  add(rule(a("inplace2"), s("h", {s("g", {i(1)}), new_list({i(2)})})));
  EXPECT_EQ(run(a("inplace")), 1);
  EXPECT_EQ(run(a("inplace2")), 0);
  cell* z = new_var();
  add(rule(s("viaground", {z}), conj(s("ground", {z}), s("=", {z, new_list({a("a"), a("b")})}))));
  EXPECT_EQ(run(s("viaground", {new_var()})), 1);
}

// f(1, v(1)) ... f(10000, v(10000)): a lookup by the first argument tries the clauses in
// order and keeps the clauses after the one that matched as its alternatives, whether the
// goal is a term (call/1) or a stored body goal read in place, its key a constant or a bound
// variable of the caller.
TEST_F(InterpreterTest, LookupAmongManyFactsKeepsItsAlternatives) {
  for (word k = 1; k <= 10000; k++) add(s("f", {i(k), s("v", {i(k)})}));
  cell* x = new_var();
  cell* y = new_var();
  add(rule(s("g", {y, x}), s("f", {y, s("v", {x})})));                      // g(Y, X) :- f(Y, v(X)).
  add(rule(s("g9999", {x}), s("f", {i(9999), s("v", {x})})));               // g9999(X) :- f(9999, v(X)).
  add(rule(s("gv", {x}), conj(s("=", {y, i(9999)}), s("f", {y, s("v", {x})}))));
  struct {
    cell* key;
    const char* expect;
  } cases[] = {{i(9999), "9999/1"},   {i(1), "1/9999"},        {i(10000), "10000/0"},
               {i(10001), ""},        {i(0), ""},              {a("f"), ""},
               {s("v", {i(9999)}), ""}, {new_list({i(9999)}), ""}, {new_float_cell(9999.0), ""}};
  for (auto& c : cases) {
    cell* v = new_var();
    EXPECT_EQ(answers_of(s("f", {c.key, s("v", {v})}), v), c.expect) << "call";
    v = new_var();
    EXPECT_EQ(answers_of(s("g", {c.key, v}), v), c.expect) << "in place";
  }
  for (int round = 0; round < 3; round++) {
    cell* v = new_var();
    EXPECT_EQ(answers_of(s("g9999", {v}), v), "9999/1");
    v = new_var();
    EXPECT_EQ(answers_of(s("gv", {v}), v), "9999/1");
  }
  cell* v = new_var();
  EXPECT_EQ(answers_of(s("f", {new_var(), s("v", {v})}), v).substr(0, 13), "1/9999 2/9998");
}

// A long chain is looked up often enough for a lookup to use an index of it. Every answer,
// with the clauses left behind it, must be what trying the clauses in turn gives, after each
// change of the chain (assertz, asserta, retract of the variable head, a heap collection).
TEST_F(InterpreterTest, LongChainsAnswerAsTriedInTurnWhileTheyChange) {
  // k(Head, N): heads by N: variables at 20 and 37, else integers 0..6, atoms a0..a3, s(_),
  // s(_, _), [_|_] and 1.5 in turn.
  struct clause_model { char kind; int v; int n; };
  std::vector<clause_model> chain;
  auto head = [&](const clause_model& m) -> cell* {
    switch (m.kind) {
      case 'i': return i(m.v);
      case 'a': return a(("a" + std::to_string(m.v)).c_str());
      case 's': return s("s", {new_var()});
      case 'S': return s("s", {new_var(), new_var()});
      case 'l': return new_list({new_var()}, new_var());
      case 'f': return new_float_cell(1.5);
      default: return new_var();
    }
  };
  for (int n = 0; n < 48; n++) {
    const char kinds[] = "iasSlf";
    clause_model m{n == 20 || n == 37 ? 'v' : kinds[n % 6], n % 6 == 1 ? n % 4 : n % 7, n};
    chain.push_back(m);
    add(s("k", {head(m), i(n)}));
  }
  struct { char kind; int v; } keys[] = {{'i', 0}, {'i', 3}, {'i', 6}, {'i', 9}, {'a', 1}, {'a', 7},
                                         {'s', 0}, {'S', 0}, {'l', 0}, {'f', 0}};
  auto expected = [&](char kind, int v) {
    std::string r;
    for (size_t p = 0; p < chain.size(); p++) {
      const clause_model& m = chain[p];
      bool match = m.kind == 'v' || (m.kind == kind && (kind == 'i' || kind == 'a' ? m.v == v : true));
      if (match)
        r += (r.empty() ? "" : " ") + std::to_string(m.n) + "/" + std::to_string(chain.size() - 1 - p);
    }
    return r;
  };
  auto check = [&](const char* stage) {
    for (int round = 0; round < 3; round++)
      for (auto& k : keys) {
        cell* n = new_var();
        EXPECT_EQ(answers_of(s("k", {head({k.kind, k.v, 0}), n}), n), expected(k.kind, k.v))
            << stage << " key " << k.kind << k.v << " round " << round;
      }
  };
  check("as added");
  add(s("k", {i(3), i(100)}));
  chain.push_back({'i', 3, 100});
  check("after assertz");
  EXPECT_EQ(run(s("asserta", {s("k", {i(9), i(101)})})), 1);
  chain.insert(chain.begin(), {'i', 9, 101});
  check("after asserta");
  EXPECT_EQ(run(s("retract", {s("k", {new_var(), i(20)})})), 1);
  chain.erase(chain.begin() + 21);
  check("after retract");
  // Retracts by key while the chain's index is in use and mended: a key's only clause, the
  // first of a key's two clauses, the chain's first clause.
  auto strike = [&](int key, int n, const char* stage) {
    EXPECT_EQ(run(s("retract", {s("k", {i(key), i(n)})})), 1) << stage;
    for (size_t p = 0; p < chain.size(); p++)
      if (chain[p].n == n) {
        chain.erase(chain.begin() + static_cast<long>(p));
        break;
      }
    check(stage);
  };
  strike(6, 6, "after a key's only clause left");
  EXPECT_EQ(run(s("retract", {s("k", {i(6), i(6)})})), 0);
  check("after a retract of a clause that is gone");
  strike(0, 0, "after the first of a key's two clauses left");
  strike(9, 101, "after the chain's first clause left");
  strike(5, 12, "after one more key's only clause left");
  EXPECT_EQ(run(a("s_reclaim")), 1);
  check("after a heap collection");
}

// A long table of integer keys struck out by retract, as a sieve over the database does: once
// the chain has an index, it is mended as clauses leave, a retract of a key that is gone
// answers from it, and every look-up still answers as trying the clauses in turn does.
TEST_F(InterpreterTest, TablesStruckOutByRetractAnswerAsTriedInTurn) {
  std::vector<std::pair<int, int>> chain;  // key, n
  for (int n = 0; n < 40; n++) {
    chain.push_back({n % 30, n});
    add(s("t", {i(n % 30), i(n)}));
  }
  auto expected = [&](int key) {
    std::string r;
    for (size_t p = 0; p < chain.size(); p++)
      if (chain[p].first == key)
        r += (r.empty() ? "" : " ") + std::to_string(chain[p].second) + "/" +
             std::to_string(chain.size() - 1 - p);
    return r;
  };
  auto check = [&](const char* stage) {
    for (int round = 0; round < 3; round++)
      for (int key : {0, 5, 9, 17, 29, 31}) {
        cell* n = new_var();
        EXPECT_EQ(answers_of(s("t", {i(key), n}), n), expected(key))
            << stage << " key " << key << " round " << round;
      }
  };
  auto strike = [&](int key, cell* n, int solutions, const char* stage) {
    EXPECT_EQ(run(s("retract", {s("t", {i(key), n})})), solutions) << stage;
    for (size_t p = 0; solutions && p < chain.size(); p++)
      if (chain[p].first == key) {
        chain.erase(chain.begin() + static_cast<long>(p));
        break;
      }
    check(stage);
  };
  check("as added");
  strike(17, new_var(), 1, "a key's only clause");
  strike(17, new_var(), 0, "a key that is gone");
  strike(5, i(5), 1, "the first of a key's two clauses");
  strike(0, i(0), 1, "the chain's first clause");
  strike(29, new_var(), 1, "the chain's last key");
  strike(31, new_var(), 0, "a key never there");
  EXPECT_EQ(run(a("s_reclaim")), 1);
  check("after a heap collection");
}

// Clause heads of every kind against goals of every kind: the first argument decides early
// only where unification fails, so each goal gets the answers unification gives.
TEST_F(InterpreterTest, FirstArgumentsOfEveryKind) {
  cell* hv = new_var();
  cell* heads[] = {i(1), a("a"), new_float_cell(1.5), s("s", {i(1)}), s("s", {i(1), i(2)}),
                   new_list({a("x")}), a("[]"), new_var(), s("t", {hv, hv}),
                   new_list({new_var()}, new_var())};
  const char* names[] = {"int", "atom", "float", "s1", "s2", "list", "nil", "any", "tyy", "cons"};
  for (int k = 0; k < 10; k++) add(s("p", {heads[k], a(names[k])}));
  cell* qk = new_var();
  cell* qa = new_var();
  add(rule(s("q", {qk, qa}), s("p", {qk, qa})));  // read in place: a bound caller variable
  cell* z = new_var();
  cell* za = new_var();
  add(rule(s("r", {z, za}), s("p", {s("t", {z, i(3)}), za})));  // a skeleton with variables
  struct {
    cell* key;
    const char* expect;
  } cases[] = {
      {i(1), "int/9 any/2"},         {i(2), "any/2"},
      {a("a"), "atom/8 any/2"},      {a("b"), "any/2"},
      {new_float_cell(1.5), "float/7 any/2"}, {new_float_cell(2.5), "any/2"},
      {s("s", {i(1)}), "s1/6 any/2"}, {s("s", {i(2)}), "any/2"},
      {s("s", {i(1), i(2)}), "s2/5 any/2"}, {s("s", {i(1), i(3)}), "any/2"},
      {s("t", {i(3), i(3)}), "any/2 tyy/1"}, {s("t", {i(3), i(4)}), "any/2"},
      {new_list({a("x")}), "list/4 any/2 cons/0"}, {new_list({a("y")}), "any/2 cons/0"},
      {a("[]"), "nil/3 any/2"},
      {nullptr, "int/9 atom/8 float/7 s1/6 s2/5 list/4 nil/3 any/2 tyy/1 cons/0"},
  };
  for (auto& c : cases) {  // null: a fresh variable each time (the last answer binds it)
    cell* v = new_var();
    EXPECT_EQ(answers_of(s("p", {c.key ? c.key : new_var(), v}), v), c.expect) << "call";
    v = new_var();
    EXPECT_EQ(answers_of(s("q", {c.key ? c.key : new_var(), v}), v), c.expect) << "in place";
  }
  cell* v = new_var();
  EXPECT_EQ(answers_of(s("r", {i(3), v}), v), "any/2 tyy/1");
  v = new_var();
  EXPECT_EQ(answers_of(s("r", {i(4), v}), v), "any/2");
}

// c(0).  c(N) :- N > 0, probe, dec(N, M), c(M).
// Only the clauses' two variable cells per round stay on the global stack.
TEST_F(InterpreterTest, LastCallChainsRunInConstantNativeAndLocalStack) {
  area_sizes big = default_area_sizes;
  big.global = 3 * 1024 * 1024;
  allocate(big);
  start();
  cell* n = new_var();
  cell* m = new_var();
  add(s("c", {i(0)}));
  add(rule(s("c", {n}),
           conj(s(">", {n, i(0)}),
                conj(a("probe"), conj(s("dec", {n, m}), s("c", {m}))))));
  cell* small_local = nullptr;
  char* small_native = nullptr;
  for (word count : {word{1000}, stress_sized(1000000, 20000)}) {
    lowest_native = nullptr;
    highest_local = nullptr;
    EXPECT_EQ(code(s("c", {i(count)})), 0) << count;
    if (count == 1000) {
      small_local = highest_local;
      small_native = lowest_native;
    }
  }
  EXPECT_EQ(highest_local, small_local);
  EXPECT_EQ(lowest_native, small_native);
}

TEST_F(InterpreterTest, ConjunctionAndDisjunctionAsGoals) {
  for (word n : {1, 2}) add(s("q", {i(n)}));
  cell* x = new_var();
  EXPECT_EQ(run(disj(rec(a("l")), rec(a("r")))), 2);
  EXPECT_EQ(seen(), "l r");
  EXPECT_EQ(run(disj(conj(s("q", {x}), a("!")), rec(a("r"))), x), 1);
  EXPECT_EQ(seen(), "1");
  EXPECT_EQ(run(conj(s("q", {new_var()}), conj(s("q", {new_var()}), a("!")))), 1);
  EXPECT_EQ(run(conj(s("q", {new_var()}), s("q", {new_var()}))), 4);
  EXPECT_EQ(code(conj(a("true"), i(3))), ERR_NOT_CALLABLE);
}

// ---- the control builtins ------------------------------------------------------------------
TEST_F(InterpreterTest, Errorset) {
  for (word n : {1, 2}) add(s("q", {i(n)}));
  cell* st = new_var();
  EXPECT_EQ(run(s("errorset", {s("q", {new_var()}), st}), st), 3);
  EXPECT_EQ(seen(), "succ succ fail");
  cell* x = new_var();
  st = new_var();
  EXPECT_EQ(run(s("errorset", {conj(s("=", {x, i(1)}), s("error", {i(9)})), st}), st), 1);
  EXPECT_EQ(seen(), "9");
  EXPECT_TRUE(is_unbound(x));
  st = new_var();
  EXPECT_EQ(run(s("errorset", {a("abort"), st}), st), 1);
  EXPECT_EQ(seen(), "255");
  // passed on: error(200), error(-1), throw/1, unbreak (253)
  struct { cell* goal; int code; } passed[] = {{s("error", {i(200)}), ERR_USER},
                                               {s("error", {i(-1)}), ERR_USER},
                                               {s("catch", {a("t"), s("errorset", {s("throw", {a("t")}), new_var()})}), 0},
                                               {s("error", {i(JMP_UNBREAK)}), ERR_USER}};
  for (auto& p : passed) EXPECT_EQ(code(s("errorset", {p.goal, new_var()})), p.code);
  // inactive while the rest runs: an error after errorset succeeded goes outward
  EXPECT_EQ(code(conj(s("errorset", {a("true"), new_var()}), s("error", {i(9)}))), ERR_TYPE);
}

TEST_F(InterpreterTest, CatchAndThrow) {
  cell* x = new_var();
  EXPECT_EQ(run(s("catch", {a("t"), conj(s("=", {x, i(1)}), s("throw", {a("t")}))}), x), 1);
  EXPECT_EQ(seen(), "1");
  // the inner of two catches for one tag catches; the outer's goal goes on
  EXPECT_EQ(run(s("catch", {a("t"), conj(s("catch", {a("t"), s("throw", {a("t")})}), rec(a("after")))})), 1);
  EXPECT_EQ(seen(), "after");
  EXPECT_EQ(run(s("catch", {a("t"), a("fail")})), 0);
  EXPECT_EQ(run(s("catch", {i(3), s("throw", {i(3)})})), 1);
  EXPECT_EQ(code(s("catch", {s("f", {a("t")}), a("true")})), ERR_CATCH_TAG);
  EXPECT_EQ(code(s("catch", {a("t"), s("throw", {s("f", {a("t")})})})), ERR_TYPE);
  EXPECT_EQ(code(s("throw", {a("t")})), ERR_NO_CATCH);
  // inactive after success: a later throw finds no catch
  EXPECT_EQ(code(conj(s("catch", {a("t"), a("true")}), s("throw", {a("t")}))), ERR_NO_CATCH);
  // other errors pass through
  EXPECT_EQ(code(s("catch", {a("t"), s("error", {i(9)})})), ERR_TYPE);
}

TEST_F(InterpreterTest, Repeat) {
  EXPECT_EQ(run(s("repeat", {i(5)})), 0);
  EXPECT_EQ(run(s("repeat", {i(0)})), 1);
  // r3(N) :- repeat(N), rec(N), N = 3, !.    three :- repeat, !.
  cell* n = new_var();
  add(rule(s("r3", {n}), conj(s("repeat", {n}), conj(rec(n), conj(s("=", {n, i(3)}), a("!"))))));
  cell* y = new_var();
  EXPECT_EQ(run(s("r3", {y}), y), 1);
  EXPECT_EQ(seen(), "0 1 2 3 3");
  add(rule(a("three"), conj(a("repeat"), a("!"))));
  EXPECT_EQ(run(a("three")), 1);
}

TEST_F(InterpreterTest, Settings) {
  EXPECT_EQ(run(s("g_getdefault", {i(5), i(7)})), 1);
  EXPECT_EQ(run(s("g_seedefault", {i(5), i(7)})), 0);
  cell* v = new_var();
  EXPECT_EQ(run(s("g_default", {i(5), s("+", {i(2), i(3)})})), 1);
  EXPECT_EQ(run(s("g_seedefault", {i(5), v}), v), 1);
  EXPECT_EQ(seen(), "5");
  EXPECT_EQ(code(s("g_setdefault", {i(80), i(1)})), ERR_TYPE);
  EXPECT_EQ(code(s("g_setdefault", {i(-1), i(1)})), ERR_TYPE);
  EXPECT_EQ(run(s("s_mode", {new_var(), a("foo")})), 0);
  EXPECT_EQ(code(s("s_mode", {new_var(), s("f", {a("x")})})), ERR_TYPE);
  v = new_var();
  EXPECT_EQ(run(s("get_leash", {v}), v), 1);
  cell* w = new_var();
  EXPECT_EQ(run(s("get_leash1", {w}), w), 1);
  EXPECT_EQ(seen(), "33 63");
  const char* items[] = {"a", "12"};
  set_program_parameters(2, items);
  cell* l = new_var();
  cell* h = new_var();
  cell* t = new_var();
  EXPECT_EQ(run(conj(s("get_parameter", {l}), s("=", {l, new_list({h, t})})), t), 1);
  EXPECT_EQ(seen(), "12");
  set_program_parameters(0, nullptr);
  EXPECT_EQ(run(s("get_parameter", {a("[]")})), 1);
}

}  // namespace
