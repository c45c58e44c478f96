// Loading byte-code files: the file terms, the whole-module check (every fault leaves the
// system as it was), reloading, the checks on blocks and guarded calls that loaded code
// meets when it runs, and the module-install entry. Files are written as text, by hand or by
// the test assembler's writer, and loaded with b_load/1 as a program does.
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "builtin_table.h"
#include "bytecode_asm.h"
#include "bytecode_loader.h"
#include "bytecode_program.h"
#include "clause_heap.h"
#include "drive.h"
#include "engine_modes.h"
#include "heap_gc.h"
#include "interpreter.h"
#include "io_test_support.h"
#include "modules.h"
#include "operators.h"
#include "proc_table.h"
#include "read_write_support.h"
#include "registers.h"

namespace {

using namespace bcasm;
using strings = std::vector<std::string>;

// ---- running goals ---------------------------------------------------------------------------------
std::vector<std::string>* seen_solutions;
const cell* goal_term;

step start_goal(frame*) { return next(bi_call_1); }
step note_solution(frame*, frame*) {
  seen_solutions->push_back(written(goal_term));
  return FAIL;
}

// Array handles and variables as plain words (array, _): their numbers depend on the run.
std::string plain(const std::string& text) {
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (i > 0 && word_char(text[i - 1])) {
      out += text[i++];
      continue;
    }
    size_t j = i;
    while (j < text.size() && word_char(text[j])) j++;
    std::string token = text.substr(i, j - i);
    size_t bar = token.rfind('_');
    bool numbered = bar != std::string::npos && bar + 1 < token.size() &&
                    token.find_first_not_of("0123456789abcdef", bar + 1) == std::string::npos;
    if (token.rfind("array_", 0) == 0 && numbered)
      out += "array";
    else if (!token.empty() && (std::isupper(static_cast<unsigned char>(token[0])) || token[0] == '_') &&
             numbered && token.find_first_not_of("0123456789", bar + 1) == std::string::npos)
      out += "_";
    else
      out += token.empty() ? std::string(1, text[i]) : token;
    i = j > i ? j : i + 1;
  }
  return out;
}

// A module by hand, the base of the fault table:
//   p(K, V): a switch on K: zq gives first, b gives f(b) (a constant), anything else none.
//   q: write(b) through the callee pair {1, write}.
// zq is held by nothing but its switch row.
//    0  fail              12  get_block_cell a1, c6     23  push 1
//    1  cut               15  succeed                   25  put_block_cell s1, c8
//    2  enter_marks @0    16  unify a1, k0              28  call_det f0
//    4  switch_atom a2, 0, 2   19  succeed              30  succeed
//    8  get_block_cell a1, c5  20  enter_noenv 0, @0
//   11  succeed
const char* const BASE =
    "module(m,4,31,3,2,1,[p,2,2,q,0,20]).\n"
    "atom([none,first,f,b]).\n"
    "code([93,114,3,0,8,2,0,2,22,1,5,92,22,1,6,92,20,1,768,92,"
    "2,0,0,70,1,59,1,8,73,0,92]).\n"
    "heap([1,23,7,4,8,4]).\n"
    "index([zq,12,b,16]).\n"
    "sort(0,2).\n"
    "extern([write,1]).\n";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at == std::string::npos)
    ADD_FAILURE() << "no " << from << " in the module text";
  else
    text.replace(at, from.size(), to);
  return text;
}

class LoaderTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    define_initial_operators(nullptr);
    register_kernel_builtins(nullptr);
    register_bytecode_predicates(nullptr);
    record_startup_end();
    reset_debug_switches();
    set_engine_mode(0);
  }

  // The goal's solutions, each the goal as written then (plain), and the error that ended
  // the run.
  struct answers {
    strings solutions;
    int error = 0;
  };
  answers solve(const std::string& goal) {
    answers a;
    cell* local = local_top;
    std::string text = goal + ". ";
    begin_text(text.c_str());
    cell* t = read_next();
    if (!t) {
      ADD_FAILURE() << "cannot read " << goal;
      return a;
    }
    push_value(t);
    goal_term = t;
    seen_solutions = &a.solutions;
    a.error = code_of([] { run_goal(start_goal, note_solution); });
    local_top = local;
    for (std::string& s : a.solutions) s = plain(s);
    return a;
  }
  strings solutions(const std::string& goal) { return solve(goal).solutions; }
  int error(const std::string& goal) { return solve(goal).error; }

  // The quoted path of file `name` of the test directory, written with the text.
  std::string file(const std::string& name, const std::string& text) {
    std::ofstream(path(name), std::ios::binary) << text;
    return "'" + path(name) + "'";
  }
  // Loads a file holding the text: the error code, or 0 after success and -1 after failure.
  int load(const std::string& text, const char* predicate = "b_load", const char* name = "module.b") {
    answers a = solve(std::string(predicate) + "(" + file(name, text) + ")");
    return a.error ? a.error : a.solutions.empty() ? -1 : 0;
  }

  // The heap collector with nothing on the global stack kept but what the local stack
  // reaches (s_reclaim keeps every cell its frame took since its marks).
  void collect() {
    frame g = child_of(nullptr, nullptr, nullptr);
    frame_enter(&g);
    frame_mark(&g);
    s_reclaim(&g);
  }

  // The module facts' first arguments, in order (an atom name, or 0 for an old version's).
  std::string module_fact_keys() {
    user_out().clear();
    solve("'___$module$___'(K,_,_,_,_,_,_), write(K), write(' '), fail");
    return user_out();
  }
};

// ---- a module by hand ------------------------------------------------------------------------------
TEST_F(LoaderTest, AModuleByHandAnswersThroughItsSwitchConstantsAndCallee) {
  ASSERT_EQ(load(BASE), 0);
  EXPECT_EQ(solutions("p(zq,V)"), strings{"p(zq,first)"});
  EXPECT_EQ(solutions("p(b,V)"), strings{"p(b,f(b))"});
  EXPECT_EQ(solutions("p(c,V)"), strings{"p(c,none)"});
  EXPECT_EQ(solutions("q"), strings{"q"});
  EXPECT_EQ(user_out(), "b");
  EXPECT_EQ(solutions("s_sort(p(a,b),K)"), strings{"s_sort(p(a,b),system)"});
  EXPECT_EQ(solutions("'___$module$___'(N,B,C,I,H,E,P)"),
            strings{"'___$module$___'(m,array,array,array,array,array,[p,2,2,q,0,20])"});
  // Every array of the module is the system's: set_array/3 refuses each.
  for (const char* which : {"B", "C", "I", "H", "E"})
    EXPECT_EQ(error(std::string("'___$module$___'(m,B,C,I,H,E,_), set_array(") + which + ",0,0)"), ERR_TYPE)
        << which;
}

// A module without rows, constants or callees has 0 for them in its fact and block header.
TEST_F(LoaderTest, MissingAreasAreZeroInTheFactAndTheBlockHeader) {
  // Two code/1 terms (and an empty one) fill the code one after the other.
  ASSERT_EQ(load("module(z,1,6,0,0,0,[r,1,2]).\natom([yes]).\ncode([93,114,22,1,5]).\ncode([]).\n"
                 "code([92]).\n"),
            0);
  EXPECT_EQ(solutions("r(X)"), strings{"r(yes)"});
  EXPECT_EQ(solutions("'___$module$___'(z,B,C,I,H,E,P), get_array(B,1,B1), get_array(B,2,B2), "
                      "get_array(B,3,B3)"),
            strings{"'___$module$___'(z,array,array,0,0,0,[r,1,2]),get_array(array,1,0),"
                    "get_array(array,2,0),get_array(array,3,0)"});
}

// ---- the check -------------------------------------------------------------------------------------
// Each faulty version of m is refused as a whole: the answer of its load, then the version
// loaded before still answers, the input is the user stream again, the system mode is off and
// the integer registers are as they were.
TEST_F(LoaderTest, AFaultyModuleIsRefusedAndLeavesTheLoadedVersion) {
  const std::string base = BASE;
  const std::string code = "code([93,114,3,0,8,2,0,2,22,1,5,92,22,1,6,92,20,1,768,92,2,0,0,70,1,59,1,8,73,0,92])";
  auto code_with = [&](size_t at, int word) {
    std::string words = code.substr(6, code.size() - 8);
    std::vector<std::string> w;
    for (size_t a = 0, b; a < words.size(); a = b + 1) {
      b = words.find(',', a);
      if (b == std::string::npos) b = words.size();
      w.push_back(words.substr(a, b - a));
    }
    w.at(at) = std::to_string(word);
    std::string out = "code([";
    for (size_t i = 0; i < w.size(); i++) out += (i ? "," : "") + w[i];
    return replaced(base, code, out + "])");
  };
  const int FAILS = -1;
  struct fault {
    const char* what;
    std::string text;
    int answer;
  } faults[] = {
      {"the first term is no module term", "atom([x]).\n" + base, ERR_TYPE},
      {"an empty file", "", ERR_TYPE},
      {"a module name that is no atom", replaced(base, "module(m,", "module(3,"), ERR_TYPE},
      {"a negative count", replaced(base, "module(m,4,", "module(m,-4,"), ERR_TYPE},
      {"NAtoms 10^9", replaced(base, "module(m,4,", "module(m,1000000000,"), ERR_TYPE},
      {"more code than NCode", replaced(base, "module(m,4,31,", "module(m,4,30,"), ERR_TYPE},
      {"more atoms than NAtoms", replaced(base, "atom([none,first,f,b])", "atom([none,first,f,b,x])"), ERR_TYPE},
      {"an atom list with a number", replaced(base, "atom([none,", "atom([1,"), ERR_TYPE},
      {"a code list holding an atom", replaced(base, "code([93,", "code([x,"), ERR_TYPE},
      {"a code word past 65535", replaced(base, "code([93,", "code([65536,"), ERR_TYPE},
      {"a code list that is no list", replaced(base, ",73,0,92])", ",73,0,92|x])"), ERR_TYPE},
      {"word 0 not 93", code_with(0, 92), ERR_TYPE},
      {"word 1 not 114", code_with(1, 92), ERR_TYPE},
      {"opcode 200", code_with(30, 200), ERR_TYPE},
      {"code ending in a call", replaced(replaced(base, ",73,0,92])", ",73,0])"), "m,4,31,", "m,4,30,"), ERR_TYPE},
      {"an instruction cut off by the end", replaced(replaced(base, ",73,0,92])", ",92,73])"), "m,4,31,", "m,4,30,"), ERR_TYPE},
      {"a label past the end", code_with(3, 40), ERR_TYPE},
      {"a label inside an instruction", code_with(3, 5), ERR_TYPE},
      {"a block cell past the atoms", code_with(10, 9), ERR_TYPE},
      {"a block cell of the header", code_with(10, 2), ERR_TYPE},
      {"a constant operand past NHeap", code_with(18, 768 + 3), ERR_TYPE},
      {"a general operand past the constants", code_with(18, 1024), ERR_TYPE},
      {"a callee past the entries", code_with(29, 2), ERR_TYPE},
      {"a callee operand inside an entry", code_with(29, 1), ERR_TYPE},
      {"switch rows past NIndex", code_with(7, 3), ERR_TYPE},
      {"a constant index past NHeap", replaced(base, "heap([1,23,", "heap([5,23,"), ERR_TYPE},
      {"a constant with a tag no constant has", replaced(base, "heap([1,23,", "heap([1,21,"), ERR_TYPE},
      {"a structure whose functor is no atom", replaced(base, "heap([1,23,", "heap([0,23,"), ERR_TYPE},
      {"a constant holding itself", replaced(base, "heap([1,23,", "heap([0,8,"), ERR_TYPE},
      {"an atom constant past the atoms", replaced(base, "8,4])", "9,4])"), ERR_TYPE},
      {"fewer constants than NHeap", replaced(base, "module(m,4,31,3,", "module(m,4,31,4,"), ERR_TYPE},
      {"a switch target inside an instruction", replaced(base, "index([zq,12,", "index([zq,13,"), ERR_TYPE},
      {"an index key that is a structure", replaced(base, "index([zq,", "index([f(x),"), ERR_TYPE},
      {"an index list of odd length", replaced(base, "index([zq,12,b,16])", "index([zq,12,b])"), ERR_TYPE},
      {"sort(5, 10) with 2 rows", replaced(base, "sort(0,2)", "sort(5,10)"), ERR_TYPE},
      {"a sort past the rows", replaced(base, "sort(0,2)", "sort(1,2)"), ERR_TYPE},
      {"extern arity 300", replaced(base, "extern([write,1])", "extern([write,300])"), ERR_TYPE},
      {"more externs than NExtern", replaced(base, "extern([write,1])", "extern([write,1,nl,0])"), ERR_TYPE},
      {"a Preds offset inside an instruction", replaced(base, "[p,2,2,", "[p,2,3,"), ERR_TYPE},
      {"a Preds offset past the code", replaced(base, "[p,2,2,", "[p,2,31,"), ERR_TYPE},
      {"a Preds arity of 254", replaced(base, "[p,2,2,", "[p,254,2,"), ERR_TYPE},
      {"a Preds name that is no atom", replaced(base, "[p,2,2,", "[1,2,2,"), ERR_TYPE},
      {"a Preds name of a builtin", replaced(base, "[p,2,2,", "[name,2,2,"), ERR_NOT_DYNAMIC},
      {"an interpritive clause that is none", base + "interpritive(3).\n", ERR_BAD_CLAUSE},
      {"an interpritive clause of a builtin", base + "interpritive(write(x)).\n", ERR_NOT_DYNAMIC},
      {"a dynamic list of odd length", base + "dynamic([p]).\n", ERR_TYPE},
      // The reader takes the end of the input inside a term for the end of the file: the
      // callee the code needs is then missing. Inside a quoted name it is a syntax error.
      {"a file cut mid-term", replaced(base, "extern([write,1]).\n", "extern([wri"), ERR_TYPE},
      {"a file cut inside a quoted name", base + "atom(['ab", ERR_TEXT},
      {"an unreadable term", base + "code([93,,]).\n", ERR_TEXT},
      {"Preds not triples", replaced(base, "[p,2,2,q,0,20]", "[p,2,2,q,0]"), FAILS},
      {"Preds not a list", replaced(base, "[p,2,2,q,0,20]", "p"), FAILS},
  };
  ASSERT_EQ(load(BASE), 0);
  for (int r = 0; r < 5; r++) integer_registers[r] = 11 + r;
  for (const fault& f : faults) {
    EXPECT_EQ(load(f.text), f.answer) << f.what;
    EXPECT_EQ(current_input(), input_stream_stack[0]) << f.what << ": the input is left open";
    EXPECT_FALSE(modes.system_mode) << f.what;
    for (int r = 0; r < 5; r++) EXPECT_EQ(integer_registers[r], 11 + r) << f.what;
    EXPECT_EQ(solutions("p(zq,V)"), strings{"p(zq,first)"}) << f.what;
    EXPECT_EQ(module_fact_keys(), "m ") << f.what;
  }
}

// Constants written into: a general operand that an instruction writes may not be a constant.
TEST_F(LoaderTest, AnInstructionThatWritesItsOperandMayNotNameAConstant) {
  // increment k0 where the base's get_block_cell stands
  std::string text = replaced(BASE, "22,1,5,92,22", "95,768,0,92,22");
  EXPECT_EQ(load(text), ERR_TYPE);
  text = replaced(BASE, "22,1,5,92,22", "47,1,0,92,22");  // step_head a1: an argument is fine
  EXPECT_EQ(load(text), 0);
}

// An argument cell is the caller's: a failure that goes back to older marks leaves whatever was
// written into it. Code that overwrites one where the clause can read it again after such a
// return is refused, as that cell would keep a reference into the cells given back. Loops
// back to an enter (new marks) and overwrites in the last clause stay loadable.
TEST_F(LoaderTest, AnArgumentOverwrittenWhereAReturnToOlderMarksRereadsItIsRefused) {
  // p(second): the clause a failure of the first one goes to, which reads the argument again.
  static const auto second_clause = [](assembler& b, label next) {
    b.place(next);
    b.emit(OP_retry_noenv, {0});
    b.emit(OP_get_block_cell, {arg(1), b.atom("second")});
    b.emit(OP_succeed);
  };
  struct row {
    const char* what;
    std::function<label(assembler&)> code;  // p/1's entry
    int answer;
    const char* goal;
    strings solutions;
  } rows[] = {
      {"a hand-out into the argument, then a test that fails to the next clause",
       [](assembler& b) {
         label e = b.here(), next = b.new_label();
         b.emit(OP_enter, {2, 0, next});
         b.emit(OP_step_head, {arg(1)});  // X = [H|_], the argument becomes H
         b.emit(OP_get_block_cell, {arg(1), b.atom("first")});
         b.emit(OP_get_block_cell, {arg(1), b.atom("other")});
         b.emit(OP_succeed);
         second_clause(b, next);
         return e;
       },
       ERR_TYPE, nullptr, {}},
      {"a store into the argument in continuation code (a float's box is a new cell)",
       [](assembler& b) {
         label e = b.here(), seg = b.new_label();
         b.emit(OP_enter, {8, 0, 0});
         b.emit(OP_call_cont_builtin, {ROW_true_0_238, seg});
         b.emit(OP_fail);
         b.place(seg);
         b.emit(OP_add_one, {arg(1), arg(1)});
         b.emit(OP_proceed);
         return e;
       },
       ERR_TYPE, nullptr, {}},
      {"a local callee that steps the caller's argument, then a test that fails to the next clause",
       [](assembler& b) {
         label e = b.here(), next = b.new_label(), q = b.new_label();
         b.emit(OP_enter, {2, 0, next});
         b.emit(OP_call_det_local, {q});  // nothing pushed: q's a1 would be p's
         b.emit(OP_get_block_cell, {arg(1), b.atom("other")});
         b.emit(OP_succeed);
         second_clause(b, next);
         b.place(q);
         b.emit(OP_enter, {2, 0, 0});
         b.emit(OP_step_head, {arg(1)});
         b.emit(OP_succeed);
         return e;
       },
       ERR_TYPE, nullptr, {}},
      {"the same hand-out in the last clause",
       [](assembler& b) {
         label e = b.here(), next = b.new_label();
         b.emit(OP_enter, {2, 0, next});
         b.emit(OP_get_block_cell, {arg(1), b.atom("first")});
         b.emit(OP_deliver);
         b.emit(OP_jump, {next});
         b.place(next);
         b.emit(OP_retry_noenv, {0});
         b.emit(OP_step_head, {arg(1)});
         b.emit(OP_get_block_cell, {arg(1), b.atom("second")});
         b.emit(OP_succeed);
         return e;
       },
       0, "p(X)", {"p(first)", "p([second|_])"}},
      {"a step along the list, then a jump back to the enter",
       [](assembler& b) {
         label e = b.here(), next = b.new_label();
         b.emit(OP_enter_noenv, {0, next});
         b.emit(OP_test_nil, {arg(1)});
         b.emit(OP_succeed);
         b.place(next);
         b.emit(OP_retry_noenv, {0});
         b.emit(OP_step_tail, {arg(1)});
         b.emit(OP_jump, {e});
         return e;
       },
       0, "p([a,b,c])", {"p([a,b,c])"}},
  };
  for (const row& r : rows) {
    assembler b;
    label e = r.code(b);
    const std::string text = b.file_text("w", {{"p", 1, e}});
    EXPECT_EQ(load(text), r.answer) << r.what;
    if (r.goal) {
      EXPECT_EQ(solutions(r.goal), r.solutions) << r.what;
    }
  }
}

// ---- reloading ---------------------------------------------------------------------------------------
// Version 1 of m defines p and q, version 2 only p: q keeps calling version 1's block, which
// the old fact (first argument 0) keeps whole through a heap collection; once version 3
// defines q again, nothing calls version 1 and its fact goes. A version that the load made
// old is judged at the next load.
TEST_F(LoaderTest, AnOldVersionLivesWhileAPredicateCallsIt) {
  auto version = [](const char* p_answer, const char* q_answer) {
    assembler b;
    std::vector<assembler::file_pred> preds;
    for (auto [name, answer] : {std::pair{"p", p_answer}, std::pair{"q", q_answer}}) {
      if (!answer) continue;
      label e = b.here();
      b.emit(OP_enter_marks, {0});
      b.emit(OP_get_block_cell, {arg(1), b.atom(answer)});
      b.emit(OP_succeed);
      preds.push_back({name, 1, e});
    }
    return b.file_text("m", preds);
  };
  ASSERT_EQ(load(version("p1", "q1")), 0);
  ASSERT_EQ(load(version("p2", nullptr), "b_load_add"), 0) << "a loaded name replaces in add mode too";
  EXPECT_EQ(solutions("p(X)"), strings{"p(p2)"});
  EXPECT_EQ(solutions("q(X)"), strings{"q(q1)"});
  EXPECT_EQ(module_fact_keys(), "0 m ");
  collect();
  EXPECT_EQ(solutions("q(X)"), strings{"q(q1)"});
  ASSERT_EQ(load(version(nullptr, "q3")), 0);
  EXPECT_EQ(solutions("q(X)"), strings{"q(q3)"});
  EXPECT_EQ(solutions("p(X)"), strings{"p(p2)"});
  EXPECT_EQ(module_fact_keys(), "0 m ") << "version 1 is called no more, version 2 still is";
  ASSERT_EQ(load(version("p4", "q4")), 0);
  EXPECT_EQ(module_fact_keys(), "0 m ") << "version 3 is judged at the next load";
  ASSERT_EQ(load("module(other,0,2,0,0,0,[]).\ncode([93,114]).\n", "b_load", "other.b"), 0);
  EXPECT_EQ(module_fact_keys(), "m other ");
  collect();
  EXPECT_EQ(solutions("p(X), q(Y)"), strings{"p(p4),q(q4)"});
}

// Atoms that only a switch row or a callee entry holds (numeric areas, which the heap
// collector does not read) stay through a collection: the block keeps a cell for each.
TEST_F(LoaderTest, AtomsOfSwitchKeysAndCalleesOutliveACollection) {
  ASSERT_EQ(load(replaced(BASE, "extern([write,1])", "extern([zq_only_callee,1])")), 0);
  word key = intern_atom(nullptr, "zq");
  word callee = intern_atom(nullptr, "zq_only_callee");
  ASSERT_GT(key, startup_atom_count);
  collect();
  EXPECT_STREQ(atom_text(key), "zq");
  EXPECT_STREQ(atom_text(callee), "zq_only_callee");
  EXPECT_EQ(solutions("p(zq,V)"), strings{"p(zq,first)"});
}

// ---- blocks and offsets --------------------------------------------------------------------------------
// A block and an offset from a cell are taken only for a loaded block and an instruction
// start: bytecall from the interpreter, and a clause's bytecall goal when byte code calls it.
TEST_F(LoaderTest, BytecallTakesOnlyLoadedBlocksAndInstructionStarts) {
  ASSERT_EQ(load(replaced(BASE, "extern([write,1])", "extern([r,1])")), 0);  // q calls r(b)
  struct {
    const char* goal;
    int error;
  } cases[] = {
      {"bytecall(1,2)", ERR_TYPE},
      {"bytecall(a,foo,0)", ERR_TYPE},
      {"create_array(9,A), bytecall(a,V,A,2)", ERR_TYPE},
      {"'___$module$___'(m,B,_,_,_,_,_), bytecall(zq,V,B,60000)", ERR_TYPE},
      {"'___$module$___'(m,B,_,_,_,_,_), bytecall(zq,V,B,3)", ERR_TYPE},  // inside enter_marks
      {"'___$module$___'(m,B,_,_,_,_,_), bytecall(zq,V,B,65538)", 0},    // low 16 bits: 2
      {"'___$module$___'(m,B,_,_,_,_,_), bytecall(zq,V,B,2)", 0},
      {"'___$module$___'(m,B,_,_,_,_,_), assert((r(X) :- bytecall(X,B,9))), q", ERR_TYPE},
      {"'___$module$___'(m,B,_,_,_,_,_), abolish(r,1), assert((r(X) :- bytecall(X,X,B,2))), q", 0},
  };
  for (auto& c : cases) EXPECT_EQ(error(c.goal), c.error) << c.goal;
}

// S2_errorset runs the entry its lowest cell holds: from loaded code only one that a
// predicate, a builtin row or run_stacked_bytecode owns, and run_stacked_bytecode only a
// known block at an instruction start.
TEST_F(LoaderTest, GuardedCallsFromLoadedCodeRunOnlyOwnedEntriesAndKnownBlocks) {
  assembler b;
  label ok = b.here();  // offset 2
  b.emit(OP_enter_marks, {0});
  b.emit(OP_succeed);
  // entry(S) and stacked(S): errorset of an entry and of this block at a given offset.
  auto guarded = [&](std::vector<std::vector<operand>> puts) {
    label e = b.here();
    b.emit(OP_enter_noenv, {0, 0});
    b.emit(OP_push, {static_cast<unsigned>(puts.size())});
    for (auto& p : puts) b.emit(static_cast<unsigned>(p[0].value), std::vector<operand>(p.begin() + 1, p.end()));
    b.emit(OP_last_call_builtin, {ROW_bi_S2_errorset_307});
    return e;
  };
  const unsigned planted = 12345;
  label good_entry = guarded({{OP_put_builtin_entry, 3, ROW_true_0_238}, {OP_put_arg, 2, arg(1)}, {OP_put_int16, 1, 0}});
  label bad_entry = guarded({{OP_put_int, 3, planted}, {OP_put_arg, 2, arg(1)}, {OP_put_int16, 1, 0}});
  label internal_entry = guarded({{OP_put_builtin_entry, 3, ROW_bi_S2_catch_308}, {OP_put_arg, 2, arg(1)}, {OP_put_int16, 1, 0}});
  auto stacked = [&](std::vector<operand> block, unsigned offset) {
    std::vector<operand> put_block = {block[0], 2};
    put_block.insert(put_block.end(), block.begin() + 1, block.end());
    return guarded({{OP_put_stacked_entry, 5}, {OP_put_arg, 4, arg(1)}, {OP_put_int16, 3, offset}, put_block,
                    {OP_put_int16, 1, 2}});
  };
  label good_block = stacked({OP_put_block}, 2);
  label bad_block = stacked({OP_put_int, planted}, 2);
  label bad_offset = stacked({OP_put_block}, 3);
  ASSERT_EQ(load(b.file_text("g", {{"ok", 0, ok}, {"good_entry", 1, good_entry}, {"bad_entry", 1, bad_entry},
                                    {"internal_entry", 1, internal_entry}, {"good_block", 1, good_block},
                                    {"bad_block", 1, bad_block}, {"bad_offset", 1, bad_offset}})),
            0);
  // A guarded goal's success, then on backtracking its end (errorset/2's statuses).
  EXPECT_EQ(solutions("good_entry(S)"), (strings{"good_entry(succ)", "good_entry(fail)"}));
  EXPECT_EQ(error("bad_entry(S)"), ERR_TYPE);
  EXPECT_EQ(error("internal_entry(S)"), ERR_TYPE);
  EXPECT_EQ(solutions("good_block(S)"), (strings{"good_block(succ)", "good_block(fail)"}));
  // run_stacked_bytecode raises inside the guard, which reports it.
  EXPECT_EQ(solutions("bad_block(S)"), strings{"bad_block(9)"});
  EXPECT_EQ(solutions("bad_offset(S)"), strings{"bad_offset(9)"});
}

// ---- the machine on loaded code --------------------------------------------------------------------
// app/3 (clauses, alternatives and solutions), and twice/2, which calls app/3 as a last call
// through a callee pair: the pair resolves to app's bytecall clause and so into the block.
TEST_F(LoaderTest, TheMachineRunsAssembledCodeLoadedFromItsFile) {
  assembler b;
  label app = emit_app3(b);
  label twice = emit_twice2(b);
  ASSERT_EQ(load(b.file_text("lists", {{"app", 3, app}, {"twice", 2, twice}})), 0);
  EXPECT_EQ(solutions("app([1,2],[3],X)"), strings{"app([1,2],[3],[1,2,3])"});
  EXPECT_EQ(solutions("app(X,Y,[1,2])"),
            (strings{"app([],[1,2],[1,2])", "app([1],[2],[1,2])", "app([1,2],[],[1,2])"}));
  EXPECT_EQ(solutions("twice([a,b],X)"), strings{"twice([a,b],[a,b,a,b])"});
}

// ---- the module-install entry ----------------------------------------------------------------------
// The sections of a module whose head the caller read: from the current input, up to the term
// that ends them, which comes back in Next.
TEST_F(LoaderTest, TheModuleInstallEntryReadsTheSectionsAndGivesBackTheTermAfterThem) {
  register_predicate(nullptr, "install", 9, call_bytecode_install);
  std::string sections = BASE;
  sections.erase(0, sections.find('\n') + 1);  // the module term is the caller's
  std::string f = file("sections.b", sections + "next(term).\nafter.\n");
  EXPECT_EQ(solutions("see(" + f + "), install(m,4,31,3,2,1,[p,2,2,q,0,20],add,N), read(A), seen"),
            strings{"see(" + f + "),install(m,4,31,3,2,1,[p,2,2,q,0,20],add,next(term)),read(after),seen"});
  EXPECT_EQ(solutions("p(zq,V)"), strings{"p(zq,first)"});
  f = file("sections.b", sections);
  EXPECT_EQ(solutions("see(" + f + "), install(m,4,31,3,2,1,[p,2,2],replace,N), seen"),
            strings{"see(" + f + "),install(m,4,31,3,2,1,[p,2,2],replace,end_of_file),seen"});
  // The input is the caller's to close, whatever the answer.
  EXPECT_EQ(error("see(" + f + "), install(m,4,31,3,2,1,[],other,N)"), ERR_TYPE);
  solve("seen");
  EXPECT_EQ(solutions("see(" + f + "), install(m,4,31,3,2,1,[p,2],add,N)"), strings{})
      << "Preds that are no triples";
  solve("seen");
  EXPECT_EQ(error("see(" + f + "), install(m,4,30,3,2,1,[],add,N)"), ERR_TYPE) << "more code than 30";
  solve("seen");
  EXPECT_FALSE(modes.system_mode);
  EXPECT_EQ(module_fact_keys(), "0 m ") << "q still calls the first version";
  EXPECT_EQ(solutions("q"), strings{"q"});
}

}  // namespace
