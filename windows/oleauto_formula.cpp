// The toplevel object's CallFormula member and the query objects it returns: a goal text and
// a variables text read as one term through the capture buffer, the goal run under errorset/2,
// and Status, Value and GetAlternative served while the query object lives.
//
// A query is served by real backtracking. call_formula_run runs
//     errorset(Goal, GoalStatus), disp_result_query(S, GoalStatus, Vars, HR)
// through call/1; disp_result_query answers the pending call and serves on in mode
// succ(Vars). GetAlternative makes its handler fail, the failure runs back through the loop's
// last calls into errorset/2, which gives the next solution (or `fail`, or an error code), and
// disp_result_query answers the GetAlternative. The query ends when its object is released:
// the loop succeeds back to toplevel_do, whose toplevel_read answers that Release. Taking only
// the first solution of call_formula_run then drops the goal's choice points, so every request
// leaves the stacks as it found them.

#include <cstdio>

#include "areas.h"
#include "build.h"
#include "builtin_table.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_adapters.h"
#include "lib_calls.h"
#include "lib_terms.h"
#include "oleauto.h"
#include "oleauto_calls.h"
#include "oleauto_entries.h"
#include "term_access.h"
#include "unify.h"

using namespace oa;

namespace {

constexpr word kNoValue = 1002;        // EXCEPINFO codes
constexpr word kNoSolution = 1003;
constexpr word kNoResult = 1004;
constexpr word kFormulaArgs = 2;

// Word i of a DISPPARAMS block (2 the argument count, 3 the named-argument count).
word params_word(frame* f, cell* params, word i) {
  cell* top = local_top;
  cell* w = push_fresh_variable(f);  // may collect
  word value = load_word32(f, params, i, w) ? static_cast<word>(int_value(w)) : -1;
  local_top = top;
  return value;
}

// mode := toplevel(Request) (may collect).
void toplevel_mode(frame* f, cell* request, cell* mode) {
  build_struct(f, mode, oleauto_atom(OA_TOPLEVEL), {request});
}

void put_text(frame* f, const char* text) {
  cell* top = local_top;
  for (const char* p = text; *p; p++) {
    local_top = top;
    call_put(f, push_int(static_cast<unsigned char>(*p)));
  }
  local_top = top;
}

// Answers with DISP_E_EXCEPTION and the code in the client's EXCEPINFO.
step answer_exception(frame* f, unsigned n_old, cell* s, cell* excepinfo, word code, cell* mode) {
  cell* c = push_int(code);
  call_once_entry(f, ole_fill_excepinfo_2, {excepinfo, c});
  return answer_call(f, n_old, s, kException, mode);
}

// The text that Status gives in this mode, or null when no query result exists.
const char* status_text(const cell* mode) {
  if (args_of(mode, OA_SUCC, 1)) return "Succ";
  cell* e = args_of(mode, OA_FAILERROR, 1);
  if (!e) return nullptr;
  return atom_is(e, OA_FAIL) ? "Fail" : "Error";
}

}  // namespace

// ---- CallFormula ---------------------------------------------------------------------------------
step ole_dspCallFormula_5(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 5, 0);
  cell *s = a, *params = a + 1, *result = a + 2, *arg_err = a + 3, *request = a + 4;
  cell* mode = local_push(atom_cell(ATOM_NIL));
  toplevel_mode(f, request, mode);  // may collect
  if (params_word(f, params, 3) != 0) return answer_call(f, 5, s, kNoNamedArgs, mode);
  if (params_word(f, params, 2) != kFormulaArgs) return answer_call(f, 5, s, kBadParamCount, mode);
  cell* variants[kFormulaArgs];
  for (unsigned i = 0; i < kFormulaArgs; i++) {
    variants[i] = push_fresh_variable(f);  // may collect
    if (!call_once_entry(f, ole_awAllocVariant_1, {variants[i]})) {
      for (unsigned j = 0; j < i; j++) call_once_entry(f, ole_awFreeVariant_1, {variants[j]});
      return FAIL;
    }
  }
  cell* all = local_push(atom_cell(ATOM_NIL));
  make_list(f, variants[0], kFormulaArgs, all);  // may collect
  cell* zero = push_int(0);
  return tail_call(f, 5, ole_get_args_8, {s, params, zero, arg_err, all, all, result, request});
}

// get_args(S, DispParams, Position, ArgErr, ToRead, All, VarResult, Request): the next
// argument as a BSTR into the first VARIANT of ToRead; with none left, the request.
step ole_get_args_8(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 8, 0);
  cell *s = a, *params = a + 1, *position = a + 2, *arg_err = a + 3, *to_read = a + 4,
       *all = a + 5, *result = a + 6, *request = a + 7;
  cell c = deref(*to_read);
  if (is_atom(c) && atom_of(c) == ATOM_NIL) {
    cell* first;
    if (push_elements(all, &first) != kFormulaArgs) return FAIL;
    cell* formula = local_push(atom_cell(ATOM_NIL));
    build_struct(f, formula, oleauto_atom(OA_CALL_FORMULA_REQUEST), {first, first + 1, result});
    return unify(request, formula) ? SUCCEED : FAIL;
  }
  cell* head = push_fresh_variable(f);  // may collect
  cell* rest = push_fresh_variable(f);  // may collect
  if (!get_list(to_read, head, rest)) return FAIL;
  cell* type = push_int(kVtBstr);
  cell* hr = push_fresh_variable(f);  // may collect
  if (!call_win(f, OA_WIN_DISP_GET_PARAM, {params, position, type, head, arg_err}, hr)) return FAIL;
  return tail_call(f, 8, ole_getarg_checkerror_9,
                   {s, hr, params, position, arg_err, rest, all, result, request});
}

step ole_getarg_checkerror_9(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 9, 0);
  cell *s = a, *hr = a + 1, *all = a + 6, *request = a + 8;
  if (int_or(hr, -1) != kOk) return tail_call(f, 9, ole_getarg_error_4, {s, hr, all, request});
  cell* position = push_int(int_or(a + 3, 0) + 1);
  return tail_call(f, 9, ole_get_args_8, {s, a + 2, position, a + 4, a + 5, all, a + 7, request});
}

// getarg_error(S, HR, Variants, Request): the VARIANTs freed, the call answered with HR, and
// the server waits for a request again.
step ole_getarg_error_4(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 4, 0);
  cell* first;
  long n = push_elements(a + 2, &first);
  for (long i = 0; i < n; i++) call_once_entry(f, ole_awFreeVariant_1, {first + i});
  cell* mode = local_push(atom_cell(ATOM_NIL));
  toplevel_mode(f, a + 3, mode);  // may collect
  return answer_call(f, 4, a, int_or(a + 1, kException), mode);
}

// ---- requests ------------------------------------------------------------------------------------
// `released` ends the run, answering the last Release; call_formula(A, B, VarResult) reads
// the formula, makes the query object, serves the query and waits for the next request.
step ole_toplevel_do_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  cell* s = a;
  if (atom_is(a + 1, OA_RELEASED)) {
    cell* zero = push_int(0);
    return tail_call(f, 2, ole_shutdown_app_2, {s, zero});
  }
  cell* parts = args_of(a + 1, OA_CALL_FORMULA_REQUEST, 3);
  if (!parts) return FAIL;
  cell* goal_text = push_value(parts);
  cell* vars_text = push_value(parts + 1);
  cell* result = push_value(parts + 2);
  cell* previous = push_fresh_variable(f);  // may collect
  cell* goal = push_fresh_variable(f);      // may collect
  cell* vars = push_fresh_variable(f);      // may collect
  cell* status = push_fresh_variable(f);    // may collect
  cell* hr = push_fresh_variable(f);        // may collect
  if (!call_once_entry(f, ole_buffer_use_begin_2, {s, previous})) return FAIL;
  cell* reading = local_push(atom_cell(ATOM_NIL));
  build_struct(f, reading, oleauto_atom(OA_BSTR_TO_TERM), {goal_text, vars_text, goal, vars});
  cell* guarded = local_push(atom_cell(ATOM_NIL));
  build_struct(f, guarded, oleauto_atom(OA_ERRORSET), {reading, status});  // may collect
  int read = call_once(f, guarded);
  // The argument VARIANTs and their BSTRs are the request's: once the formula is read (or
  // could not be) nothing needs them, whatever follows.
  call_once_entry(f, ole_awFreeVariant_1, {goal_text});
  call_once_entry(f, ole_awFreeVariant_1, {vars_text});
  if (!read || !call_once_entry(f, ole_buffer_use_end_1, {previous}) ||
      !call_once_entry(f, ole_return_query_obj_2, {s, result}) ||
      !call_once_entry(f, ole_call_formula_run_5, {s, status, goal, vars, hr}))
    return FAIL;
#if ORVEL_CHECKING
  // Requests are last calls of one another: the room left on the native stack must be the
  // same after the thousandth as after the first (the soak test reads these lines).
  std::fprintf(stderr, "oleauto: request done, native stack room %ld\n",
               static_cast<long>(static_cast<char*>(__builtin_frame_address(0)) - native_stack_floor));
#endif
  return tail_call(f, 2, ole_toplevel_read_2, {s, hr});
}

// The formula text "((" Goal "),(" Vars "))." into the capture buffer, read back as
// (Goal, Vars).
step ole_bstr_to_term_4(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 4, 0);
  cell* zero = push_int(0);
  cell* term = push_fresh_variable(f);  // may collect
  put_text(f, "((");
  if (!call_once_entry(f, ole_write_bstr_1, {a})) return FAIL;
  put_text(f, "),(");
  if (!call_once_entry(f, ole_write_bstr_1, {a + 1})) return FAIL;
  put_text(f, ")).");
  if (!called(call_builtin(f, edit_row(ROW_bi_e_jump_1_150), {zero})) ||
      !called(call_read(f, term)))
    return FAIL;
  cell* pair = local_push(atom_cell(ATOM_NIL));
  build_struct(f, pair, ATOM_COMMA, {a + 2, a + 3});  // may collect
  return unify(term, pair) ? SUCCEED : FAIL;
}

// The query object into the client's result VARIANT, counted once; none without one.
step ole_return_query_obj_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  if (int_or(a + 1, 0) == 0) {
    set_slot_int(f, a, 3, 0);
    return SUCCEED;
  }
  cell* query = push_fresh_variable(f);  // may collect
  cell* dispatch = push_atom(OA_AW_IDISPATCH);
  cell* kind = push_atom(OA_QUERY);
  if (!call_once_entry(f, ole_awBuildOleInterface_3, {dispatch, kind, query})) return FAIL;
  store_word16(f, a + 1, 0, push_int(kVtDispatch));
  store_word32(f, a + 1, 2, query);
  set_slot_int(f, a, 3, 1);
  return SUCCEED;
}

step ole_call_formula_run_5(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 5, 0);
  cell *s = a, *status = a + 1, *goal = a + 2, *vars = a + 3, *hr = a + 4;
  if (!atom_is(status, OA_SUCC)) {
    cell* failure = local_push(atom_cell(ATOM_NIL));
    build_struct(f, failure, oleauto_atom(OA_FAILERROR), {status});  // may collect
    return tail_call(f, 5, ole_result_query_3, {s, failure, hr});
  }
  cell* goal_status = push_fresh_variable(f);  // may collect
  cell* guarded = local_push(atom_cell(ATOM_NIL));
  build_struct(f, guarded, oleauto_atom(OA_ERRORSET), {goal, goal_status});  // may collect
  cell* serve = local_push(atom_cell(ATOM_NIL));
  build_struct(f, serve, oleauto_atom(OA_DISP_RESULT_QUERY), {s, goal_status, vars, hr});
  cell* both = local_push(atom_cell(ATOM_NIL));
  build_struct(f, both, ATOM_COMMA, {guarded, serve});  // may collect
  return tail_call(f, 5, bi_call_1, {both});
}

// A solution: S_OK in mode succ(Vars). With no query object to serve (a CallFormula without a
// result VARIANT) the request ends here as a failed one does, so the server waits for the
// next request instead of serving a query nobody can reach.
step ole_disp_result_query_4(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 4, 0);
  cell *s = a, *goal_status = a + 1, *vars = a + 2, *hr = a + 3;
  if (!atom_is(goal_status, OA_SUCC)) {
    cell* failure = local_push(atom_cell(ATOM_NIL));
    build_struct(f, failure, oleauto_atom(OA_FAILERROR), {goal_status});  // may collect
    return tail_call(f, 4, ole_result_query_3, {s, failure, hr});
  }
  if (!unify_integer(hr, kOk)) return FAIL;
  if (count_of(f, s, 3) == 0) return SUCCEED;
  cell* mode = local_push(atom_cell(ATOM_NIL));
  build_struct(f, mode, oleauto_atom(OA_SUCC), {vars});  // may collect
  return answer_call(f, 4, s, kOk, mode);
}

step ole_result_query_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  if (!unify_integer(a + 2, kOk)) return FAIL;
  if (count_of(f, a, 3) == 0) return SUCCEED;
  return answer_call(f, 3, a, kOk, a + 1);
}

// ---- the query object's members ----------------------------------------------------------------
// dspGetValue(S, DispParams, VarResult, ExcepInfo, Mode, NextMode).
step ole_dspGetValue_6(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 6, 0);
  cell *s = a, *params = a + 1, *result = a + 2, *excepinfo = a + 3, *mode = a + 4,
       *next_mode = a + 5;
  if (params_word(f, params, 2) != 0) return answer_call(f, 6, s, kBadParamCount, next_mode);
  cell* value = args_of(mode, OA_SUCC, 1);
  if (!value) {
    value = args_of(mode, OA_FAILERROR, 1);
    if (value && !is_int(deref(*value))) value = nullptr;
  }
  if (!value) return answer_exception(f, 6, s, excepinfo, kNoValue, next_mode);
  cell* v = push_value(value);
  return tail_call(f, 6, ole_dspGetProperty_4, {s, result, v, next_mode});
}

step ole_dspGetStatus_6(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 6, 0);
  cell *s = a, *params = a + 1, *result = a + 2, *excepinfo = a + 3, *mode = a + 4,
       *next_mode = a + 5;
  if (params_word(f, params, 2) != 0) return answer_call(f, 6, s, kBadParamCount, next_mode);
  const char* text = status_text(mode);
  if (!text) return answer_exception(f, 6, s, excepinfo, kNoResult, next_mode);
  cell* status = push_atom(text[0] == 'S' ? OA_STATUS_SUCC : text[0] == 'F' ? OA_STATUS_FAIL
                                                                           : OA_STATUS_ERROR);
  return tail_call(f, 6, ole_dspGetProperty_4, {s, result, status, next_mode});
}

// GetAlternative: the result VARIANT cleared and the handler fails, back into errorset/2.
step ole_dspGetAlternative_5(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 5, 0);
  cell *s = a, *params = a + 1, *result = a + 2, *excepinfo = a + 3, *mode = a + 4;
  if (params_word(f, params, 2) != 0) return answer_call(f, 5, s, kBadParamCount, mode);
  if (!args_of(mode, OA_SUCC, 1)) return answer_exception(f, 5, s, excepinfo, kNoSolution, mode);
  call_once_entry(f, ole_clear_return_var_1, {result});
  return FAIL;
}

namespace {

// bstr := a new BSTR of the text of value, written unquoted through the capture buffer. The
// text is read back from the buffer a character at a time, a double-byte character as its two
// bytes, so the block it goes through holds two bytes a character and the terminator. 0 when
// made; the code of an error raised while value is written (28 when the buffer cannot hold
// the text), with the buffer given back and nothing allocated; -1 when a step fails.
int text_bstr(frame* f, cell* s, cell* value, cell* bstr) {
  cell* top = local_top;
  cell* previous = push_fresh_variable(f);  // may collect
  cell* length = push_fresh_variable(f);    // may collect
  cell* text = push_fresh_variable(f);      // may collect
  cell* wide = push_fresh_variable(f);      // may collect
  cell* zero = push_int(0);
  if (!call_once_entry(f, ole_buffer_use_begin_2, {s, previous})) {
    local_top = top;
    return -1;
  }
  int written = guarded_call_entry(f, bi_write_1, {value});
  int ok = written == GUARD_SUCCEEDED &&
           called(call_builtin(f, edit_row(ROW_bi_e_jump_1_150), {zero})) &&
           called(call_builtin(f, edit_row(ROW_bi_e_eob_1_140), {length})) &&
           alloc_block(f, static_cast<word>(2 * int_value(length) + 1), text);
  if (ok) {
    ok = call_once_entry(f, ole_read_str_2, {length, text});
    ok = ok && convert_a_to_w(f, text, wide);
    free_block(f, text);
  }
  call_once_entry(f, ole_buffer_use_end_1, {previous});
  if (ok) {
    ok = call_win(f, OA_WIN_SYS_ALLOC_STRING, {wide}, bstr);
    free_block(f, wide);
  }
  local_top = top;
  if (written > 0) return written;
  return ok ? 0 : -1;
}

}  // namespace

// The text of Value, written unquoted, as a BSTR in VarResult.
step ole_dspGetProperty_4(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 4, 0);
  cell *s = a, *result = a + 1, *value = a + 2, *mode = a + 3;
  if (int_or(result, 0) == 0) return answer_call(f, 4, s, kOk, mode);
  cell* bstr = push_fresh_variable(f);  // may collect
  int made = text_bstr(f, s, value, bstr);
  if (made > 0) {
    // The answer could not be made: the error is the query's from now on, as one raised
    // while its formula was read would be (Status "Error", Value the code), and this call
    // gets the code as Value gives it. The goal's further solutions are given up.
    cell* code = push_int(static_cast<word>(made));
    cell* failure = local_push(atom_cell(ATOM_NIL));
    build_struct(f, failure, oleauto_atom(OA_FAILERROR), {code});  // may collect
    mode = failure;
    if (text_bstr(f, s, code, bstr) != 0) return answer_call(f, 4, s, kException, mode);
  } else if (made < 0) {
    return FAIL;
  }
  store_word16(f, result, 0, push_int(kVtBstr));
  store_word32(f, result, 2, bstr);
  return answer_call(f, 4, s, kOk, mode);
}
