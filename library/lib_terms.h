// Terms for library code: code lists built from codes and walked into scratch, lists grown at
// a kept tail, tentative matches as a clause head tries them, and the conversions that go
// through the kernel's own bodies (name/2, term_atom/2), so that their errors carry the
// kernel's numbers.
//
// Destinations (dst) and tails are slots: local-stack cells that the routine overwrites (a
// root the collector updates). Routines marked "may collect" read their input cells first.
#pragma once
#include <cstddef>

#include "areas.h"
#include "cell.h"
#include "frame.h"
#include "term_access.h"

// ---- tentative matches ---------------------------------------------------------------------
// The rules of a predicate are tried in order: the bindings a rule made before one of its
// parts failed are undone before the next rule is tried. Nothing between taking the mark and
// undoing to it may collect (a collection compacts the trail).
inline cell** bindings_mark() { return trail_top; }
inline void undo_bindings(cell** mark) {
  while (trail_top > mark) (*--trail_top)->tag = TAG_UNBOUND;
}

// ---- code lists from codes -----------------------------------------------------------------
// Reserves the cells of a list of n codes at once, so that nothing collects while it is
// filled. Between begin and end nothing may run that allocates on the global stack.
struct code_list_builder {
  cell* pairs;    // 2n global cells
  size_t count;   // n
  size_t filled;  // codes put so far
};
void code_list_begin(frame* f, code_list_builder* b, size_t n);  // may collect
inline void code_list_put(code_list_builder* b, word code) {
  ORVEL_ASSERT(b->filled < b->count);
  cell* pair = b->pairs + 2 * b->filled++;
  pair[0] = int_cell(code);
  pair[1] = list_cell(pair + 2);
}
// dst := the list of the n codes put ([] for none).
void code_list_end(code_list_builder* b, cell* dst);
// dst := the list of the n codes (may collect).
void make_code_list(frame* f, const word* codes, size_t n, cell* dst);

// ---- walking a list into scratch -----------------------------------------------------------
// Takes the elements of the list into scratch, at most max of them, by the slot rule (an
// unbound element as a reference to it, anything else as its dereferenced cell), and answers
// their number. Integers are codes; any other element is kept as a cell for the caller to
// judge. A kept cell may point into the global stack: it holds only until something collects.
// *end := the dereferenced cell where the walk stopped: [] for a proper list, an unbound
// variable for a partial one, a list cell when max elements were taken, anything else for a
// bad tail.
size_t walk_code_list(const cell* list, cell* scratch, size_t max, cell** end);

// ---- lists grown at a kept tail ------------------------------------------------------------
// The rest of a list being matched or built element by element, as a clause [X|Rest] does at
// each step: where the rest is a list its head is unified with the element, where it is
// unbound a new list cell with a fresh tail is bound to it. So a bound list fails at the first
// element that does not match, and an unbound one is built.
struct open_list {
  cell* tail;  // a local-stack cell holding the rest of the list
};
// Pushes the tail cell, which starts as the list itself.
inline void open_list_begin(open_list* l, const cell* list) {
  l->tail = local_push(slot_value(list));
}
// The rest is [Elem|Rest1]: 1 and the tail steps to Rest1, or 0 (may collect).
int open_list_add(frame* f, open_list* l, const cell* elem);
int open_list_add_int(frame* f, open_list* l, word n);
// The rest unifies with []: the list is closed (or found to end there).
int open_list_close(open_list* l);

// ---- texts through the kernel's bodies -----------------------------------------------------
// value unifies with what name/2 makes of the n codes: an integer, a float or an atom. Errors
// of name/2 pass through (9 for a text of more than 255 bytes). May collect.
int value_of_codes(frame* f, const word* codes, size_t n, cell* value);
// The atom of the term's text as term_atom/2 gives it (an atom is its own text, anything else
// is written with writeq). Errors of term_atom/2 pass through (1 for 256 bytes or more). May
// collect.
word text_atom_of(frame* f, const cell* t);
