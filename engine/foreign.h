// Term access for native glue code (the foreign interface and the library glue): readers that
// dereference, check the type and raise error 9 in one call, and small builders.
#pragma once
#include "areas.h"
#include "cell.h"
#include "frame.h"
#include "unify.h"

inline int unify_terms(cell* a, cell* b) { return unify(a, b); }

// Builds [Head|Tail] (a list cell and its pair: three global cells) and unifies term with it
// (may collect).
int unify_with_cons(frame* f, cell* term, cell* head, cell* tail);
// Builds a float (three global cells) and unifies term with it (may collect).
int unify_float(frame* f, cell* term, double d);

// Pushes a reference to a new unbound global cell; answers the pushed cell (may collect;
// error 19 when the local stack is full).
cell* push_fresh_variable(frame* f);
// The dereferenced term must be a list (else error 9): pushes its head and its tail by the
// slot rule, so an unbound part is pushed as a reference to it. Answers the head's cell.
cell* push_head_and_tail(cell* term);

// The value of the dereferenced term; anything of another type raises error 9.
word expect_integer(const cell* term);
word expect_atom(const cell* term);
double expect_float(const cell* term);  // an integer is not a float
