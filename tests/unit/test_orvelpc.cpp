// The compiler, in process: a source is consulted and its goals run, then the same source is
// compiled, the file's text loaded into a fresh engine and the goals run again; both
// transcripts (every solution as written, what the goals printed, the error that ended a goal)
// must be the same. Tests of the file's shape and of the compiler's messages come after.
#include <cctype>
#include <string>
#include <vector>

#include "bfile.h"
#include "builtin_table.h"
#include "bytecode.h"
#include "compile_driver.h"
#include "compiled_load.h"
#include "consult.h"
#include "drive.h"
#include "engine_modes.h"
#include "interpreter.h"
#include "io_test_support.h"
#include "modules.h"
#include "operators.h"
#include "read_write_support.h"

namespace {

// Variables are written with their cell numbers: each distinct one becomes _G1, _G2... in order
// of appearance.
std::string with_plain_variables(const std::string& text) {
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::vector<std::string> names;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '_' || (i > 0 && word_char(text[i - 1]))) {
      out += c;
      i++;
      continue;
    }
    size_t j = i;
    while (j < text.size() && word_char(text[j])) j++;
    std::string token = text.substr(i, j - i);
    size_t k = 0;
    while (k < names.size() && names[k] != token) k++;
    if (k == names.size()) names.push_back(token);
    out += "_G" + std::to_string(k + 1);
    i = j;
  }
  return out;
}

// What a goal's run records.
std::string* transcript;
const cell* goal_term;
int solutions_left;
std::string (*take_output)();

step note_solution(frame*, frame*) {
  *transcript += take_output();
  *transcript += with_plain_variables(written(goal_term)) + "\n";
  return --solutions_left > 0 ? FAIL : FAIL;
}

class CompiledTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    start();
  }
  void TearDown() override {
    release_compiled_blocks();
    clear_char_conversions();
    IoTest::TearDown();
  }
  void start() {
    f_ = frame{};
    entry_check(&f_);
    define_initial_operators(nullptr);
    register_kernel_builtins(nullptr);
    record_startup_end();
    reset_debug_switches();
    set_engine_mode(0);
    clear_char_conversions();
    take_output = [] {
      std::string s = user_out();
      user_out().clear();
      return s;
    };
  }
  void restart() {
    release_compiled_blocks();
    clear_char_conversions();
    IoTest::TearDown();
    IoTest::SetUp();
    start();
  }

  // Runs each goal through call/1 to its last solution (at most 50).
  std::string run_goals(const std::vector<std::string>& goals) {
    std::string out;
    transcript = &out;
    for (const std::string& g : goals) {
      out += "?- " + g + "\n";
      std::string text = g + ". ";
      begin_text(text.c_str());
      cell* t = read_next();
      if (!t) {
        out += "<unreadable>\n";
        continue;
      }
      goal_term = t;
      solutions_left = 50;
      cell* local = local_top;
      int code = code_of([&] {
        push_value(t);
        run_goal(bi_call_1, note_solution);
      });
      out += take_output();
      local_top = local;
      out += code ? "error " + std::to_string(code) + "\n" : "no\n";
    }
    return out;
  }

  std::string consulted(const std::string& source, const std::vector<std::string>& goals) {
    restart();
    int code = code_of([&] { call(bi_consult_1, {file_atom("program.pl", source.c_str())}); });
    std::string head = code ? "consult error " + std::to_string(code) + "\n" : "";
    user_out().clear();
    return head + run_goals(goals);
  }

  // The file's text for the source, compiled in an engine of its own.
  std::string compiled_text(const std::string& source, std::string* messages = nullptr) {
    restart();
    orvelpc::reporter rep("program.pl");
    orvelpc::compile_result r = orvelpc::compile_text(source.data(), source.size(), "program.pl", rep);
    if (messages) *messages = rep.written();
    return r.ok ? r.text : "";
  }

  std::string compiled(const std::string& source, const std::vector<std::string>& goals) {
    std::string text = compiled_text(source);
    if (text.empty()) return "<compile failed>";
    restart();
    std::string why = load_compiled_text(text);
    if (!why.empty()) return "<load failed: " + why + ">\n" + text;
    user_out().clear();
    return run_goals(goals);
  }

  // Both runs give the same transcript.
  void same_answers(const std::string& source, const std::vector<std::string>& goals) {
    std::string expected = consulted(source, goals);
    std::string got = compiled(source, goals);
    EXPECT_EQ(got, expected) << "source:\n" << source;
  }
};

// ---- cut -------------------------------------------------------------------------------------
// The cases the interpreter's cut table is known by; q has two solutions, p two clauses.
TEST_F(CompiledTest, CutReachesWhatTheInterpreterCuts) {
  const char* q = "q(1). q(2).\n r(X) :- write(r(X)), nl, fail.\n";
  same_answers(std::string(q) + "p(X) :- q(X), !, r(X).\n p(3).\n", {"p(X)"});
  same_answers(std::string(q) + "p(X) :- (q(X), !), r(X).\n p(3).\n", {"p(X)"});
  same_answers(std::string(q) + "p :- (true ; write(x)), !, fail.\n p :- write(second).\n", {"p"});
  same_answers(std::string(q) + "p :- (q(_) -> ! ; true), fail.\n p :- write(second), nl.\n", {"p"});
  // A cut after several calls, the first of which leaves alternatives.
  same_answers(std::string(q) + "p(X, Y) :- q(X), q(Y), !, write(X-Y), nl.\n p(0, 0).\n", {"p(A, B)"});
  // A cut as the first goal: a commit.
  same_answers(std::string(q) + "p(X) :- !, q(X).\n p(3).\n", {"p(X)"});
}

TEST_F(CompiledTest, CutInsideConstructsCutsTheConstructOnly) {
  const char* q = "q(1). q(2). q(3).\n";
  same_answers(std::string(q) + "p(X) :- (q(X), X > 1, ! ; X = 9).\n p(8).\n", {"p(X)"});
  same_answers(std::string(q) + "p(X) :- \\+ (q(X), !, fail), q(X).\n", {"p(X)"});
  same_answers(std::string(q) + "p(X) :- call((q(X), !)).\n p(7).\n", {"p(X)"});
  same_answers(std::string(q) + "p(X) :- (q(X) -> (q(Y), !, Y > 1 ; true) ; true).\n p(7).\n", {"p(X)"});
  same_answers(std::string(q) + "p(X) :- q(X), (X > 1 -> ! ; fail).\n p(7).\n", {"p(X)"});
  // The second branch of a disjunction runs on its own: a cut there cuts nothing.
  same_answers(std::string(q) + "p(X) :- (fail ; !), q(X).\n p(7).\n", {"p(X)"});
  same_answers(std::string(q) + "p(X) :- (q(X) ; (q(X), !)).\n p(7).\n", {"p(X)"});
}

// ---- control constructs ------------------------------------------------------------------------
TEST_F(CompiledTest, ControlConstructsGiveTheSameSolutionsInOrder) {
  const char* q = "q(1). q(2). q(3).\n";
  same_answers(std::string(q) +
                   "d(X) :- (q(X) ; X = a ; X = b).\n"
                   "ite(X, Y) :- (q(X), X > 1 -> Y = big ; Y = small).\n"
                   "it(X) :- (q(X) -> true).\n"
                   "neg(X) :- \\+ q(X).\n"
                   "meta(G) :- call(G).\n"
                   "var_goal(G) :- G.\n"
                   "conj(X, Y) :- (q(X), q(Y)), X < Y.\n",
               {"d(X)", "ite(X, Y)", "it(X)", "neg(1)", "neg(5)", "meta(q(X))", "var_goal(q(X))",
                "meta((q(X), X > 1))", "conj(X, Y)", "meta((q(X) ; X = z))", "meta(\\+ q(4))"});
}

// ---- errors ----------------------------------------------------------------------------------
TEST_F(CompiledTest, ErrorsAreTheInterpretersErrors) {
  same_answers("p :- 3.\n"
               "e1(X) :- X is foo + 1.\n"
               "e2(X, A, B) :- X is A + B.\n"
               "e3 :- undefined_thing(1).\n"
               "e4(G) :- G.\n"
               "e5(X) :- X is 1 / 0.\n"
               "e6(X, Y) :- X is Y * 2.\n",
               {"p", "e1(X)", "e2(X, foo, 1 / 0)", "e2(X, 1 / 0, foo)", "e2(X, 2, 3.5)", "e3",
                "unknown(_, fail)", "e3", "e4(_)", "e5(X)", "e6(X, _)", "e6(X, 2.5)"});
}

// ---- programs ----------------------------------------------------------------------------------
TEST_F(CompiledTest, NaiveReverseAndQuicksort) {
  same_answers("app([], L, L).\n"
               "app([H|T], L, [H|R]) :- app(T, L, R).\n"
               "nrev([], []).\n"
               "nrev([H|T], R) :- nrev(T, RT), app(RT, [H], R).\n"
               "partition([], _, [], []).\n"
               "partition([X|Xs], P, [X|S], B) :- X =< P, !, partition(Xs, P, S, B).\n"
               "partition([X|Xs], P, S, [X|B]) :- partition(Xs, P, S, B).\n"
               "qsort([], []).\n"
               "qsort([P|Xs], S) :- partition(Xs, P, Small, Big), qsort(Small, S1), qsort(Big, S2),\n"
               "    app(S1, [P|S2], S).\n",
               {"nrev([1,2,3,4,5,6,7,8,9,10], R)", "app(X, Y, [a,b,c])",
                "qsort([5,3,9,1,4,1,8,2,7], S)", "qsort([], S)"});
}

}  // namespace
