// Storing terms in the clause heap and rebuilding them: assert_body and compile_to_heap (the
// global stack to records), the clause builders and instantiate_clause (records back to the
// global stack), and the clause adders of generated code.
//
// Stored terms keep ground sub-terms at the high end and the parts that hold variables in the
// record, with variables as slots naming the record; a rebuilt clause's variables are
// named-variable pairs at the frame's global_mark (variable k at global_mark + 2k). Storing,
// copying and rebuilding walk list tails and last arguments in loops; other nesting recurses
// under the native depth check (error 19).
#pragma once
#include "cell.h"
#include "frame.h"

// Stores the clause held by the local-stack cell `term` and adds it to its predicate at the
// position (0 first, -1 last, n after the n-th clause, negative counts from the end).
// Errors 6, 8, 11, 16. May collect.
void assert_body(frame* f, cell* term, word position);
// Stores the term held by the local-stack cell `term` as a term record (array elements) and
// answers the record. Errors 6, 11, 16. May collect.
cell* compile_to_heap(frame* f, cell* term);

// Rebuilding. push_named_vars opens f's marks at the current tops and lays out one
// named-variable pair per variable of the record; the builders then rebuild into dst, which
// is a local-stack cell or a global cell at or above f->global_mark. All may collect.
void push_named_vars(frame* f, const cell* record);
void skeleton_to_global(frame* f, const cell* stored, cell* dst);
// The head: the atom itself for arity 0, else atom(args...).
void build_clause_head(frame* f, word atom, unsigned arity, const cell* args, cell* dst);
// The body: true for no goals, the goal alone for one, else the goals joined right-nested.
void build_clause_body(frame* f, const cell* goals, unsigned count, cell* dst);
// count >= 1 goals joined right-nested by ','/2.
void build_goal_chain(frame* f, const cell* goals, unsigned count, cell* dst);
// push_named_vars, then Head :- Body (Head alone for a clause without goals) in a cell pushed
// on the local stack, which it answers.
cell* instantiate_clause(frame* f, const cell* record, word atom, unsigned arity);

// Whether static cells at p stay while anything points at them, so that a stored term may
// keep them as they are: the program's own static data, or a ground block of the clause heap
// (the heap collector keeps a block that a kept cell points into). Anything else is a loaded
// byte-code module's constant area, which goes once a later version replaces the module and
// nothing runs it: a term kept from there gets cells of its own.
bool static_cells_last(const cell* p);

// Whether a term (a list: from its first cell) holds an unbound variable.
bool has_unbound_variable(const cell* term);
bool list_has_unbound_variable(const cell* list);

// The clause adders of generated code: the term becomes the first (asserta_term) or the last
// clause of its predicate. Answer SUCCEED or raise.
step asserta_term(frame* f, cell* term);
step assertz_term(frame* f, cell* term);
