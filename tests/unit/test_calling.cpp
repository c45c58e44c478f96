// The calling convention: run_goal's trampoline, nondeterministic native predicates whose
// choice points are native frames, and cuts through barrier cells.
#include <vector>

#include "drive.h"
#include "test_support.h"

namespace {

class CallingTest : public EngineTest {};

// digits(X): X = 1 ; X = 2 ; X = 3, one native frame holding the choice point.
step digits_1(frame* f) {
  entry_check(f);
  cell* x = deref_ptr(arg_cell(f, 1, 0));
  for (word i = 1; i <= 3; i++) {
    if (is_unbound(*x)) {
      bind_value(x, int_cell(i));
    } else if (!(is_int(*x) && int_of(*x) == i)) {
      continue;
    }
    run_continuation(f);
    frame_undo(f);
  }
  return FAIL;
}

// A last call: pushes its own argument for digits/1 and answers the next function.
step tail_to_digits_1(frame* f) {
  entry_check(f);
  cell x = *arg_cell(f, 1, 0);
  local_top = f->args - 1;  // pop own argument, push the callee's
  local_push(x);
  return next(digits_1);
}

// once_digits(X): the first solution of digits(X), cutting away the rest through a barrier.
step once_digits_1(frame* f) {
  barrier b;
  push_barrier(&b, 1);
  entry_check(f);
  if (BARRIER_SET(&b)) return SUCCEED;  // a solution cut its way back here
  local_push(*arg_cell(f, 2, 0));       // the argument lies below the barrier cell
  frame c = child_of(f, cut_exit, f);
  return drive_steps(&c, digits_1(&c), f->args);
}

cell* query_var;
std::vector<word>* seen;
int continuation_calls;

cell* new_query_var() {
  cell* v = held_global_alloc(1);
  *v = unbound_cell();
  local_push(ref_cell(v));
  return v;
}

step record_and_reject(frame*, frame*) {
  continuation_calls++;
  cell x = deref(ref_cell(query_var));
  seen->push_back(is_int(x) ? int_of(x) : -1);
  return FAIL;
}

struct run_result {
  std::vector<word> solutions;
  step answer;
};

run_result solve(pred_fn start) {
  run_result r;
  seen = &r.solutions;
  continuation_calls = 0;
  query_var = new_query_var();
  r.answer = run_goal(start, record_and_reject);
  return r;
}

TEST_F(CallingTest, NondeterministicPredicateYieldsEverySolutionThenUndoesAll) {
  cell** trail_at_start = trail_top;
  run_result r = solve(digits_1);
  EXPECT_EQ(r.solutions, (std::vector<word>{1, 2, 3}));
  EXPECT_EQ(r.answer, FAIL);
  EXPECT_TRUE(is_unbound(*query_var)) << "binding left after the last alternative";
  EXPECT_EQ(trail_top, trail_at_start);
}

TEST_F(CallingTest, LastCallStepRunsTheCalleeWithTheSameFrame) {
  run_result r = solve(tail_to_digits_1);
  EXPECT_EQ(r.solutions, (std::vector<word>{1, 2, 3}));
  EXPECT_TRUE(is_unbound(*query_var));
}

TEST_F(CallingTest, BoundArgumentSelectsOneSolution) {
  seen = new std::vector<word>;
  query_var = held_global_alloc(1);
  *query_var = int_cell(2);
  local_push(*query_var);
  EXPECT_EQ(run_goal(digits_1, record_and_reject), FAIL);
  EXPECT_EQ(*seen, (std::vector<word>{2}));
  delete seen;
}

TEST_F(CallingTest, OnceCutsWithBarrierAndKeepsTheFirstBinding) {
  cell* local_at_start = local_top;
  handler* chain_at_start = error_chain;
  run_result r = solve(once_digits_1);
  EXPECT_EQ(r.solutions, (std::vector<word>{1}));
  EXPECT_EQ(continuation_calls, 1);
  // The cut keeps the binding; the trail still holds it for whoever backtracks later.
  EXPECT_TRUE(is_int(*query_var));
  EXPECT_EQ(trail_top - trail_base, 1);
  EXPECT_EQ(error_chain, chain_at_start);
  EXPECT_EQ(local_top, local_at_start + 1);  // only the query's argument cell remains
}

// A continuation that accepts with nothing left to do hands over true/0 as the next step;
// the trampoline must run the chained continuation after it.
int accepted;
step accept_then_stop(frame*, frame* callee);
step stop(frame*, frame*) {
  accepted++;
  return FAIL;
}
step accept_then_stop(frame* continued, frame* callee) {
  callee->cont = stop;
  callee->cont_frame = continued;
  return next(true_0);
}

TEST_F(CallingTest, ContinuationAnsweringTrueRunsOnToTheNextContinuation) {
  accepted = 0;
  new_query_var();
  EXPECT_EQ(run_goal(digits_1, accept_then_stop), FAIL);
  EXPECT_EQ(accepted, 3);
}

TEST_F(CallingTest, FrameUndoRewritesOnlyTheTag) {
  frame f{};
  entry_check(&f);
  cell* v = held_global_alloc(1);
  *v = unbound_cell();
  frame g{};
  entry_check(&g);
  bind_value(v, int_cell(77));
  local_push(int_cell(5));
  frame_undo(&g);
  EXPECT_TRUE(is_unbound(*v));
  EXPECT_EQ(v->value, 77) << "only the tag byte is rewritten";
  EXPECT_EQ(local_top, g.args);
  EXPECT_EQ(global_top, g.global_mark);
}

}  // namespace
