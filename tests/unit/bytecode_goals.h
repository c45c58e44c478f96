// Running goals against byte-code predicates from C++: each block is bound to a predicate
// name through a native entry (as a loaded predicate's bytecall is), and goals are read from
// text and run, each solution recorded as the goal written with its bindings.
#pragma once
#include <cctype>
#include <string>
#include <vector>

#include "builtin_table.h"
#include "bytecode_asm.h"
#include "drive.h"
#include "interpreter.h"
#include "io_test_support.h"
#include "modules.h"
#include "operators.h"
#include "proc_table.h"
#include "read_write_support.h"

namespace bcgoals {

// ---- what a goal's run records ---------------------------------------------------------------------
inline std::vector<std::string>* seen_solutions;
inline std::vector<bool>* seen_last;
inline const cell* goal_term;
inline frame* goal_frame;
inline pred_fn goal_entry;

// The goal's first step notes its frame: a solution handed to the continuation with that very
// frame is the goal's final success (SUCCEED through the trampoline); any other frame means a
// solution delivered while the predicate still has an alternative.
inline step start_goal(frame* f) {
  goal_frame = f;
  return next(goal_entry);
}
inline step note_solution(frame*, frame* callee) {
  seen_solutions->push_back(written(goal_term));
  seen_last->push_back(callee == goal_frame);
  return FAIL;
}

// Variables are written with their cell numbers, which depend on the stacks: each distinct one
// (a name starting with a capital or _ and ending in _digits) becomes _G1, _G2... in order of
// appearance.
inline std::string with_plain_variables(const std::string& text) {
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::vector<std::string> names;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (!(std::isupper(static_cast<unsigned char>(c)) || c == '_') || (i > 0 && word_char(text[i - 1]))) {
      out += c;
      i++;
      continue;
    }
    size_t j = i;
    while (j < text.size() && word_char(text[j])) j++;
    std::string token = text.substr(i, j - i);
    size_t bar = token.rfind('_');
    bool numbered = bar + 1 < token.size() &&
                    token.find_first_not_of("0123456789", bar + 1) == std::string::npos;
    if (numbered) {
      size_t k = 0;
      while (k < names.size() && names[k] != token) k++;
      if (k == names.size()) names.push_back(token);
      out += "_G" + std::to_string(k + 1);
    } else {
      out += token;
    }
    i = j;
  }
  return out;
}

}  // namespace bcgoals

// The engine with its builtins and operators, started afresh for each test.
class BytecodeFixture : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    start();
  }
  void start() {
    f_ = frame{};
    entry_check(&f_);
    intern_fixed_atoms(nullptr);
    define_initial_operators(nullptr);
    register_kernel_builtins(nullptr);
    register_test_predicates();
    record_startup_end();
    reset_debug_switches();
    set_engine_mode(0);
    bcasm::reset_bytecode_entries();
  }
  // The native predicates a suite's goals use, registered with the builtins at each start.
  virtual void register_test_predicates() {}

  // name/arity runs the block from the label.
  void define(const char* name, unsigned arity, const bcasm::assembled_block& b, bcasm::label entry) {
    register_predicate(nullptr, name, arity, bcasm::bytecode_entry(b, entry));
  }

  void consult(const char* text) {
    ASSERT_EQ(call(bi_consult_1, {file_atom("program.pl", text)}), SUCCEED);
  }

  struct answers {
    std::vector<std::string> solutions;  // the goal as written at each solution
    std::vector<bool> last;              // whether it came as the predicate's last success
    int error = 0;                       // the error code that ended the run, 0 when none
  };
  // Reads the goal and runs it: a native predicate (every byte-code one is) directly, with the
  // goal's arguments pushed, anything else through call/1. The stacks go back to where they
  // were afterwards.
  answers solve(const std::string& goal) {
    answers a;
    cell* local = local_top;
    cell* global = global_top;
    cell** trail = trail_top;
    cell* catches = catch_chain;
    std::string text = goal + ". ";
    begin_text(text.c_str());
    cell* t = read_next();
    if (!t) {
      ADD_FAILURE() << "cannot read " << goal;
      return a;
    }
    cell g = deref(*t);
    word name = is_struct(g) ? atom_of(*ptr_of(g)) : atom_of(g);
    unsigned arity = is_struct(g) ? arity_of(g) : 0;
    void* def = find_predicate(name, arity, nullptr);
    if (def && !is_clause_list(def)) {
      bcgoals::goal_entry = reinterpret_cast<pred_fn>(def);
      for (unsigned i = 0; i < arity; i++) push_value(ptr_of(g) + 1 + i);
    } else {
      bcgoals::goal_entry = bi_call_1;
      push_value(t);
    }
    bcgoals::goal_term = t;
    bcgoals::seen_solutions = &a.solutions;
    bcgoals::seen_last = &a.last;
    a.error = code_of([] { run_goal(bcgoals::start_goal, bcgoals::note_solution); });
    local_top = local;
    global_top = global;
    trail_top = trail;
    catch_chain = catches;
    for (std::string& s : a.solutions) s = bcgoals::with_plain_variables(s);
    return a;
  }
  std::vector<std::string> solutions(const std::string& goal) { return solve(goal).solutions; }
  int error(const std::string& goal) { return solve(goal).error; }
};
