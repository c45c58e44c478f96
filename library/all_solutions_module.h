// The all-solutions module: bagof/3, setof/3 and setof/4 collect the solutions of a goal,
// grouped by the goal's free variables, as bags or sorted sets; ^/2 marks variables that the
// grouping leaves out; s_qsort/3 sorts a list in the standard order of terms.
//
// Solutions pass through the database as s_found/1 facts, above a sentinel s_found(s_mark)
// that each call puts first: nested calls stack their own sentinel and records and take back
// exactly those.
#pragma once
#include <cstddef>

#include "frame.h"
#include "modules.h"

extern const module_desc all_solutions_module;

enum all_solutions_atom_index : unsigned {
#define ALL_SOLUTIONS_ATOM(id, name) id,
#include "all_solutions_atoms.def"
#undef ALL_SOLUTIONS_ATOM
  ALL_SOLUTIONS_ATOM_COUNT
};
word all_solutions_atom(all_solutions_atom_index i);

step all_setof_4(frame* f);
step all_setof_3(frame* f);
step all_bagof_3(frame* f);
step all_caret_2(frame* f);
step all_s_qsort_3(frame* f);

// ---- inside the module ---------------------------------------------------------------------
// Orders of sorting: asc and dec by the standard order; any other Order atom (an unbound one
// too) keeps the distinct elements in reverse order of their first occurrence.
enum sort_order { SORT_ASC, SORT_DEC, SORT_OTHER };
sort_order sort_order_of(const cell* order);

// *sorted := the elements of the list held by the local-stack cell `list`, sorted in the order
// with the elements identical (==) to an earlier one left out. An unbound list or tail is
// bound to []. 0 when the list is not a list. Errors of the comparison pass through (9 for two
// streams or two array objects). With reuse, the list is a proper list of global cells that
// nothing else refers to, and the sorted list is written into its cells. May collect.
int sort_list(frame* f, sort_order order, cell* list, cell* sorted, bool reuse);

// *witness := the list of the goal's free variables: those of Goal, outside every V of a V^G
// inside it for that G, that are not variables of Template. Streams and array objects are
// leaves. May collect.
void goal_witness(frame* f, const cell* tmpl, const cell* goal, cell* witness);
