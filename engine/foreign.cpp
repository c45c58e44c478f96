// Term access for native glue code.
#include "foreign.h"

#include "build.h"
#include "errors.h"
#include "float_box.h"
#include "term_access.h"

int unify_with_cons(frame* f, cell* term, cell* head, cell* tail) {
  builder_inputs in{term, tail, &head, 1, nullptr};
  cell* c = builder_alloc(f, 3, &in);  // may collect
  // After builder_alloc, which may collect, the inputs are read back through in rather than the
  // pointers passed in.
  c[1] = slot_value(in.elem(0));
  c[2] = slot_value(in.tail);
  // The pair sits at c[1] and c[2], with the list cell at c[0] pointing to it; c is the term
  // unified.
  c[0] = list_cell(c + 1);
  end_build(in);
  return unify(in.dst, c);
}

int unify_float(frame* f, cell* term, double d) {
  builder_inputs in{term, nullptr, nullptr, 0, nullptr};
  cell* c = builder_alloc(f, 3, &in);  // may collect
  fill_float_box(c + 1, d);
  // The float cell sits at c[0] and points at its two-cell box just after it.
  c[0] = make_cell(TAG_FLOAT, word_of_ptr(c + 1));
  end_build(in);
  return unify(in.dst, c);
}

cell* push_fresh_variable(frame* f) {
  cell* v = global_alloc(f, 1);  // may collect
  *v = unbound_cell();
  return local_push(ref_cell(v));
}

cell* push_head_and_tail(cell* term) {
  cell t = deref(*term);
  if (!is_list(t)) raise_type_error();
  cell* pair = ptr_of(t);
  // Head is pushed first, so the answered head cell lies just below the tail cell.
  cell* head = push_value(deref_ptr(pair));
  push_value(deref_ptr(pair + 1));
  return head;
}

word expect_integer(const cell* term) {
  cell t = deref(*term);
  if (!is_int(t)) raise_type_error();
  return int_of(t);
}

word expect_atom(const cell* term) {
  cell t = deref(*term);
  if (!is_atom(t)) raise_type_error();
  return atom_of(t);
}

double expect_float(const cell* term) {
  cell t = deref(*term);
  if (!is_float(t)) raise_type_error();
  return float_of(t);
}
