// General unification, the binders that unify a cell with a constant, the type tests and the
// builtin entries built on them (the type-test rows and =/2).
// Binding rule: of two unbound cells the one at the higher address is bound to the lower one
// (a local variable always to a global one); every binding is trailed, nothing else is.
#pragma once
#include "areas.h"
#include "cell.h"
#include "fixed_atoms.h"
#include "frame.h"


// 1 when the terms a and b unify (binding and trailing as needed), else 0 with the bindings
// made so far left for the caller's frame_undo. Walks list tails and last arguments without
// native recursion; other parts recurse under the native depth check (error 19).
int unify(cell* a, cell* b);

// ---- binders -------------------------------------------------------------------------------
// Dereference, then bind an unbound cell to the constant or compare. Both families trail
// before binding, so a binding can never escape the trail.
int get_atom(cell* t, word atom);     // compiled-code side
int get_integer(cell* t, word n);
int get_nil(cell* t);
int unify_atom(cell* t, word atom);   // builtin side
int unify_integer(cell* t, word n);
int unify_nil(cell* t);
int unify_on_off(cell* t, int flag);  // `on` when flag != 0, else `off`

// ---- type tests (the term is dereferenced first) -------------------------------------------
// Inline: the byte-code machine decides deterministic calls of the type-test rows with them.
inline bool test_var(const cell* t) { return is_unbound(deref(*t)); }
inline bool test_nonvar(const cell* t) { return !is_unbound(deref(*t)); }
inline bool test_atom(const cell* t) { return is_atom(deref(*t)); }
inline bool test_integer(const cell* t) { return is_int(deref(*t)); }
inline bool test_float(const cell* t) { return is_float(deref(*t)); }
// integer or float
inline bool test_number(const cell* t) {
  cell c = deref(*t);
  return is_int(c) || is_float(c);
}
// atom or integer: a float is not atomic
inline bool test_atomic(const cell* t) {
  cell c = deref(*t);
  return is_atom(c) || is_int(c);
}
// a list cell; [] is an atom
inline bool test_list(const cell* t) { return is_list(deref(*t)); }
// a structure or a list cell
inline bool test_compound(const cell* t) {
  cell c = deref(*t);
  return is_struct(c) || is_list(c);
}

// The same for native code. These take a pointer and dereference; cell.h's tests of the same
// names take a cell by value and read its tag only.
inline bool is_atom(const cell* t) { return is_atom(deref(*t)); }
inline bool is_integer(const cell* t) { return is_int(deref(*t)); }
inline bool is_integer_value(const cell* t, word n) {
  cell c = deref(*t);
  return is_int(c) && int_of(c) == n;
}
inline bool is_unbound(const cell* t) { return is_unbound(deref(*t)); }
inline bool is_nil(const cell* t) {
  cell c = deref(*t);
  return is_atom(c) && atom_of(c) == ATOM_NIL;
}
inline bool is_list_cell(const cell* t) { return is_list(deref(*t)); }

// ---- builtin entries (arguments on the local stack) ----------------------------------------
step bi_atom_1(frame* f);
step bi_atomic_1(frame* f);
step bi_float_1(frame* f);
step bi_integer_1(frame* f);
step bi_number_1(frame* f);
step bi_list_1(frame* f);
step bi_compound_1(frame* f);
step bi_var_1(frame* f);
step bi_nonvar_1(frame* f);
step bi_unify_2(frame* f);  // =/2
