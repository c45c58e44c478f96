// The array predicates: create_array/2, create_array/3, get_array/3, set_array/3. See
// object_records.h for the record.
//
// An array's elements live in a zeroed buffer outside the clause heap. Numeric arrays (kinds
// 1, 2 and 4) hold raw unsigned bytes, unsigned 16-bit values and signed 32-bit values, so
// reading and writing them takes nothing from the heap. A term array (kind 0) holds one cell
// per element: an integer, atom, static term, stream or object handle as the cell itself;
// a float, structure, list or unbound variable as a term record of the heap, the element
// keeping the value's tag (TAG_VAR_SLOT for a variable) with the record's address, as the
// heap collector expects when it marks and relocates the elements.
//
// The collectors move records: storing a term (compile_to_heap) may run the heap collector,
// and rebuilding one may run the global collector. No record or element address is kept
// across such a call; the record is found again from the handle in the argument cell, whose
// place on the local stack does not move and whose content the collectors keep up to date.
#include <cstdint>

#include "arrays.h"

#include "arith.h"
#include "areas.h"
#include "builtin_table.h"
#include "clause_heap.h"
#include "clause_store.h"
#include "errors.h"
#include "foreign.h"
#include "object_records.h"
#include "plat_low_memory.h"
#include "unify.h"

// Bytes per element, or 0 for a kind that does not exist.
static unsigned element_size(word kind) {
  switch (kind) {
    case KIND_TERMS: return sizeof(cell);
    case KIND_BYTES: return 1;
    case KIND_SHORTS: return 2;
    case KIND_WORDS: return 4;
    default: return 0;
  }
}

static cell* term_elements(const cell* r) { return static_cast<cell*>(object_payload(r)); }

// The array record of the handle in the argument cell a; anything else is error 9.
static cell* array_arg(const cell* a) {
  cell* r = object_record_of(a, TAG_ARRAY_RECORD);
  if (!r) raise_error(ERR_TYPE);
  return r;
}

// The element index in the argument cell a, or -1 when it is not below the record's count.
// Compared unsigned, so a negative index is out of range too.
static word index_arg(const cell* a, const cell* r) {
  word i = expect_integer(a);
  return static_cast<uword>(i) < array_count(r) ? i : -1;
}

// A new array of count elements of the kind, its handle unified with the argument cell out.
// The buffer is taken before the record: a collection while the record's cells are taken
// cannot see the buffer (nothing refers to it yet), so new_object_record gives it back on
// every error, and a restart after a full heap keeps it.
cell* new_array(frame* f, unsigned kind, uword count) {
  void* buffer = alloc_zeroed_or_reclaim(f, static_cast<uint64_t>(count), element_size(kind));  // may collect
  if (kind == KIND_TERMS) {
    cell* e = static_cast<cell*>(buffer);
    for (uword i = 0; i < count; i++) e[i] = int_cell(0);
  }
  return new_object_record(f, TAG_ARRAY_RECORD, buffer, kind, count, plat_low_free);  // may collect
}

static step create_array(frame* f, word kind, word count, cell* out) {
  if (element_size(kind) == 0) return FAIL;
  // Refused before anything is taken: a negative count would become an enormous one.
  if (count < 0) raise_error(ERR_MEMORY);
  cell* r = new_array(f, static_cast<unsigned>(kind), static_cast<uword>(count));  // may collect
  // A handle that does not unify leaves the array unreached: the next heap collection frees it.
  return unify_object(out, r) ? SUCCEED : FAIL;
}

step bi_create_array_2(frame* f) {
  entry_check(f);
  word count = eval_int(arg_cell(f, 2, 0));
  return create_array(f, KIND_TERMS, count, arg_cell(f, 2, 1));
}

step bi_create_array_3(frame* f) {
  entry_check(f);
  word kind = eval_int(arg_cell(f, 3, 0));
  word count = eval_int(arg_cell(f, 3, 1));
  if (kind == KIND_TERMS) return FAIL;  // only create_array/2 makes term arrays
  return create_array(f, kind, count, arg_cell(f, 3, 2));
}

// ---- term elements ---------------------------------------------------------------------------
// Rebuilds the term record of element e into a fresh local cell and unifies it with value.
// The rebuild opens f's marks anew (push_named_vars), so value is a cell the caller took
// before; the global collector may run but leaves the heap record where it is.
static step read_term_record(frame* f, cell e, cell* value) {
  const cell* rec = ptr_of(e);
  cell* t;
  if (e.tag == TAG_STRUCT) {
    // A structure is stored like a clause (its functor in cell 3): rebuilt as one.
    t = instantiate_clause(f, rec, atom_of(rec[3]), rec[3].small);  // may collect
  } else {
    push_named_vars(f, rec);  // may collect
    t = local_push(unbound_cell());
    skeleton_to_global(f, record_head(rec), t);  // may collect
  }
  return unify(t, value) ? SUCCEED : FAIL;
}

static step get_term_element(frame* f, const cell* r, word i, cell* value) {
  cell e = term_elements(r)[i];
  switch (e.tag) {
    case TAG_INT: case TAG_ATOM: case TAG_STATIC_STRUCT: case TAG_STATIC_LIST:
    case TAG_STREAM: case TAG_OBJECT: {
      cell* c = local_push(e);
      int ok = unify(c, value);
      local_top = c;
      return ok ? SUCCEED : FAIL;
    }
    case TAG_FLOAT: case TAG_STRUCT: case TAG_LIST: case TAG_VAR_SLOT:
      return read_term_record(f, e, value);
    default:
      return FAIL;
  }
}

// Stores the term in the argument cell value as element i of the array in the argument cell
// array. The array's own handle is refused: an array would only hold itself.
static void set_term_element(frame* f, cell* array, word i, cell* value) {
  cell v = deref(*value);
  cell e;
  switch (v.tag) {
    case TAG_OBJECT:
      if (ptr_of(v) == array_arg(array)) raise_error(ERR_TYPE);
      [[fallthrough]];
    case TAG_INT: case TAG_ATOM: case TAG_STREAM:
      e = v;
      break;
    case TAG_STATIC_STRUCT: case TAG_STATIC_LIST:
      if (static_cells_last(ptr_of(v))) {
        e = v;
        break;
      }
      [[fallthrough]];  // a loaded module's constant: stored as the same term built would be
    case TAG_FLOAT: case TAG_STRUCT: case TAG_LIST: case TAG_UNBOUND: {
      unsigned tag = v.tag == TAG_UNBOUND        ? unsigned{TAG_VAR_SLOT}
                     : v.tag == TAG_STATIC_STRUCT ? unsigned{TAG_STRUCT}
                     : v.tag == TAG_STATIC_LIST   ? unsigned{TAG_LIST}
                                                  : unsigned{v.tag};
      cell* rec = compile_to_heap(f, value);  // may collect: the array record moves
      e = make_cell(tag, word_of_ptr(rec));
      break;
    }
    default:
      raise_error(ERR_TYPE);
  }
  // The replaced element's record, if any, is left to the heap collector.
  term_elements(array_arg(array))[i] = e;
}

// ---- get_array/3, set_array/3 ------------------------------------------------------------------
step bi_get_array_3(frame* f) {
  entry_check(f);
  cell* value = arg_cell(f, 3, 2);
  const cell* r = array_arg(arg_cell(f, 3, 0));
  word i = index_arg(arg_cell(f, 3, 1), r);
  if (i < 0) return FAIL;
  const void* p = object_payload(r);
  switch (array_kind(r)) {
    case KIND_BYTES: return unify_integer(value, static_cast<const uint8_t*>(p)[i]) ? SUCCEED : FAIL;
    case KIND_SHORTS: return unify_integer(value, static_cast<const uint16_t*>(p)[i]) ? SUCCEED : FAIL;
    case KIND_WORDS: return unify_integer(value, static_cast<const int32_t*>(p)[i]) ? SUCCEED : FAIL;
    case KIND_TERMS: return get_term_element(f, r, i, value);
    default: return FAIL;
  }
}

step bi_set_array_3(frame* f) {
  entry_check(f);
  cell* array = arg_cell(f, 3, 0);
  cell* value = arg_cell(f, 3, 2);
  cell* r = array_arg(array);
  if (array_read_only(r)) raise_error(ERR_TYPE);
  word i = index_arg(arg_cell(f, 3, 1), r);
  if (i < 0) return FAIL;
  if (array_kind(r) == KIND_TERMS) {
    set_term_element(f, array, i, value);
    return SUCCEED;
  }
  // Numeric arrays keep the low bits of an integer.
  uword n = static_cast<uword>(expect_integer(value));
  void* p = object_payload(r);
  switch (array_kind(r)) {
    case KIND_BYTES: static_cast<uint8_t*>(p)[i] = static_cast<uint8_t>(n); break;
    case KIND_SHORTS: static_cast<uint16_t*>(p)[i] = static_cast<uint16_t>(n); break;
    case KIND_WORDS: static_cast<uint32_t*>(p)[i] = static_cast<uint32_t>(n); break;
    default: return FAIL;
  }
  return SUCCEED;
}
