// The Windows-function predicates of the oleauto module: awInitialize loads the five stand-in
// libraries and, for each row of awAPI/4, generates a predicate winName/N+1 whose one clause
// calls the function through winCallApi/7, the function's address an integer constant of the
// clause; and the small list and atom predicates the module uses for itself.
//
// awAPI/4 gives its rows one by one and map/3 backtracks into the predicate it applies; the
// others run once.
// Generated clauses are ordinary user clauses: listing/1 shows them.

#include "areas.h"
#include "build.h"
#include "builtin_table.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_adapters.h"
#include "lib_calls.h"
#include "lib_database.h"
#include "lib_terms.h"
#include "oleauto.h"
#include "oleauto_calls.h"
#include "oleauto_entries.h"
#include "term_access.h"
#include "unify.h"

using namespace oa;

namespace {

// The functions the module calls, in generation order: awAPI(Name, Library, Ansi, Count).
struct api_row {
  oleauto_atom_index name, library, ansi;
  word count;
};
const api_row api_rows[] = {
    {OA_VIRTUAL_ALLOC, OA_KERNEL, OA_NO, 4},
    {OA_MULTI_BYTE_TO_WIDE_CHAR, OA_KERNEL, OA_NO, 6},
    {OA_WIDE_CHAR_TO_MULTI_BYTE, OA_KERNEL, OA_NO, 8},
    {OA_COMPARE_STRING, OA_KERNEL, OA_YES, 6},
    {OA_GET_MESSAGE, OA_USER, OA_YES, 4},
    {OA_DISPATCH_MESSAGE, OA_USER, OA_YES, 1},
    {OA_POST_QUIT_MESSAGE, OA_USER, OA_NO, 1},
    {OA_MESSAGE_BOX, OA_USER, OA_YES, 4},
    {OA_OLE_INITIALIZE, OA_OLE, OA_NO, 1},
    {OA_OLE_UNINITIALIZE, OA_OLE, OA_NO, 0},
    {OA_CO_REGISTER_CLASS_OBJECT, OA_OLE, OA_NO, 5},
    {OA_CO_REVOKE_CLASS_OBJECT, OA_OLE, OA_NO, 1},
    {OA_CO_CREATE_INSTANCE, OA_OLE, OA_NO, 5},
    {OA_CLSID_FROM_STRING, OA_OLE, OA_NO, 2},
    {OA_CLSID_FROM_PROG_ID, OA_OLE, OA_NO, 2},
    {OA_IS_EQUAL_GUID, OA_OLE, OA_NO, 2},
    {OA_VARIANT_INIT, OA_OLEAUTO, OA_NO, 1},
    {OA_VARIANT_CLEAR, OA_OLEAUTO, OA_NO, 1},
    {OA_SYS_ALLOC_STRING, OA_OLEAUTO, OA_NO, 1},
    {OA_SYS_ALLOC_STRING_LEN, OA_OLEAUTO, OA_NO, 2},
    {OA_VARIANT_CHANGE_TYPE, OA_OLEAUTO, OA_NO, 4},
    {OA_DISP_GET_PARAM, OA_OLEAUTO, OA_NO, 5},
    {OA_REG_SET_VALUE, OA_ADVAPI, OA_YES, 5},
    {OA_REG_DELETE_KEY, OA_ADVAPI, OA_YES, 2},
};
constexpr unsigned kApiRows = sizeof api_rows / sizeof api_rows[0];

// The libraries, loaded in this order, and the keys awAPI/4 names them by, in the same order.
const oleauto_atom_index libraries[] = {OA_KERNEL32, OA_USER32, OA_OLE32, OA_OLEAUT32,
                                        OA_ADVAPI32};
const oleauto_atom_index library_keys[] = {OA_KERNEL, OA_USER, OA_OLE, OA_OLEAUTO, OA_ADVAPI};
constexpr unsigned kLibraries = sizeof libraries / sizeof libraries[0];

// Lists of cells are runs of local-stack cells pushed one after another, never containers:
// these frames call code that may raise, and a long jump must cross nothing with a
// destructor. Local cells stay where they are when the collectors run.

// The first position at which Keys has an element unifying with Key and Values one unifying
// with Value: those bindings are kept. The lists are walked in step and end together.
int assoc2(const cell* keys, const cell* values, cell* key, cell* value) {
  cell k = deref(*keys), v = deref(*values);
  while (is_list(k) && is_list(v)) {
    cell* kp = ptr_of(k);
    cell* vp = ptr_of(v);
    cell** mark = bindings_mark();
    if (unify(kp, key) && unify(vp, value)) return 1;
    undo_bindings(mark);
    k = deref(kp[1]);
    v = deref(vp[1]);
  }
  return 0;
}

// Symbol := Name with "A" appended for an Ansi name, Name itself otherwise (may collect).
int api_symbol(frame* f, cell* name, cell* ansi, cell* symbol) {
  cell a = deref(*ansi);
  if (is_unbound(a) && !unify_atom(ansi, oleauto_atom(OA_YES))) return 0;
  a = deref(*ansi);
  if (!is_atom(a)) return 0;
  if (atom_of(a) == oleauto_atom(OA_YES)) {
    cell* suffix = push_atom(OA_A);
    return called(call_atom_append(f, name, suffix, symbol));
  }
  if (atom_of(a) == oleauto_atom(OA_NO)) return unify(name, symbol);
  return 0;
}

// Generates winName/Count+1 from the library Handle: its one clause is
//     winName(A1, ..., An, [Kind, R1, R2, R3, R4]) :-
//         winCallApi(Address, [A1, ..., An], Kind, R1, R2, R3, R4).
// An earlier definition goes first (abolish/2), so a second generation leaves one clause. 0
// when the library does not export the function; nothing is changed then.
int make_api_pred(frame* f, cell* handle, cell* name, cell* ansi, cell* count) {
  cell* top = local_top;
  cell* win = push_atom(OA_WIN);
  cell* pname = push_fresh_variable(f);  // may collect
  cell* arity = push_fresh_variable(f);  // may collect
  cell* one = local_push(int_cell(1));
  cell* sum = local_push(atom_cell(ATOM_NIL));
  build_struct(f, sum, ATOM_PLUS, {count, one});  // may collect
  cell* head = push_fresh_variable(f);            // may collect
  cell* univ = push_fresh_variable(f);            // may collect
  if (!called(call_atom_append(f, win, name, pname)) || !called(call_is(f, arity, sum)) ||
      !called(call_functor(f, head, pname, arity)) || !called(call_univ(f, head, univ))) {
    local_top = top;
    return 0;
  }
  // [PName, A1, ..., An, Events]: the arguments are the fresh variables functor/3 made.
  cell* elements;
  long n = push_elements(univ, &elements);
  if (n < 2) {
    local_top = top;
    return 0;
  }
  cell* events = elements + n - 1;

  cell* event_cells = local_top;
  for (unsigned i = 0; i < kEventCells; i++) push_fresh_variable(f);  // may collect
  cell* event_list = local_push(atom_cell(ATOM_NIL));
  make_list(f, event_cells, kEventCells, event_list);  // may collect
  cell* api_args = local_push(atom_cell(ATOM_NIL));
  make_list(f, elements + 1, static_cast<unsigned>(n - 2), api_args);  // may collect
  cell* symbol = push_fresh_variable(f);   // may collect
  cell* address = push_fresh_variable(f);  // may collect
  if (!unify(events, event_list) || !api_symbol(f, name, ansi, symbol) ||
      !called(call_builtin(f, bi_winGetProcAddress_3, {handle, symbol, address}))) {
    local_top = top;
    return 0;
  }
  call_builtin(f, bi_abolish_2, {pname, arity});
  cell* body = local_push(atom_cell(ATOM_NIL));
  build_struct(f, body, oleauto_atom(OA_WIN_CALL_API),
               {address, api_args, event_cells, event_cells + 1, event_cells + 2,
                event_cells + 3, event_cells + 4});  // may collect
  cell* clause = local_push(atom_cell(ATOM_NIL));
  build_struct(f, clause, ATOM_NECK, {head, body});  // may collect
  assertz_clause(f, clause);
  local_top = top;
  return 1;
}

// awMakeAPIPred/6: the handle paired with the library's key, then the predicate.
int make_api_pred_keyed(frame* f, cell* keys, cell* handles, cell* name, cell* library,
                        cell* ansi, cell* count) {
  cell* top = local_top;
  cell* handle = push_fresh_variable(f);  // may collect
  int ok = assoc2(keys, handles, library, handle) && make_api_pred(f, handle, name, ansi, count);
  local_top = top;
  return ok;
}

// awInitialize/2: 1 at the first row that cannot be generated (the rows before it are), 0
// when every row is.
int some_row_missing(frame* f, cell* keys, cell* handles) {
  cell* top = local_top;
  for (const api_row& row : api_rows) {
    local_top = top;
    cell* name = push_atom(row.name);
    cell* library = push_atom(row.library);
    cell* ansi = push_atom(row.ansi);
    cell* count = local_push(int_cell(row.count));
    if (!make_api_pred_keyed(f, keys, handles, name, library, ansi, count)) {
      local_top = top;
      return 1;
    }
  }
  local_top = top;
  return 0;
}

// One awAPI/4 row per answer, in table order.
answer_kind api_answer(frame* f, unsigned i, void*) {
  if (i >= kApiRows) return ANSWERS_END;
  const api_row& row = api_rows[i];
  cell* a = arg_cell(f, 4, 0);
  if (!unify_atom(a, oleauto_atom(row.name)) || !unify_atom(a + 1, oleauto_atom(row.library)) ||
      !unify_atom(a + 2, oleauto_atom(row.ansi)) || !unify_integer(a + 3, row.count))
    return ANSWER_NONE;
  return i + 1 == kApiRows ? ANSWER_LAST : ANSWER_MADE;
}

// Each solution of map/3's goal is one of its own.
step map_solution(frame* continued, frame* callee) {
  return last_call(callee, true_0, continued->parent);
}

// The length of a proper list, or -1.
long proper_length(const cell* list) {
  long n = 0;
  cell c = deref(*list);
  while (is_list(c)) {
    n++;
    c = deref(ptr_of(c)[1]);
  }
  return is_atom(c) && atom_of(c) == ATOM_NIL ? n : -1;
}

// The goal of map(P, Xs, Ys) for lists of n elements:
//     Xs = [X1..Xn], Ys = [Y1..Yn], G1 =.. [P, X1, Y1], call(G1), ..., call(Gn)
// so that the lists are matched and each goal made just before it runs, as the recursive
// definition does; on backtracking the last call's alternatives come first.
void map_goal(frame* f, cell* p, cell* xs, cell* ys, unsigned n, cell* goal) {
  cell* x = local_top;
  for (unsigned i = 0; i < n; i++) push_fresh_variable(f);  // may collect
  cell* y = local_top;
  for (unsigned i = 0; i < n; i++) push_fresh_variable(f);  // may collect
  cell* g = local_top;
  for (unsigned i = 0; i < n; i++) push_fresh_variable(f);  // may collect
  *goal = atom_cell(ATOM_TRUE);
  cell* part = local_push(atom_cell(ATOM_NIL));
  cell* nil = local_push(atom_cell(ATOM_NIL));
  for (unsigned i = n; i-- > 0;) {
    build_struct(f, part, ATOM_CALL, {g + i});  // may collect
    build_struct(f, goal, ATOM_COMMA, {part, goal});
    build_list(f, part, nil, {p, x + i, y + i});
    build_struct(f, part, oleauto_atom(OA_UNIV), {g + i, part});
    build_struct(f, goal, ATOM_COMMA, {part, goal});
  }
  for (int side = 1; side >= 0; side--) {
    make_list(f, side ? y : x, n, part);
    build_struct(f, part, ATOM_EQUALS, {side ? ys : xs, part});
    build_struct(f, goal, ATOM_COMMA, {part, goal});
  }
}

}  // namespace

step ole_awInitialize_0(frame* f) {
  entry_check(f);
  cell* handles = local_top;
  for (unsigned i = 0; i < kLibraries; i++) push_fresh_variable(f);  // may collect
  cell* keys = local_top;
  for (unsigned i = 0; i < kLibraries; i++) push_atom(library_keys[i]);
  for (unsigned i = 0; i < kLibraries; i++) {
    cell* library = push_atom(libraries[i]);
    if (!called(call_builtin(f, bi_winLoadLibrary_2, {library, handles + i}))) return FAIL;
  }
  cell* handle_list = local_push(atom_cell(ATOM_NIL));
  make_list(f, handles, kLibraries, handle_list);  // may collect
  cell* key_list = local_push(atom_cell(ATOM_NIL));
  make_list(f, keys, kLibraries, key_list);  // may collect
  return some_row_missing(f, key_list, handle_list) ? FAIL : SUCCEED;
}

step ole_awInitialize_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  return some_row_missing(f, a, a + 1) ? SUCCEED : FAIL;
}

step ole_awMakeAPIPred_6(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 6, 0);
  return make_api_pred_keyed(f, a, a + 1, a + 2, a + 3, a + 4, a + 5) ? SUCCEED : FAIL;
}

step ole_awMakeAPIPred_4(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 4, 0);
  return make_api_pred(f, a, a + 1, a + 2, a + 3) ? SUCCEED : FAIL;
}

namespace {

// One clause per answer, `yes` before `no`: an unbound Ansi gives both on backtracking.
answer_kind symbol_answer(frame* f, unsigned i, void*) {
  static const oleauto_atom_index kinds[] = {OA_YES, OA_NO};
  if (i >= 2) return ANSWERS_END;
  cell* a = arg_cell(f, 3, 0);
  cell* top = local_top;
  int ok = unify_atom(a + 1, oleauto_atom(kinds[i])) && api_symbol(f, a, a + 1, a + 2);
  local_top = top;
  if (!ok) return ANSWER_NONE;
  return i == 1 ? ANSWER_LAST : ANSWER_MADE;
}

}  // namespace

step ole_awMakeAPISymbol_3(frame* f) {
  entry_check(f);
  return answer_loop(f, symbol_answer, nullptr);
}

step ole_awAPI_4(frame* f) {
  entry_check(f);
  return answer_loop(f, api_answer, nullptr);
}

// map(P, Xs, Ys): the length comes from whichever list is proper; when neither is, every
// length is tried from 0 up, as the recursive definition would.
step ole_map_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  long n = proper_length(a + 1);
  if (n < 0) n = proper_length(a + 2);
  bool every_length = n < 0;
  cell* top = local_top;
  for (unsigned len = every_length ? 0 : static_cast<unsigned>(n);; len++) {
    local_top = top;
    cell* goal = local_push(atom_cell(ATOM_NIL));
    map_goal(f, a, a + 1, a + 2, len, goal);  // may collect
    call_each(f, goal, map_solution);
    if (!every_length) break;
  }
  local_top = top;
  return FAIL;
}

step ole_assoc2_4(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 4, 0);
  return assoc2(a, a + 1, a + 2, a + 3) ? SUCCEED : FAIL;
}

// last(List, Init, Last): from List when it is proper, else from Init.
step ole_last_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  cell* result = local_push(atom_cell(ATOM_NIL));
  cell* top = local_top;
  cell* elements;
  long n = push_elements(a, &elements);
  if (n >= 0) {
    if (n == 0) return FAIL;
    make_list(f, elements, static_cast<unsigned>(n - 1), result);  // may collect
    return unify(a + 1, result) && unify(a + 2, elements + n - 1) ? SUCCEED : FAIL;
  }
  local_top = top;
  n = push_elements(a + 1, &elements);
  if (n < 0) return FAIL;
  push_value(a + 2);
  make_list(f, elements, static_cast<unsigned>(n + 1), result);  // may collect
  return unify(a, result) ? SUCCEED : FAIL;
}

namespace {

// Atom := Acc, then Separator and each element of Atoms in turn, joined by atom_append/3
// (whose errors pass through). An unbound tail ends the list.
int atom_cat(frame* f, cell* acc_in, cell* atoms, cell* sep, cell* atom) {
  cell* top = local_top;
  cell* acc = push_value(acc_in);
  cell* rest = push_value(atoms);
  cell* step_top = local_top;
  int ok = 1;
  for (;;) {
    local_top = step_top;
    cell c = deref(*rest);
    if (is_unbound(c) && unify_nil(rest)) break;
    if (is_atom(c) && atom_of(c) == ATOM_NIL) break;
    if (!is_list(c)) {
      ok = 0;
      break;
    }
    cell* head = push_value(ptr_of(c));
    *rest = slot_value(ptr_of(c) + 1);
    cell* with_sep = push_fresh_variable(f);  // may collect
    cell* joined = push_fresh_variable(f);    // may collect
    if (!called(call_atom_append(f, acc, sep, with_sep)) ||
        !called(call_atom_append(f, with_sep, head, joined))) {
      ok = 0;
      break;
    }
    *acc = deref(*joined);
  }
  ok = ok && unify(acc, atom);
  local_top = top;
  return ok;
}

}  // namespace

step ole_atom_cat_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  cell c = deref(*a);
  if (is_unbound(c)) {
    if (!unify_nil(a)) return FAIL;
    c = deref(*a);
  }
  if (is_atom(c) && atom_of(c) == ATOM_NIL)
    return unify_atom(a + 2, oleauto_atom(OA_EMPTY)) ? SUCCEED : FAIL;
  if (!is_list(c)) return FAIL;
  cell* head = push_value(ptr_of(c));
  cell* tail = push_value(ptr_of(c) + 1);
  return atom_cat(f, head, tail, a + 1, a + 2) ? SUCCEED : FAIL;
}

step ole_atom_cat_4(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 4, 0);
  return atom_cat(f, a, a + 1, a + 2, a + 3) ? SUCCEED : FAIL;
}
