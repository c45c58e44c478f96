// Roots: how library code keeps a pointer to a cell across anything that can collect the
// global stack, and every call into Prolog can.
//
// A collection slides the live global cells down. It rewrites the pointers held in
// local-stack cells and in the frames' own cells, never one held in a C++ variable: after any
// call that may collect, such a pointer into the global stack names a dead or foreign cell.
// Keep it in a root and read it back after the call. Cells of the local stack and of static
// data never move, so pointers to them (frame arguments, the cells a predicate pushed, module
// records) need no root.
//
// The same holds for atoms made at run time: one whose number only a C++ variable holds may be
// freed by the heap collector (which runs when something interns or stores a clause). An atom
// cell on the local stack keeps it: hold such atoms in a pushed cell.
#pragma once
#include "areas.h"
#include "cell.h"

// Pushes a root for p at the local top and answers the root. A pointer into the global stack
// is kept as a reference, which the collector updates (and which keeps the cell alive); any
// other pointer as an integer, which it leaves alone. The root goes when the local top drops
// below it: take the local top before, put it back after.
inline cell* keep_pointer(const cell* p) {
  if (p >= global_base && p < global_limit) return local_push(ref_cell(p));
  return local_push(make_cell(TAG_INT, word_of_ptr(p)));
}

// The pointer a root keeps, where the last collection left the cell.
inline cell* kept_pointer(const cell* root) { return ptr_of(*root); }
