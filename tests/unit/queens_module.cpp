// The 8-queens module. Its Prolog source:
//
//   solve(S) :- queens(Qs), S = solution(Qs, size(8), 1.0).
//   queens(Qs) :- board(size(N), Ns), place(Ns, [], Qs).
//   board(size(8), [1,2,3,4,5,6,7,8]).
//   place([], Qs, Qs).
//   place(Ns, Safe, Qs) :- select(Q, Ns, Rest), safe(Safe, Q, 1), place(Rest, [Q|Safe], Qs).
//   select(X, [X|T], T).
//   select(X, [H|T], [H|R]) :- select(X, T, R).
//   safe([], _, _).
//   safe([Q1|Qs], Q, D) :- Q =\= Q1 + D, Q =\= Q1 - D, D1 is D + 1, safe(Qs, Q, D1).
#include "queens_module.h"

#include <cstring>

#include "areas.h"
#include "build.h"
#include "drive.h"
#include "foreign.h"
#include "modules.h"
#include "term_access.h"
#include "unify.h"

namespace {

// ---- static data ---------------------------------------------------------------------------
// The module atom table: registration interns the names ([] keeps its fixed number).
enum { A_NIL, A_SIZE, A_SOLUTION, ATOM_COUNT };
module_atom atoms_table[ATOM_COUNT] = {{"[]", 0}, {"size", 0}, {"solution", 0}};
inline word atom_number(int i) { return atoms_table[i].atom; }

// Static records in their stored form (see static_record): an atom is an index into the
// module atom table, a structure, list or float the index of a cell of this array.
enum : int32_t {
  S_SIZE8 = 0,       // size(8)
  S_BOARD = 1,       // [1,2,3,4,5,6,7,8]
  S_SIZE_BLOCK = 2,  // size, 8
  S_BOARD_PAIRS = 4, // eight pairs
  S_SOLUTION = 20,   // template solution(Qs, size(8), 1.0); Qs is variable 0 of solve/1
  S_Q_SAFE = 21,     // template [Q|Safe]: Q is variable 0, Safe argument 2 of place/3
  S_SOLUTION_BLOCK = 22,
  S_Q_SAFE_PAIR = 26,
  S_ONE_BOX = 28,    // 1.0: low word 0, high word 0x3FF00000
  STATIC_COUNT = 30,
};
constexpr cell R(unsigned tag, int32_t value, unsigned small = 0) {
  return static_record(tag, value, small);
}
const cell stored[STATIC_COUNT] = {
    R(TAG_STATIC_STRUCT, S_SIZE_BLOCK, 1), R(TAG_STATIC_LIST, S_BOARD_PAIRS),
    R(TAG_ATOM, A_SIZE), R(TAG_INT, 8),
    R(TAG_INT, 1), R(TAG_STATIC_LIST, 6), R(TAG_INT, 2), R(TAG_STATIC_LIST, 8),
    R(TAG_INT, 3), R(TAG_STATIC_LIST, 10), R(TAG_INT, 4), R(TAG_STATIC_LIST, 12),
    R(TAG_INT, 5), R(TAG_STATIC_LIST, 14), R(TAG_INT, 6), R(TAG_STATIC_LIST, 16),
    R(TAG_INT, 7), R(TAG_STATIC_LIST, 18), R(TAG_INT, 8), R(TAG_ATOM, A_NIL),
    R(TAG_STATIC_STRUCT, S_SOLUTION_BLOCK, 3), R(TAG_STATIC_LIST, S_Q_SAFE_PAIR),
    R(TAG_ATOM, A_SOLUTION), R(TAG_VAR_SLOT, 0, 0), R(TAG_STATIC_STRUCT, S_SIZE_BLOCK, 1),
    R(TAG_FLOAT, S_ONE_BOX),
    R(TAG_VAR_SLOT, 0, 0), R(TAG_ARG_SLOT, 2, 2),
    R(TAG_INT, 0), R(TAG_INT, 0x3FF00000),
};
cell S[STATIC_COUNT];  // the static cells after relocation

step solve_k1(frame* f, frame* callee);
step queens_1(frame* f);
step queens_k1(frame* f, frame* callee);
step board_2(frame* f);
step place_3(frame* f);
step place_k1(frame* f, frame* callee);
step place_k2(frame* f, frame* callee);
step select_3(frame* f);
step safe_3(frame* f);

// ---- solve/1 -------------------------------------------------------------------------------
// Variable 0: Qs.
step solve_1(frame* f) {
  frame_enter(f);
  frame_alloc(f, 0, 1);
  push_variable(var_cell(f, 0));
  call_goal(f, queens_1, solve_k1);
  frame_undo(f);
  return FAIL;
}

// After queens(Qs): S = solution(Qs, size(8), 1.0), then solve/1's own continuation.
step solve_k1(frame* f, frame* callee) {
  cell* s = local_push(int_cell(0));
  put_template(f, callee, 0, &S[S_SOLUTION], s);  // may collect
  if (!unify(arg_cell(f, 1, 0), s)) return FAIL;
  return last_call(callee, true_0, f);
}

// ---- queens/1 ------------------------------------------------------------------------------
// Variables 0: N, 1: Ns.
step queens_1(frame* f) {
  frame_enter(f);
  frame_alloc(f, 0, 2);
  cell* size = local_push(int_cell(0));
  build_struct(f, size, atom_number(A_SIZE), {var_cell(f, 0)});  // may collect
  push_variable(var_cell(f, 1));
  call_goal(f, board_2, queens_k1);
  frame_undo(f);
  return FAIL;
}

// After board(size(N), Ns): the last call place(Ns, [], Qs).
step queens_k1(frame* f, frame* callee) {
  push_value(var_cell(f, 1));
  push_constant(atom_cell(ATOM_NIL));
  push_value(arg_cell(f, 1, 0));
  return last_call(callee, place_3, f);
}

// ---- board/2 -------------------------------------------------------------------------------
// A fact over static terms: the caller's size(N), built on the stack, meets the static size(8).
step board_2(frame* f) {
  entry_check(f);
  return unify(arg_cell(f, 2, 0), &S[S_SIZE8]) && unify(arg_cell(f, 2, 1), &S[S_BOARD]) ? SUCCEED
                                                                                        : FAIL;
}

// ---- place/3 -------------------------------------------------------------------------------
// Clause 2 variables 0: Q, 1: Rest.
step place_3(frame* f) {
  frame_enter(f);
  frame_alloc(f, 2, 0);
  if (get_nil(arg_cell(f, 3, 0)) && unify(arg_cell(f, 3, 1), arg_cell(f, 3, 2))) run_continuation(f);
  frame_retry(f, 2);
  push_variable(var_cell(f, 0));
  push_value(arg_cell(f, 3, 0));
  push_variable(var_cell(f, 1));
  call_goal(f, select_3, place_k1);
  frame_undo(f);
  return FAIL;
}

// After select(Q, Ns, Rest): safe(Safe, Q, 1).
step place_k1(frame* f, frame* callee) {
  push_value(arg_cell(f, 3, 1));
  push_value(var_cell(f, 0));
  push_constant(int_cell(1));
  return call_then(callee, safe_3, place_k2, f);
}

// After safe(Safe, Q, 1): the last call place(Rest, [Q|Safe], Qs).
step place_k2(frame* f, frame* callee) {
  push_value(var_cell(f, 1));
  cell* placed = local_push(int_cell(0));
  put_template(f, callee, 0, &S[S_Q_SAFE], placed);  // may collect
  push_value(arg_cell(f, 3, 2));
  return last_call(callee, place_3, f);
}

// ---- select/3 ------------------------------------------------------------------------------
// Clause 2 variables 0: H, 1: T, 2: R.
step select_3(frame* f) {
  frame_enter(f);
  frame_alloc(f, 7, 0);
  cell* x = arg_cell(f, 3, 0);
  if (unify_cons(arg_cell(f, 3, 1), x, arg_cell(f, 3, 2))) run_continuation(f);
  frame_retry(f, 3);
  if (!get_list(arg_cell(f, 3, 1), var_cell(f, 0), var_cell(f, 1))) return FAIL;
  if (!unify_head_get_tail(arg_cell(f, 3, 2), var_cell(f, 0), var_cell(f, 2))) return FAIL;
  // The last call select(X, T, R) reuses the argument cells: take the new values first.
  cell a[3] = {slot_value(arg_cell(f, 3, 0)), slot_value(var_cell(f, 1)), slot_value(var_cell(f, 2))};
  local_top = f->args - 3;
  for (cell c : a) push_constant(c);
  return next(select_3);
}

// ---- safe/3 --------------------------------------------------------------------------------
// Clause 2 variables 0: Q1, 1: Qs. Deterministic: the first argument is always a list.
step safe_3(frame* f) {
  frame_enter(f);
  frame_alloc(f, 4, 2);
  if (is_nil(arg_cell(f, 3, 0))) return SUCCEED;
  if (!get_list(arg_cell(f, 3, 0), var_cell(f, 0), var_cell(f, 1))) return FAIL;
  uword q = static_cast<uword>(expect_integer(arg_cell(f, 3, 1)));
  uword q1 = static_cast<uword>(expect_integer(var_cell(f, 0)));
  uword d = static_cast<uword>(expect_integer(arg_cell(f, 3, 2)));
  if (q == q1 + d || q == q1 - d) return FAIL;
  cell a[3] = {slot_value(var_cell(f, 1)), slot_value(arg_cell(f, 3, 1)),
               int_cell(static_cast<word>(d + 1))};
  local_top = f->args - 3;
  for (cell c : a) push_constant(c);
  return next(safe_3);
}

const module_pred preds[] = {{"solve", 1, solve_1}};

}  // namespace

const module_desc queens_module = {
    "queens", atoms_table, ATOM_COUNT, stored, S, STATIC_COUNT, nullptr, 0, preds, 1, nullptr,
};

cell* queens_static_size8() { return &S[S_SIZE8]; }
word queens_atom(const char* name) {
  for (int i = 0; i < ATOM_COUNT; i++)
    if (std::strcmp(atoms_table[i].name, name) == 0) return atoms_table[i].atom;
  return 0;
}
