// Head unification and argument passing for native predicate code: the slot rule, the get
// family (hands the parts of an input term to slots), the unify family (unifies the parts with
// given cells) and the helpers that push call arguments.
//
// A slot is a cell that receives a term: an unbound cell X is handed out as a reference to X,
// anything else as a copy. The get and unify families take new cells with global_take: the
// clause reserved them with frame_alloc or frame_reserve, so they never collect.
#pragma once
#include <initializer_list>

#include "areas.h"
#include "cell.h"
#include "frame.h"
#include "unify.h"

// ---- the slot rule -------------------------------------------------------------------------
// What a slot receives for the cell x (no dereferencing).
inline cell slot_value(const cell* x) { return is_unbound(*x) ? ref_cell(x) : *x; }
inline void put_value(const cell* src, cell* dst) { *dst = slot_value(src); }
// Hands the cell at the end of a reference chain out to a slot. A slot that is that end (an
// unbound cell the chain leads to) already stands for it: a reference to itself would send
// every dereference round for ever.
inline void hand_out(cell* slot, cell* end) {
  if (slot != end) *slot = slot_value(end);
}
// var becomes a new unbound variable and dst a reference to it.
inline void put_variable(cell* var, cell* dst) {
  *var = unbound_cell();
  *dst = ref_cell(var);
}
inline void init_vars(cell* cells, unsigned n) {
  for (unsigned i = 0; i < n; i++) cells[i] = unbound_cell();
}

// The clause variable k of a frame set up by frame_alloc (a global cell).
inline cell* var_cell(const frame* f, unsigned k) { return f->global_mark + k; }

// ---- pushing call arguments ----------------------------------------------------------------
inline cell* push_value(const cell* src) { return local_push(slot_value(src)); }
inline cell* push_variable(cell* var) {
  *var = unbound_cell();
  return local_push(ref_cell(var));
}
inline cell* push_constant(cell c) { return local_push(c); }

// ---- the get family ------------------------------------------------------------------------
// Each dereferences the term t. An unbound t is bound to a new term with fresh parts; a term
// of the right shape hands its parts to the slots; anything else fails (0).
int get_list(cell* t, cell* head, cell* tail);
int get_list_head(cell* t, cell* head);
int get_list_tail(cell* t, cell* tail);
int get_singleton(cell* t, cell* x);
int get_closed_list(cell* t, unsigned n, cell* const* slots);
int get_open_list(cell* t, unsigned n, cell* tail, cell* const* slots);
int get_structure(cell* t, word functor, unsigned n, cell* const* slots);
// Loop steps over a list held in a slot.
int get_head_step_tail(cell* slot, cell* head);  // head := H, slot := T
int get_tail_step_head(cell* slot, cell* tail);  // tail := T, slot := H
int step_head(cell* slot);                       // slot := H
int step_tail(cell* slot);                       // slot := T

inline int get_closed_list(cell* t, std::initializer_list<cell*> slots) {
  return get_closed_list(t, static_cast<unsigned>(slots.size()), slots.begin());
}
inline int get_open_list(cell* t, cell* tail, std::initializer_list<cell*> slots) {
  return get_open_list(t, static_cast<unsigned>(slots.size()), tail, slots.begin());
}
inline int get_structure(cell* t, word functor, std::initializer_list<cell*> slots) {
  return get_structure(t, functor, static_cast<unsigned>(slots.size()), slots.begin());
}

// ---- the unify family ----------------------------------------------------------------------
// Same shapes; the parts are unified with given cells (stored by the slot rule into the new
// term when t is unbound), in order, stopping at the first failure.
int unify_cons(cell* t, cell* head, cell* tail);         // [Head|Tail]
int unify_list_head(cell* t, cell* head);                // [Head|_]
int unify_singleton(cell* t, cell* x);                   // [X]
int unify_closed_list(cell* t, unsigned n, cell* const* cells);             // [C1..Cn]
int unify_open_list(cell* t, unsigned n, cell* tail, cell* const* cells);   // [C1..Cn|Tail]
int unify_list_get_tail(cell* t, unsigned n, cell* tail_slot, cell* const* cells);
int unify_structure(cell* t, word functor, unsigned n, cell* const* cells);
int unify_head_get_tail(cell* t, cell* head, cell* tail_slot);  // [Head|T], slot := T
int unify_tail_get_head(cell* t, cell* head_slot, cell* tail);  // [H|Tail], slot := H
int unify_head_step_tail(cell* slot, cell* head);  // slot holds [Head|T]; slot := T
int unify_tail_step_head(cell* slot, cell* tail);  // slot holds [H|Tail]; slot := H
// The shape alone, the element left anonymous: [_|_], [_] and [_|Tail] (an unbound t is bound
// to a new list cell with a fresh head).
int match_list_cell(cell* t);
int match_singleton_list(cell* t);
int match_list_tail(cell* t, cell* tail);
inline bool is_structure(const cell* t) { return is_struct(deref(*t)); }
// a = [X|A1] and b = [X|B1] with the same X; then a := A1, b := B1.
int step_two_lists(cell* a, cell* b);

inline int unify_closed_list(cell* t, std::initializer_list<cell*> cells) {
  return unify_closed_list(t, static_cast<unsigned>(cells.size()), cells.begin());
}
inline int unify_open_list(cell* t, cell* tail, std::initializer_list<cell*> cells) {
  return unify_open_list(t, static_cast<unsigned>(cells.size()), tail, cells.begin());
}
inline int unify_list_get_tail(cell* t, cell* tail_slot, std::initializer_list<cell*> cells) {
  return unify_list_get_tail(t, static_cast<unsigned>(cells.size()), tail_slot, cells.begin());
}
inline int unify_structure(cell* t, word functor, std::initializer_list<cell*> cells) {
  return unify_structure(t, functor, static_cast<unsigned>(cells.size()), cells.begin());
}
