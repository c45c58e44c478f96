// The automation server's COM objects: the class factory, the toplevel object and the query
// objects, their vtables of generated thunks, the translation of a COM call into a method goal
// and the methods of IUnknown, IClassFactory and IDispatch.
//
// An object is a 12-byte record: its vtable's address, the atom number of its interface
// (awIClassFactory or awIDispatch) and that of its kind (cf, toplevel or query). Every vtable
// entry is a thunk in the code buffer that jumps to the COM method relay with the method's
// number and word count, so a client's call reaches the event loop as an event of kind 14.
// A thunk, 32 bytes at the start of a 64-byte slot:
//     B8 M          mov eax, M        the method number
//     41 BA N       mov r10d, N       its argument words after the interface pointer
//     41 BB R       mov r11d, R       the relay (winVtblMemberProc/1)
//     41 FF E3      jmp r11
//     CC ...        filler
//
// Every method answers its call through wait_invoke/3, as the last call of the handler, and
// so serves on; the handlers that end the loop instead leave the call pending.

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

constexpr word kCodeBufferBytes = 1024;
constexpr word kCodeSlotBytes = 64;
constexpr word kCodeSlots = kCodeBufferBytes / kCodeSlotBytes;
constexpr word kCommitReserve = 12288;      // MEM_COMMIT | MEM_RESERVE
constexpr word kExecuteReadWrite = 64;      // PAGE_EXECUTE_READWRITE
constexpr word kRecordBytes = 12;
constexpr word kThunkFiller = 12;           // CC bytes after the 20 of the instructions

constexpr word kNotWaiting = 1001;  // EXCEPINFO code: the toplevel object invoked mid-query
constexpr word kDispidUnknown = -1;

// Head :- ! asserted at the end (may collect).
void assert_fact_cut(frame* f, oleauto_atom_index name, std::initializer_list<cell*> args) {
  cell* top = local_top;
  cell* head = local_push(atom_cell(ATOM_NIL));
  build_struct(f, head, oleauto_atom(name), args);  // may collect
  cell* cut = local_push(atom_cell(ATOM_CUT));
  cell* clause = local_push(atom_cell(ATOM_NIL));
  build_struct(f, clause, ATOM_NECK, {head, cut});  // may collect
  assertz_clause(f, clause);
  local_top = top;
}

// value := the one answer of name(key, Value) (a fact of the module's dynamic tables).
int lookup(frame* f, oleauto_atom_index name, cell* key, cell* value) {
  cell* top = local_top;
  cell* goal = local_push(atom_cell(ATOM_NIL));
  if (key) build_goal(f, oleauto_atom(name), {key, value}, goal);  // may collect
  else build_goal(f, oleauto_atom(name), {value}, goal);
  int ok = call_once(f, goal);
  local_top = top;
  return ok;
}

// True when the GUID at g is the interface's (IsEqualGUID answers 1).
int guid_is(frame* f, cell* g, oleauto_atom_index interface_name) {
  cell* top = local_top;
  cell* known = push_fresh_variable(f);  // may collect
  cell* one = push_int(1);
  int ok = interface_guid(f, interface_name, known) &&
           call_win(f, OA_WIN_IS_EQUAL_GUID, {g, known}, one);
  local_top = top;
  return ok;
}

// ---- the thunks and vtables ------------------------------------------------------------------
// Writes the items (bytes, word(X), dword(X)) from address on.
int write_items(frame* f, cell* address, cell* items) {
  cell* top = local_top;
  cell* first;
  long n = push_elements(items, &first);
  if (n < 0) return local_top = top, 0;
  word at = 0;
  for (long i = 0; i < n; i++) {
    cell c = deref(first[i]);
    word value, bytes;
    if (is_int(c)) {
      value = int_of(c), bytes = 1;
    } else if (cell* x = args_of(first + i, OA_WORD, 1)) {
      value = int_or(x, 0), bytes = 2;
    } else if (cell* x = args_of(first + i, OA_DWORD, 1)) {
      value = int_or(x, 0), bytes = 4;
    } else {
      return local_top = top, 0;
    }
    for (word b = 0; b < bytes; b++, at++)
      store_word8(f, address, at, (static_cast<uword>(value) >> (8 * b)) & 0xFF);
  }
  local_top = top;
  return 1;
}

// The thunk's items for method m of k argument words, jumping to relay r (may collect).
void thunk_items(frame* f, word m, word k, cell* relay, cell* items) {
  cell* top = local_top;
  cell* method = push_int(m);
  cell* words = push_int(k);
  cell* run = local_top;
  local_push(int_cell(0xB8));
  cell* d1 = local_push(atom_cell(ATOM_NIL));
  local_push(int_cell(0x41));
  local_push(int_cell(0xBA));
  cell* d2 = local_push(atom_cell(ATOM_NIL));
  local_push(int_cell(0x41));
  local_push(int_cell(0xBB));
  cell* d3 = local_push(atom_cell(ATOM_NIL));
  for (word byte : {0x41, 0xFF, 0xE3}) local_push(int_cell(byte));
  for (word i = 0; i < kThunkFiller; i++) local_push(int_cell(0xCC));
  unsigned n = static_cast<unsigned>(local_top - run);
  build_struct(f, d1, oleauto_atom(OA_DWORD), {method});  // may collect
  build_struct(f, d2, oleauto_atom(OA_DWORD), {words});
  build_struct(f, d3, oleauto_atom(OA_DWORD), {relay});
  make_list(f, run, n, items);
  local_top = top;
}

// Addr := the next 64-byte slot of the code buffer.
int next_code_slot(frame* f, cell* s, cell* address) {
  cell* top = local_top;
  cell* base = push_fresh_variable(f);  // may collect
  // The buffer has 16 slots: a 17th would write past it.
  if (!lookup(f, OA_AW_CODE_BUFFER, nullptr, base) || count_of(f, s, 5) >= kCodeSlots)
    return local_top = top, 0;
  word slot = count_add(f, s, 5, 1) - 1;
  int ok = unify(address, push_address(base, slot * kCodeSlotBytes));
  local_top = top;
  return ok;
}

// One thunk per element of counts, its address stored in the vtable from v on.
int fill_vtable(frame* f, cell* s, cell* v, cell* counts, word m) {
  cell* top = local_top;
  cell* first;
  long n = push_elements(counts, &first);
  if (n < 0) return local_top = top, 0;
  cell* relay = push_fresh_variable(f);  // may collect
  if (!called(call_builtin(f, bi_winVtblMemberProc_1, {relay}))) return local_top = top, 0;
  cell* rest = local_top;
  for (long i = 0; i < n; i++, m++) {
    local_top = rest;
    cell* address = push_fresh_variable(f);  // may collect
    cell* items = local_push(atom_cell(ATOM_NIL));
    if (!is_int(deref(first[i])) || !next_code_slot(f, s, address)) return local_top = top, 0;
    thunk_items(f, m, int_of(deref(first[i])), relay, items);
    if (!write_items(f, address, items)) return local_top = top, 0;
    store_word32(f, v, static_cast<word>(i), address);
  }
  local_top = top;
  return 1;
}

int construct_vtable(frame* f, cell* s, cell* interface_name, cell* counts) {
  cell* top = local_top;
  cell* first;
  long n = push_elements(counts, &first);
  local_top = top;
  cell* vtable = push_fresh_variable(f);  // may collect
  int ok = n > 0 && alloc_block(f, static_cast<word>(4 * n), vtable) &&
           fill_vtable(f, s, vtable, counts, 0);
  if (ok) assert_fact_cut(f, OA_AW_OLE_VTBL, {interface_name, vtable});
  local_top = top;
  return ok;
}

// awInterfaceSpec(Interface, Counts): the methods after IUnknown's, their argument words.
struct interface_row {
  oleauto_atom_index name;
  word counts[4];
  unsigned n;
};
const interface_row interface_rows[] = {
    {OA_AW_ICLASS_FACTORY, {3, 1}, 2},
    {OA_AW_IDISPATCH, {1, 3, 5, 8}, 4},
};
constexpr unsigned kInterfaceRows = sizeof interface_rows / sizeof interface_rows[0];
constexpr word kUnknownCounts[] = {2, 0, 0};

// counts := [2, 0, 0 | the row's counts] when unknown_first, else the row's counts.
void row_counts(frame* f, const interface_row& row, bool unknown_first, cell* counts) {
  cell* top = local_top;
  cell* run = local_top;
  if (unknown_first)
    for (word c : kUnknownCounts) local_push(int_cell(c));
  for (unsigned i = 0; i < row.n; i++) local_push(int_cell(row.counts[i]));
  make_list(f, run, static_cast<unsigned>(local_top - run), counts);  // may collect
  local_top = top;
}

answer_kind interface_answer(frame* f, unsigned i, void*) {
  if (i >= kInterfaceRows) return ANSWERS_END;
  cell* a = arg_cell(f, 2, 0);
  cell* counts = local_push(atom_cell(ATOM_NIL));
  row_counts(f, interface_rows[i], false, counts);
  if (!unify_atom(a, oleauto_atom(interface_rows[i].name)) || !unify(a + 1, counts))
    return ANSWER_NONE;
  return i + 1 == kInterfaceRows ? ANSWER_LAST : ANSWER_MADE;
}

// ---- objects -----------------------------------------------------------------------------------
int build_object(frame* f, cell* interface_name, cell* kind, cell* obj) {
  cell* top = local_top;
  cell* vtable = push_fresh_variable(f);  // may collect
  cell* record = push_fresh_variable(f);  // may collect
  if (!is_atom(deref(*interface_name)) || !is_atom(deref(*kind)) ||
      !lookup(f, OA_AW_OLE_VTBL, interface_name, vtable) || !alloc_block(f, kRecordBytes, record))
    return local_top = top, 0;
  store_word32(f, record, 0, vtable);
  store_word32(f, record, 1, push_int(atom_of(deref(*interface_name))));
  store_word32(f, record, 2, push_int(atom_of(deref(*kind))));
  int ok = unify(obj, record);
  local_top = top;
  return ok;
}

// QueryInterface of an object of the kind whose count lies in slot `slot`: IUnknown or its
// own interface give the object itself, counted; anything else a null pointer.
int query_interface(frame* f, cell* s, cell* self, cell* riid, cell* ppv, cell* hr, word slot,
                    oleauto_atom_index own) {
  cell* top = local_top;
  int known = guid_is(f, riid, OA_AW_IUNKNOWN) || guid_is(f, riid, own);
  word result = kOk;
  if (known) {
    count_add(f, s, slot, 1);
    store_word32(f, ppv, 0, self);
  } else {
    store_word32(f, ppv, 0, push_int(0));
    result = kNoInterface;
  }
  local_top = top;
  return unify_integer(hr, result);
}

// The word at index i of the argument block at args, pushed.
cell* arg_word(frame* f, cell* args, word i) {
  cell* w = push_fresh_variable(f);  // may collect
  load_word32(f, args, i, w);
  return w;
}

// ---- names ---------------------------------------------------------------------------------------
// method_no: the first member whose name equals the text at name (without case, for the
// locale), its atom number as the DISPID.
int find_member(frame* f, cell* name, cell* members, cell* lcid, cell* hr, cell* dispid) {
  cell* top = local_top;
  cell* first;
  long n = push_elements(members, &first);
  if (n < 0) return local_top = top, 0;
  for (long i = 0; i < n; i++) {
    if (!is_atom(deref(first[i]))) continue;
    if (call_once_entry(f, ole_awIsEqualString_3, {name, first + i, lcid})) {
      int ok = unify_integer(hr, kOk) && unify_integer(dispid, atom_of(deref(first[i])));
      local_top = top;
      return ok;
    }
  }
  local_top = top;
  return unify_integer(hr, kUnknownName) && unify_integer(dispid, kDispidUnknown);
}

// fill_arg_id: the n names from the DISPID at address on are unknown.
int fill_unknown(frame* f, word n, cell* address, cell* hr_in, cell* hr_out) {
  cell* top = local_top;
  cell* unknown = push_int(kDispidUnknown);
  for (word i = 0; i < n; i++) store_word32(f, address, i, unknown);
  local_top = top;
  return n > 0 ? unify_integer(hr_out, kUnknownName) : unify(hr_out, hr_in);
}

int get_ids_of_names(frame* f, cell* riid, cell* names, cell* count, cell* lcid, cell* dispids,
                     cell* hr, cell* members) {
  if (!guid_is(f, riid, OA_AW_INULL)) return unify_integer(hr, kUnknownInterface);
  word n = int_or(count, 0);
  if (n == 0) return unify_integer(hr, kOk);
  cell* top = local_top;
  cell* wide = push_fresh_variable(f);   // may collect
  cell* text = push_fresh_variable(f);   // may collect
  cell* hr0 = push_fresh_variable(f);    // may collect
  cell* dispid = push_fresh_variable(f);  // may collect
  if (!load_word32(f, names, 0, wide) || !convert_w_to_a(f, wide, text)) return local_top = top, 0;
  int ok = find_member(f, text, members, lcid, hr0, dispid);
  free_block(f, text);
  if (ok) store_word32(f, dispids, 0, dispid);
  ok = ok && fill_unknown(f, n - 1, push_address(dispids, 4), hr0, hr);
  local_top = top;
  return ok;
}

void fill_excepinfo(frame* f, cell* e, word code) {
  if (int_or(e, 0) == 0) return;
  cell* top = local_top;
  cell* zero = push_int(0);
  store_word16(f, e, 0, push_int(code));
  store_word16(f, e, 1, zero);
  for (word i = 1; i <= 7; i++) store_word32(f, e, i, zero);
  local_top = top;
}

void clear_return_var(frame* f, cell* v) {
  if (int_or(v, 0) == 0) return;
  cell* top = local_top;
  cell* any = push_fresh_variable(f);  // may collect
  call_win(f, OA_WIN_VARIANT_CLEAR, {v}, any);
  local_top = top;
}

// The DISPID of a member name of the table.
word member_id(oleauto_atom_index name) { return oleauto_atom(name); }

// The members of an object of this kind, as a list (may collect).
void members_of(frame* f, bool toplevel, cell* list) {
  cell* run = local_top;
  if (toplevel) {
    push_atom(OA_CALL_FORMULA);
  } else {
    push_atom(OA_GET_ALTERNATIVE);
    push_atom(OA_STATUS);
    push_atom(OA_VALUE);
  }
  make_list(f, run, static_cast<unsigned>(local_top - run), list);  // may collect
}

// The Invoke of either dispatching object; a is the argument cells (S, DispId, Riid, Flags,
// DispParams, VarResult, ExcepInfo, ArgErr, Mode).
step invoke(frame* f, cell* a, bool toplevel) {
  cell *s = a, *dispid = a + 1, *riid = a + 2, *params = a + 4, *result = a + 5,
       *excepinfo = a + 6, *arg_err = a + 7, *mode = a + 8;
  word flags = int_or(a + 3, 0);
  word id = int_or(dispid, kDispidUnknown);
  if (!guid_is(f, riid, OA_AW_INULL)) return answer_call(f, 9, s, kUnknownInterface, mode);
  if (toplevel) {
    cell* request = args_of(mode, OA_TOPLEVEL, 1);
    if (request && id == member_id(OA_CALL_FORMULA) && (flags & kDispatchMethod)) {
      cell* r = push_value(request);
      return tail_call(f, 9, ole_dspCallFormula_5, {s, params, result, arg_err, r});
    }
    if (request) return answer_call(f, 9, s, kMemberNotFound, mode);
    fill_excepinfo(f, excepinfo, kNotWaiting);
    return answer_call(f, 9, s, kException, mode);
  }
  bool get = (flags & kDispatchPropertyGet) != 0;
  if (get && (id == 0 || id == member_id(OA_VALUE)))
    return tail_call(f, 9, ole_dspGetValue_6, {s, params, result, excepinfo, mode, mode});
  if (get && id == member_id(OA_STATUS))
    return tail_call(f, 9, ole_dspGetStatus_6, {s, params, result, excepinfo, mode, mode});
  if ((flags & kDispatchMethod) && id == member_id(OA_GET_ALTERNATIVE))
    return tail_call(f, 9, ole_dspGetAlternative_5, {s, params, result, excepinfo, mode});
  return answer_call(f, 9, s, kMemberNotFound, mode);
}

}  // namespace

// ---- set-up --------------------------------------------------------------------------------------
// The thunk memory (a page the kernel refuses to make executable gives 0, and the run does
// not start), OleInitialize, the vtables and the interface table. Once.
step ole_awInitOle_1(frame* f) {
  entry_check(f);
  cell* s = arg_cell(f, 1, 0);
  cell* zero = push_int(0);
  cell* size = push_int(kCodeBufferBytes);
  cell* type = push_int(kCommitReserve);
  cell* protection = push_int(kExecuteReadWrite);
  cell* base = push_fresh_variable(f);  // may collect
  cell* hr = push_fresh_variable(f);    // may collect
  if (!call_win(f, OA_WIN_VIRTUAL_ALLOC, {zero, size, type, protection}, base) ||
      int_value(base) == 0)
    return FAIL;
  cell* fact = local_push(atom_cell(ATOM_NIL));
  build_struct(f, fact, oleauto_atom(OA_AW_CODE_BUFFER), {base});  // may collect
  assertz_clause(f, fact);
  set_slot_int(f, s, 5, 0);
  if (!call_win(f, OA_WIN_OLE_INITIALIZE, {zero}, hr) || (int_value(hr) != 0 && int_value(hr) != 1))
    return FAIL;
  if (!call_once_entry(f, ole_awConstructVtbl_1, {s})) return FAIL;
  return call_once_entry(f, ole_awMakeIIDTable_0, {}) ? SUCCEED : FAIL;
}

step ole_awConstructVtbl_1(frame* f) {
  entry_check(f);
  cell* s = arg_cell(f, 1, 0);
  cell* top = local_top;
  for (const interface_row& row : interface_rows) {
    local_top = top;
    cell* name = push_atom(row.name);
    cell* counts = local_push(atom_cell(ATOM_NIL));
    row_counts(f, row, true, counts);
    if (!construct_vtable(f, s, name, counts)) return FAIL;
  }
  return SUCCEED;
}

step ole_awInterfaceSpec_2(frame* f) {
  entry_check(f);
  return answer_loop(f, interface_answer, nullptr);
}

step ole_awConstructVtbl_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  return construct_vtable(f, a, a + 1, a + 2) ? SUCCEED : FAIL;
}

step ole_awFillOleVtbl_4(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 4, 0);
  cell c = deref(a[3]);
  return is_int(c) && fill_vtable(f, a, a + 1, a + 2, int_of(c)) ? SUCCEED : FAIL;
}

step ole_awGetNextCodeBuf_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  return next_code_slot(f, a, a + 1) ? SUCCEED : FAIL;
}

step ole_awConstructInstructions_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  return write_items(f, a, a + 1) ? SUCCEED : FAIL;
}

step ole_awBuildOleInterface_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  return build_object(f, a, a + 1, a + 2) ? SUCCEED : FAIL;
}

step ole_awIsINull_1(frame* f) { entry_check(f); return guid_is(f, arg_cell(f, 1, 0), OA_AW_INULL) ? SUCCEED : FAIL; }
step ole_awIsIUnknown_1(frame* f) { entry_check(f); return guid_is(f, arg_cell(f, 1, 0), OA_AW_IUNKNOWN) ? SUCCEED : FAIL; }
step ole_awIsIClassFactory_1(frame* f) { entry_check(f); return guid_is(f, arg_cell(f, 1, 0), OA_AW_ICLASS_FACTORY) ? SUCCEED : FAIL; }
step ole_awIsIDispatch_1(frame* f) { entry_check(f); return guid_is(f, arg_cell(f, 1, 0), OA_AW_IDISPATCH) ? SUCCEED : FAIL; }

// ---- translation -------------------------------------------------------------------------------
// The method goal of a call: Kind from word 2 of This; IUnknown's three methods here, the
// others through the interface named by word 1 (awIClassFactory/5 or awIDispatch/5).
step ole_awTranslateOleMethod_4(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 4, 0);
  cell *self = a, *method = a + 1, *args = a + 2, *goal = a + 3;
  cell* kind_number = push_fresh_variable(f);   // may collect
  cell* interface_number = push_fresh_variable(f);  // may collect
  cell* kind = push_fresh_variable(f);   // may collect
  cell* interface_name = push_fresh_variable(f);  // may collect
  if (!load_word32(f, self, 2, kind_number) || !load_word32(f, self, 1, interface_number) ||
      !called(call_builtin(f, bi_s_atom_2, {kind, kind_number})) ||
      !called(call_builtin(f, bi_s_atom_2, {interface_name, interface_number})))
    return FAIL;
  word m = int_or(method, -1);
  cell* made = local_push(atom_cell(ATOM_NIL));
  if (m == 0) {
    build_struct(f, made, oleauto_atom(OA_WIN_QUERY_INTERFACE),
                 {kind, self, arg_word(f, args, 0), arg_word(f, args, 1)});
  } else if (m == 1) {
    build_struct(f, made, oleauto_atom(OA_WIN_ADD_REF), {kind, self});
  } else if (m == 2) {
    build_struct(f, made, oleauto_atom(OA_WIN_RELEASE), {kind, self});
  } else {
    cell* call = local_push(atom_cell(ATOM_NIL));
    cell* answer = push_fresh_variable(f);  // may collect
    build_goal(f, atom_of(deref(*interface_name)), {method, self, kind, args, answer}, call);
    if (!call_once(f, call)) return FAIL;
    *made = slot_value(answer);
  }
  return unify(goal, made) ? SUCCEED : FAIL;
}

// The goals of methods 3 and up; the argument words in order.
static step interface_goal(frame* f, bool factory) {
  entry_check(f);
  cell* a = arg_cell(f, 5, 0);
  cell *method = a, *self = a + 1, *kind = a + 2, *args = a + 3;
  struct shape {
    oleauto_atom_index name;
    word words;
  };
  static const shape factory_methods[] = {{OA_WIN_CREATE_INSTANCE, 3}, {OA_WIN_LOCK_SERVER, 1}};
  static const shape dispatch_methods[] = {{OA_WIN_GET_TYPE_INFO_COUNT, 1},
                                           {OA_WIN_GET_TYPE_INFO, 3},
                                           {OA_WIN_GET_IDS_OF_NAMES, 5},
                                           {OA_WIN_INVOKE, 8}};
  word m = int_or(method, -1) - 3;
  const shape* table = factory ? factory_methods : dispatch_methods;
  word rows = factory ? 2 : 4;
  if (m < 0 || m >= rows) return FAIL;
  cell* parts[10];
  parts[0] = kind;
  parts[1] = self;
  for (word i = 0; i < table[m].words; i++) parts[2 + i] = arg_word(f, args, i);
  cell* made = local_push(atom_cell(ATOM_NIL));
  build_struct(f, made, oleauto_atom(table[m].name), static_cast<unsigned>(2 + table[m].words), parts);
  return unify(a + 4, made) ? SUCCEED : FAIL;
}

step ole_awIClassFactory_5(frame* f) { return interface_goal(f, true); }
step ole_awIDispatch_5(frame* f) { return interface_goal(f, false); }

// ---- the methods ---------------------------------------------------------------------------------
step ole_execute_method_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  cell *s = a, *mode = a + 2;
  cell c = deref(a[1]);
  if (!is_struct(c)) return FAIL;
  // The goal's arguments into local cells before anything can collect.
  word name = atom_of(ptr_of(c)[0]);
  unsigned n = arity_of(c);
  if (n < 2 || n > 10) return FAIL;
  cell* g = local_top;
  for (unsigned i = 0; i < n; i++) push_value(ptr_of(c) + 1 + i);
  bool cf = atom_is(g, OA_CF), top = atom_is(g, OA_TOPLEVEL), query = atom_is(g, OA_QUERY);
  if (!cf && !top && !query) return FAIL;
  word slot = cf ? 1 : top ? 2 : 3;
  cell* self = g + 1;
  auto is = [&](oleauto_atom_index i, unsigned arity) { return name == oleauto_atom(i) && n == arity; };
  if (is(OA_WIN_QUERY_INTERFACE, 4)) {
    cell* hr = push_fresh_variable(f);  // may collect
    cell *riid = g + 2, *ppv = g + 3;
    pred_fn entry = cf ? ole_cfQueryInterface_5 : top ? ole_topQueryInterface_5 : ole_queQueryInterface_5;
    if (!call_once_entry(f, entry, {s, self, riid, ppv, hr})) return FAIL;
    return answer_call(f, 3, s, static_cast<word>(int_value(hr)), mode);
  }
  if (is(OA_WIN_ADD_REF, 2)) return answer_call(f, 3, s, count_add(f, s, slot, 1), mode);
  if (is(OA_WIN_RELEASE, 2)) {
    word count = count_add(f, s, slot, -1);
    cell* number = push_int(count);
    call_once_entry(f, ole_destroy_if_noref_2, {number, self});
    if (cf) return answer_call(f, 3, s, count, mode);
    return tail_call(f, 3, top ? ole_check_top_release_3 : ole_check_query_release_3, {s, number, mode});
  }
  if (cf && is(OA_WIN_CREATE_INSTANCE, 5)) {
    return tail_call(f, 3, ole_create_toplevel_5, {s, g + 2, g + 3, g + 4, mode});
  }
  if (cf && is(OA_WIN_LOCK_SERVER, 3)) return answer_call(f, 3, s, kOk, mode);
  if (cf) return FAIL;
  if (is(OA_WIN_GET_TYPE_INFO_COUNT, 3)) {
    store_word32(f, g + 2, 0, push_int(0));
    return answer_call(f, 3, s, kOk, mode);
  }
  if (is(OA_WIN_GET_TYPE_INFO, 5)) return answer_call(f, 3, s, kNotImpl, mode);
  if (is(OA_WIN_GET_IDS_OF_NAMES, 7)) {
    cell* members = local_push(atom_cell(ATOM_NIL));
    members_of(f, top, members);  // may collect
    cell* hr = push_fresh_variable(f);  // may collect
    if (!call_once_entry(f, ole_dspGetIDsOfNames_7, {g + 2, g + 3, g + 4, g + 5, g + 6, hr, members}))
      return FAIL;
    return answer_call(f, 3, s, static_cast<word>(int_value(hr)), mode);
  }
  if (is(OA_WIN_INVOKE, 10)) {
    // winInvoke(Kind, This, DispId, Riid, Lcid, Flags, DispParams, VarResult, ExcepInfo,
    // ArgErr): the LCID is not looked at.
    return tail_call(f, 3, top ? ole_toplevel_invoke_9 : ole_query_invoke_9,
                     {s, g + 2, g + 3, g + 5, g + 6, g + 7, g + 8, g + 9, mode});
  }
  return FAIL;
}

step ole_cfQueryInterface_5(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 5, 0);
  return query_interface(f, a, a + 1, a + 2, a + 3, a + 4, 1, OA_AW_ICLASS_FACTORY) ? SUCCEED : FAIL;
}

step ole_topQueryInterface_5(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 5, 0);
  return query_interface(f, a, a + 1, a + 2, a + 3, a + 4, 2, OA_AW_IDISPATCH) ? SUCCEED : FAIL;
}

step ole_queQueryInterface_5(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 5, 0);
  return query_interface(f, a, a + 1, a + 2, a + 3, a + 4, 3, OA_AW_IDISPATCH) ? SUCCEED : FAIL;
}

// CreateInstance: outside listen mode E_UNEXPECTED; otherwise the class object is revoked
// through the loop and the toplevel object made, for the state make_toplevel to hand out once
// the revocation has returned.
step ole_create_toplevel_5(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 5, 0);
  cell *s = a, *outer = a + 1, *riid = a + 2, *ppv = a + 3, *mode = a + 4;
  cell* listen = args_of(mode, OA_LISTEN, 2);
  if (!listen) return answer_call(f, 5, s, kUnexpected, mode);
  cell* cookie = push_value(listen);
  cell* inner = push_value(listen + 1);
  cell* events = push_fresh_variable(f);  // may collect
  cell* saved = push_fresh_variable(f);   // may collect
  cell* top_object = push_fresh_variable(f);  // may collect
  cell* dispatch = push_atom(OA_AW_IDISPATCH);
  cell* kind = push_atom(OA_TOPLEVEL);
  if (!call_win_events(f, OA_WIN_CO_REVOKE_CLASS_OBJECT, {cookie}, events) ||
      !get_slot(f, s, 0, saved))
    return FAIL;
  set_slot_int(f, s, 2, 0);
  if (!build_object(f, dispatch, kind, top_object)) return FAIL;
  cell* next_ip = local_push(atom_cell(ATOM_NIL));
  build_struct(f, next_ip, oleauto_atom(OA_MAKE_TOPLEVEL), {outer, riid, ppv, top_object, saved});
  return tail_call(f, 5, ole_proceed_winthread_4, {s, next_ip, inner, events});
}

// After a Release of the toplevel object: its last reference gone while the server waits
// for a request ends the loop with the request `released`, leaving the Release pending.
step ole_check_top_release_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  cell *s = a, *count = a + 1, *mode = a + 2;
  if (int_or(count, -1) == 0) {
    cell* released = push_atom(OA_RELEASED);
    cell* expected = local_push(atom_cell(ATOM_NIL));
    build_struct(f, expected, oleauto_atom(OA_TOPLEVEL), {released});  // may collect
    cell** mark = bindings_mark();
    if (unify(mode, expected)) return SUCCEED;
    undo_bindings(mark);
  }
  return answer_call(f, 3, s, int_or(count, 0), mode);
}

step ole_check_query_release_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  cell *s = a, *count = a + 1, *mode = a + 2;
  if (int_or(count, -1) == 0 && (args_of(mode, OA_SUCC, 1) || args_of(mode, OA_FAILERROR, 1)))
    return SUCCEED;
  return answer_call(f, 3, s, int_or(count, 0), mode);
}

step ole_destroy_if_noref_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  if (int_or(a, -1) == 0) free_block(f, a + 1);
  return SUCCEED;
}

step ole_dspGetIDsOfNames_7(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 7, 0);
  return get_ids_of_names(f, a, a + 1, a + 2, a + 3, a + 4, a + 5, a + 6) ? SUCCEED : FAIL;
}

step ole_method_no_5(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 5, 0);
  return find_member(f, a, a + 1, a + 2, a + 3, a + 4) ? SUCCEED : FAIL;
}

step ole_fill_arg_id_4(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 4, 0);
  cell c = deref(a[0]);
  if (!is_int(c) || int_of(c) < 0) return FAIL;
  return fill_unknown(f, int_of(c), a + 1, a + 2, a + 3) ? SUCCEED : FAIL;
}

step ole_fill_excepinfo_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  cell c = deref(a[1]);
  if (!is_int(c)) return FAIL;
  fill_excepinfo(f, a, int_of(c));
  return SUCCEED;
}

step ole_clear_return_var_1(frame* f) {
  entry_check(f);
  clear_return_var(f, arg_cell(f, 1, 0));
  return SUCCEED;
}

step ole_check_noargument_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  cell* count = push_fresh_variable(f);  // may collect
  return load_word32(f, a + 1, 2, count) && int_value(count) != 0 ? SUCCEED : FAIL;
}

step ole_toplevel_invoke_9(frame* f) {
  entry_check(f);
  return invoke(f, arg_cell(f, 9, 0), true);
}

step ole_query_invoke_9(frame* f) {
  entry_check(f);
  return invoke(f, arg_cell(f, 9, 0), false);
}
