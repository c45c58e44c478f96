// qsplit: reads lists from standard input and writes, for each element X of a list L, the
// line [Rest,[X]]. with Rest the list L without that occurrence of X. Piped into qsolve, the
// columns 1 to N give every N-queens placement, grouped by the first queen. Its Prolog source:
//
//   splitter_main :- prompt(_, ''), repeat, splitter_read_list.
//   splitter_read_list :- read(L), ( list(L) -> select_one(L, X, Rest), print_split([Rest, [X]])
//                                  ; halt ).
//   select_one([X|T], X, T).
//   select_one([H|T], X, [H|R]) :- select_one(T, X, R).
//   print_split(Split) :- write(Split), write('.'), nl, fail.
//
// where list(L) holds for [] and for every [_|_] (the end-of-file term is no list). Written
// as the native-code compiler writes a module (see engine/modules.h and engine/build.h).
#include "adapters.h"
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
enum { A_EMPTY, A_DOT, A_NIL, ATOM_COUNT };
module_atom atom_table[ATOM_COUNT] = {{"", 0}, {".", 0}, {"[]", 0}};

// The constants, and the template [Rest, [X]] of splitter_read_list's variables 3 and 2.
enum : int32_t {
  S_ZERO = 0,
  S_EMPTY = 1,
  S_DOT = 2,
  S_NIL = 3,
  S_SPLIT = 4,
  STATIC_COUNT = 11,
};
constexpr cell R(unsigned tag, int32_t value, unsigned small = 0) {
  return static_record(tag, value, small);
}
const cell stored[STATIC_COUNT] = {
    R(TAG_INT, 0), R(TAG_ATOM, A_EMPTY), R(TAG_ATOM, A_DOT), R(TAG_ATOM, A_NIL),
    R(TAG_STATIC_LIST, 5),                          // [V3 | ...]
    R(TAG_VAR_SLOT, 3, 3), R(TAG_STATIC_LIST, 7),   // V3, [[V2]]
    R(TAG_STATIC_LIST, 9), R(TAG_ATOM, A_NIL),      // [V2], []
    R(TAG_VAR_SLOT, 2, 2), R(TAG_ATOM, A_NIL),      // V2, []
};
cell S[STATIC_COUNT];

step main_k1(frame* f, frame* callee);
step splitter_read_list_0(frame* f);
step read_k1(frame* f, frame* callee);
step print_split_1(frame* f);

// ---- splitter_main/0 -----------------------------------------------------------------------
// No prompt text ever reaches standard output: the reads show the empty atom.
// Variable 0: the prompt before.
step splitter_main_0(frame* f) {
  frame_enter(f);
  frame_alloc(f, 0, 1);
  if (!call_builtin(f, bi_prompt_2, {var_cell(f, 0), &S[S_EMPTY]})) return FAIL;
  call_goal(f, bi_repeat_0, main_k1);
  frame_undo(f);
  return FAIL;
}

step main_k1(frame* f, frame* callee) { return last_call(callee, splitter_read_list_0, f); }

// ---- splitter_read_list/0 ------------------------------------------------------------------
// Variables 0: L, 2: X, 3: Rest (the template's slots); 1 is not used.
step splitter_read_list_0(frame* f) {
  frame_enter(f);
  frame_alloc(f, 0, 4);
  if (!call_builtin(f, bi_read_1, {var_cell(f, 0)})) return next(bi_halt_0);  // may collect
  cell l = deref(*var_cell(f, 0));
  bool list = is_list(l) || (is_atom(l) && atom_of(l) == atom_table[A_NIL].atom);
  if (!list) return next(bi_halt_0);
  push_value(var_cell(f, 0));
  push_variable(var_cell(f, 2));
  push_variable(var_cell(f, 3));
  call_goal(f, select_one_3, read_k1);
  frame_undo(f);
  return FAIL;
}

// After select_one(L, X, Rest): the last call print_split([Rest, [X]]).
step read_k1(frame* f, frame* callee) {
  cell* split = local_push(S[S_ZERO]);
  put_template(f, callee, 0, &S[S_SPLIT], split);  // may collect
  return last_call(callee, print_split_1, f);
}

// ---- print_split/1 -------------------------------------------------------------------------
// Writes the line and fails, so that select_one gives the next split.
step print_split_1(frame* f) {
  entry_check(f);
  call_builtin(f, bi_write_1, {arg_cell(f, 1, 0)});
  call_builtin(f, bi_write_1, {&S[S_DOT]});
  call_builtin(f, bi_nl_0, {});
  return FAIL;
}

const module_desc qsplit_module = {
    "qsplit", atom_table, ATOM_COUNT, stored, S, STATIC_COUNT, nullptr, 0, nullptr, 0, nullptr,
};

const runtime_program qsplit_program = {
    make_stdio_terminal, catch_interrupts, read_settings, message_path_from_environment,
    &qsplit_module, splitter_main_0,
};

void start(int argc, char** argv) { runtime_main(argc, argv, &qsplit_program); }

}  // namespace

int main(int argc, char** argv) { run_stdio_program(argc, argv, start); }
