// The hand-written 8-queens module run through run_goal: every solution is found through the
// get, put and unify primitives, with static terms, templates and continuations.
#include <set>
#include <vector>

#include "drive.h"
#include "atom_table.h"
#include "foreign.h"
#include "proc_table.h"
#include "startup_order.h"
#include "startup_registration.h"
#include "queens_module.h"
#include "term_access.h"
#include "test_support.h"

namespace {

class QueensModuleTest : public EngineTest {};

// Shared with record_solution, which reaches them only through these globals: answer is the cell
// solve binds, solutions the vector each placement is appended to; the test sets both before
// run_goal.
cell* answer;                               // the query variable S
std::vector<std::vector<word>>* solutions;  // each placement found

// Reads solution(Qs, size(8), 1.0) and asks for the next solution.
step record_solution(frame* continued, frame*) {
  cell s = deref(*answer);
  EXPECT_TRUE(is_struct(s) && s.tag == TAG_STRUCT) << "the template is copied to the stack";
  EXPECT_EQ(atom_of(*ptr_of(s)), queens_atom("solution"));
  cell* args = ptr_of(s) + 1;
  EXPECT_TRUE(unify(args + 1, queens_static_size8())) << "stack size(8) meets its static twin";
  EXPECT_EQ(expect_float(args + 2), 1.0);
  EXPECT_TRUE(unify_float(continued, args + 2, 1.0));
  std::vector<word> qs;
  // Walks Qs from head to tail: ptr_of(l) is an element, ptr_of(l)[1] the rest, and the loop stops
  // at the first cell that is not a list cell.
  for (cell l = deref(args[0]); is_list(l); l = deref(ptr_of(l)[1]))
    qs.push_back(expect_integer(ptr_of(l)));
  solutions->push_back(qs);
  // Failing makes run_goal backtrack into solve for the next placement, so every solution passes
  // through here once.
  return FAIL;
}

bool is_placement(const std::vector<word>& qs) {
  if (qs.size() != 8) return false;
  for (size_t i = 0; i < 8; i++)
    for (size_t j = i + 1; j < 8; j++) {
      // Queens in columns i and j share a diagonal when their rows differ by exactly j - i; with
      // qs[0] = 1 and qs[2] = 3, d is 2 and the check returns false.
      word d = static_cast<word>(j - i);
      if (qs[i] == qs[j] || qs[i] - qs[j] == d || qs[j] - qs[i] == d) return false;
    }
  return true;
}

TEST_F(QueensModuleTest, FindsAllNinetyTwoPlacementsAndUndoesEverything) {
  run_startup_registration(PROGRAM_CONRUN, "conrun");
  run_module_init(nullptr, &queens_module);
  pred_fn solve = reinterpret_cast<pred_fn>(find_predicate(intern_atom(nullptr, "solve"), 1, nullptr));
  ASSERT_NE(solve, nullptr) << "registered by its module description";
  // Static so the capture-free lambda given to code_of can still reach solve.
  static pred_fn solve_entry;
  solve_entry = solve;
  std::vector<std::vector<word>> found;
  solutions = &found;
  answer = held_global_alloc(1);
  *answer = unbound_cell();
  local_push(ref_cell(answer));
  cell** trail_at_start = trail_top;

  EXPECT_EQ(code_of([] { run_goal(solve_entry, record_solution); }), 0);

  ASSERT_EQ(found.size(), 92u);
  std::set<std::vector<word>> distinct(found.begin(), found.end());
  EXPECT_EQ(distinct.size(), 92u);
  for (const auto& qs : found) EXPECT_TRUE(is_placement(qs));
  EXPECT_TRUE(is_unbound(*answer));
  EXPECT_EQ(trail_top, trail_at_start);
}

}  // namespace
