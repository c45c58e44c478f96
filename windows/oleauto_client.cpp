// The OLE client predicates: another program's automation object made from its ProgID, its
// methods called and its properties read and written through IDispatch, and its release.
//
// A handle is the term (object, Array), Array a 2-cell term array: cell 0 the IDispatch
// pointer, cell 1 the cache of (Name, DispId) pairs, newest first. Every COM call goes through
// the generated Windows-function predicates or the vtable-call entries, so all of them run on
// the API worker thread; all data lives in winAllocApiArg blocks.
//
// Every predicate fails, with no error of its own, when a COM call answers a failure, when a
// conversion fails or when a handle is not (object, Array) whose pointer this process
// obtained and still holds (the live table of oleauto_calls.h). The blocks a call takes (its
// DISPPARAMS, result VARIANT, error block and name block, and the BSTRs a failing server
// leaves in the error block) are given back on every path that fails as well as on success,
// so a loop of failing calls does not grow. Results that need name/2, whose errors pass
// through, are made only after the blocks are back.

#include "areas.h"
#include "arrays.h"
#include "build.h"
#include "builtin_table.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_adapters.h"
#include "lib_calls.h"
#include "lib_terms.h"
#include "object_records.h"
#include "oleauto.h"
#include "oleauto_calls.h"
#include "oleauto_entries.h"
#include "term_access.h"
#include "unify.h"

using namespace oa;

namespace {

constexpr word kLocale = 1024;          // LOCALE_USER_DEFAULT
constexpr word kDispidPut = -3;         // DISPID_PROPERTYPUT: the DISPID of a put's value
constexpr word kClassContext = 23;      // in-process server and handler, local and remote server
constexpr word kErrorBlockBytes = 36;   // EXCEPINFO, then the argument-error word
constexpr word kArgErrOffset = 32;
constexpr word kHeaderBytes = 16;       // rgvarg, rgdispidNamedArgs, cArgs, cNamedArgs
constexpr word kDispIdBytes = 4;
constexpr unsigned kExcepInfoStrings = 3;  // bstrSource, bstrDescription, bstrHelpFile: words 1-3

bool is_nil(cell c) { return is_atom(c) && atom_of(c) == ATOM_NIL; }
long hresult(const cell* hr) { return int_value(hr); }
word address_word(const cell* c) { return int_of(deref(*c)); }

// array := Array of a handle (object, Array) whose Array is an array; 0 for anything else.
int handle_array(const cell* handle, cell* array) {
  cell c = deref(*handle);
  if (!is_struct(c) || arity_of(c) != 2) return 0;
  cell* parts = ptr_of(c);
  if (atom_of(parts[0]) != ATOM_COMMA || !atom_is(parts + 1, OA_OBJECT)) return 0;
  if (!object_record_of(parts + 2, TAG_ARRAY_RECORD)) return 0;
  *array = slot_value(parts + 2);
  return 1;
}

// disp := cell 0 of the handle's array: its IDispatch pointer. An integer that is no pointer
// this process holds (the live table) gives 0 and is never called through; anything else goes
// on to the vtable call, whose type error it raises.
int handle_disp(frame* f, const cell* handle, cell* array, cell* disp) {
  if (!handle_array(handle, array)) return 0;
  cell* index = push_int(0);
  if (!called(call_get_array(f, array, index, disp))) return 0;
  cell d = deref(*disp);
  return !is_int(d) || interface_is_live(int_of(d));
}

// handle := (object, Array) for a new array holding disp and an empty cache. May collect.
void new_handle(frame* f, cell* disp, cell* handle) {
  cell* top = local_top;
  cell* count = push_int(2);
  cell* array = push_fresh_variable(f);  // may collect
  call_create_array(f, count, array);
  cell* index = push_int(0);
  call_set_array(f, array, index, disp);
  cell* nil = local_push(atom_cell(ATOM_NIL));
  *index = int_cell(1);
  call_set_array(f, array, index, nil);
  cell* object = push_atom(OA_OBJECT);
  build_struct(f, handle, ATOM_COMMA, {object, array});  // may collect
  local_top = top;
}

// AddRef or Release of the object (the vtable-call entry given): 1 when the call completed.
int count_call(frame* f, pred_fn entry, cell* object) {
  cell* top = local_top;
  cell* count = push_fresh_variable(f);  // may collect
  int ok = call_entry(f, entry, {object}, count);
  local_top = top;
  return ok;
}
int add_ref(frame* f, cell* object) { return count_call(f, ole_winAddRef_2, object); }
int release(frame* f, cell* object) { return count_call(f, ole_winRelease_2, object); }

// VariantClear(v): 1 when it answers S_OK.
int clear_variant(frame* f, cell* v) {
  cell* top = local_top;
  cell* hr = push_fresh_variable(f);  // may collect
  int ok = call_win(f, OA_WIN_VARIANT_CLEAR, {v}, hr) && hresult(hr) == 0;
  local_top = top;
  return ok;
}

// obj := the interface pointer that `call` leaves in a 4-byte cell, which it is handed; 1 when
// the call answers S_OK with a pointer, which the live table then keeps. The cell is freed on
// every path.
int with_out_pointer(frame* f, pred_fn entry, oleauto_atom_index win, std::initializer_list<cell*> args,
                     cell* obj) {
  cell* top = local_top;
  cell* out = push_fresh_variable(f);  // may collect
  cell* hr = push_fresh_variable(f);   // may collect
  if (!alloc_block(f, 4, out)) return local_top = top, 0;
  // The argument list with the cell appended: the longest here is CoCreateInstance's five.
  cell* all[5];
  unsigned n = 0;
  for (cell* a : args) all[n++] = a;
  all[n++] = out;
  int ok = entry ? call_entry(f, entry, {all[0], all[1], all[2]}, hr)
                 : call_win(f, win, {all[0], all[1], all[2], all[3], all[4]}, hr);
  cell* word0 = push_fresh_variable(f);  // may collect
  ok = ok && hresult(hr) == 0 && load_word32(f, out, 0, word0);
  free_block(f, out);
  // S_OK with a null pointer is no object: a faulty server's answer, never called through.
  ok = ok && address_word(word0) != 0;
  if (ok && !keep_interface(address_word(word0))) {
    release(f, word0);
    ok = 0;
  }
  ok = ok && unify(obj, word0);
  local_top = top;
  return ok;
}

int create_instance(frame* f, cell* clsid, cell* outer, cell* context, cell* obj) {
  cell* top = local_top;
  cell* iid = push_fresh_variable(f);  // may collect
  int ok = interface_guid(f, OA_AW_IUNKNOWN, iid) &&
           with_out_pointer(f, nullptr, OA_WIN_CO_CREATE_INSTANCE, {clsid, outer, context, iid},
                            obj);
  local_top = top;
  return ok;
}

// The interface named by the atom in name, from obj's QueryInterface.
int query_interface(frame* f, cell* obj, cell* name, cell* result) {
  cell* top = local_top;
  cell* iid = push_fresh_variable(f);  // may collect
  int ok = iid_of(f, name, iid) &&
           with_out_pointer(f, ole_winQueryInterface_4, OA_EMPTY, {obj, iid}, result);
  local_top = top;
  return ok;
}

// ---- DISPIDs through the cache -------------------------------------------------------------
// id := the DISPID the object gives the member name, by GetIDsOfNames with one name. Only an
// atom is a name: anything else would be taken for an address.
int lookup_dispid(frame* f, cell* disp, cell* name, cell* id) {
  if (!is_atom(deref(*name))) return 0;
  cell* top = local_top;
  cell* wide = push_fresh_variable(f);   // may collect
  cell* names = push_fresh_variable(f);  // may collect
  cell* iid = push_fresh_variable(f);    // may collect
  cell* hr = push_fresh_variable(f);     // may collect
  cell* value = push_fresh_variable(f);  // may collect
  if (!interface_guid(f, OA_AW_INULL, iid) || !convert_a_to_w(f, name, wide))
    return local_top = top, 0;
  if (!alloc_block(f, 8, names)) {
    free_block(f, wide);
    return local_top = top, 0;
  }
  store_word32(f, names, 0, wide);
  cell* one = push_int(1);
  cell* locale = push_int(kLocale);
  cell* out = push_address(names, 4);
  int ok = call_entry(f, ole_winGetIDsOfNames_7, {disp, iid, names, one, locale, out}, hr) &&
           hresult(hr) == 0 && load_word32(f, names, 1, value);
  free_block(f, names);
  free_block(f, wide);
  ok = ok && unify(id, value);
  local_top = top;
  return ok;
}

// awGetID(Disp, Cache, List, Name, Id, NewCache).
int get_id(frame* f, cell* disp, cell* cache, cell* list, cell* name, cell* id, cell* new_cache) {
  cell* top = local_top;
  cell* pair = local_push(atom_cell(ATOM_NIL));
  build_struct(f, pair, ATOM_COMMA, {name, id});  // may collect
  cell c = deref(*list);
  while (is_list(c)) {
    cell* element = ptr_of(c);
    cell** mark = bindings_mark();
    if (unify(element, pair)) {
      int ok = unify(new_cache, cache);
      local_top = top;
      return ok;
    }
    undo_bindings(mark);
    c = deref(element[1]);
  }
  if (!is_nil(c) || !lookup_dispid(f, disp, name, id)) return local_top = top, 0;
  cell* grown = local_push(atom_cell(ATOM_NIL));
  build_cons(f, pair, cache, grown);  // may collect
  int ok = unify(new_cache, grown);
  local_top = top;
  return ok;
}

// ---- VARIANTs ------------------------------------------------------------------------------
// The codes of a non-empty list of integers: their number, or 0 when it is anything else.
long code_list_length(const cell* list) {
  long n = 0;
  cell c = deref(*list);
  for (; is_list(c); n++) {
    if (!is_int(deref(*ptr_of(c)))) return 0;
    c = deref(ptr_of(c)[1]);
  }
  return is_nil(c) ? n : 0;
}

void store_type(frame* f, cell* v, word vt) {
  cell* top = local_top;
  store_word16(f, v, 0, push_int(vt));
  local_top = top;
}

// A BSTR (or interface pointer) into a VARIANT of type vt.
void store_pointer(frame* f, cell* v, word vt, cell* pointer) {
  store_type(f, v, vt);
  store_word32(f, v, kValueWord, pointer);
}

// awStoreVariantArg(V, X): the kinds in order integer, float, [], other atom, non-empty code
// list, handle; 0 for anything else, with V untouched.
int store_variant(frame* f, cell* v, cell* x) {
  cell* top = local_top;
  cell c = deref(*x);
  cell* bstr = push_fresh_variable(f);  // may collect
  int ok = 1;
  if (is_int(c)) {
    store_type(f, v, kVtI4);
    store_word32(f, v, kValueWord, x);
  } else if (is_float(c)) {
    store_type(f, v, kVtR8);
    cell* index = push_int(kValueDouble);
    call_builtin(f, bi_winStoreApiArgFLOAT_3, {v, index, x});
  } else if (is_nil(c)) {
    cell* zero = push_int(0);
    ok = call_win(f, OA_WIN_SYS_ALLOC_STRING_LEN, {zero, zero}, bstr) && int_value(bstr) != 0;
    if (ok) store_pointer(f, v, kVtBstr, bstr);
  } else if (is_atom(c)) {
    cell* wide = push_fresh_variable(f);  // may collect
    ok = convert_a_to_w(f, x, wide);
    if (ok) {
      ok = call_win(f, OA_WIN_SYS_ALLOC_STRING, {wide}, bstr) && int_value(bstr) != 0;
      free_block(f, wide);
    }
    if (ok) store_pointer(f, v, kVtBstr, bstr);
  } else if (long n = code_list_length(x)) {
    cell* zero = push_int(0);
    cell* length = push_int(static_cast<word>(n));
    ok = call_win(f, OA_WIN_SYS_ALLOC_STRING_LEN, {zero, length}, bstr) && int_value(bstr) != 0;
    if (ok) {
      call_once_entry(f, ole_awFillBStr_2, {bstr, x});
      store_pointer(f, v, kVtBstr, bstr);
    }
  } else {
    cell* array = push_fresh_variable(f);  // may collect
    cell* disp = push_fresh_variable(f);   // may collect
    ok = handle_disp(f, x, array, disp) && add_ref(f, disp);
    if (ok) store_pointer(f, v, kVtDispatch, disp);
  }
  local_top = top;
  return ok;
}

// awFreeVariantArgs(Variants, Count): every VARIANT cleared; 1 when each clear answered S_OK.
int clear_variants(frame* f, cell* variants, word count) {
  cell* top = local_top;
  int ok = 1;
  for (word i = 0; i < count; i++) {
    cell* v = push_address(variants, static_cast<word>(i * kVariantBytes));
    if (!clear_variant(f, v)) ok = 0;
    local_top = top;
  }
  return ok;
}

// awFreeDispParams(P): its arguments cleared and the block freed, whatever the clears answer.
int free_disp_params(frame* f, cell* p) {
  cell* top = local_top;
  cell* variants = push_fresh_variable(f);  // may collect
  cell* count = push_fresh_variable(f);     // may collect
  int ok = load_word32(f, p, 0, variants) && load_word32(f, p, 2, count) &&
           clear_variants(f, variants, static_cast<word>(int_value(count)));
  free_block(f, p);
  local_top = top;
  return ok;
}

// awFillPosArgs(Args, End, Next): each argument into the VARIANT just below the previous one,
// the first just below End; Next := the address below the last one filled.
int fill_positional(frame* f, cell* args, cell* end, cell* next) {
  cell* top = local_top;
  cell* first;
  long n = push_elements(args, &first);
  if (n < 0) return local_top = top, 0;
  cell* slot = push_value(end);
  for (long i = 0; i < n; i++) {
    *slot = *push_address(slot, -kVariantBytes);
    local_top = slot + 1;
    if (!store_variant(f, slot, first + i)) return local_top = top, 0;
  }
  int ok = unify(next, slot);
  local_top = top;
  return ok;
}

// awFillNamArgs(Named, VariantEnd, IdEnd): each (DispId, Value) into the VARIANT below the
// previous one, starting below VariantEnd, its DISPID into the DISPID array from IdEnd down,
// so that DISPID i belongs to VARIANT i.
int fill_named(frame* f, cell* named, cell* variant_end, cell* id_end) {
  cell* top = local_top;
  cell* first;
  long n = push_elements(named, &first);
  if (n < 0) return local_top = top, 0;
  cell* slot = push_value(variant_end);
  cell* id_slot = push_value(id_end);
  cell* rest = local_top;
  for (long i = 0; i < n; i++) {
    local_top = rest;
    cell* id = push_fresh_variable(f);     // may collect
    cell* value = push_fresh_variable(f);  // may collect
    cell* pair = local_push(atom_cell(ATOM_NIL));
    build_struct(f, pair, ATOM_COMMA, {id, value});  // may collect
    if (!unify(first + i, pair) || !is_int(deref(*id))) return local_top = top, 0;
    *slot = *push_address(slot, -kVariantBytes);
    *id_slot = *push_address(id_slot, -kDispIdBytes);
    if (!store_variant(f, slot, value)) return local_top = top, 0;
    store_word32(f, id_slot, 0, id);
  }
  local_top = top;
  return 1;
}

// awMakeDispParams(Args, Named, P): one block of 16 + 16K + 4M bytes, the named arguments'
// VARIANTs first, then the positional ones in reverse order. A value that cannot be stored
// gives the block back (its VARIANTs so far cleared) and fails.
int make_disp_params(frame* f, cell* args, cell* named, cell* p) {
  cell* top = local_top;
  cell* scratch;
  long n = push_elements(args, &scratch);
  long m = push_elements(named, &scratch);
  local_top = top;
  if (n < 0 || m < 0) return 0;
  word k = static_cast<word>(n + m);
  word variant_bytes = k * kVariantBytes;
  cell* block = push_fresh_variable(f);  // may collect
  if (!alloc_block(f, kHeaderBytes + variant_bytes + kDispIdBytes * static_cast<word>(m), block))
    return local_top = top, 0;
  cell* variants = push_address(block, kHeaderBytes);
  cell* ids = push_address(block, kHeaderBytes + variant_bytes);
  store_word32(f, block, 0, variants);
  store_word32(f, block, 1, ids);
  store_word32(f, block, 2, push_int(k));
  store_word32(f, block, 3, push_int(static_cast<word>(m)));
  cell* next = push_fresh_variable(f);  // may collect
  cell* id_end = push_address(ids, kDispIdBytes * static_cast<word>(m));
  if (!fill_positional(f, args, ids, next) || !fill_named(f, named, next, id_end)) {
    free_disp_params(f, block);
    return local_top = top, 0;
  }
  int ok = unify(p, block);
  local_top = top;
  return ok;
}

// ---- results -------------------------------------------------------------------------------
// The units of a BSTR, by its length prefix (a null BSTR has none). May collect.
int bstr_units(frame* f, cell* bstr, cell* codes) {
  cell* top = local_top;
  cell* list = local_push(atom_cell(ATOM_NIL));
  if (address_word(bstr) != 0) {
    cell* prefix = push_address(bstr, -4);
    cell* bytes = push_fresh_variable(f);  // may collect
    if (!load_word32(f, prefix, 0, bytes)) return local_top = top, 0;
    cell* rest = local_top;
    for (word i = static_cast<word>(static_cast<uint32_t>(int_of(deref(*bytes))) / 2); i-- > 0;) {
      local_top = rest;
      cell* unit = push_fresh_variable(f);  // may collect
      if (!load_word16(f, bstr, i, unit)) return local_top = top, 0;
      build_cons(f, unit, list, list);  // may collect
    }
  }
  int ok = unify(codes, list);
  local_top = top;
  return ok;
}

// The multibyte bytes of a BSTR, through WideCharToMultiByte. May collect.
int bstr_bytes(frame* f, cell* bstr, cell* codes) {
  if (address_word(bstr) == 0) return unify_atom(codes, ATOM_NIL);
  cell* top = local_top;
  cell* text = push_fresh_variable(f);  // may collect
  int ok = convert_w_to_a(f, bstr, text);
  if (ok) {
    ok = load_buffer(f, bi_winLoadApiArgBYTE_3, text, codes);
    free_block(f, text);
  }
  local_top = top;
  return ok;
}

// The Type of awGetResultValue/3, or -1 for none of them.
enum result_type { RESULT_VOID, RESULT_INTEGER, RESULT_FLOAT, RESULT_ATOM, RESULT_STRING, RESULT_OBJECT };
int result_type_of(const cell* type) {
  static const oleauto_atom_index names[] = {OA_VOID, OA_INTEGER, OA_FLOAT, OA_ATOM, OA_STRING, OA_OBJECT};
  for (int i = 0; i < 6; i++)
    if (atom_is(type, names[i])) return i;
  return -1;
}

// raw := the result in V as Type: the value itself, except for `atom`, whose bytes the caller
// makes a term of with name/2 (once the blocks are back). `void` leaves raw unbound. V is
// changed in place and left to its owner to clear.
int read_result(frame* f, cell* v, int type, cell* raw) {
  static const word types[] = {0, kVtI4, kVtR8, kVtBstr, kVtBstr, kVtDispatch};
  if (type < 0) return 0;
  if (type == RESULT_VOID) return 1;
  cell* top = local_top;
  cell* zero = push_int(0);
  cell* vt = push_int(types[type]);
  cell* hr = push_fresh_variable(f);     // may collect
  cell* value = push_fresh_variable(f);  // may collect
  int ok = call_win(f, OA_WIN_VARIANT_CHANGE_TYPE, {v, v, zero, vt}, hr) && hresult(hr) == 0;
  if (ok && type == RESULT_FLOAT) {
    cell* index = push_int(kValueDouble);
    ok = called(call_builtin(f, bi_winLoadApiArgFLOAT_3, {v, index, raw}));
  } else if (ok) {
    ok = load_word32(f, v, kValueWord, value);
    if (ok && type == RESULT_INTEGER) ok = unify(raw, value);
    if (ok && type == RESULT_ATOM) ok = bstr_bytes(f, value, raw);
    if (ok && type == RESULT_STRING) ok = bstr_units(f, value, raw);
    if (ok && type == RESULT_OBJECT) {
      ok = address_word(value) != 0 && add_ref(f, value);
      if (ok && !keep_interface(address_word(value))) {
        release(f, value);
        ok = 0;
      }
      cell* handle = local_push(atom_cell(ATOM_NIL));
      if (ok) new_handle(f, value, handle);
      ok = ok && unify(raw, handle);
    }
  }
  local_top = top;
  return ok;
}

// result := what read_result left in raw, as Type.
int finish_result(frame* f, int type, cell* raw, cell* result) {
  if (type == RESULT_VOID) return 1;
  if (type == RESULT_ATOM) return called(call_name(f, result, raw));
  return unify(result, raw);
}

// The BSTRs a failing server left in the EXCEPINFO at e, each freed by VariantClear of a
// scratch VARIANT (taken only when there is one).
void free_excepinfo(frame* f, cell* e) {
  cell* top = local_top;
  cell* scratch = push_fresh_variable(f);  // may collect
  cell* rest = local_top;
  bool have_scratch = false;
  for (unsigned i = 1; i <= kExcepInfoStrings; i++) {
    local_top = rest;
    cell* bstr = push_fresh_variable(f);  // may collect
    if (!load_word32(f, e, static_cast<word>(i), bstr) || address_word(bstr) == 0) continue;
    if (!have_scratch && !(have_scratch = alloc_block(f, kVariantBytes, scratch))) break;
    store_pointer(f, scratch, kVtBstr, bstr);
    clear_variant(f, scratch);
  }
  if (have_scratch) free_block(f, scratch);
  local_top = top;
}

// ---- the calls ------------------------------------------------------------------------------
// Steps 1 and 2 of every call: disp and the member's id, the cache of the handle grown.
int member_id(frame* f, cell* handle, cell* name, cell* disp, cell* id) {
  cell* top = local_top;
  cell* array = push_fresh_variable(f);      // may collect
  cell* cache = push_fresh_variable(f);      // may collect
  cell* new_cache = push_fresh_variable(f);  // may collect
  cell* one = push_int(1);
  int ok = handle_disp(f, handle, array, disp) && called(call_get_array(f, array, one, cache)) &&
           get_id(f, disp, cache, cache, name, id, new_cache);
  if (ok) call_set_array(f, array, one, new_cache);
  local_top = top;
  return ok;
}

// Invoke(Disp, Id, IID_NULL, 1024, flags, P, V, E, E + 32), V = 0 for a put: 1 when it
// completes with S_OK. P and E are the caller's; the BSTRs the server left in E are freed.
int invoke(frame* f, cell* disp, cell* id, word flags, cell* p, cell* v, cell* e) {
  cell* top = local_top;
  cell* iid = push_fresh_variable(f);  // may collect
  cell* hr = push_fresh_variable(f);   // may collect
  cell* locale = push_int(kLocale);
  cell* how = push_int(flags);
  cell* arg_err = push_address(e, kArgErrOffset);
  int ok = interface_guid(f, OA_AW_INULL, iid) &&
           call_entry(f, ole_winInvoke_10, {disp, id, iid, locale, how, p, v, e, arg_err}, hr) &&
           hresult(hr) == 0;
  free_excepinfo(f, e);
  local_top = top;
  return ok;
}

// ole_call_method/5 and ole_get_property/5, which differ in their Invoke flags. A Type that
// is none of the result types is refused by the conversion, after the call has been made.
step call_member(frame* f, word flags) {
  entry_check(f);
  cell* a = arg_cell(f, 5, 0);
  cell *handle = a, *name = a + 1, *args = a + 2, *type = a + 3, *result = a + 4;
  int kind = result_type_of(type);
  cell* disp = push_fresh_variable(f);  // may collect
  cell* id = push_fresh_variable(f);    // may collect
  cell* p = push_fresh_variable(f);     // may collect
  cell* v = push_fresh_variable(f);     // may collect
  cell* e = push_fresh_variable(f);     // may collect
  cell* raw = push_fresh_variable(f);   // may collect
  cell* nil = local_push(atom_cell(ATOM_NIL));
  if (!member_id(f, handle, name, disp, id) || !make_disp_params(f, args, nil, p))
    return FAIL;
  int ok = 0;
  if (call_once_entry(f, ole_awAllocVariant_1, {v})) {
    if (alloc_block(f, kErrorBlockBytes, e)) {
      ok = invoke(f, disp, id, flags, p, v, e) && read_result(f, v, kind, raw);
      free_block(f, e);
    }
    call_once_entry(f, ole_awFreeVariant_1, {v});
  }
  free_disp_params(f, p);
  return ok && finish_result(f, kind, raw, result) ? SUCCEED : FAIL;
}

}  // namespace

step ole_ole_initialize_0(frame* f) {
  entry_check(f);
  cell* zero = push_int(0);
  cell* hr = push_fresh_variable(f);  // may collect
  if (!call_once_entry(f, ole_awInitialize_0, {}) ||
      !call_win(f, OA_WIN_OLE_INITIALIZE, {zero}, hr) || (hresult(hr) != 0 && hresult(hr) != 1))
    return FAIL;
  return call_once_entry(f, ole_awMakeIIDTable_0, {}) ? SUCCEED : FAIL;
}

// The pointers obtained so far are not called through again, whatever becomes of them.
step ole_ole_uninitialize_0(frame* f) {
  entry_check(f);
  forget_interfaces();
  cell* any = push_fresh_variable(f);  // may collect
  return call_win(f, OA_WIN_OLE_UNINITIALIZE, {}, any) ? SUCCEED : FAIL;
}

// The ProgID's class made, asked for IDispatch, its IUnknown released; every block back.
step ole_ole_create_object_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  cell* array = push_fresh_variable(f);  // may collect
  cell* object = push_atom(OA_OBJECT);
  cell* shape = local_push(atom_cell(ATOM_NIL));
  build_struct(f, shape, ATOM_COMMA, {object, array});  // may collect
  // Only an atom is a ProgID: an integer would be taken for the address of a text.
  if (!is_atom(deref(*a)) || !unify(a + 1, shape)) return FAIL;
  cell* clsid = push_fresh_variable(f);  // may collect
  cell* unknown = push_fresh_variable(f);
  cell* disp = push_fresh_variable(f);
  cell* zero = push_int(0);
  cell* context = push_int(kClassContext);
  cell* dispatch = push_atom(OA_AW_IDISPATCH);
  if (!guid_of(f, OA_WIN_CLSID_FROM_PROG_ID, a, clsid)) return FAIL;
  int ok = create_instance(f, clsid, zero, context, unknown);
  free_block(f, clsid);
  if (!ok) return FAIL;
  ok = query_interface(f, unknown, dispatch, disp);
  release(f, unknown);
  if (!ok) return FAIL;
  cell* handle = local_push(atom_cell(ATOM_NIL));
  new_handle(f, disp, handle);
  return unify(a + 1, handle) ? SUCCEED : FAIL;
}

step ole_ole_call_method_5(frame* f) { return call_member(f, kDispatchMethod); }
step ole_ole_get_property_5(frame* f) { return call_member(f, kDispatchPropertyGet); }

step ole_ole_put_property_4(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 4, 0);
  cell *handle = a, *name = a + 1, *args = a + 2, *value = a + 3;
  cell* disp = push_fresh_variable(f);  // may collect
  cell* id = push_fresh_variable(f);    // may collect
  cell* p = push_fresh_variable(f);     // may collect
  cell* e = push_fresh_variable(f);     // may collect
  cell* put = push_int(kDispidPut);
  cell* pair = local_push(atom_cell(ATOM_NIL));
  build_struct(f, pair, ATOM_COMMA, {put, value});  // may collect
  cell* named = local_push(atom_cell(ATOM_NIL));
  cell* nil = local_push(atom_cell(ATOM_NIL));
  build_list(f, named, nil, {pair});  // may collect
  if (!member_id(f, handle, name, disp, id) || !make_disp_params(f, args, named, p)) return FAIL;
  int ok = 0;
  if (alloc_block(f, kErrorBlockBytes, e)) {
    cell* no_result = push_int(0);
    ok = invoke(f, disp, id, kDispatchPropertyPut, p, no_result, e);
    free_block(f, e);
  }
  free_disp_params(f, p);
  return ok ? SUCCEED : FAIL;
}

// Release of the IDispatch pointer; the handle keeps it.
step ole_ole_release_object_1(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 1, 0);
  cell* array = push_fresh_variable(f);  // may collect
  cell* disp = push_fresh_variable(f);   // may collect
  return handle_disp(f, a, array, disp) && release(f, disp) ? SUCCEED : FAIL;
}

step ole_awCreateInstance_4(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 4, 0);
  return create_instance(f, a, a + 1, a + 2, a + 3) ? SUCCEED : FAIL;
}

step ole_awQueryInterface_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  return query_interface(f, a, a + 1, a + 2) ? SUCCEED : FAIL;
}

step ole_awGetID_6(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 6, 0);
  return get_id(f, a, a + 1, a + 2, a + 3, a + 4, a + 5) ? SUCCEED : FAIL;
}

step ole_awMakeDispParams_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  return make_disp_params(f, a, a + 1, a + 2) ? SUCCEED : FAIL;
}

step ole_awFillPosArgs_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  return fill_positional(f, a, a + 1, a + 2) ? SUCCEED : FAIL;
}

step ole_awFillNamArgs_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  return fill_named(f, a, a + 1, a + 2) ? SUCCEED : FAIL;
}

step ole_awStoreVariantArg_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  return store_variant(f, a, a + 1) ? SUCCEED : FAIL;
}

step ole_awGetResultValue_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  int kind = result_type_of(a + 1);
  cell* raw = push_fresh_variable(f);  // may collect
  return read_result(f, a, kind, raw) && finish_result(f, kind, raw, a + 2) ? SUCCEED : FAIL;
}

step ole_awFreeDispParams_1(frame* f) {
  entry_check(f);
  return free_disp_params(f, arg_cell(f, 1, 0)) ? SUCCEED : FAIL;
}

step ole_awFreeVariantArgs_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  cell c = deref(a[1]);
  if (!is_int(c) || int_of(c) < 0) return FAIL;
  return clear_variants(f, a, int_of(c)) ? SUCCEED : FAIL;
}
