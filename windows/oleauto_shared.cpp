// The oleauto predicates the server and the client share: text conversions between multibyte
// (code page 1) and wide text, GUIDs from texts and ProgIDs, VARIANTs, text buffers, names
// compared without case, the calls of the IUnknown and IDispatch vtable entries, and the table
// of interface GUIDs.
//
// Every Windows function is called through its generated predicate, looked up by name (so
// awInitialize must have run), with the event list [0, Result | _]: a call that comes back
// with any other event fails. Blocks are those of winAllocApiArg/2. All run once.

#include <algorithm>
#include <cstdlib>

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

namespace oa {

constexpr unsigned kMaxWinArgs = 9;  // the most a call takes before its events (winInvoke/10)

cell* push_atom(oleauto_atom_index i) { return local_push(atom_cell(oleauto_atom(i))); }

bool atom_is(const cell* t, oleauto_atom_index i) {
  cell c = deref(*t);
  return is_atom(c) && atom_of(c) == oleauto_atom(i);
}

cell* args_of(const cell* t, oleauto_atom_index name, unsigned n) {
  cell c = deref(*t);
  if (!is_struct(c) || arity_of(c) != n || atom_of(ptr_of(c)[0]) != oleauto_atom(name)) return nullptr;
  return ptr_of(c) + 1;
}

word int_or(const cell* t, word otherwise) {
  cell c = deref(*t);
  return is_int(c) ? int_of(c) : otherwise;
}
cell* push_int(word n) { return local_push(int_cell(n)); }

// The goal's arguments, then the event list [0, Result | _]: the goal named by `name`, or the
// native `entry` with those arguments. May collect.
static int call_with_events(frame* f, word name, pred_fn entry, std::initializer_list<cell*> args,
                     cell* result) {
  ORVEL_ASSERT(args.size() <= kMaxWinArgs);
  cell* top = local_top;
  cell* kind = push_int(0);
  cell* rest = push_fresh_variable(f);  // may collect
  cell* events = local_push(atom_cell(ATOM_NIL));
  build_list(f, events, rest, {kind, result});  // may collect
  // A plain array, not a container: the goal may raise, and a long jump must cross nothing
  // with a destructor.
  cell* all[kMaxWinArgs + 1];
  unsigned n = 0;
  for (cell* arg : args) all[n++] = arg;
  all[n++] = events;
  int ok;
  if (entry) {
    ok = call_once_entry(f, entry, n, all);
  } else {
    cell* goal = local_push(atom_cell(ATOM_NIL));
    build_goal(f, name, n, all, goal);
    ok = call_once(f, goal);
  }
  local_top = top;
  return ok;
}

int call_win(frame* f, oleauto_atom_index pred, std::initializer_list<cell*> args, cell* result) {
  return call_with_events(f, oleauto_atom(pred), nullptr, args, result);
}

int call_entry(frame* f, pred_fn entry, std::initializer_list<cell*> args, cell* result) {
  return call_with_events(f, 0, entry, args, result);
}

int call_win_events(frame* f, oleauto_atom_index pred, std::initializer_list<cell*> args,
                    cell* events) {
  ORVEL_ASSERT(args.size() <= kMaxWinArgs);
  cell* top = local_top;
  cell* all[kMaxWinArgs + 1];
  unsigned n = 0;
  for (cell* arg : args) all[n++] = arg;
  all[n++] = events;
  cell* goal = local_push(atom_cell(ATOM_NIL));
  build_goal(f, oleauto_atom(pred), n, all, goal);  // may collect
  int ok = call_once(f, goal);
  local_top = top;
  return ok;
}

step tail_call(frame* f, unsigned n_old, pred_fn entry, std::initializer_list<cell*> args) {
  constexpr unsigned kMost = 10;
  ORVEL_ASSERT(args.size() <= kMost);
  cell values[kMost];
  unsigned n = 0;
  for (cell* a : args) {
    ORVEL_ASSERT(!is_unbound(*a));
    values[n++] = *a;
  }
  cell* base = f->args - n_old;
  for (unsigned i = 0; i < n; i++) base[i] = values[i];
  local_top = base + n;
  return next(entry);
}

int get_slot(frame* f, cell* s, word i, cell* value) {
  cell* top = local_top;
  cell* index = push_int(i);
  int ok = called(call_get_array(f, s, index, value));
  local_top = top;
  return ok;
}

void set_slot(frame* f, cell* s, word i, cell* value) {
  cell* top = local_top;
  cell* index = push_int(i);
  call_set_array(f, s, index, value);
  local_top = top;
}

void set_slot_int(frame* f, cell* s, word i, word n) {
  cell* top = local_top;
  set_slot(f, s, i, push_int(n));
  local_top = top;
}

int alloc_block(frame* f, word size, cell* block) {
  cell* top = local_top;
  cell* n = push_int(size);
  int ok = called(call_builtin(f, bi_winAllocApiArg_2, {n, block}));
  local_top = top;
  return ok;
}

void free_block(frame* f, cell* block) { call_builtin(f, bi_winFreeApiArg_1, {block}); }

long int_value(const cell* c) {
  cell d = deref(*c);
  return is_int(d) ? static_cast<long>(static_cast<int32_t>(int_of(d))) : -1;
}

cell* push_address(const cell* address, word bytes) {
  uint32_t a = static_cast<uint32_t>(int_of(deref(*address)));
  return push_int(static_cast<word>(static_cast<int32_t>(a + static_cast<uint32_t>(bytes))));
}

// One of the winLoadApiArg or winStoreApiArg builtins on the element index of address.
static int access(frame* f, pred_fn entry, cell* address, word index, cell* value) {
  cell* top = local_top;
  cell* i = push_int(index);
  int ok = called(call_builtin(f, entry, {address, i, value}));
  local_top = top;
  return ok;
}

int load_word16(frame* f, cell* address, word index, cell* value) {
  return access(f, bi_winLoadApiArgWORD_3, address, index, value);
}
int load_word32(frame* f, cell* address, word index, cell* value) {
  return access(f, bi_winLoadApiArgDWORD_3, address, index, value);
}
void store_word16(frame* f, cell* address, word index, cell* value) {
  access(f, bi_winStoreApiArgWORD_3, address, index, value);
}
void store_word8(frame* f, cell* address, word index, word value) {
  cell* top = local_top;
  access(f, bi_winStoreApiArgBYTE_3, address, index, push_int(value));
  local_top = top;
}
void store_word32(frame* f, cell* address, word index, cell* value) {
  access(f, bi_winStoreApiArgDWORD_3, address, index, value);
}

// w := a new wide copy of the multibyte text t (an atom's name, or an address): the first call
// gives the size in wide characters, terminator included. May collect.
int convert_a_to_w(frame* f, cell* t, cell* w) {
  cell* top = local_top;
  cell* cp = push_int(kCodePage);
  cell* zero = push_int(0);
  cell* whole = push_int(static_cast<word>(-1));
  cell* n = push_fresh_variable(f);  // may collect
  cell* any = push_fresh_variable(f);
  int ok = call_win(f, OA_WIN_MULTI_BYTE_TO_WIDE_CHAR, {cp, zero, t, whole, zero, zero}, n);
  long units = ok ? int_value(n) : -1;
  ok = units > 0 && alloc_block(f, static_cast<word>(2 * units), w) &&
       call_win(f, OA_WIN_MULTI_BYTE_TO_WIDE_CHAR, {cp, zero, t, whole, w, n}, any);
  local_top = top;
  return ok;
}

// a := a new multibyte copy of the wide text w. May collect.
int convert_w_to_a(frame* f, cell* w, cell* a) {
  cell* top = local_top;
  cell* cp = push_int(kCodePage);
  cell* zero = push_int(0);
  cell* whole = push_int(static_cast<word>(-1));
  cell* n = push_fresh_variable(f);  // may collect
  cell* any = push_fresh_variable(f);
  int ok = call_win(f, OA_WIN_WIDE_CHAR_TO_MULTI_BYTE,
                    {cp, zero, w, whole, zero, zero, zero, zero}, n);
  long bytes = ok ? int_value(n) : -1;
  ok = bytes > 0 && alloc_block(f, static_cast<word>(bytes), a) &&
       call_win(f, OA_WIN_WIDE_CHAR_TO_MULTI_BYTE, {cp, zero, w, whole, a, n, zero, zero}, any);
  local_top = top;
  return ok;
}

// g := a new GUID block filled by CLSIDFromString or CLSIDFromProgID from the text t; the
// block is taken before the conversion for a ProgID, after it for a GUID text, and freed when
// the function answers anything but S_OK. May collect.
int guid_of(frame* f, oleauto_atom_index pred, cell* t, cell* g) {
  cell* top = local_top;
  cell* w = push_fresh_variable(f);   // may collect
  cell* hr = push_fresh_variable(f);  // may collect
  bool prog_id = pred == OA_WIN_CLSID_FROM_PROG_ID;
  if (prog_id && !alloc_block(f, kGuidBytes, g)) return local_top = top, 0;
  if (!convert_a_to_w(f, t, w)) {
    if (prog_id) free_block(f, g);
    return local_top = top, 0;
  }
  if (!prog_id && !alloc_block(f, kGuidBytes, g)) return local_top = top, 0;
  int ok = call_win(f, pred, {w, g}, hr);
  free_block(f, w);
  if (!ok || int_value(hr) != 0) {
    free_block(f, g);
    ok = 0;
  }
  local_top = top;
  return ok;
}

// Codes := the units of the zero-terminated text at Address, each read with `load` (bytes or
// 16-bit units). The text is measured first, then the list is built from its end, each unit
// read again: no container is kept across the loads, which may raise.
int load_buffer(frame* f, pred_fn load, cell* address, cell* codes) {
  cell* top = local_top;
  cell* index = push_int(0);
  cell* list = local_push(atom_cell(ATOM_NIL));
  cell* step_top = local_top;
  word length = 0;
  for (;; length++) {
    local_top = step_top;
    *index = int_cell(length);
    cell* unit = push_fresh_variable(f);  // may collect
    if (!called(call_builtin(f, load, {address, index, unit}))) return local_top = top, 0;
    if (int_value(unit) == 0) break;
  }
  for (word i = length; i-- > 0;) {
    local_top = step_top;
    *index = int_cell(i);
    cell* unit = push_fresh_variable(f);  // may collect
    if (!called(call_builtin(f, load, {address, index, unit}))) return local_top = top, 0;
    build_cons(f, unit, list, list);  // may collect
  }
  int ok = unify(codes, list);
  local_top = top;
  return ok;
}

int iid_of(frame* f, cell* name, cell* g) {
  cell* top = local_top;
  cell* goal = local_push(atom_cell(ATOM_NIL));
  build_goal(f, oleauto_atom(OA_AW_IID), {name, g}, goal);  // may collect
  int ok = call_once(f, goal);
  local_top = top;
  return ok;
}

int interface_guid(frame* f, oleauto_atom_index name, cell* g) {
  cell* top = local_top;
  int ok = iid_of(f, push_atom(name), g);
  local_top = top;
  return ok;
}

long push_elements(const cell* list, cell** first) {
  *first = local_top;
  long n = 0;
  cell c = deref(*list);
  while (is_list(c)) {
    cell* pair = ptr_of(c);
    push_value(pair);
    n++;
    c = deref(pair[1]);
  }
  return is_atom(c) && atom_of(c) == ATOM_NIL ? n : -1;
}

void make_list(frame* f, cell* first, unsigned n, cell* dst) {
  cell* list = local_push(atom_cell(ATOM_NIL));
  for (unsigned i = n; i-- > 0;) build_cons(f, first + i, list, list);  // may collect
  *dst = *list;
}

// ---- the live interface pointers -----------------------------------------------------------
// Sorted, without repeats, so that a lookup is a binary search; a plain malloc'd block, as
// nothing here may have a destructor. A pointer is kept once however many references this
// process holds on it: only the object's own count, which its Release answers, says when the
// last one went.
namespace {
uint32_t* live = nullptr;
unsigned live_count = 0;
unsigned live_room = 0;

uint32_t* live_place(uint32_t pointer) { return std::lower_bound(live, live + live_count, pointer); }
}  // namespace

bool keep_interface(word pointer) {
  uint32_t p = static_cast<uint32_t>(pointer);
  if (p == 0) return false;
  unsigned i = static_cast<unsigned>(live_place(p) - live);
  if (i < live_count && live[i] == p) return true;
  if (live_count == live_room) {
    unsigned room = live_room ? 2 * live_room : 64;
    uint32_t* grown = static_cast<uint32_t*>(std::realloc(live, room * sizeof *live));
    if (!grown) return false;
    live = grown;
    live_room = room;
  }
  std::copy_backward(live + i, live + live_count, live + live_count + 1);
  live[i] = p;
  live_count++;
  return true;
}

bool interface_is_live(word pointer) {
  uint32_t p = static_cast<uint32_t>(pointer);
  uint32_t* at = live_place(p);
  return p != 0 && at != live + live_count && *at == p;
}

void forget_interface(word pointer) {
  uint32_t p = static_cast<uint32_t>(pointer);
  uint32_t* at = live_place(p);
  if (at == live + live_count || *at != p) return;
  std::copy(at + 1, live + live_count, at);
  live_count--;
}

void forget_interfaces() { live_count = 0; }

}  // namespace oa

using namespace oa;

namespace {

constexpr word kIgnoreCase = 1;  // NORM_IGNORECASE
constexpr word kEqual = 2;       // CSTR_EQUAL

// The entries of a vtable call: winName(Obj, Args..., Events) calls entry `entry` of Obj's
// vtable with Obj and the arguments; Events is the call's event list. Any Obj is called, as
// winCallApi/7 calls any address: the client's predicates refuse a handle before they get
// here. A Release that completes answering 0 takes Obj out of the live table.
constexpr unsigned kMaxVtableArgs = 9;  // winInvoke/10: the object and eight words
constexpr word kReleaseEntry = 2;

step vtable_call(frame* f, unsigned arity, word entry) {
  ORVEL_ASSERT(arity >= 1 && arity - 1 <= kMaxVtableArgs);
  entry_check(f);
  cell* a = arg_cell(f, arity, 0);
  word object = int_or(a, 0);
  cell* zero = push_int(0);
  cell* vtbl = push_fresh_variable(f);  // may collect
  cell* index = push_int(entry);
  cell* fn = push_fresh_variable(f);  // may collect
  if (!called(call_builtin(f, bi_winLoadApiArgDWORD_3, {a, zero, vtbl})) ||
      !called(call_builtin(f, bi_winLoadApiArgDWORD_3, {vtbl, index, fn})))
    return FAIL;
  cell* args[kMaxVtableArgs];
  for (unsigned i = 0; i + 1 < arity; i++) args[i] = a + i;
  cell* nil = local_push(atom_cell(ATOM_NIL));
  cell* arg_list = local_push(atom_cell(ATOM_NIL));
  build_list(f, arg_list, arity - 1, nil, args);  // may collect
  cell* events[kEventCells];
  for (cell*& e : events) e = push_fresh_variable(f);  // may collect
  cell* event_list = local_push(atom_cell(ATOM_NIL));
  build_list(f, event_list, kEventCells, nil, events);  // may collect
  if (!unify(a + arity - 1, event_list)) return FAIL;
  step done = call_builtin(f, bi_winCallApi_7,
                           {fn, arg_list, events[0], events[1], events[2], events[3], events[4]});
  if (entry == kReleaseEntry && done == SUCCEED && int_value(events[0]) == 0 &&
      int_value(events[1]) == 0)
    forget_interface(object);
  return done;
}

// The interface GUIDs: awIIDString(Name, Text), in table order.
struct iid_row {
  oleauto_atom_index name, text;
};
const iid_row iid_rows[] = {
    {OA_AW_INULL, OA_IID_NULL_TEXT},
    {OA_AW_IUNKNOWN, OA_IID_UNKNOWN_TEXT},
    {OA_AW_ICLASS_FACTORY, OA_IID_CLASS_FACTORY_TEXT},
    {OA_AW_IDISPATCH, OA_IID_DISPATCH_TEXT},
};
constexpr unsigned kIidRows = sizeof iid_rows / sizeof iid_rows[0];

answer_kind iid_answer(frame* f, unsigned i, void*) {
  if (i >= kIidRows) return ANSWERS_END;
  cell* a = arg_cell(f, 2, 0);
  if (!unify_atom(a, oleauto_atom(iid_rows[i].name)) ||
      !unify_atom(a + 1, oleauto_atom(iid_rows[i].text)))
    return ANSWER_NONE;
  return i + 1 == kIidRows ? ANSWER_LAST : ANSWER_MADE;
}

// awMakeIIDTable(Name, Text): (awIID(Name, Guid) :- !) for a new block of Text's GUID.
int make_iid(frame* f, cell* name, cell* text) {
  cell* top = local_top;
  cell* g = push_fresh_variable(f);  // may collect
  if (!guid_of(f, OA_WIN_CLSID_FROM_STRING, text, g)) return local_top = top, 0;
  cell* head = local_push(atom_cell(ATOM_NIL));
  build_struct(f, head, oleauto_atom(OA_AW_IID), {name, g});  // may collect
  cell* cut = local_push(atom_cell(ATOM_CUT));
  cell* clause = local_push(atom_cell(ATOM_NIL));
  build_struct(f, clause, ATOM_NECK, {head, cut});  // may collect
  assertz_clause(f, clause);
  local_top = top;
  return 1;
}

}  // namespace

step ole_awConvertAToW_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  cell* w = push_fresh_variable(f);  // may collect
  return convert_a_to_w(f, a, w) && unify(a + 1, w) ? SUCCEED : FAIL;
}

step ole_awConvertWToA_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  cell* m = push_fresh_variable(f);  // may collect
  return convert_w_to_a(f, a, m) && unify(a + 1, m) ? SUCCEED : FAIL;
}

step ole_awCLSIDFromString_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  cell* g = push_fresh_variable(f);  // may collect
  return guid_of(f, OA_WIN_CLSID_FROM_STRING, a, g) && unify(a + 1, g) ? SUCCEED : FAIL;
}

step ole_awCLSIDFromProgID_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  cell* g = push_fresh_variable(f);  // may collect
  return guid_of(f, OA_WIN_CLSID_FROM_PROG_ID, a, g) && unify(a + 1, g) ? SUCCEED : FAIL;
}

step ole_awAllocVariant_1(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 1, 0);
  cell* v = push_fresh_variable(f);    // may collect
  cell* any = push_fresh_variable(f);  // may collect
  return alloc_block(f, kVariantBytes, v) && call_win(f, OA_WIN_VARIANT_INIT, {v}, any) &&
                 unify(a, v)
             ? SUCCEED
             : FAIL;
}

step ole_awFreeVariant_1(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 1, 0);
  cell* any = push_fresh_variable(f);  // may collect
  if (!call_win(f, OA_WIN_VARIANT_CLEAR, {a}, any)) return FAIL;
  free_block(f, a);
  return SUCCEED;
}

step ole_awLoadBufferA_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  return load_buffer(f, bi_winLoadApiArgBYTE_3, a, a + 1) ? SUCCEED : FAIL;
}

step ole_awLoadBufferW_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  return load_buffer(f, bi_winLoadApiArgWORD_3, a, a + 1) ? SUCCEED : FAIL;
}

// awFillBStr(Address, Codes): each code as a 16-bit unit, in order, without a terminator.
step ole_awFillBStr_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  cell* rest = push_value(a + 1);
  cell* index = push_int(0);
  cell* code = local_push(atom_cell(ATOM_NIL));
  for (word i = 0;; i++) {
    cell c = deref(*rest);
    if (is_atom(c) && atom_of(c) == ATOM_NIL) return SUCCEED;
    if (!is_list(c)) return FAIL;
    *code = slot_value(ptr_of(c));
    *rest = slot_value(ptr_of(c) + 1);
    *index = int_cell(i);
    if (!called(call_builtin(f, bi_winStoreApiArgWORD_3, {a, index, code}))) return FAIL;
  }
}

step ole_awIsEqualString_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  cell* flags = push_int(kIgnoreCase);
  cell* whole = push_int(static_cast<word>(-1));
  cell* equal = push_int(kEqual);
  return call_win(f, OA_WIN_COMPARE_STRING, {a + 2, flags, a, whole, a + 1, whole}, equal)
             ? SUCCEED
             : FAIL;
}

step ole_winQueryInterface_4(frame* f) { return vtable_call(f, 4, 0); }
step ole_winAddRef_2(frame* f) { return vtable_call(f, 2, 1); }
step ole_winRelease_2(frame* f) { return vtable_call(f, 2, 2); }
step ole_winGetIDsOfNames_7(frame* f) { return vtable_call(f, 7, 5); }
step ole_winInvoke_10(frame* f) { return vtable_call(f, 10, 6); }

step ole_awIIDString_2(frame* f) {
  entry_check(f);
  return answer_loop(f, iid_answer, nullptr);
}

// Every row of the table, in order; a text that does not convert leaves its name out.
step ole_awMakeIIDTable_0(frame* f) {
  entry_check(f);
  cell* top = local_top;
  for (const iid_row& row : iid_rows) {
    local_top = top;
    cell* name = push_atom(row.name);
    cell* text = push_atom(row.text);
    make_iid(f, name, text);
  }
  local_top = top;
  return SUCCEED;
}

step ole_awMakeIIDTable_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  return make_iid(f, a, a + 1) ? SUCCEED : FAIL;
}
