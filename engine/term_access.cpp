// The get and unify families. Both walk a list the same way: element by element while the
// term is a list, and in one block of new pairs from the point where it is unbound.
#include "term_access.h"

namespace {

// How a list walk ends after its elements.
enum list_end {
  END_ANY,       // [E1..En|_]: the rest is not looked at
  END_NIL,       // [E1..En]: the rest must be []
  END_UNIFY,     // [E1..En|Tail]: the rest is unified with the given tail cell
  END_HAND_OUT,  // [E1..En|T]: T is handed to the tail slot
};

struct list_walk {
  unsigned n;           // number of elements
  cell* const* elems;   // per element: a slot (give) or a given cell; null: anonymous
  bool give;            // hand the elements out (get) or unify them with given cells
  list_end end;         // what follows the elements
  cell* tail;           // END_UNIFY: the given tail; END_HAND_OUT: the tail slot
};

// The cell that ends a new list block.
cell end_cell(const list_walk& w) {
  switch (w.end) {
    case END_NIL: return atom_cell(ATOM_NIL);
    case END_UNIFY: return slot_value(w.tail);
    default: return unbound_cell();
  }
}

// Binds the unbound var to a new list holding elements i..n-1 and the walk's end, as one
// block of pairs; the new parts are handed to the slots after the binding.
int bind_fresh_list(cell* var, const list_walk& w, unsigned i) {
  unsigned k = w.n - i;
  cell* block = global_take(2 * static_cast<uword>(k));
  for (unsigned j = 0; j < k; j++) {
    cell* e = w.elems[i + j];
    block[2 * j] = (w.give || !e) ? unbound_cell() : slot_value(e);
    block[2 * j + 1] = j + 1 < k ? list_cell(block + 2 * j + 2) : end_cell(w);
  }
  bind_value(var, list_cell(block));
  if (w.give)
    for (unsigned j = 0; j < k; j++)
      if (w.elems[i + j]) *w.elems[i + j] = ref_cell(block + 2 * j);
  if (w.end == END_HAND_OUT) *w.tail = ref_cell(block + 2 * k - 1);
  return 1;
}

int take_element(cell* pair, const list_walk& w, unsigned i) {
  cell* e = w.elems[i];
  if (!e) return 1;
  if (!w.give) return unify(pair, e);
  hand_out(e, deref_ptr(pair));
  return 1;
}

int finish_list(cell* rest, const list_walk& w) {
  switch (w.end) {
    case END_ANY: return 1;
    case END_NIL: return get_nil(rest);
    case END_UNIFY: return unify(rest, w.tail);
    case END_HAND_OUT: hand_out(w.tail, deref_ptr(rest)); return 1;
  }
  return 0;
}

int walk_list(cell* t, const list_walk& w) {
  cell* p = t;
  for (unsigned i = 0; i < w.n; i++) {
    p = deref_ptr(p);
    if (is_unbound(*p)) return bind_fresh_list(p, w, i);
    if (!is_list(*p)) return 0;
    cell* pair = ptr_of(*p);
    if (!take_element(pair, w, i)) return 0;
    p = pair + 1;
  }
  return finish_list(p, w);
}

// functor(E1..En) against t: elements handed out (give) or unified with given cells.
int walk_structure(cell* t, word functor, unsigned n, cell* const* elems, bool give) {
  ORVEL_ASSERT(n >= 1 && n <= 255);
  t = deref_ptr(t);
  if (is_unbound(*t)) {
    cell* block = global_take(static_cast<uword>(n) + 1);
    block[0] = atom_cell(functor);
    for (unsigned j = 0; j < n; j++) block[1 + j] = give ? unbound_cell() : slot_value(elems[j]);
    bind_value(t, struct_cell(block, n));
    if (give)
      for (unsigned j = 0; j < n; j++) *elems[j] = ref_cell(block + 1 + j);
    return 1;
  }
  if (!is_struct(*t) || arity_of(*t) != n || atom_of(*ptr_of(*t)) != functor) return 0;
  cell* block = ptr_of(*t);
  for (unsigned j = 0; j < n; j++) {
    if (give) hand_out(elems[j], deref_ptr(block + 1 + j));
    else if (!unify(block + 1 + j, elems[j])) return 0;
  }
  return 1;
}

int give_list(cell* t, unsigned n, cell* const* slots, list_end end, cell* tail) {
  return walk_list(t, list_walk{n, slots, true, end, tail});
}
int match_list(cell* t, unsigned n, cell* const* cells, list_end end, cell* tail) {
  return walk_list(t, list_walk{n, cells, false, end, tail});
}

}  // namespace

// ---- the get family ------------------------------------------------------------------------
int get_list(cell* t, cell* head, cell* tail) { return give_list(t, 1, &head, END_HAND_OUT, tail); }
int get_list_head(cell* t, cell* head) { return give_list(t, 1, &head, END_ANY, nullptr); }
int get_list_tail(cell* t, cell* tail) {
  cell* none = nullptr;
  return give_list(t, 1, &none, END_HAND_OUT, tail);
}
int get_singleton(cell* t, cell* x) { return give_list(t, 1, &x, END_NIL, nullptr); }
int get_closed_list(cell* t, unsigned n, cell* const* slots) {
  return give_list(t, n, slots, END_NIL, nullptr);
}
int get_open_list(cell* t, unsigned n, cell* tail, cell* const* slots) {
  return give_list(t, n, slots, END_HAND_OUT, tail);
}
int get_structure(cell* t, word functor, unsigned n, cell* const* slots) {
  return walk_structure(t, functor, n, slots, true);
}
int get_head_step_tail(cell* slot, cell* head) { return get_list(slot, head, slot); }
int get_tail_step_head(cell* slot, cell* tail) { return get_list(slot, slot, tail); }
int step_head(cell* slot) { return get_list_head(slot, slot); }
int step_tail(cell* slot) { return get_list_tail(slot, slot); }

// ---- the unify family ----------------------------------------------------------------------
int unify_cons(cell* t, cell* head, cell* tail) { return match_list(t, 1, &head, END_UNIFY, tail); }
int unify_list_head(cell* t, cell* head) { return match_list(t, 1, &head, END_ANY, nullptr); }
int match_list_cell(cell* t) {
  cell* anonymous = nullptr;
  return match_list(t, 1, &anonymous, END_ANY, nullptr);
}
int match_singleton_list(cell* t) {
  cell* anonymous = nullptr;
  return match_list(t, 1, &anonymous, END_NIL, nullptr);
}
int match_list_tail(cell* t, cell* tail) {
  cell* anonymous = nullptr;
  return match_list(t, 1, &anonymous, END_UNIFY, tail);
}
int unify_singleton(cell* t, cell* x) { return match_list(t, 1, &x, END_NIL, nullptr); }
int unify_closed_list(cell* t, unsigned n, cell* const* cells) {
  return match_list(t, n, cells, END_NIL, nullptr);
}
int unify_open_list(cell* t, unsigned n, cell* tail, cell* const* cells) {
  return match_list(t, n, cells, END_UNIFY, tail);
}
int unify_list_get_tail(cell* t, unsigned n, cell* tail_slot, cell* const* cells) {
  return match_list(t, n, cells, END_HAND_OUT, tail_slot);
}
int unify_structure(cell* t, word functor, unsigned n, cell* const* cells) {
  return walk_structure(t, functor, n, cells, false);
}
int unify_head_get_tail(cell* t, cell* head, cell* tail_slot) {
  return match_list(t, 1, &head, END_HAND_OUT, tail_slot);
}
int unify_tail_get_head(cell* t, cell* head_slot, cell* tail) {
  return give_list(t, 1, &head_slot, END_UNIFY, tail);
}
int unify_head_step_tail(cell* slot, cell* head) { return unify_head_get_tail(slot, head, slot); }
int unify_tail_step_head(cell* slot, cell* tail) { return unify_tail_get_head(slot, slot, tail); }

int step_two_lists(cell* a, cell* b) {
  cell x, a1, b1;  // handed-out cells: references or copies, never unbound themselves
  if (!get_list(a, &x, &a1)) return 0;
  if (!unify_head_get_tail(b, &x, &b1)) return 0;
  *a = a1;
  *b = b1;
  return 1;
}
