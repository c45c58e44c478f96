// Test helpers that make terms on the global stack with the engine's own builders.
#pragma once
#include <initializer_list>

#include "build.h"
#include "global_gc.h"
#include "term_access.h"
#include "unify.h"

// The tests keep raw pointers to the cells they make, so these stay where they are: every
// cell up to the newest one is held (global_gc.h).
inline void hold_global_cells() { held_cells_top = global_top; }
inline cell* new_cell(cell c) {
  cell* p = global_alloc(nullptr, 1);
  *p = c;
  hold_global_cells();
  return p;
}
inline cell* new_var() { return new_cell(unbound_cell()); }
inline cell* new_int(word n) { return new_cell(int_cell(n)); }
inline cell* new_atom(word a) { return new_cell(atom_cell(a)); }
inline cell* new_struct(word functor, std::initializer_list<cell*> args) {
  cell* t = new_var();
  build_struct(nullptr, t, functor, args);
  hold_global_cells();
  return t;
}
// A float cell with its box (three cells).
inline cell* new_float_cell(double d) {
  cell* c = new_float(nullptr, d);
  hold_global_cells();
  return c;
}
// [E1..En|Tail]; a null tail ends the list with [].
inline cell* new_list(std::initializer_list<cell*> elems, cell* tail = nullptr) {
  cell* t = new_var();
  build_list(nullptr, t, tail, elems);
  hold_global_cells();
  return t;
}
