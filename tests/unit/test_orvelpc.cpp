// The compiler, in process: a source is consulted and its goals run, then the same source is
// compiled, the file loaded with b_load/1 into a fresh engine and the goals run again; both
// transcripts (every solution as written, what the goals printed, the error that ended a goal)
// must be the same. Tests of the file's shape and of the compiler's messages come after.
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "bfile.h"
#include "builtin_table.h"
#include "bytecode.h"
#include "bytecode_verify.h"
#include "bytecode_program.h"
#include "compile_driver.h"
#include "compiled_load.h"
#include "consult.h"
#include "engine_reading.h"
#include "drive.h"
#include "engine_modes.h"
#include "interpreter.h"
#include "io_test_support.h"
#include "modules.h"
#include "operators.h"
#include "program_block.h"
#include "read_write_support.h"
#include "test_paths.h"

namespace {

// Variables are written with their cell numbers (_123, or X_123 for a named one): each distinct
// one becomes _G1, _G2... in order of appearance within its line (a line of output, or one
// solution), since the cells a fresh variable gets differ between the runs.
std::string line_with_plain_variables(const std::string& text);
// Cuts the text at each newline and each \x1F and renumbers every piece by itself, keeping the cut
// characters, so "f(_12)\nf(_12)" becomes "f(_G1)\nf(_G1)": names restart at _G1 in each piece.
std::string with_plain_variables(const std::string& text) {
  std::string out, line;
  for (char c : text) {
    if (c == '\n' || c == '\x1F') {
      out += line_with_plain_variables(line) + c;
      line.clear();
    } else {
      line += c;
    }
  }
  return out + line_with_plain_variables(line);
}

// Copies the text, putting _G1, _G2... for each distinct numbered variable in order of first
// appearance, so "X_7 = _45, _45" becomes "_G1 = _G2, _G2". Any other word, such as X, Foo, _ or
// a_1, is copied as it stands.
std::string line_with_plain_variables(const std::string& text) {
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::vector<std::string> names;
  std::string out;
  size_t i = 0, var_end = 0;
  while (i < text.size()) {
    char c = text[i];
    // A word starts after a character that cannot be in a word, or right at the end of a variable
    // just replaced when a _ follows: in "_12_13" the second variable starts at its _.
    bool starts = i == 0 || !word_char(text[i - 1]) || (i == var_end && c == '_');
    // Only a capital or _ can start a variable; anything else, or a character inside a word, is
    // copied.
    if (!(std::isupper(static_cast<unsigned char>(c)) || c == '_') || !starts) {
      out += c;
      i++;
      continue;
    }
    size_t j = i;
    while (j < text.size() && word_char(text[j])) j++;
    // An anonymous one may run into the text written after it: _12a is _12 and a.
    if (c == '_' && i + 1 < j && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      // Cuts an anonymous variable after its digits: in "_12a" the token is _12, and a, which then
      // does not start a word, is copied.
      j = i + 1;
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) j++;
    }
    std::string token = text.substr(i, j - i);
    size_t bar = token.rfind('_');
    // A variable needs a _ followed by digits only up to its end: X_123 and _45 are numbered,
    // while _, A_b and Foo_ are not.
    bool numbered = bar != std::string::npos && bar + 1 < token.size() &&
                    token.find_first_not_of("0123456789", bar + 1) == std::string::npos;
    if (numbered) {
      size_t k = 0;
      while (k < names.size() && names[k] != token) k++;
      if (k == names.size()) names.push_back(token);
      out += "_G" + std::to_string(k + 1);
      // Remembers where the variable ended, for the start rule above.
      var_end = j;
    } else {
      out += token;
    }
    i = j;
  }
  return out;
}

// What a goal's run records.
std::string* transcript;
const cell* goal_term;
// take_output is set in start; note_solution reads it, with goal_term and transcript, since a
// continuation gets only the frames.
std::string (*take_output)();

// Called once for each solution: records what the goal wrote so far, then the goal as now bound.
// FAIL sends call/1 back to the next solution, so a goal's run ends only when they are all
// recorded or an error is raised.
step note_solution(frame*, frame*) {
  *transcript += with_plain_variables(take_output());
  *transcript += with_plain_variables(written(goal_term)) + "\n";
  return FAIL;  // on to the next solution
}

class CompiledTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    // Every test starts in an engine set up as start() leaves it.
    start();
  }
  void TearDown() override {
    // Conversions set by a test's char_conversion/2 are removed before the next test.
    clear_char_conversions();
    IoTest::TearDown();
  }
  // The engine every run starts from: the frame is zeroed, operators, kernel builtins and the
  // bytecode predicates are in place before record_startup_end, then modes and debug switches are
  // reset.
  void start() {
    f_ = frame{};
    entry_check(&f_);
    define_initial_operators(nullptr);
    register_kernel_builtins(nullptr);
    register_bytecode_predicates(nullptr);
    record_startup_end();
    reset_debug_switches();
    set_engine_mode(0);
    clear_char_conversions();
    // Hands back what the goals wrote to user output and empties it, so no text is recorded twice.
    take_output = [] {
      std::string s = user_out();
      user_out().clear();
      return s;
    };
  }
  // Tears the engine down and builds it again, so a consult, a compile and a load never share
  // clauses, operators or conversions.
  void restart() {
    clear_char_conversions();
    IoTest::TearDown();
    IoTest::SetUp();
    start();
  }

  // Runs each goal through call/1 to its last solution.
  std::string run_goals(const std::vector<std::string>& goals) {
    // Each goal's lines start with "?- goal" and end with "no" once its solutions are exhausted,
    // or with "error N" for the code that ended it.
    std::string out;
    transcript = &out;
    for (const std::string& g : goals) {
      out += "?- " + g + "\n";
      // The reader needs a full stop and a layout character after the term.
      std::string text = g + ". ";
      begin_text(text.c_str());
      cell* t = read_next();
      // An unreadable goal is noted and the next goal is run.
      if (!t) {
        out += "<unreadable>\n";
        continue;
      }
      goal_term = t;
      // The goal's argument is pushed on the local stack; restoring local_top after each goal
      // keeps one goal's cells from piling up under the next.
      cell* local = local_top;
      int code = code_of([&] {
        push_value(t);
        run_goal(bi_call_1, note_solution);
      });
      // Text written after the last solution, such as by a goal that fails, is recorded too.
      out += with_plain_variables(take_output());
      local_top = local;
      // code_of returns 0 when nothing was raised, and that is the plain end of the solutions.
      out += code ? "error " + std::to_string(code) + "\n" : "no\n";
    }
    return out;
  }

  std::string consulted(const std::string& source, const std::vector<std::string>& goals) {
    // A fresh engine, so nothing from an earlier run is seen by the consult.
    restart();
    int code = code_of([&] { call(bi_consult_1, {file_atom("program.pl", source.c_str())}); });
    // A consult error is recorded in the transcript's head, and the goals still run with what was
    // loaded.
    std::string head = code ? "consult error " + std::to_string(code) + "\n" : "";
    // What the consult's directives wrote is dropped; the compiled run does not repeat it.
    user_out().clear();
    return head + run_goals(goals);
  }

  // The file's text for the source, compiled in an engine of its own.
  std::string compiled_text(const std::string& source, std::string* messages = nullptr) {
    // The compiler runs in a fresh engine, since the directives it runs (op/3, char_conversion/2)
    // change the engine's tables.
    restart();
    orvelpc::reporter rep("program.pl");
    orvelpc::compile_result r = orvelpc::compile_text(source.data(), source.size(), "program.pl", rep);
    // The reporter's text is handed back whether or not the compile succeeded.
    if (messages) *messages = rep.written();
    // An empty text stands for a failed compile; callers test for it.
    return r.ok ? r.text : "";
  }

  std::string compiled(const std::string& source, const std::vector<std::string>& goals) {
    // The file's text comes from one engine, and the load and goals run in another, restarted, so
    // the load starts from nothing the compile left.
    std::string text = compiled_text(source);
    if (text.empty()) return "<compile failed>";
    restart();
    std::string fault = check_compiled_code(text);
    // A fault found by check_compiled_code ends the run with the file's text, so the failed
    // expectation shows both.
    if (!fault.empty()) return "<" + fault + ">\n" + text;
    int code = code_of([&] { call(bi_b_load_1, {file_atom("program.b", text.c_str())}); });
    // A load error ends the run the same way, with the code and the text.
    if (code) return "<b_load/1 raised " + std::to_string(code) + ">\n" + text;
    // Output written while the file loads is dropped, as after a consult.
    user_out().clear();
    return run_goals(goals);
  }

  // Both runs give the same transcript.
  void same_answers(const std::string& source, const std::vector<std::string>& goals) {
    // The consulted transcript is taken first and serves as the expected one.
    std::string expected = consulted(source, goals);
    std::string got = compiled(source, goals);
    EXPECT_EQ(got, expected) << "source:\n" << source;
  }
};

// ---- cut -------------------------------------------------------------------------------------
// The cases the interpreter's cut table is known by; q has two solutions, p two clauses.
TEST_F(CompiledTest, CutReachesWhatTheInterpreterCuts) {
  // q has two solutions; r writes its argument and fails, so each p clause shows by what it writes
  // how far a cut reached.
  const char* q = "q(1). q(2).\n r(X) :- write(r(X)), nl, fail.\n";
  // A cut after q's first solution: p gets no second q solution and no second clause.
  same_answers(std::string(q) + "p(X) :- q(X), !, r(X).\n p(3).\n", {"p(X)"});
  same_answers(std::string(q) + "p(X) :- (q(X), !), r(X).\n p(3).\n", {"p(X)"});
  // The cut follows a disjunction whose second branch is left as an alternative.
  same_answers(std::string(q) + "p :- (true ; write(x)), !, fail.\n p :- write(second).\n", {"p"});
  // The cut stands in the then-branch of an if-then-else.
  same_answers(std::string(q) + "p :- (q(_) -> ! ; true), fail.\n p :- write(second), nl.\n", {"p"});
  // A cut after several calls, the first of which leaves alternatives.
  same_answers(std::string(q) + "p(X, Y) :- q(X), q(Y), !, write(X-Y), nl.\n p(0, 0).\n", {"p(A, B)"});
  // A cut as the first goal: a commit.
  same_answers(std::string(q) + "p(X) :- !, q(X).\n p(3).\n", {"p(X)"});
}

TEST_F(CompiledTest, CutInsideConstructsCutsTheConstructOnly) {
  // q gets a third solution here, so the constructs have alternatives on both sides of a cut.
  const char* q = "q(1). q(2). q(3).\n";
  same_answers(std::string(q) + "p(X) :- (q(X), X > 1, ! ; X = 9).\n p(8).\n", {"p(X)"});
  same_answers(std::string(q) + "p(X) :- \\+ (q(X), !, fail), q(X).\n", {"p(X)"});
  // A cut inside call/1 stays inside that call, and p(7) from the second clause is still asked
  // for.
  same_answers(std::string(q) + "p(X) :- call((q(X), !)).\n p(7).\n", {"p(X)"});
  same_answers(std::string(q) + "p(X) :- (q(X) -> (q(Y), !, Y > 1 ; true) ; true).\n p(7).\n", {"p(X)"});
  // A cut in the then-branch after q's first solution that passes X > 1.
  same_answers(std::string(q) + "p(X) :- q(X), (X > 1 -> ! ; fail).\n p(7).\n", {"p(X)"});
  // The second branch of a disjunction runs on its own: a cut there cuts nothing.
  same_answers(std::string(q) + "p(X) :- (fail ; !), q(X).\n p(7).\n", {"p(X)"});
  // The second branch's cut comes after the first branch's solutions.
  same_answers(std::string(q) + "p(X) :- (q(X) ; (q(X), !)).\n p(7).\n", {"p(X)"});
}

// ---- control constructs ------------------------------------------------------------------------
TEST_F(CompiledTest, ControlConstructsGiveTheSameSolutionsInOrder) {
  // q(1), q(2), q(3) are shared by each construct's own predicate, so the transcripts compare the
  // solutions and their order construct by construct.
  const char* q = "q(1). q(2). q(3).\n";
  same_answers(std::string(q) +
                   "d(X) :- (q(X) ; X = a ; X = b).\n"
                   "ite(X, Y) :- (q(X), X > 1 -> Y = big ; Y = small).\n"
                   "it(X) :- (q(X) -> true).\n"
                   "neg(X) :- \\+ q(X).\n"
                   "meta(G) :- call(G).\n"
                   "var_goal(G) :- G.\n"
                   "conj(X, Y) :- (q(X), q(Y)), X < Y.\n"
                   "after(X, Y) :- q(X), Y is X * 10.\n"
                   "after2(X, Y) :- q(X), q(Y), X = Y.\n",
               {"after(X, Y)", "after2(X, Y)", "d(X)", "ite(X, Y)", "it(X)", "neg(1)", "neg(5)", "meta(q(X))", "var_goal(q(X))",
                "meta((q(X), X > 1))", "conj(X, Y)", "meta((q(X) ; X = z))", "meta(\\+ q(4))"});
}

// ---- errors ----------------------------------------------------------------------------------
TEST_F(CompiledTest, ErrorsAreTheInterpretersErrors) {
  // Body goals that raise: a number as a goal, arithmetic on an atom, an unbound or a zero
  // divisor, an undefined predicate and an unbound variable goal. e3 is asked before and after
  // unknown(_, fail), so both runs are compared under each setting.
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
  // Recursion with appended results, and partition's cut choosing between two clauses with the
  // same head shape.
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

namespace {

// ---- heads and inline unification ---------------------------------------------------------------
TEST_F(CompiledTest, HeadsMatchEveryKindOfArgument) {
  // Every kind of head argument: atoms, small, negative and large integers, a float, [], a code
  // list, nested structures, an open list and a quoted atom. big holds the 32-bit limits and 65535
  // and 65536 either side of 16 bits.
  same_answers("h(a, 1, -5, 70000, 2.5, [], \"ab\", f(g(a), [1,2|x]), 'hello world').\n"
               "s(f(X, g(Y, X)), [X, Y|T], T).\n"
               "r(X, X, _, _).\n"
               "l([a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y,z|T], T).\n"
               "n(f(_, _), [_|_]).\n"
               "big(-2147483648, 2147483647, 65535, 65536).\n",
               {"h(A, B, C, D, E, F, G, H, I)", "h(a, 1, -5, 70000, 2.5, [], [97,98], f(g(a), [1,2|x]), 'hello world')",
                "h(b, _, _, _, _, _, _, _, _)", "h(_, _, _, _, 2.50000001, _, _, _, _)",
                "h(_, _, _, _, _, _, _, f(g(A), [B|C]), _)", "s(A, B, C)", "s(f(1, g(2, 1)), L, [])",
                "s(f(1, g(2, 3)), _, _)", "r(a, X, 1, 2)", "r(a, b, 1, 2)", "l(L, [end])",
                "l([a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y,z,1], R)", "n(A, B)", "n(f(1, 2), [])",
                "big(A, B, C, D)", "big(-2147483648, 2147483647, 65535, 65536)"});
}

TEST_F(CompiledTest, LongListsInHeadsAndBodies) {
  // A 600-element list [0,...,599], and with_var the same elements with an open tail T.
  std::string list = "[";
  for (int i = 0; i < 600; i++) list += (i ? "," : "") + std::to_string(i);
  std::string with_var = list + "|T]";
  list += "]";
  // The long list in a fact head, in a head with an open tail, and built in a body.
  same_answers("long(" + list + ").\n"
               "open(" + with_var + ", T).\n"
               "make(X, L) :- L = [X, X, X|" + list + "].\n",
               {"long(L), L = [A, B|_]", "long([0|_])", "open(L, [x]), L = [_, _, Y|_]",
                "make(7, L), L = [A, B, C, D|_]"});
}

TEST_F(CompiledTest, InlineUnifyBindsAndFailsAsCallsDo) {
  // Unification in bodies: binding inside a structure, a term on either side, X = X, _ = X, a
  // failing second binding and a chain through nested terms.
  same_answers("u1(X, Y) :- X = f(Y, Z), Z = 3.\n"
               "u2(X) :- f(X, b) = f(a, Y), Y == b.\n"
               "u3(X) :- X = X, X = [1|_].\n"
               "u4(X) :- _ = X, X = 1.5.\n"
               "u5(X) :- X = a, X = b.\n"
               "u6(A, B) :- A = g(_, B), B = h(A1), A1 = 2.\n",
               {"u1(X, Y)", "u1(f(1, Z), Y)", "u1(f(1, 2, 3), Y)", "u2(X)", "u3(X)", "u4(X)", "u4(2)",
                "u5(X)", "u6(A, B)"});
}

// ---- arithmetic --------------------------------------------------------------------------------
TEST_F(CompiledTest, ArithmeticInlineAndByIs) {
  // Arithmetic by is/2 with integers, floats, a non-number, an unbound variable and a term given
  // as argument; a8 binds its result side to 7; a12 adds 1 to 2147483647.
  same_answers("a1(X, Y) :- X is Y + 1.\n"
               "a2(X, Y, Z) :- X is (Y * 2 - Z) / 3.\n"
               "a3(X, Y) :- X is 100000 - Y.\n"
               "a4(X, Y) :- X is Y / 70000 + 1.5.\n"
               "a5(X, Y) :- X is Y mod 3.\n"
               "a6(X, Y) :- X is Y.\n"
               "a7(X) :- X is 2 + 3 * 4.\n"
               "a8(X, Y) :- 7 is X + Y.\n"
               "a9(X, Y) :- X is -Y - -3.\n"
               "a10(X, Y) :- X is ((((Y + 1) + 1) + 1) + 1) + 1.\n"
               "a11(X, Y) :- X is cputime * 0 + Y.\n"
               "a12(X, Y) :- X is 2147483647 + Y.\n",
               {"a1(X, 1)", "a1(X, 1.5)", "a1(2, 1)", "a1(3, 1)", "a1(X, a)", "a1(X, _)", "a1(X, 3 + 4)",
                "a2(X, 5, 1)", "a2(X, 5.0, 1)", "a2(X, 1, 0)", "a3(X, 1)", "a4(X, 140000)", "a4(X, 7)",
                "a5(X, 7)", "a6(X, 2 + 2)", "a6(X, foo)", "a7(X)", "a8(3, 4)", "a8(3, 5)", "a8(3.0, 4)",
                "a9(X, 2)", "a10(X, 0)", "a10(X, 0.5)", "a11(X, 4)", "a12(X, 1)", "a2(X, foo, 1 / 0)",
                "a2(X, 1, 0)", "a4(X, 0)"});
}

// ---- calls and last calls ---------------------------------------------------------------------------
TEST_F(CompiledTest, LastCallsWithMoreOrFewerArgumentsAndABarrier) {
  // wide/5 has more arguments than p1/1 and fewer than p3/4, and p2 and p3 make their last call
  // after a cut, so the last call replaces a frame of a different size.
  same_answers("q(1). q(2).\n"
               "wide(A, B, C, D, E) :- write(A-B-C-D-E), nl.\n"
               "p1(X) :- wide(X, X, 1, f(X), _).\n"
               "p2(A, B, C) :- q(A), !, wide(C, B, A, A, A).\n"
               "p3(A, B, C, D) :- q(A), !, q(B), p0(C, D).\n"
               "p0(x, y).\n"
               "p4(X) :- q(X), wide(X, X, X, X, X).\n",
               {"p1(7)", "p2(A, b, c)", "p3(A, B, C, D)", "p4(X)"});
}

TEST_F(CompiledTest, DeepLoopsRunInConstantSpace) {
  // The counts are large enough that a loop keeping a frame or an alternative per step would run
  // out of space.
  same_answers("loop(0) :- !.\n"
               "loop(N) :- N1 is N - 1, loop(N1).\n"
               "count(N, N) :- !.\n"
               "count(I, N) :- I1 is I + 1, count(I1, N).\n"
               "mk(0, []) :- !.\n"
               "mk(N, [N|T]) :- N1 is N - 1, mk(N1, T).\n"
               "walk([], S, S).\n"
               "walk([X|T], A, S) :- A1 is A + X, walk(T, A1, S).\n",
               {"loop(300000)", "count(0, 200000)", "mk(100000, L), walk(L, 0, S)"});
}

// ---- builtin families ----------------------------------------------------------------------------
// First-argument switches leave no alternative once the last candidate clause is entered, so
// recursive drivers over keyed predicates run to the end in the default areas, where the
// interpreter (which tries every clause) runs out of stack: the transcripts are written out.
TEST_F(CompiledTest, KeyedCallsLeaveNoAlternatives) {
  // The expected values follow from the counts: walks sums a 100000-element list 100 times,
  // 10000000; keys adds 0..999 a hundred times, 100 * 499500 = 49950000; nums adds K mod 7 for K
  // in 0..199, 594, 500 times, 297000; funs adds N mod 3 + 7 for N = 1..100000, 100000 + 700000 =
  // 800000.
  std::string source =
      // the list clause before the [] clause
      "walk([_|T], N0, N) :- N1 is N0 + 1, walk(T, N1, N).\n"
      "walk([], N, N).\n"
      "mk(0, L, L) :- !.\n"
      "mk(N, L0, L) :- N1 is N - 1, mk(N1, [N|L0], L).\n"
      "walks(0, _, S, S) :- !.\n"
      "walks(K, L, S0, S) :- walk(L, S0, S1), K1 is K - 1, walks(K1, L, S1, S).\n"
      "walks(S) :- mk(100000, [], L), walks(100, L, 0, S).\n";
  // 1000 atom-keyed facts, a 200-clause integer-keyed predicate and a functor-keyed one
  for (int i = 0; i < 1000; i++) source += "fact(k" + std::to_string(i) + ", " + std::to_string(i) + ").\n";
  // num(K, K mod 7) for K in 0..199.
  for (int i = 0; i < 200; i++) source += "num(" + std::to_string(i) + ", " + std::to_string(i % 7) + ").\n";
  // fun has one clause per functor f0..f19; funs calls only the f7 clause.
  for (int i = 0; i < 20; i++) source += "fun(f" + std::to_string(i) + "(X), Y) :- Y is X mod 3 + " + std::to_string(i) + ".\n";
  source +=
      "keys(0, S, S) :- !.\n"
      "keys(N, S0, S) :- K is N mod 1000, name(K, Cs), name(A, [107|Cs]), fact(A, V), S1 is S0 + V, N1 is N - 1, keys(N1, S1, S).\n"
      "nums(0, S, S) :- !.\n"
      "nums(N, S0, S) :- K is N mod 200, num(K, V), S1 is S0 + V, N1 is N - 1, nums(N1, S1, S).\n"
      "funs(0, S, S) :- !.\n"
      "funs(N, S0, S) :- fun(f7(N), V), S1 is S0 + V, N1 is N - 1, funs(N1, S1, S).\n"
      "split(X, Y) :- app(X, Y, [1, 2, 3]).\n"
      "app([], L, L).\n"
      "app([H|T], L, [H|R]) :- app(T, L, R).\n";
  // Only the compiled run, since the interpreter runs out of stack on these drivers.
  std::string got = compiled(source, {"walks(S)", "keys(100000, 0, S)",
                                      "nums(100000, 0, S)", "funs(100000, 0, S)", "split(X, Y)"});
  EXPECT_EQ(got,
            "?- walks(S)\n"
            "walks(10000000)\n"
            "no\n"
            "?- keys(100000, 0, S)\n"
            "keys(100000,0,49950000)\n"
            "no\n"
            "?- nums(100000, 0, S)\n"
            "nums(100000,0,297000)\n"
            "no\n"
            "?- funs(100000, 0, S)\n"
            "funs(100000,0,800000)\n"
            "no\n"
            "?- split(X, Y)\n"
            "split([],[1,2,3])\nsplit([1],[2,3])\nsplit([1,2],[3])\nsplit([1,2,3],[])\nno\n");
}

TEST_F(CompiledTest, BuiltinFamiliesAnswerAsCalledFromClauses) {
  // Each clause calls one family of builtins (atoms, terms, comparison, output, type tests,
  // errorset, catch, arithmetic comparison, repeat, current_op, term_atom), so the transcripts
  // compare the answers these give when called from a clause body.
  same_answers("t1(N, L) :- atom(abc), atom_append(ab, cd, A), atom(A, N), name(A, L).\n"
               "t2(F, A, L) :- T = f(x, y), functor(T, F, A), arg(2, T, Y), T =.. L, write(Y), nl.\n"
               "t3(O) :- compare(O, 1, 2.0), 1 @< a, f(a) == f(a), f(_) \\== f(_).\n"
               "t4 :- X = \"text\", write(X), nl, writeq('A b'), nl, display(f(a, [1])), nl.\n"
               "t5(X) :- integer(3), \\+ integer(a), atomic(a), var(X), nonvar(a), number(1.5), list([a]).\n"
               "t6(S) :- errorset(error(9), S).\n"
               "t7(X) :- catch(t, (X = 1, throw(t))).\n"
               "t8(L) :- length([a,b,c], L), L >= 3, L =< 3, L =:= 3.0, L =\\= 4, L > 2, L < 4.\n"
               "t9(N) :- repeat(N), N >= 2, !.\n"
               "t10(P, T) :- current_op(P, T, mod).\n"
               "t11(S) :- errorset(t11_inner, S).\n"
               "t11_inner :- X is foo, write(X).\n"
               "t12(S, X) :- errorset((X = 1 ; X = 2), S).\n"
               "t13 :- term_atom(f(X, 'a b'), A), write(A), nl.\n",
               {"t1(N, L)", "t2(F, A, L)", "t3(O)", "t4", "t5(X)", "t6(S)", "t7(X)", "t8(L)", "t9(N)",
                "t10(P, T)", "t11(S)", "t12(S, X)", "t13"});
}

TEST_F(CompiledTest, DatabasePredicatesStayInterpreted) {
  // retract, assertz and clause run on predicates the program also defines, so both runs must see
  // the same clauses change.
  same_answers("fact(1). fact(2).\n"
               "counter(0).\n"
               "bump :- retract(counter(N)), N1 is N + 1, assertz(counter(N1)).\n"
               "sum(S) :- sum_facts(0, S).\n"
               "sum_facts(S0, S) :- retract(fact(X)), !, S1 is S0 + X, sum_facts(S1, S).\n"
               "sum_facts(S, S).\n"
               "rule(X) :- X > 0.\n"
               "look(B) :- clause(rule(_), B).\n",
               {"bump, bump, counter(X)", "sum(S)", "fact(X)", "look(B)", "assertz(fact(9)), fact(X)"});
}

}  // namespace

namespace {

// ---- whole programs ------------------------------------------------------------------------------
TEST_F(CompiledTest, ClassicProgramsWithSmallCounts) {
  // Symbolic differentiation with a cut per rule, tak's deep recursion, queens by permutation and
  // a prime sieve: the transcripts compare their final answers.
  same_answers("d(U+V, X, DU+DV) :- !, d(U, X, DU), d(V, X, DV).\n"
               "d(U-V, X, DU-DV) :- !, d(U, X, DU), d(V, X, DV).\n"
               "d(U*V, X, DU*V+U*DV) :- !, d(U, X, DU), d(V, X, DV).\n"
               "d(U/V, X, (DU*V-U*DV)/(^(V,2))) :- !, d(U, X, DU), d(V, X, DV).\n"
               "d(^(U,N), X, DU*N*(^(U,N1))) :- !, integer(N), N1 is N - 1, d(U, X, DU).\n"
               "d(-(U), X, -(DU)) :- !, d(U, X, DU).\n"
               "d(exp(U), X, exp(U)*DU) :- !, d(U, X, DU).\n"
               "d(log(U), X, DU/U) :- !, d(U, X, DU).\n"
               "d(X, X, 1) :- !.\n"
               "d(_, _, 0).\n"
               "tak(X, Y, Z, A) :- X =< Y, !, Z = A.\n"
               "tak(X, Y, Z, A) :- X1 is X - 1, Y1 is Y - 1, Z1 is Z - 1,\n"
               "    tak(X1, Y, Z, A1), tak(Y1, Z, X, A2), tak(Z1, X, Y, A3), tak(A1, A2, A3, A).\n"
               "sel(X, [X|T], T).\n"
               "sel(X, [H|T], [H|R]) :- sel(X, T, R).\n"
               "perm([], []).\n"
               "perm(L, [H|T]) :- sel(H, L, R), perm(R, T).\n"
               "safe([]).\n"
               "safe([Q|Qs]) :- noattack(Q, Qs, 1), safe(Qs).\n"
               "noattack(_, [], _).\n"
               "noattack(Q, [Q1|Qs], D) :- Q =\\= Q1 + D, Q =\\= Q1 - D, D1 is D + 1, noattack(Q, Qs, D1).\n"
               "queens(Qs) :- perm([1,2,3,4,5,6], Qs), safe(Qs).\n"
               "range(N, N, [N]) :- !.\n"
               "range(I, N, [I|T]) :- I1 is I + 1, range(I1, N, T).\n"
               "sieve([], []).\n"
               "sieve([P|Xs], [P|Ps]) :- remove(Xs, P, Ys), sieve(Ys, Ps).\n"
               "remove([], _, []) :- !.\n"
               "remove([X|Xs], P, Ys) :- X mod P =:= 0, !, remove(Xs, P, Ys).\n"
               "remove([X|Xs], P, [X|Ys]) :- remove(Xs, P, Ys).\n"
               "primes(Ps) :- range(2, 60, L), sieve(L, Ps).\n",
               {"d((x+1)*((^(x,2)+2)*(^(x,3)+3)), x, E)", "d(log(log(x)), x, E)", "tak(12, 8, 4, A)",
                "queens(Qs)", "primes(Ps)"});
}

TEST_F(CompiledTest, ZebraPuzzle) {
  // A puzzle with many open structures: the answer depends on the order in which mem, right_of and
  // next_to try their clauses.
  same_answers("right_of(A, B, [B,A|_]).\n"
               "right_of(A, B, [_|Y]) :- right_of(A, B, Y).\n"
               "next_to(A, B, [A,B|_]).\n"
               "next_to(A, B, [B,A|_]).\n"
               "next_to(A, B, [_|Y]) :- next_to(A, B, Y).\n"
               "mem(X, [X|_]).\n"
               "mem(X, [_|Y]) :- mem(X, Y).\n"
               "houses([h(_,norwegian,_,_,_),_,h(_,_,_,milk,_),_,_]).\n"
               "zebra(Houses) :- houses(Houses),\n"
               "    mem(h(red,english,_,_,_), Houses), mem(h(_,spanish,dog,_,_), Houses),\n"
               "    mem(h(green,_,_,coffee,_), Houses), mem(h(_,ukrainian,_,tea,_), Houses),\n"
               "    right_of(h(green,_,_,_,_), h(ivory,_,_,_,_), Houses),\n"
               "    mem(h(_,_,snails,_,winstons), Houses), mem(h(yellow,_,_,_,kools), Houses),\n"
               "    next_to(h(_,_,_,_,chesterfields), h(_,_,fox,_,_), Houses),\n"
               "    next_to(h(_,_,_,_,kools), h(_,_,horse,_,_), Houses),\n"
               "    mem(h(_,_,_,orange_juice,lucky_strikes), Houses), mem(h(_,japanese,_,_,parliaments), Houses),\n"
               "    next_to(h(_,norwegian,_,_,_), h(blue,_,_,_,_), Houses),\n"
               "    mem(h(_,_,zebra,_,_), Houses), mem(h(_,_,_,water,_), Houses).\n",
               {"zebra(H)"});
}

// ---- directives ----------------------------------------------------------------------------------
TEST_F(CompiledTest, OperatorsAndConversionsTakeEffectAndTravel) {
  // An operator and a conversion set by directives: the clauses after them are read with them, and
  // the goals after the load, current_op/3 and current_char_conv/2 included, must see them in both
  // runs.
  same_answers(":- op(700, xfx, ===>).\n"
               "rule(a ===> b).\n"
               "rule(X ===> Y) :- X = c, Y = d.\n"
               "fires(X, Y) :- rule(X ===> Y).\n"
               ":- char_conversion('~', '-').\n"
               "minus(X, Y, Z) :- Z is X ~ Y.\n",
               {"fires(X, Y)", "current_op(P, T, ===>)", "minus(5, 3, Z)", "X = a~b, X = (a - b)",
                "current_char_conv(F, T)"});
}

TEST_F(CompiledTest, InterpretedClausesKeepTheirVariableNames) {
  // listing is asked before and after assertz adds a clause, so the written clauses and their
  // variable names must match.
  same_answers("fact(X, Y) :- X = Y.\n"
               "fact(_, z).\n"
               "add(X) :- assertz(fact(X, X)).\n",
               {"listing(fact)", "add(3)", "listing(fact)"});
}

// ---- what the compiler says ----------------------------------------------------------------------
TEST_F(CompiledTest, MessagesNameTheFileAndLine) {
  struct row {
    const char* source;
    bool ok;
    const char* message;  // a part of what is written
  } rows[] = {
      {"a.\nb.\nc :- (d.\ne.\n", false, "program.pl:3: syntax error"},
      {"a.\n\n  % comment\n  write(x) :- true.\n", true, "program.pl:4: clause for the builtin write/1 left out"},
      {":- write(hello).\n", true, "program.pl:1: directive left out: write(hello)"},
      {":- op(a, xfx, b).\n", true, "program.pl:1: directive raised error 9, left out"},
      {":- op(700, foo, b).\n", true, "program.pl:1: directive failed, left out"},
      {"3 :- a.\n", true, "program.pl:1: not a clause, left out"},
      {":- dynamic f/1.\nf(1).\n:- char_conversion('~', '-').\n", true,
       "b_load_add/1 stops at the dynamic/1 term and does not read the char_conversion/2 terms"},
  };
  // A row's ok says whether a file text comes out; its message need only be part of what the
  // reporter wrote.
  for (const row& r : rows) {
    std::string messages;
    std::string text = compiled_text(r.source, &messages);
    EXPECT_EQ(!text.empty(), r.ok) << r.source;
    EXPECT_NE(messages.find(r.message), std::string::npos) << r.source << "\n" << messages;
  }
}

TEST_F(CompiledTest, ClausesBeyondTheMachinesReachAreErrors) {
  // 270 variables, each met twice: an environment cell each (those of the head inside terms,
  // where no argument cell holds them).
  auto vars = [](const char* name, int n) {
    // Writes name0, name1, ... up to n - 1, separated by commas.
    std::string s;
    for (int i = 0; i < n; i++) s += (i ? ", " : "") + std::string(name) + std::to_string(i);
    return s;
  };
  // 150 X, 100 Y and 20 Z make 270 variables, more than the 256 cells the message names.
  std::string wide = "p(f(" + vars("X", 150) + "), g(" + vars("Y", 100) + ")) :- q(" + vars("X", 150) + "), r(" +
                     vars("Y", 100) + "), s(" + vars("Z", 20) + "), t(" + vars("Z", 20) + ").\n";
  std::string messages;
  EXPECT_EQ(compiled_text("a.\n" + wide, &messages), "");
  EXPECT_NE(messages.find("program.pl:2: the clause needs more than 256 environment cells"), std::string::npos)
      << messages;

  // Each clause some twenty words: the block passes 65535 words within the 4000 clauses.
  std::string many;
  // One clause per line, so the message's line number is the clause's.
  for (int i = 0; i < 4000; i++) many += "p(" + std::to_string(i) + ", X) :- write(X), nl, write(x), nl.\n";
  EXPECT_EQ(compiled_text(many, &messages), "");
  size_t at = messages.find("the block's code passes 65535 words here");
  ASSERT_NE(at, std::string::npos) << messages.substr(0, 500);
  // The message reads "program.pl:N: ...": searching back from before the ": " ahead of at finds
  // the colon after the file name, and stoi reads N up to the next colon.
  int line = std::stoi(messages.substr(messages.rfind(':', at - 3) + 1));
  // The limit is passed well past the first half of the 4000 clauses and before their end.
  EXPECT_GT(line, 2000);
  EXPECT_LT(line, 4000);
}

// ---- the file ------------------------------------------------------------------------------------
TEST(OrvelpcNames, OutputAndModuleNames) {
  // The output name puts .b in place of the last extension, and the module name also drops the
  // directories: a dot in a directory name ("dir.x/Temp") or a leading dot (".hidden") makes no
  // extension; "a.b.c" loses only .c.
  struct row {
    const char* source;
    const char* output;
    const char* module;
  } rows[] = {
      {"prog", "prog.b", "prog"},
      {"prog.pl", "prog.b", "prog"},
      {"tmp0000.00", "tmp0000.b", "tmp0000"},
      {"dir.x/Temp", "dir.x/Temp.b", "Temp"},
      {"a.b.c", "a.b.b", "a.b"},
      {"src/.hidden", "src/.hidden.b", ".hidden"},
      {"$OrvelPC_tmp$_src_foo_pl1234", "$OrvelPC_tmp$_src_foo_pl1234.b", "$OrvelPC_tmp$_src_foo_pl1234"},
      {"x.b", "x.b", "x"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(orvelpc::output_name(r.source), r.output) << r.source;
    EXPECT_EQ(orvelpc::module_name(r.source), r.module) << r.source;
  }
}

// Every term of the file reads back as written, whatever the operators: each kind of atom, and
// numbers at their limits.
TEST_F(CompiledTest, CanonicalTextReadsBackUnchanged) {
  using orvelpc::term;
  // Atoms that need quotes or are operators, punctuation, the empty atom, a two-byte atom, a minus
  // applied to 1, the integer limits, -0.0, 1e300, a list with variables and an open tail, and a
  // brace term.
  std::vector<term> terms{
      term::compound("f", {term::atom("-"), term::atom(":-"), term::atom("dynamic"), term::atom("|"),
                           term::atom(","), term::atom("[]"), term::atom("{}"), term::atom(""),
                           term::atom("don't"), term::atom("%"), term::atom("."), term::atom("/*"),
                           term::atom("A b"), term::atom("\x82\xa0")}),
      term::compound("-", {term::integer(1)}),
      term::compound("-", {term::integer(-2147483647 - 1), term::integer(2147483647)}),
      term::list({term::real(0.1), term::real(-0.0), term::real(1e300), term::real(3.0), term::var(0)}, term::var(1)),
      term::compound("{}", {term::compound(",", {term::atom("a"), term::var(0)})}),
  };
  // Operators that would read a plain writing otherwise.
  ASSERT_EQ(call(bi_op_3, {new_int(200), new_atom(intern_atom(nullptr, "fy")), new_atom(intern_atom(nullptr, "f"))}), SUCCEED);
  ASSERT_EQ(call(bi_op_3, {new_int(200), new_atom(intern_atom(nullptr, "xfx")), new_atom(intern_atom(nullptr, "a"))}), SUCCEED);
  for (const term& t : terms) {
    // Each term is written, given a full stop, and read back by the compiler's own reader.
    std::string text = orvelpc::canonical_text(t) + ".\n";
    orvelpc::source_reading* in = orvelpc::open_source(text.data(), text.size());
    orvelpc::read_outcome got = orvelpc::read_next(in);
    orvelpc::close_source(in);
    ASSERT_EQ(got.kind, orvelpc::read_outcome::TERM) << text;
    // Read back, the term must equal the one written; the failure message shows how it came back.
    EXPECT_TRUE(got.value == t) << text << " reads back as " << orvelpc::canonical_text(got.value);
  }
}

}  // namespace

namespace {

// The differential suite's own programs, run here through the test loader: each "%? " line is
// a goal.
TEST_F(CompiledTest, DifferentialProgramsInProcess) {
  namespace fs = std::filesystem;
  // Counting the programs run makes an empty or missing directory fail the test.
  int programs = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(test_paths::orvelpc_programs)) {
    if (e.path().extension() != ".pl" || e.path().stem() == "io") continue;  // io writes files
    std::ifstream in(e.path(), std::ios::binary);
    std::string source((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> goals;
    size_t at = 0;
    // A goal is the rest of the line after "%? "; with no newline after it, the substr runs to the
    // end of the source and the next find ends the loop.
    while ((at = source.find("%? ", at)) != std::string::npos) {
      size_t end = source.find('\n', at);
      goals.push_back(source.substr(at + 3, end - at - 3));
      at = end;
    }
    SCOPED_TRACE(e.path().filename().string());
    // Each program's transcripts are compared like any other source, with the file name traced.
    same_answers(source, goals);
    programs++;
  }
  EXPECT_GT(programs, 5);
}

}  // namespace

namespace {

// ---- random programs ---------------------------------------------------------------------------
// Small programs drawn at random: predicates p0..p4 where pI calls only facts, builtins and pJ
// with J > I (so every query ends), bodies mixing cuts, the control constructs, call/1,
// variable goals, unification, arithmetic that may raise, and output. Each program is
// consulted and compiled, and every predicate queried.
class program_maker {
 public:
  // A fixed seed gives the same program each run, so a failing seed can be run again.
  explicit program_maker(unsigned seed) : rng_(seed) {}

  std::string program() {
    // Facts every generated body may call: q with three solutions, r with two, s with two
    // solutions for 2.
    std::string out = "q(1). q(2). q(3).\nr(a). r(b).\ns(1, a). s(2, b). s(2, c).\n";
    for (int p = 0; p < PREDS; p++) {
      // Each of the five predicates gets 1 to 3 clauses.
      int clauses = 1 + pick(3);
      for (int c = 0; c < clauses; c++) out += clause(p);
    }
    return out;
  }
  std::vector<std::string> goals() {
    std::vector<std::string> out;
    for (int p = 0; p < PREDS; p++) out.push_back("p" + std::to_string(p) + "(X, Y)");
    // Two goals with a bound argument, so heads are also matched against values.
    out.push_back("p0(1, Y)");
    out.push_back("p1(X, a)");
    return out;
  }

 private:
  static constexpr int PREDS = 5;
  std::mt19937 rng_;
  int pred_ = 0;

  // A number in 0..n-1.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  std::string var() { return std::string(1, "XYZW"[pick(4)]); }
  // A head argument or right side: a variable, 1..3, a or b, f of a variable, or _, one in five
  // each.
  std::string value() {
    switch (pick(5)) {
      case 0: return var();
      case 1: return std::to_string(1 + pick(3));
      case 2: return pick(2) ? "a" : "b";
      case 3: return "f(" + var() + ")";
      default: return "_";
    }
  }
  std::string goal(int depth) {
    // Past depth 1 only cases 0..11 are drawn, none of which holds a body, so nesting stops
    // growing; at depth 0 or 1 cases 18 and 19 give q as the default does.
    int k = pick(depth > 1 ? 12 : 20);
    switch (k) {
      case 0: return "q(" + var() + ")";
      case 1: return "r(" + var() + ")";
      case 2: return "s(" + var() + ", " + var() + ")";
      case 3: return var() + " = " + value();
      case 4: return var() + " is " + var() + (pick(2) ? " + 1" : " * " + var());
      case 5: return "!";
      case 6: return "(write(" + var() + "), nl)";
      case 7: return var() + " < 2";
      case 8: return pick(4) ? "true" : "fail";
      // A goal held in G and called as a variable goal.
      case 9: return "G = q(" + var() + "), G";
      case 10: return "call(" + goal(depth + 1) + ")";
      case 11: {
        // The callee number is always above the calling predicate's (pred_ + 1 at least), so calls
        // only go to higher predicates and every query ends; past p4 the goal becomes q.
        int callee = pred_ + 1 + pick(PREDS);
        if (callee >= PREDS) return "q(" + var() + ")";
        return "p" + std::to_string(callee) + "(" + var() + ", " + var() + ")";
      }
      case 12: return "(" + body(depth + 1) + " ; " + body(depth + 1) + ")";
      case 13: return "(" + body(depth + 1) + " -> " + body(depth + 1) + " ; " + body(depth + 1) + ")";
      case 14: return "(" + body(depth + 1) + " -> " + body(depth + 1) + ")";
      case 15: return "\\+ " + goal(depth + 1);
      case 16: return "(" + body(depth + 1) + ")";
      case 17: return "\\+ (" + body(depth + 1) + ")";
      default: return "q(" + var() + ")";
    }
  }
  // A conjunction of one to three goals.
  std::string body(int depth) {
    int n = 1 + pick(3);
    std::string out;
    for (int i = 0; i < n; i++) out += (i ? ", " : "") + goal(depth);
    return out;
  }
  std::string clause(int p) {
    // pred_ must be set before the body is drawn, since case 11 reads it.
    pred_ = p;
    std::string head = "p" + std::to_string(p) + "(" + value() + ", " + value() + ")";
    // One clause in five is a fact.
    if (pick(5) == 0) return head + ".\n";
    return head + " :- " + body(0) + ".\n";
  }
};

TEST_F(CompiledTest, RandomProgramsAnswerAsConsulted) {
  // Programs for seeds 1 to 150.
  for (unsigned seed = 1; seed <= 150; seed++) {
    program_maker m(seed);
    std::string source = m.program();
    SCOPED_TRACE("seed " + std::to_string(seed));
    same_answers(source, m.goals());
    // Stops at the first failing seed, so only its trace is reported.
    if (HasFailure()) break;
  }
}

// ---- program blocks ------------------------------------------------------------------------------
namespace {

// A callee table in the program's manner: a native entry first, then builtins.
const char CALLEES[] =
    "# a comment, then builtins\n"
    "write/1\nnl/0\nS2_errorset/999\nis/2\nnonvar/1\ncall/1\n==/2\n\n=../2\nhalt/1\n";
constexpr unsigned CALLEE_COUNT = 10;  // the native and nine builtins

// Opcodes that reach a builtin through its row in the kernel table; a program block must call
// builtins through its callee table instead, so none of these may appear in it.
bool row_opcode(unsigned op) {
  return op == OP_put_builtin_entry || op == OP_call_det_builtin || op == OP_call_cont_builtin ||
         op == OP_call_cont_mark_builtin || op == OP_call_cont_inline_builtin || op == OP_call_pass_builtin ||
         op == OP_last_call_builtin;
}

}  // namespace

struct ProgramBlockTest : CompiledTest {
  orvelpc::program_block_callees callees;
  orvelpc::compiled_block block;
  std::string source, messages;

  // Compiles the files as one block named demo, with run_all/2 as a native entry called
  // run_all_entry; the reporter is named after the first file, and messages and source are kept
  // for the checks.
  bool compile(const std::vector<std::string>& names, const std::vector<std::string>& texts) {
    restart();
    std::string why;
    // The native spec puts the predicate before = and the entry's name after it.
    EXPECT_TRUE(orvelpc::parse_callees({"run_all/2=run_all_entry"}, CALLEES, &callees, &why)) << why;
    orvelpc::reporter rep(names[0]);
    orvelpc::program_block_result r = orvelpc::compile_program_block("demo", names, texts, callees, rep, &block);
    messages = rep.written();
    source = r.source;
    return r.ok;
  }
};

// Every call leaves through the callee table, the guarded call is S2_errorset's frame built in
// place, and the machine's whole-module check accepts the block from its predicates' entries.
TEST_F(ProgramBlockTest, CallsGoThroughTheCalleeTableAndTheBlockVerifies) {
  ASSERT_TRUE(compile({"one.pl", "two.pl"},
                      {":- include(two).\n"
                       "main :- errorset(run_all([a, b], X), S), report(S, X), fail.\n"
                       "main :- errorset(write(x), S), S == succ, !, N is 2 * 3 + 1, write(N), nl.\n"
                       "report(succ, X) :- !, write(X), nl.\nreport(fail, _).\nreport(N, _) :- call(write(N)), true.\n",
                       "run_all([], 0).\nrun_all([X|T], N) :- write(X), run_all(T, M), N is M + 1.\n"
                       "kind(1, one).\nkind(two, 2).\nkind(f(_), f).\nkind(X, Y) :- X =.. Y.\n"}))
      << messages;
  EXPECT_EQ(messages, "");
  std::vector<uint16_t> code = block.code;
  // Set once the frame for S2_errorset is found being built.
  bool guarded = false;
  for (size_t at = 0; at < code.size();) {
    // Steps through the code one instruction at a time; a length of 0 ends the test, since the
    // loop would not move.
    size_t n = instruction_length_in(code.data(), code.size(), at);
    ASSERT_GT(n, 0u) << "at " << at;
    unsigned op = code[at];
    // No instruction may use a builtin row directly.
    EXPECT_FALSE(row_opcode(op)) << "opcode " << op << " at " << at;
    // 61 of the native (callee 0) starts the frame that S2_errorset gets: [entry][S][[a, b], X][2].
    if (op == OP_put_callee_entry && code[at + 2] == 0) {
      EXPECT_EQ(code[at + 1], 5u);  // the frame's bottom slot of five
      guarded = true;
    }
    at += n;
  }
  EXPECT_TRUE(guarded);

  std::vector<packed_static_cell> heap;
  // The block's parts are rebuilt in the forms the machine's checker reads: constants as static
  // cells, switch rows and entries from the block's own lists.
  for (const orvelpc::packed_constant& c : block.constants) heap.push_back({c.value, c.info});
  std::vector<switch_entry> rows;
  for (const auto& r : block.rows) rows.push_back({0, r.kind, r.target});
  std::vector<staged_entry> entries;
  for (const auto& e : block.entries) entries.push_back({e.offset, e.key.second});
  // The callee count is the table's ten rows, and the names of the block's atoms only count.
  staged_code m{static_cast<uword>(block.atoms.size()), code.data(), static_cast<uword>(code.size()),
                heap.data(), static_cast<uword>(heap.size()), rows.data(), static_cast<uword>(rows.size()),
                CALLEE_COUNT, entries.data(), static_cast<uword>(entries.size()), true};
  // One bit per code word for the checker to mark instruction starts in, rounded up to whole
  // 32-bit words: 100 words take 4.
  std::vector<uint32_t> starts((code.size() + 31) / 32);
  // The whole-module check must accept the block from its entries.
  EXPECT_TRUE(verify_staged_code(&m, starts.data()));

  // The source: the native declared, the builtins by their row enumerators, atom keys as names.
  for (const char* part : {"step run_all_entry(frame* f);", "table[0] = reinterpret_cast<uword>(run_all_entry);",
                           "kernel_builtin_rows[ROW_bi_write_1_28].entry);  // write/1",
                           "kernel_builtin_rows[ROW_bi_S2_errorset_307].entry);  // 'S2_errorset'/999",
                           "{reinterpret_cast<uword>(\"two\"), 1, ", "{static_cast<uword>(INT64_C(1)), 0, ",
                           "{\"main\", 0, 2},", "const program_block demo_block = {"})
    EXPECT_NE(source.find(part), std::string::npos) << part << "\n" << source;
  // The included file's name does not appear as a line of the generated source.
  EXPECT_EQ(source.find("two.pl\n"), std::string::npos);
}

// What a program block cannot hold is an error at the file and line of the clause.
TEST_F(ProgramBlockTest, GoalsOutsideTheBlockAndTheTableAreErrorsAtTheirLine) {
  struct row {
    // Each row replaces two.pl, while one.pl keeps main :- write(a).
    const char* second;   // two.pl; one.pl is "main :- write(a).\n"
    const char* message;
  } rows[] = {
      {"\n\np :- q(1).\n", "two.pl:3: q/1 is neither a predicate of the block nor a native entry"},
      {"p :- asserta(f(1)).\n", "two.pl:1: the builtin asserta/1 is not in the callee table"},
      {"p :- X = f(Y), (Y = 1 ; errorset(p, _)), write(X).\n",
       "two.pl:1: the builtin errorset/2 is not in the callee table"},  // no callee to guard
      {":- dynamic f/1.\nf(1).\n", "two.pl:2: clauses of f/1 would stay interpreted"},
      {"p :- write(1.5).\n", "two.pl:1: a program block holds no floats"},
  };
  for (const row& r : rows) {
    // The compile fails, the message names two.pl and the clause's line, and no source is
    // produced.
    EXPECT_FALSE(compile({"one.pl", "two.pl"}, {"main :- write(a).", r.second})) << r.second;
    EXPECT_NE(messages.find(r.message), std::string::npos) << r.second << "\n" << messages;
    EXPECT_EQ(source, "");
  }
  // A line of the callee list that names no builtin.
  std::string why;
  orvelpc::program_block_callees c;
  // The callee text's second line names no builtin, and the message gives its line.
  EXPECT_FALSE(orvelpc::parse_callees({}, "write/1\nno_such_builtin/7\n", &c, &why));
  EXPECT_NE(why.find("line 2"), std::string::npos) << why;
  // A native given as "lint_files/2" alone, without the "=entry" part used above, is refused even
  // with an empty callee list.
  EXPECT_FALSE(orvelpc::parse_callees({"lint_files/2"}, "", &c, &why));
}

}  // namespace
