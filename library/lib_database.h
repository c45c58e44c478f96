// Clauses from library code: adding one at either end of its predicate, and retracting the
// first clause that matches. The errors are those of assert/1 and retract/1 (8 for a
// predicate that is not dynamic, 9 for a term that is no clause, ...). All may collect.
#pragma once
#include "cell.h"
#include "frame.h"

void asserta_clause(frame* f, const cell* clause);
void assertz_clause(frame* f, const cell* clause);
// retract/1 to its first solution: 1 when a clause was removed (the clause term keeps the
// bindings of the match), 0 when none matches.
int retract_first(frame* f, const cell* clause);
