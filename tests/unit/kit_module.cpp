// The kit's test module: each predicate is a thin use of one piece of the library kit.
#include "kit_module.h"

#include <cstring>

#include "atom_table.h"
#include "build.h"
#include "builtin_table.h"
#include "drive.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_adapters.h"
#include "lib_calls.h"
#include "lib_cleanup.h"
#include "lib_database.h"
#include "lib_terms.h"
#include "term_access.h"
#include "unify.h"

namespace {

// These are indexes into atoms_table, and ATOM_COUNT is its length. atom_number reads a row's atom
// field, which this table starts at 0.
enum { A_CLEANED, A_CLOSED, A_SUCC, A_FAIL, A_A, A_B, A_C, ATOM_COUNT };
module_atom atoms_table[ATOM_COUNT] = {{"cleaned", 0}, {"closed", 0}, {"succ", 0}, {"fail", 0},
                                       {"a", 0},       {"b", 0},      {"c", 0}};
word atom_number(int i) { return atoms_table[i].atom; }

// Turns a C truth value into SUCCEED or FAIL.
step result(int ok) { return ok ? SUCCEED : FAIL; }

// ---- calls ---------------------------------------------------------------------------------
step kit_once_1(frame* f) {
  entry_check(f);
  return result(call_once(f, arg_cell(f, 1, 0)));
}

// The count lives in a register, the cell f pushes first (f->args[0]).
step count_solution(frame* continued, frame*) {
  // Bumps the counter cell that kit_count_2 pushed. Answering FAIL makes call_each go on to the
  // next solution.
  continued->parent->args[0].value++;
  return FAIL;
}

step kit_count_2(frame* f) {
  entry_check(f);
  // Pushed first, so it is the counter count_solution increments. Once call_each has run out of
  // solutions, it holds the number found.
  cell* count = local_push(int_cell(0));
  call_each(f, arg_cell(f, 2, 0), count_solution);
  return result(unify_integer(arg_cell(f, 2, 1), int_of(*count)));
}

step each_answer(frame* continued, frame* callee) {
  // Hands each solution on as a success of the parent frame through true_0, so kit_each_1 answers
  // once per solution of the goal.
  return last_call(callee, true_0, continued->parent);
}

step kit_each_1(frame* f) {
  entry_check(f);
  call_each(f, arg_cell(f, 1, 0), each_answer);
  // Every solution has already gone out through each_answer, so when they run out the predicate
  // fails.
  return FAIL;
}

// Registers: f->args[0] L, f->args[1] H.
answer_kind between_answer(frame* f, unsigned i, void*) {
  // Answer i is L + i. With L = 1 and H = 3, i = 0..2 give 1, 2, 3, and the third is ANSWER_LAST,
  // so no choice is left; i = 3 would give 4 > H and end the answers.
  word v = int_of(f->args[0]) + static_cast<word>(i);
  word hi = int_of(f->args[1]);
  if (v > hi) return ANSWERS_END;
  // A value that does not unify is skipped, unless it was H, which ends the answers.
  if (!unify_integer(arg_cell(f, 3, 2), v)) return v == hi ? ANSWERS_END : ANSWER_NONE;
  return v == hi ? ANSWER_LAST : ANSWER_MADE;
}

step kit_between_3(frame* f) {
  entry_check(f);
  // Pushed in this order so that L is f->args[0] and H is f->args[1], as between_answer reads
  // them.
  local_push(int_cell(expect_integer(arg_cell(f, 3, 0))));
  local_push(int_cell(expect_integer(arg_cell(f, 3, 1))));
  return answer_loop(f, between_answer, nullptr);
}

// Register: f->args[0], the rest of the list, a term the collector moves.
answer_kind member_answer(frame* f, unsigned, void*) {
  // The rest is read from the register on each answer and its tail is stored back, so each call
  // moves one element on.
  cell rest = deref(f->args[0]);
  if (!is_list(rest)) return ANSWERS_END;
  cell* pair = ptr_of(rest);
  f->args[0] = slot_value(pair + 1);
  if (!unify(arg_cell(f, 2, 0), pair)) return ANSWER_NONE;
  return is_nil(pair + 1) ? ANSWER_LAST : ANSWER_MADE;
}

step kit_member_2(frame* f) {
  entry_check(f);
  // The list goes into f->args[0], where member_answer reads it.
  push_value(arg_cell(f, 2, 1));
  return answer_loop(f, member_answer, nullptr);
}

step unify_status(cell* s, int status) {
  // A guard status other than success or failure is unified as an integer.
  if (status == GUARD_SUCCEEDED) return result(unify_atom(s, atom_number(A_SUCC)));
  if (status == GUARD_FAILED) return result(unify_atom(s, atom_number(A_FAIL)));
  return result(unify_integer(s, status));
}

step kit_guard_2(frame* f) {
  entry_check(f);
  int status = guarded_call(f, arg_cell(f, 2, 0));
  return unify_status(arg_cell(f, 2, 1), status);
}

step kit_guard_append_4(frame* f) {
  entry_check(f);
  int status = guarded_call_entry(f, bi_atom_append_3,
                                  {arg_cell(f, 4, 0), arg_cell(f, 4, 1), arg_cell(f, 4, 2)});
  return unify_status(arg_cell(f, 4, 3), status);
}

step kit_call_2(frame* f) {
  entry_check(f);
  // A local cell for build_goal to write the goal term into.
  cell* goal = local_push(atom_cell(ATOM_NIL));
  build_goal(f, expect_atom(arg_cell(f, 2, 0)), {arg_cell(f, 2, 1)}, goal);
  return result(call_once(f, goal));
}

// ---- cleanup scopes ------------------------------------------------------------------------
int once_body(frame* f, void* goal) { return call_once(f, static_cast<cell*>(goal)); }

void write_cleaned(frame* f, void* goal) {
  // The cleanup writes cleaned(Goal) followed by a newline.
  cell* t = local_push(atom_cell(ATOM_NIL));
  build_struct(f, t, atom_number(A_CLEANED), {static_cast<cell*>(goal)});
  call_write(f, t);
  call_nl(f);
}

step kit_cleanup_1(frame* f) {
  entry_check(f);
  return result(run_with_cleanup(f, once_body, write_cleaned, arg_cell(f, 1, 0)));
}

step kit_system_1(frame* f) {
  entry_check(f);
  return result(with_system_mode(f, true, once_body, arg_cell(f, 1, 0)));
}

// ---- terms ---------------------------------------------------------------------------------
step kit_codes_2(frame* f) {
  entry_check(f);
  word a = expect_atom(arg_cell(f, 2, 0));
  size_t n = atom_length(a);
  cell* list = local_push(atom_cell(ATOM_NIL));
  code_list_builder b;
  code_list_begin(f, &b, n);  // may collect; the name is read after it
  const char* name = atom_name(a);
  for (size_t i = 0; i < n; i++) code_list_put(&b, static_cast<unsigned char>(name[i]));
  code_list_end(&b, list);
  return result(unify(arg_cell(f, 2, 1), list));
}

step kit_walk_4(frame* f) {
  entry_check(f);
  cell scratch[4];
  cell* end;
  // scratch has room for four cells; end is where the walk stopped. Integer cells become codes,
  // and the rest are counted as n - k.
  size_t n = walk_code_list(arg_cell(f, 4, 0), scratch, 4, &end);
  word ints[4];
  size_t k = 0;
  for (size_t i = 0; i < n; i++)
    if (is_int(scratch[i])) ints[k++] = int_of(scratch[i]);
  // The rest is copied into a local cell before the call that may collect.
  cell* rest = local_push(slot_value(end));
  cell* list = local_push(atom_cell(ATOM_NIL));
  make_code_list(f, ints, k, list);  // may collect
  return result(unify(arg_cell(f, 4, 1), list) &&
                unify_integer(arg_cell(f, 4, 2), static_cast<word>(n - k)) &&
                unify(arg_cell(f, 4, 3), rest));
}

step kit_open_3(frame* f) {
  entry_check(f);
  word n = expect_integer(arg_cell(f, 3, 0));
  open_list l;
  open_list_begin(&l, arg_cell(f, 3, 1));
  // Adds 1..N in order, and a failed add fails the predicate.
  for (word i = 1; i <= n; i++)
    if (!open_list_add_int(f, &l, i)) return FAIL;
  // Only the atom closed closes the tail; otherwise the list stays open.
  if (is_atom(arg_cell(f, 3, 2)) && expect_atom(arg_cell(f, 3, 2)) == atom_number(A_CLOSED))
    return result(open_list_close(&l));
  return SUCCEED;
}

// A: the bytes of the atom's name; an integer N: N codes of the letter a.
step kit_value_2(frame* f) {
  entry_check(f);
  static word codes[1024];
  size_t n;
  if (is_integer(arg_cell(f, 2, 0))) {
    n = static_cast<size_t>(expect_integer(arg_cell(f, 2, 0)));
    for (size_t i = 0; i < n; i++) codes[i] = 'a';
  } else {
    word a = expect_atom(arg_cell(f, 2, 0));
    n = atom_length(a);
    for (size_t i = 0; i < n; i++) codes[i] = static_cast<unsigned char>(atom_name(a)[i]);
  }
  return result(value_of_codes(f, codes, n, arg_cell(f, 2, 1)));
}

step kit_text_2(frame* f) {
  entry_check(f);
  return result(unify_atom(arg_cell(f, 2, 1), text_atom_of(f, arg_cell(f, 2, 0))));
}

// ---- clauses -------------------------------------------------------------------------------
step kit_asserta_1(frame* f) {
  entry_check(f);
  asserta_clause(f, arg_cell(f, 1, 0));
  return SUCCEED;
}

step kit_assertz_1(frame* f) {
  entry_check(f);
  assertz_clause(f, arg_cell(f, 1, 0));
  return SUCCEED;
}

step kit_retract_1(frame* f) {
  entry_check(f);
  return result(retract_first(f, arg_cell(f, 1, 0)));
}

// kit_try(a, b).  kit_try(c, _).
step kit_try_2(frame* f) {
  entry_check(f);
  // The mark lets the first clause's bindings be undone before the second is tried. For example,
  // kit_try(a, c) binds the first argument, fails on c, undoes, and then fails to unify a with c.
  cell** mark = bindings_mark();
  if (unify_atom(arg_cell(f, 2, 0), atom_number(A_A)) &&
      unify_atom(arg_cell(f, 2, 1), atom_number(A_B)))
    return SUCCEED;
  undo_bindings(mark);
  return result(unify_atom(arg_cell(f, 2, 0), atom_number(A_C)));
}

// Each row gives a name, an arity and the entry that runs it.
const module_pred preds[] = {
    {"kit_once", 1, kit_once_1},       {"kit_count", 2, kit_count_2},
    {"kit_each", 1, kit_each_1},       {"kit_between", 3, kit_between_3},
    {"kit_member", 2, kit_member_2},
    {"kit_guard", 2, kit_guard_2},     {"kit_guard_append", 4, kit_guard_append_4},
    {"kit_call", 2, kit_call_2},       {"kit_cleanup", 1, kit_cleanup_1},
    {"kit_system", 1, kit_system_1},   {"kit_codes", 2, kit_codes_2},
    {"kit_walk", 4, kit_walk_4},       {"kit_open", 3, kit_open_3},
    {"kit_value", 2, kit_value_2},     {"kit_text", 2, kit_text_2},
    {"kit_asserta", 1, kit_asserta_1}, {"kit_assertz", 1, kit_assertz_1},
    {"kit_retract", 1, kit_retract_1}, {"kit_try", 2, kit_try_2},
};

}  // namespace

// The descriptor gives the atom table and the predicate table, each with its count; its other
// fields are null or 0.
const module_desc kit_module = {
    "kit", atoms_table, ATOM_COUNT, nullptr, nullptr, 0, nullptr, 0,
    preds, sizeof preds / sizeof preds[0], nullptr,
};
