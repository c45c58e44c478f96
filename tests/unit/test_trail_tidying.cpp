// The trail after collections: entries that no saved mark can undo are dropped, so a long
// deterministic run keeps a small trail; and no dropped entry is ever missed by backtracking.
#include <functional>
#include <random>
#include <string>

#include "builtin_table.h"
#include "consult.h"
#include "drive.h"
#include "global_gc.h"
#include "interpreter.h"
#include "io_test_support.h"
#include "modules.h"
#include "operators.h"

namespace {

// trail_probe/0 notes the trail's size whenever a collection ran since its last call.
unsigned long probe_collections;
long largest_trail_after_collection;
int collections_seen;
step bi_trail_probe_0(frame*) {
  if (global_collections != probe_collections) {
    probe_collections = global_collections;
    collections_seen++;
    long used = static_cast<long>(trail_top - trail_base);
    if (used > largest_trail_after_collection) largest_trail_after_collection = used;
  }
  return SUCCEED;
}

// global_probe/0 notes the largest part of the global stack in use at its calls.
long largest_global_use;
step bi_global_probe_0(frame*) {
  long used = static_cast<long>(global_top - global_base);
  if (used > largest_global_use) largest_global_use = used;
  return SUCCEED;
}

class TrailTidyingTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    start();
  }
  void TearDown() override {
    trail_tidying = true;
    IoTest::TearDown();
  }
  void start() {
    intern_fixed_atoms(nullptr);
    define_initial_operators(nullptr);
    register_kernel_builtins(nullptr);
    register_predicate(nullptr, "trail_probe", 0, bi_trail_probe_0);
    register_predicate(nullptr, "global_probe", 0, bi_global_probe_0);
    record_startup_end();
    reset_debug_switches();
    set_engine_mode(0);
  }
  // Consults the text as a file of the test directory.
  void load(const std::string& name, const std::string& text) {
    ASSERT_EQ(call(bi_consult_1, {file_atom(name, text.c_str())}), SUCCEED);
  }
  // Runs the atom goal through call/1 to its end; the error code it raised, or 0.
  // Whatever an error left on the stacks goes, as the top level drops a finished query's.
  int run(const char* goal) {
    cell* base = local_top;
    cell* global = global_top;
    cell** trail = trail_top;
    push_value(new_atom(intern_atom(nullptr, goal)));
    int code = code_of([] { run_goal(bi_call_1, [](frame*, frame*) -> step { return FAIL; }); });
    local_top = base;
    global_top = global;
    trail_top = trail;
    return code;
  }
};

TEST_F(TrailTidyingTest, ALongDeterministicRunKeepsASmallTrail) {
  // Each step binds T to a new term, which is garbage (and its trail entry unneeded) once the
  // step is done; the arithmetic's own copies are given back at once and make none.
  load("countdown.pl",
       "c(0) :- !.\n"
       "c(N) :- trail_probe, T = f(N), N1 is N - 1, c(N1).\n"
       "go :- c(" + std::to_string(stress_sized(300000, 20000)) + ").\n");
  probe_collections = global_collections;
  largest_trail_after_collection = 0;
  collections_seen = 0;
  EXPECT_EQ(run("go"), 0);
  EXPECT_GE(collections_seen, 3) << "the run must collect for the test to mean anything";
  EXPECT_LT(largest_trail_after_collection, 64)
      << "only the entries the few live marks still need may stay";
}

// A global stack much larger than the default is collected long before it is full: a run
// that only makes garbage works in about the default stack's size, and one that keeps more
// live cells than that still has them all, with room in proportion.
TEST_F(TrailTidyingTest, ALargeGlobalStackIsCollectedLongBeforeItIsFull) {
  const long deflt = default_area_sizes.global;
  const long kept = stress_sized(300000, 2000);  // list elements: two cells each
  area_sizes big = default_area_sizes;
  big.global = static_cast<int32_t>(8 * deflt);
  allocate(big);
  start();
  load("garbage.pl",
       "junk(0, []) :- !.\n"
       "junk(N, [N|T]) :- M is N - 1, junk(M, T).\n"
       "loop(0) :- !.\n"
       "loop(N) :- junk(1000, _), global_probe, M is N - 1, loop(M).\n"
       "keep(0, L, L) :- !.\n"
       "keep(N, L0, L) :- M is N - 1, keep(M, [N|L0], L).\n"
       "go :- loop(" + std::to_string(stress_sized(1500, 40)) + ").\n"
       "kept :- keep(" + std::to_string(kept) + ", [], L), loop(" +
           std::to_string(stress_sized(1000, 20)) + "), L = [1, 2|_].\n");
  unsigned long before = global_collections;
  largest_global_use = 0;
  EXPECT_EQ(run("go"), 0);
  EXPECT_GE(global_collections - before, 3u) << "the garbage is several times the area";
  EXPECT_LT(largest_global_use, 2 * deflt);
  largest_global_use = 0;
  EXPECT_EQ(run("kept"), 0);
  EXPECT_GE(largest_global_use, 2 * kept) << "the kept list's cells stay in use";
  EXPECT_LT(largest_global_use, 4 * deflt);
}

// Every binding still visible after backtracking, with and without tidying, must be the same.
// Random programs bind head variables, make garbage, collect at random points, cut, fail and
// backtrack through disjunctions and negation; w/1 writes what each variable holds.
std::string random_program(unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* vars[] = {"X", "Y", "Z"};
  // No variable is ever bound to a term holding a named variable, so no binding makes a
  // cycle (unifying two cyclic terms would not end).
  const char* consts[] = {"a", "b", "1", "f(_)", "g(a, _)"};
  std::string p =
      "w(V) :- var(V), !, write('_ ').\n"
      "w(f(V)) :- !, write('f('), w(V), write(') ').\n"
      "w(g(V, U)) :- !, write('g('), w(V), w(U), write(') ').\n"
      "w(V) :- write(V), write(' ').\n"
      "junk(0, []) :- !.\n"
      "junk(N, [N|T]) :- M is N - 1, junk(M, T).\n";
  std::function<std::string(int, int)> goal = [&](int pred, int depth) -> std::string {
    int k = pick(depth > 1 ? 7 : 12);
    std::string v = vars[pick(3)], u = vars[pick(3)];
    switch (k) {
      case 0: return v + " = " + consts[pick(5)];
      case 1: return v + " = " + u;
      case 2: return "s_greclaim";
      case 3: return "junk(" + std::to_string(20 + pick(200)) + ", _)";
      case 4: return "w(" + v + ")";
      case 5: return pick(4) == 0 ? "fail" : "!";
      case 6:  // only predicates defined before: no recursion
        return pred > 0 ? "p" + std::to_string(pick(pred)) + "(" + v + ", " + u + ")" : "true";
      case 7: return "(" + goal(pred, depth + 1) + ", " + goal(pred, depth + 1) + " ; " +
                     goal(pred, depth + 1) + ")";
      case 8: return "\\+ (" + goal(pred, depth + 1) + ", " + goal(pred, depth + 1) + ")";
      case 10:  // a binding of an older variable, a collection, then backtracking over it
        return "(" + v + " = " + consts[pick(5)] + ", s_greclaim, " + goal(pred, depth + 1) +
               ", fail ; w(" + v + "))";
      case 11:
        return "(" + goal(pred, depth + 1) + ", " + v + " = " + consts[pick(5)] + ", junk(" +
               std::to_string(100 + pick(400)) + ", _), " + goal(pred, depth + 1) + " ; w(" + v +
               "))";
      default: return "(" + goal(pred, depth + 1) + " -> " + goal(pred, depth + 1) + " ; " +
                      goal(pred, depth + 1) + ")";
    }
  };
  for (int pred = 0; pred < 4; pred++) {
    int clauses = 1 + pick(3);
    for (int c = 0; c < clauses; c++) {
      std::string body = "true";
      int goals = 1 + pick(5);
      for (int g = 0; g < goals; g++) body += ", " + goal(pred, 0);
      p += "p" + std::to_string(pred) + "(X, Y) :- " + body + ", w(X), w(Y).\n";
    }
  }
  p += "go :- p3(A, B), write(sol), w(A), w(B), nl, fail.\n"
       "go :- write(done), nl.\n";
  return p;
}

TEST_F(TrailTidyingTest, BacktrackingSeesTheSameBindingsWithAndWithoutTidying) {
  area_sizes small = default_area_sizes;
  small.global = 3000;  // collections come often
  unsigned long tidy_collections = 0;
  for (unsigned seed = 1; seed <= 40; seed++) {
    allocate(small);
    start();
    std::string program = random_program(seed);
    load("p" + std::to_string(seed) + ".pl", program);
    std::string results[2];
    for (int tidy = 0; tidy < 2; tidy++) {
      trail_tidying = tidy == 1;
      user_out().clear();
      unsigned long before = global_collections;
      int code = run("go");
      results[tidy] = user_out() + " [error " + std::to_string(code) + "]";
      if (tidy == 1) tidy_collections += global_collections - before;
    }
    EXPECT_EQ(results[1], results[0]) << "seed " << seed << "\n" << program;
  }
  EXPECT_GT(tidy_collections, 100u) << "the programs must collect for the test to mean anything";
}

}  // namespace
