// qsolve: reads N-queens problems [Unplaced, Placed] from standard input and writes every
// placement that completes each, one per line, the last-placed queen first. Its Prolog
// source:
//
//   solver_main :- prompt(_, ''), repeat, solver_read_problem.
//   solver_read_problem :- read(T), ( T = [U, P] -> queens(U, P, S), print_solution(S)
//                                   ; halt ).
//   queens([], P, P).
//   queens(U, P, S) :- select_one(U, Q, Rest), safe(Q, Q, P), queens(Rest, [Q|P], S).
//   select_one([X|T], X, T).
//   select_one([H|T], X, [H|R]) :- select_one(T, X, R).
//   safe(_, _, []).
//   safe(Up, Down, [H|T]) :-
//       Up1 is Up + 1, Up1 \== H, Down1 is Down - 1, Down1 \== H, safe(Up1, Down1, T).
//   print_solution(S) :- write(S), nl, fail.
//
// Written as the native-code compiler writes a module (see engine/modules.h and
// engine/build.h).
#include "adapters.h"
#include "arith.h"
#include "build.h"
#include "builtin_table.h"
#include "drive.h"
#include "interrupt.h"
#include "modules.h"
#include "runtime_main.h"
#include "select_one.h"
#include "startup.h"
#include "stdio_main.h"
#include "term_access.h"

namespace {

// ---- static data ---------------------------------------------------------------------------
enum { A_EMPTY, A_NIL, ATOM_COUNT };
module_atom atom_table[ATOM_COUNT] = {{"", 0}, {"[]", 0}};

enum : int32_t { S_ZERO = 0, S_EMPTY = 1, S_NIL = 2, STATIC_COUNT = 3 };
const cell stored[STATIC_COUNT] = {
    static_record(TAG_INT, 0), static_record(TAG_ATOM, A_EMPTY), static_record(TAG_ATOM, A_NIL),
};
cell S[STATIC_COUNT];

inline bool is_module_nil(cell c) { return is_atom(c) && atom_of(c) == atom_of(S[S_NIL]); }

step main_k1(frame* f, frame* callee);
step solver_read_problem_0(frame* f);
step read_k1(frame* f, frame* callee);
step queens_3(frame* f);
step queens_k1(frame* f, frame* callee);
step queens_k2(frame* f, frame* callee);
step safe_3(frame* f);
step print_solution_1(frame* f);

// ---- solver_main/0 -------------------------------------------------------------------------
// No prompt text ever reaches standard output: the reads show the empty atom.
// Variable 0: the prompt before.
step solver_main_0(frame* f) {
  frame_enter(f);
  frame_alloc(f, 0, 1);
  if (!call_builtin(f, bi_prompt_2, {var_cell(f, 0), &S[S_EMPTY]})) return FAIL;
  call_goal(f, bi_repeat_0, main_k1);
  frame_undo(f);
  return FAIL;
}

step main_k1(frame* f, frame* callee) { return last_call(callee, solver_read_problem_0, f); }

// ---- solver_read_problem/0 -----------------------------------------------------------------
// Variables 0: T, 1: U, 2: P, 3: S.
step solver_read_problem_0(frame* f) {
  frame_enter(f);
  frame_alloc(f, 0, 4);
  if (!call_builtin(f, bi_read_1, {var_cell(f, 0)})) return next(bi_halt_0);  // may collect
  if (is_unbound(var_cell(f, 0))) {
    // A variable read as the problem becomes a new [U, P]. The entry reserved cells for the
    // variables only and the read has taken from the stack since: the list is built (which
    // may collect), not taken.
    cell* shape = local_push(S[S_ZERO]);
    build_list(f, shape, &S[S_NIL], {var_cell(f, 1), var_cell(f, 2)});  // may collect
    unify(var_cell(f, 0), shape);
    local_top = f->args;
  } else if (!get_closed_list(var_cell(f, 0), {var_cell(f, 1), var_cell(f, 2)})) {
    return next(bi_halt_0);
  }
  push_value(var_cell(f, 1));
  push_value(var_cell(f, 2));
  push_variable(var_cell(f, 3));
  call_goal(f, queens_3, read_k1);
  frame_undo(f);
  return FAIL;
}

// After queens(U, P, S): the last call print_solution(S).
step read_k1(frame* f, frame* callee) {
  push_value(var_cell(f, 3));
  return last_call(callee, print_solution_1, f);
}

// ---- queens/3 ------------------------------------------------------------------------------
// (Unplaced, Placed, Solution). Clause 2 variables 0: Q, 1: Rest. A list as the first
// argument leaves clause 2 alone, [] clause 1 alone.
step queens_3(frame* f) {
  frame_enter(f);
  frame_alloc(f, 2, 0);
  cell u = deref(*arg_cell(f, 3, 0));
  if (is_module_nil(u)) return unify(arg_cell(f, 3, 1), arg_cell(f, 3, 2)) ? SUCCEED : FAIL;
  if (!is_list(u)) {
    if (get_nil(arg_cell(f, 3, 0)) && unify(arg_cell(f, 3, 1), arg_cell(f, 3, 2)))
      run_continuation(f);
    frame_undo(f);
  }
  frame_take_vars(f, 2);
  push_value(arg_cell(f, 3, 0));
  push_variable(var_cell(f, 0));
  push_variable(var_cell(f, 1));
  call_goal(f, select_one_3, queens_k1);
  frame_undo(f);
  return FAIL;
}

// After select_one(U, Q, Rest): safe(Q, Q, P).
step queens_k1(frame* f, frame* callee) {
  push_value(var_cell(f, 0));
  push_value(var_cell(f, 0));
  push_value(arg_cell(f, 3, 1));
  return call_then(callee, safe_3, queens_k2, f);
}

// After safe(Q, Q, P): the last call queens(Rest, [Q|P], S).
step queens_k2(frame* f, frame* callee) {
  push_value(var_cell(f, 1));
  cell* placed = local_push(S[S_ZERO]);
  build_cons(callee, var_cell(f, 0), arg_cell(f, 3, 1), placed);  // may collect
  push_value(arg_cell(f, 3, 2));
  return last_call(callee, queens_3, f);
}

// ---- safe/3 --------------------------------------------------------------------------------
// (Up, Down, Placed). Clause 2 keeps H, T, Up1 and Down1 in cells of its own above the
// arguments; Up1 and Down1 are first occurrences, written straight into theirs. [] as the
// third argument leaves clause 1 alone, a list clause 2 alone.
step safe_3(frame* f) {
  frame_enter(f);
  frame_reserve(f, 2);
  cell p = deref(*arg_cell(f, 3, 2));
  if (is_module_nil(p)) return SUCCEED;
  if (!is_list(p)) {
    if (get_nil(arg_cell(f, 3, 2))) run_continuation(f);
    frame_undo(f);
  }
  cell* h = local_push(S[S_ZERO]);
  cell* t = local_push(S[S_ZERO]);
  if (!get_list(arg_cell(f, 3, 2), h, t)) return FAIL;
  cell* up1 = local_push(S[S_ZERO]);
  add_one(f, up1, arg_cell(f, 3, 0));  // may collect
  if (!call_builtin(f, bi_not_identical_2, {up1, h})) return FAIL;
  cell* down1 = local_push(S[S_ZERO]);
  eval_minus_one(f, down1, arg_cell(f, 3, 1));  // may collect
  if (!call_builtin(f, bi_not_identical_2, {down1, h})) return FAIL;
  // The last call safe(Up1, Down1, T) reuses the argument cells.
  cell a[3] = {slot_value(up1), slot_value(down1), slot_value(t)};
  local_top = f->args - 3;
  for (cell c : a) push_constant(c);
  return next(safe_3);
}

// ---- print_solution/1 ----------------------------------------------------------------------
// Writes the line and fails, so that queens gives the next solution.
step print_solution_1(frame* f) {
  entry_check(f);
  call_builtin(f, bi_write_1, {arg_cell(f, 1, 0)});
  call_builtin(f, bi_nl_0, {});
  return FAIL;
}

const module_desc qsolve_module = {
    "qsolve", atom_table, ATOM_COUNT, stored, S, STATIC_COUNT, nullptr, 0, nullptr, 0, nullptr,
};

const runtime_program qsolve_program = {
    make_stdio_terminal, catch_interrupts, read_settings, message_path_from_environment,
    &qsolve_module, solver_main_0,
};

void start(int argc, char** argv) { runtime_main(argc, argv, &qsolve_program); }

}  // namespace

int main(int argc, char** argv) { run_stdio_program(argc, argv, start); }
