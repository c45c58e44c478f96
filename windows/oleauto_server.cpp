// The automation server's run: its state array, the capture buffer, and the event loop that
// makes one Windows call at a time and either advances the server's message loop or hands a
// COM method call to its handler (oleauto_objects.cpp).
//
// The loop is a chain of last calls (tail_call): process_callback, run_winthread,
// proceed_winthread, execute_method and wait_invoke each end by replacing their own arguments
// with the next step's, so serving any number of calls grows neither the native nor the local
// stack, and the chain keeps no choice point. It succeeds as a whole when a handler ends it
// (leaving the COM call it was serving pending in the relay, for wait_invoke to answer later)
// and fails as a whole when a handler fails, back to the last choice point before the loop.
//
// The state array S: slot 0 the loop's state (winthread_ip), slots 1-3 the reference counts of
// the class factory, the toplevel object and the query object, slot 4 the capture buffer's
// number, slot 5 the next free slot of the thunk code buffer.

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

constexpr word kStateSlots = 6;
constexpr word kCaptureCodes = 65536;
constexpr word kEditBuffers = 8;
constexpr word kMsgBytes = 28;
constexpr word kCookieBytes = 4;
constexpr word kLocalServer = 4;  // CLSCTX_LOCAL_SERVER
constexpr word kSingleUse = 0;    // REGCLS_SINGLEUSE
constexpr word kEventReturned = 0;
constexpr word kEventMethod = 14;
constexpr long kEndOfInput = 26;

// Argument k of t when it is name/n, else null (a pointer into the global stack).
cell* arg_of(const cell* t, oleauto_atom_index name, unsigned n, unsigned k) {
  cell* args = args_of(t, name, n);
  return args ? args + k : nullptr;
}

// dst := name(args...) (may collect).
void make_term(frame* f, oleauto_atom_index name, std::initializer_list<cell*> args, cell* dst) {
  build_struct(f, dst, oleauto_atom(name), args);
}

int is_zero(const cell* c) {
  cell d = deref(*c);
  return is_int(d) && int_of(d) == 0;
}

// ---- reference counts ------------------------------------------------------------------------
step count_get(frame* f, word slot) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  return get_slot(f, a, slot, a + 1) ? SUCCEED : FAIL;
}

step count_set(frame* f, word slot) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  set_slot(f, a, slot, a + 1);
  return SUCCEED;
}

step count_step(frame* f, word slot, word by) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  word n = count_add(f, a, slot, by);
  return unify_integer(a + 1, n) ? SUCCEED : FAIL;
}

// ---- the capture buffer ----------------------------------------------------------------------
int edit_select(frame* f, cell* previous, word n) {
  cell* top = local_top;
  cell* number = push_int(n);
  int ok = called(call_builtin(f, edit_row(ROW_bi_e_edit_2_106), {previous, number}));
  local_top = top;
  return ok;
}

// The first buffer from n up to 7 without a text store, left selected; -1 when there is none.
// Each buffer looked at stays selected as the search goes on.
word search_free_buffer(frame* f, word n) {
  cell* top = local_top;
  for (; n < kEditBuffers; n++) {
    local_top = top;
    cell* any = push_fresh_variable(f);  // may collect
    if (!edit_select(f, any, n)) break;
    if (!called(call_builtin(f, edit_row(ROW_bi_e_edit_0_105), {}))) return local_top = top, n;
  }
  local_top = top;
  return -1;
}

// Writes each byte of the zero-terminated text at address with put/1.
void write_bytes(frame* f, cell* address) {
  cell* top = local_top;
  for (word i = 0;; i++) {
    local_top = top;
    cell* byte = push_fresh_variable(f);  // may collect
    cell* index = push_int(i);
    if (!called(call_builtin(f, bi_winLoadApiArgBYTE_3, {address, index, byte})) ||
        int_value(byte) == 0)
      break;
    call_put(f, byte);
  }
  local_top = top;
}

}  // namespace

namespace oa {

word count_add(frame* f, cell* s, word slot, word by) {
  cell* top = local_top;
  cell* old = push_fresh_variable(f);  // may collect
  get_slot(f, s, slot, old);
  word n = static_cast<word>(static_cast<uword>(int_value(old)) + static_cast<uword>(by));
  set_slot_int(f, s, slot, n);
  local_top = top;
  return n;
}

word count_of(frame* f, cell* s, word slot) {
  cell* top = local_top;
  cell* n = push_fresh_variable(f);  // may collect
  get_slot(f, s, slot, n);
  word value = static_cast<word>(int_value(n));
  local_top = top;
  return value;
}

step answer_call(frame* f, unsigned n_old, cell* s, word value, cell* mode) {
  cell* v = push_int(value);
  return tail_call(f, n_old, ole_wait_invoke_3, {s, v, mode});
}

}  // namespace oa

// ---- the run -----------------------------------------------------------------------------------
step ole_do_automation_1(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 1, 0);
  cell* s = push_fresh_variable(f);   // may collect
  cell* hr = push_fresh_variable(f);  // may collect
  if (!call_once_entry(f, ole_initialize_win_1, {s})) return FAIL;
  cell* ip = local_push(atom_cell(ATOM_NIL));
  make_term(f, OA_CF_REGISTER, {a}, ip);  // may collect
  cell* mode = local_push(atom_cell(ATOM_NIL));
  make_term(f, OA_INITIALIZE, {hr}, mode);  // may collect
  cell* zero = push_int(0);
  if (!call_once_entry(f, ole_run_winthread_4, {s, ip, zero, mode})) return FAIL;
  return tail_call(f, 1, ole_toplevel_read_2, {s, hr});
}

step ole_initialize_win_1(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 1, 0);
  cell* current = push_fresh_variable(f);  // may collect
  cell* capture = push_fresh_variable(f);  // may collect
  cell* count = push_int(kStateSlots);
  cell* s = push_fresh_variable(f);  // may collect
  if (!called(call_builtin(f, edit_row(ROW_bi_e_edit_2_106), {current, current}))) return FAIL;
  if (search_free_buffer(f, 0) < 0) return FAIL;
  cell* codes = push_int(kCaptureCodes);
  if (!called(call_builtin(f, edit_row(ROW_bi_e_create_1_161), {codes})) ||
      !called(call_builtin(f, edit_row(ROW_bi_e_edit_2_106), {capture, current})))
    return FAIL;
  call_create_array(f, count, s);
  set_slot(f, s, 4, capture);
  if (!call_once_entry(f, ole_awInitialize_0, {}) || !call_once_entry(f, ole_awInitOle_1, {s}))
    return FAIL;
  return unify(a, s) ? SUCCEED : FAIL;
}

// One step of the message loop for the state ip, the last call having returned r. The rows are
// tried in order; the first whose state and condition match is the only one taken.
step ole_run_winthread_4(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 4, 0);
  cell *s = a, *ip = a + 1, *r = a + 2, *mode = a + 3;
  cell* events = push_fresh_variable(f);  // may collect
  cell* next_ip = local_push(atom_cell(ATOM_NIL));
  cell* zero = push_int(0);
  cell* next_mode = mode;
  if (arg_of(ip, OA_CF_REGISTER, 1, 0)) {
    cell* clsid = push_value(arg_of(ip, OA_CF_REGISTER, 1, 0));
    cell* factory = push_fresh_variable(f);  // may collect
    cell* cookie_cell = push_fresh_variable(f);
    cell* guid = push_fresh_variable(f);
    cell* interface_name = push_atom(OA_AW_ICLASS_FACTORY);
    cell* kind = push_atom(OA_CF);
    set_slot_int(f, s, 1, 0);
    cell* context = push_int(kLocalServer);
    cell* use = push_int(kSingleUse);
    if (!call_once_entry(f, ole_awBuildOleInterface_3, {interface_name, kind, factory}) ||
        !alloc_block(f, kCookieBytes, cookie_cell) ||
        !guid_of(f, OA_WIN_CLSID_FROM_STRING, clsid, guid) ||
        !call_win_events(f, OA_WIN_CO_REGISTER_CLASS_OBJECT, {guid, factory, context, use, cookie_cell},
                         events))
      return FAIL;
    make_term(f, OA_START_LOOP, {guid, cookie_cell}, next_ip);
  } else if (arg_of(ip, OA_START_LOOP, 2, 0)) {
    if (!is_zero(r)) return FAIL;
    cell* guid = push_value(arg_of(ip, OA_START_LOOP, 2, 0));
    cell* cookie_cell = push_value(arg_of(ip, OA_START_LOOP, 2, 1));
    cell* cookie = push_fresh_variable(f);  // may collect
    cell* msg = push_fresh_variable(f);     // may collect
    if (!load_word32(f, cookie_cell, 0, cookie)) return FAIL;
    free_block(f, guid);
    free_block(f, cookie_cell);
    if (!alloc_block(f, kMsgBytes, msg) ||
        !call_win_events(f, OA_WIN_GET_MESSAGE, {msg, zero, zero, zero}, events))
      return FAIL;
    make_term(f, OA_DISPATCH, {msg}, next_ip);
    next_mode = local_push(atom_cell(ATOM_NIL));
    make_term(f, OA_LISTEN, {cookie, mode}, next_mode);
  } else if (arg_of(ip, OA_MAKE_TOPLEVEL, 5, 0)) {
    if (!is_zero(r)) return FAIL;
    cell* parts = local_top;
    for (unsigned i = 0; i < 5; i++) push_value(arg_of(ip, OA_MAKE_TOPLEVEL, 5, i));
    cell *outer = parts, *riid = parts + 1, *ppv = parts + 2, *top_object = parts + 3,
         *saved = parts + 4;
    cell* hr = arg_of(mode, OA_INITIALIZE, 1, 0);
    if (is_zero(outer) && hr) {
      cell* hr_cell = push_value(hr);
      cell* result = push_fresh_variable(f);  // may collect
      if (!call_once_entry(f, ole_topQueryInterface_5, {s, top_object, riid, ppv, result}) ||
          !unify(hr_cell, result))
        return FAIL;
      set_slot(f, s, 0, saved);
      return SUCCEED;
    }
    cell* refusal = push_int(kNoAggregation);
    cell* expected = local_push(atom_cell(ATOM_NIL));
    make_term(f, OA_INITIALIZE, {refusal}, expected);  // may collect
    if (!unify(mode, expected)) return FAIL;
    store_word32(f, ppv, 0, zero);
    set_slot(f, s, 0, saved);
    return SUCCEED;
  } else if (cell* msg_arg = arg_of(ip, OA_DISPATCH, 1, 0)) {
    cell* msg = push_value(msg_arg);
    if (is_zero(r)) {
      free_block(f, msg);
      if (!call_win_events(f, OA_WIN_OLE_UNINITIALIZE, {}, events)) return FAIL;
      *next_ip = atom_cell(oleauto_atom(OA_SHUTDOWN));
    } else {
      if (!call_win_events(f, OA_WIN_DISPATCH_MESSAGE, {msg}, events)) return FAIL;
      make_term(f, OA_GET, {msg}, next_ip);
    }
  } else if (cell* msg_arg = arg_of(ip, OA_GET, 1, 0)) {
    cell* msg = push_value(msg_arg);
    if (!call_win_events(f, OA_WIN_GET_MESSAGE, {msg, zero, zero, zero}, events)) return FAIL;
    make_term(f, OA_DISPATCH, {msg}, next_ip);
  } else if (atom_is(ip, OA_SHUTDOWN)) {
    return SUCCEED;
  } else {
    return FAIL;
  }
  return tail_call(f, 4, ole_proceed_winthread_4, {s, next_ip, next_mode, events});
}

step ole_proceed_winthread_4(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 4, 0);
  set_slot(f, a, 0, a + 1);
  return tail_call(f, 4, ole_process_callback_3, {a, a + 2, a + 3});
}

// [0, R | _]: the pending Windows call returned R; [14, Method, This, Args | _]: a COM call.
step ole_process_callback_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  cell *s = a, *mode = a + 1;
  cell* first;
  if (push_elements(a + 2, &first) != static_cast<long>(kEventCells)) return FAIL;
  long kind = int_value(first);
  if (!is_int(deref(*first))) return FAIL;
  if (kind == kEventReturned) {
    cell* ip = push_fresh_variable(f);  // may collect
    if (!get_slot(f, s, 0, ip)) return FAIL;
    return tail_call(f, 3, ole_run_winthread_4, {s, ip, first + 1, mode});
  }
  if (kind == kEventMethod) {
    cell* goal = push_fresh_variable(f);  // may collect
    if (!call_once_entry(f, ole_awTranslateOleMethod_4, {first + 2, first + 1, first + 3, goal}))
      return FAIL;
    return tail_call(f, 3, ole_execute_method_3, {s, goal, mode});
  }
  return FAIL;
}

// Answers the pending callback with Value, then handles whatever event comes next.
step ole_wait_invoke_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  cell* parts[kEventCells];
  for (cell*& p : parts) p = push_fresh_variable(f);  // may collect
  call_builtin(f, bi_winReturnProc_6, {a + 1, parts[0], parts[1], parts[2], parts[3], parts[4]});
  cell* nil = local_push(atom_cell(ATOM_NIL));
  cell* events = local_push(atom_cell(ATOM_NIL));
  build_list(f, events, kEventCells, nil, parts);  // may collect
  return tail_call(f, 3, ole_process_callback_3, {a, a + 2, events});
}

// With no toplevel object handed out the run ends; otherwise the pending call is answered
// with HR and the next request handled. The wait runs to its end here, so each request is
// handled as a last call and a long session grows no stack.
step ole_toplevel_read_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  if (count_of(f, a, 2) == 0) return tail_call(f, 2, ole_shutdown_app_2, {a, a + 1});
  cell* request = push_fresh_variable(f);  // may collect
  cell* mode = local_push(atom_cell(ATOM_NIL));
  make_term(f, OA_TOPLEVEL, {request}, mode);  // may collect
  if (!call_once_entry(f, ole_wait_invoke_3, {a, a + 1, mode})) return FAIL;
  return tail_call(f, 2, ole_toplevel_do_2, {a, request});
}

step ole_shutdown_app_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  cell* zero = push_int(0);
  cell* any = push_fresh_variable(f);  // may collect
  if (!call_win(f, OA_WIN_POST_QUIT_MESSAGE, {zero}, any)) return FAIL;
  cell* mode = push_atom(OA_SHUTDOWN);
  return tail_call(f, 2, ole_wait_invoke_3, {a, a + 1, mode});
}

step ole_get_winthread_ip_2(frame* f) { return count_get(f, 0); }
step ole_set_winthread_ip_2(frame* f) { return count_set(f, 0); }
step ole_get_cf_refcount_2(frame* f) { return count_get(f, 1); }
step ole_set_cf_refcount_2(frame* f) { return count_set(f, 1); }
step ole_inc_cf_refcount_2(frame* f) { return count_step(f, 1, 1); }
step ole_dec_cf_refcount_2(frame* f) { return count_step(f, 1, -1); }
step ole_get_top_refcount_2(frame* f) { return count_get(f, 2); }
step ole_set_top_refcount_2(frame* f) { return count_set(f, 2); }
step ole_inc_top_refcount_2(frame* f) { return count_step(f, 2, 1); }
step ole_dec_top_refcount_2(frame* f) { return count_step(f, 2, -1); }
step ole_get_que_refcount_2(frame* f) { return count_get(f, 3); }
step ole_set_que_refcount_2(frame* f) { return count_set(f, 3); }
step ole_inc_que_refcount_2(frame* f) { return count_step(f, 3, 1); }
step ole_dec_que_refcount_2(frame* f) { return count_step(f, 3, -1); }
step ole_buffer_no_2(frame* f) { return count_get(f, 4); }

step ole_search_buffer_1(frame* f) {
  entry_check(f);
  cell c = deref(*arg_cell(f, 1, 0));
  if (!is_int(c)) return FAIL;
  word n = int_of(c);
  return n >= 0 && search_free_buffer(f, n) >= 0 ? SUCCEED : FAIL;
}

// The capture buffer selected and emptied, and made the current output and input.
step ole_buffer_use_begin_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  cell* capture = push_fresh_variable(f);  // may collect
  cell* length = push_fresh_variable(f);   // may collect
  cell* zero = push_int(0);
  cell* edit = push_atom(OA_EDIT);
  if (!get_slot(f, a, 4, capture) || !called(call_builtin(f, edit_row(ROW_bi_e_edit_2_106), {a + 1, capture})) ||
      !called(call_builtin(f, edit_row(ROW_bi_e_eob_1_140), {length})) ||
      !called(call_builtin(f, edit_row(ROW_bi_e_jump_1_150), {zero})) ||
      !called(call_builtin(f, edit_row(ROW_bi_e_delete_1_153), {length})) ||
      !called(call_builtin(f, bi_tell_1, {edit})) || !called(call_see(f, edit)))
    return FAIL;
  return SUCCEED;
}

step ole_buffer_use_end_1(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 1, 0);
  cell* any = push_fresh_variable(f);  // may collect
  if (!called(call_seen(f)) || !called(call_builtin(f, bi_told_0, {}))) return FAIL;
  return called(call_builtin(f, edit_row(ROW_bi_e_edit_2_106), {any, a})) ? SUCCEED : FAIL;
}

step ole_write_str_1(frame* f) {
  entry_check(f);
  write_bytes(f, arg_cell(f, 1, 0));
  return SUCCEED;
}

// N codes of the current input as get0/1 reads them, then a zero byte. A double-byte
// character (a code above 255 in kanji mode) keeps both its bytes, lead byte first: a single
// byte would lose the character. The end of input (code 26) ends the text early: text put
// into the capture buffer a byte at a time holds a double-byte character as two codes, which
// kanji mode reads back as one, so N codes can reach past the end.
step ole_read_str_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  cell c = deref(a[0]);
  if (!is_int(c)) return FAIL;
  word n = int_of(c);
  cell* top = local_top;
  word at = 0;
  for (; n > 0; n--) {
    local_top = top;
    cell* code = push_fresh_variable(f);  // may collect
    if (!called(call_get0(f, code))) return FAIL;
    long v = int_value(code);
    if (v == kEndOfInput) break;
    if (v > 255) store_word8(f, a + 1, at++, (v >> 8) & 0xFF);
    store_word8(f, a + 1, at++, v & 0xFF);
  }
  local_top = top;
  store_word8(f, a + 1, at, 0);
  return SUCCEED;
}

step ole_write_bstr_1(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 1, 0);
  cell* bstr = push_fresh_variable(f);  // may collect
  cell* text = push_fresh_variable(f);  // may collect
  if (!load_word32(f, a, 2, bstr) || !convert_w_to_a(f, bstr, text)) return FAIL;
  write_bytes(f, text);
  free_block(f, text);
  return SUCCEED;
}

step ole_rcsid_1(frame* f) {
  entry_check(f);
  return unify_atom(arg_cell(f, 1, 0), oleauto_atom(OA_RCSID)) ? SUCCEED : FAIL;
}

