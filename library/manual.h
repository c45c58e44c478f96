// The manual module: manual/0 opens the index page of the HTML manual, manual/1 the pages a
// topic index gives for a name or a Name/Arity, each with the user's browser. Its init also
// declares `manual` a prefix operator, so that `manual append` can be typed.
#pragma once
#include <cstddef>

#include "frame.h"
#include "modules.h"

extern const module_desc manual_module;

enum manual_atom_index : unsigned {
#define MANUAL_ATOM(id, name) id,
#include "manual_atoms.def"
#undef MANUAL_ATOM
  MANUAL_ATOM_COUNT
};
word manual_atom(manual_atom_index i);

step manual_manual_0(frame* f);
step manual_manual_1(frame* f);

// ---- the topic index -----------------------------------------------------------------------
struct manual_clause {
  const char* name;
  unsigned arity;
  unsigned page;  // 0-330: the page file is orvel<three digits>.html
};
extern const manual_clause manual_clauses[];
extern const size_t manual_clause_count;
// The number of distinct names, each found by a binary search over their sorted texts.
extern const size_t manual_name_count;
// The clauses of the name with these bytes: *first gets the index of its first clause in
// manual_clauses, the answer is how many follow it (0 for a name not in the index).
size_t manual_find(const char* text, size_t length, size_t* first);
