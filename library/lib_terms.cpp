// Code lists, lists grown at a kept tail, and the conversions through name/2 and term_atom/2.
#include "lib_terms.h"

#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_adapters.h"
#include "unify.h"

// ---- code lists ----------------------------------------------------------------------------
void code_list_begin(frame* f, code_list_builder* b, size_t n) {
  // A zero count reserves nothing, and code_list_end then writes [] without touching pairs.
  b->pairs = n ? global_alloc(f, 2 * static_cast<uword>(n)) : nullptr;  // may collect
  b->count = n;
  b->filled = 0;
}

void code_list_end(code_list_builder* b, cell* dst) {
  ORVEL_ASSERT(b->filled == b->count);
  if (b->count == 0) {
    *dst = atom_cell(ATOM_NIL);
    return;
  }
  // code_list_put points each pair's tail at the next pair, so the last tail points past the block
  // and is overwritten with [] here: for n = 2 that is pairs[3].
  b->pairs[2 * b->count - 1] = atom_cell(ATOM_NIL);
  *dst = list_cell(b->pairs);
}

void make_code_list(frame* f, const word* codes, size_t n, cell* dst) {
  code_list_builder b;
  code_list_begin(f, &b, n);  // may collect
  for (size_t i = 0; i < n; i++) code_list_put(&b, codes[i]);
  code_list_end(&b, dst);
}

size_t walk_code_list(const cell* list, cell* scratch, size_t max, cell** end) {
  size_t n = 0;
  cell* c = deref_ptr(const_cast<cell*>(list));
  // Each step dereferences the list cell and takes the head's slot value, and the tail is pair
  // cell 1. The loop stops at max elements or at the first cell that is not a list.
  for (; n < max && is_list(*c); c = deref_ptr(ptr_of(*c) + 1))
    scratch[n++] = slot_value(deref_ptr(ptr_of(*c)));
  *end = c;
  return n;
}

// ---- lists grown at a kept tail ------------------------------------------------------------
int open_list_add(frame* f, open_list* l, const cell* elem) {
  cell* rest = deref_ptr(l->tail);
  // A rest that is already a list is matched, not built: its head is unified with the element and
  // the tail steps to its second cell.
  if (is_list(*rest)) {
    cell* pair = ptr_of(*rest);
    if (!unify(pair, const_cast<cell*>(elem))) return 0;
    *l->tail = slot_value(pair + 1);
    return 1;
  }
  if (!is_unbound(*rest)) return 0;
  // The element is pushed so that the collection global_alloc may run updates it. It is read back
  // from the push and then dropped.
  cell* kept = local_push(slot_value(elem));
  cell* pair = global_alloc(f, 2);  // may collect: the element and the tail are read again
  pair[0] = *kept;
  pair[1] = unbound_cell();
  local_top = kept;
  bind_value(deref_ptr(l->tail), list_cell(pair));
  *l->tail = ref_cell(pair + 1);
  return 1;
}

int open_list_add_int(frame* f, open_list* l, word n) {
  cell c = int_cell(n);
  return open_list_add(f, l, &c);
}

int open_list_close(open_list* l) { return unify_nil(l->tail); }

// ---- texts ---------------------------------------------------------------------------------
int value_of_codes(frame* f, const word* codes, size_t n, cell* value) {
  cell* top = local_top;
  // value is pushed because make_code_list may collect. The list slot starts as [] until
  // make_code_list overwrites it.
  cell* kept = local_push(slot_value(value));
  cell* list = local_push(atom_cell(ATOM_NIL));
  make_code_list(f, codes, n, list);  // may collect
  step r = call_name(f, kept, list);
  local_top = top;
  return r == SUCCEED;
}

word text_atom_of(frame* f, const cell* t) {
  cell* top = local_top;
  // The term is pushed before push_fresh_variable, which may collect, so its pointer stays valid.
  cell* term = local_push(slot_value(t));
  cell* text = push_fresh_variable(f);  // may collect
  call_term_atom(f, term, text);
  word atom = atom_of(deref(*text));
  local_top = top;
  return atom;
}
