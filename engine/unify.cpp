// General unification, binders, type tests and their builtin entries.
#include "unify.h"

#include "float_box.h"

// Two distinct unbound cells: the higher one becomes a reference to the lower one.
static void bind_two_vars(cell* a, cell* b) {
  if (a < b) bind_value(b, ref_cell(a));
  else bind_value(a, ref_cell(b));
}

// Slot cells, markers and record headers are not terms: nothing is bound to them.
static bool is_term(cell c) { return c.tag <= TAG_OBJECT; }

// Same functor and arity (the blocks' first cells hold the functor atoms).
static bool same_functor(cell a, cell b) {
  return arity_of(a) == arity_of(b) && atom_of(*ptr_of(a)) == atom_of(*ptr_of(b));
}

int unify(cell* a, cell* b) {
  for (;;) {
    a = deref_ptr(a);
    b = deref_ptr(b);
    if (a == b) return 1;  // the same cell: nothing to bind
    if (is_unbound(*a)) {
      if (is_unbound(*b)) bind_two_vars(a, b);
      else if (!is_term(*b)) return 0;
      else bind_value(a, *b);
      return 1;
    }
    if (is_unbound(*b)) {
      if (!is_term(*a)) return 0;
      bind_value(b, *a);
      return 1;
    }
    switch (a->tag) {
      case TAG_INT:
      case TAG_ATOM:
      case TAG_STREAM:
      case TAG_OBJECT:
        return b->tag == a->tag && b->value == a->value;
      case TAG_FLOAT:
        return is_float(*b) && same_float(*a, *b);
      case TAG_STRUCT:
      case TAG_STATIC_STRUCT: {
        if (!is_struct(*b) || !same_functor(*a, *b)) return 0;
        cell* x = ptr_of(*a);
        cell* y = ptr_of(*b);
        if (x == y) return 1;
        unsigned n = arity_of(*a);
        for (unsigned i = 1; i < n; i++) {
          check_native_depth();
          if (!unify(x + i, y + i)) return 0;
        }
        a = x + n;  // the last argument: iterate
        b = y + n;
        continue;
      }
      case TAG_LIST:
      case TAG_STATIC_LIST: {
        if (!is_list(*b)) return 0;
        cell* x = ptr_of(*a);
        cell* y = ptr_of(*b);
        if (x == y) return 1;
        check_native_depth();
        if (!unify(x, y)) return 0;
        a = x + 1;  // the tails: iterate
        b = y + 1;
        continue;
      }
      default:
        return 0;
    }
  }
}

// ---- binders -------------------------------------------------------------------------------
// The one body of every binder: an unbound cell is bound (trailed first), else compared.
static int bind_constant(cell* t, cell k) {
  t = deref_ptr(t);
  if (is_unbound(*t)) {
    bind_value(t, k);
    return 1;
  }
  return t->tag == k.tag && t->value == k.value;
}

int get_atom(cell* t, word atom) { return bind_constant(t, atom_cell(atom)); }
int get_integer(cell* t, word n) { return bind_constant(t, int_cell(n)); }
int get_nil(cell* t) { return bind_constant(t, atom_cell(ATOM_NIL)); }
int unify_atom(cell* t, word atom) { return bind_constant(t, atom_cell(atom)); }
int unify_integer(cell* t, word n) { return bind_constant(t, int_cell(n)); }
int unify_nil(cell* t) { return bind_constant(t, atom_cell(ATOM_NIL)); }
int unify_on_off(cell* t, int flag) { return unify_atom(t, flag ? ATOM_ON : ATOM_OFF); }

// ---- builtin entries -----------------------------------------------------------------------
// A type-test builtin: the entry check, then the test on its one argument.
static step type_test(frame* f, bool (*test)(const cell*)) {
  entry_check(f);
  return test(arg_cell(f, 1, 0)) ? SUCCEED : FAIL;
}

step bi_atom_1(frame* f) { return type_test(f, test_atom); }
step bi_atomic_1(frame* f) { return type_test(f, test_atomic); }
step bi_float_1(frame* f) { return type_test(f, test_float); }
step bi_integer_1(frame* f) { return type_test(f, test_integer); }
step bi_number_1(frame* f) { return type_test(f, test_number); }
step bi_list_1(frame* f) { return type_test(f, test_list); }
step bi_compound_1(frame* f) { return type_test(f, test_compound); }
step bi_var_1(frame* f) { return type_test(f, test_var); }
step bi_nonvar_1(frame* f) { return type_test(f, test_nonvar); }

step bi_unify_2(frame* f) {
  entry_check(f);
  return unify(arg_cell(f, 2, 0), arg_cell(f, 2, 1)) ? SUCCEED : FAIL;
}
