// Test helpers that make terms on the global stack with the engine's own builders.
#pragma once
#include <initializer_list>

#include "build.h"
#include "term_access.h"
#include "unify.h"

inline cell* new_cell(cell c) {
  cell* p = global_alloc(nullptr, 1);
  *p = c;
  return p;
}
inline cell* new_var() { return new_cell(unbound_cell()); }
inline cell* new_int(word n) { return new_cell(int_cell(n)); }
inline cell* new_atom(word a) { return new_cell(atom_cell(a)); }
inline cell* new_struct(word functor, std::initializer_list<cell*> args) {
  cell* t = new_var();
  build_struct(nullptr, t, functor, args);
  return t;
}
// [E1..En|Tail]; a null tail ends the list with [].
inline cell* new_list(std::initializer_list<cell*> elems, cell* tail = nullptr) {
  cell* t = new_var();
  build_list(nullptr, t, tail, elems);
  return t;
}
