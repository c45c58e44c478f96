// The rexpl matcher inside the utility module: one node list matched against the input at one
// position, to its first solution in the pattern's order, and the terms of that solution.
//
// Positions are cells: the rest of the input as a list cell, or anything else at its end (an
// unbound tail as a reference to it). The matcher walks the list cells in place and allocates
// nothing; its backtracking state is an arena on the local stack, so depth costs local-stack
// room (error 19 when it runs out), never native stack.
#pragma once
#include "cell.h"
#include "frame.h"

// A found solution, kept in the arena from base to the local top until the caller drops it
// (local_top = base). Its cells are collector roots; record holds the start position, the
// end position, whether a 31 stands in front of the end position (an end node took 13 10 or
// 13), and the solution's events (group entries and exits, codes taken by head and end).
struct match_outcome {
  cell* base;
  cell* record;
};

// The next position after the one at pos (a list cell).
inline cell next_position(cell pos) {
  cell* t = deref_ptr(ptr_of(pos) + 1);
  return is_unbound(*t) ? ref_cell(t) : *t;
}
// The position of a term: itself, an unbound variable as a reference to it.
inline cell position_of(const cell* t) {
  cell* p = deref_ptr(const_cast<cell*>(t));
  return is_unbound(*p) ? ref_cell(p) : *p;
}
inline bool same_position(cell a, cell b) { return a.value == b.value && a.tag == b.tag; }

// Matches nodes at pos. With nonempty, solutions whose Match is empty are passed over. 1 with
// *out set, the element bindings of the solution kept; 0 with nothing left bound. An interrupt
// runs the dialogue with f, the calling predicate's frame: c goes on with the match, a leaves
// it by a long jump.
int match_first(frame* f, cell nodes, cell pos, bool nonempty, match_outcome* out);

// Where the solution ends, and whether a 31 stands in front of it.
cell outcome_end(const match_outcome* o);
bool outcome_virtual_newline(const match_outcome* o);

// Builds the solution's Match, After and Groups into the slots, and when before_from is given,
// Before: the codes from before_from up to the match's start. One reservation (may collect).
void build_outcome(frame* f, const match_outcome* o, const cell* before_from, cell* match,
                   cell* after, cell* groups, cell* before);
