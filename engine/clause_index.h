// Hashes of first-argument keys over long clause chains, so that a call whose first argument
// is bound finds the first clause that may match without passing over the others.
//
// An index answers exactly what the walk would (first_admitted in head_unify.h): the first
// clause from a given one on, in chain order, whose head is the key or a variable. The
// clauses tried, their order and the alternatives kept are unchanged; only the walk to the
// first one goes. An index holds raw record addresses and the clause order of one moment, so
// every other change to any clause chain (a clause added, a list made, a heap collection
// moving records, a restore) bumps clause_chains_version, and an index built under another
// version is thrown away. A clause taken out of a chain is the exception: the indexes are
// mended instead (clause_leaving_chain), so that a table struck out clause by clause (a sieve
// over the database) keeps its index between retracts. A chain gets an index only once it has
// been walked in vain twice from the same clause at one version: a predicate that changes
// between look-ups (assert and retract in turn) is walked as before.
#pragma once
#include "cell.h"

extern unsigned long clause_chains_version;
inline void clause_chains_changed() { clause_chains_version++; }

// Called as r is unlinked from the chain it stands in (prev, its predecessor, if any, is about
// to link past it), instead of clause_chains_changed: each index of a chain holding r is
// mended (r's key then answers the key's next clause, none when r was its only one; the
// clause after r has prev before it) or dropped.
void clause_leaving_chain(const cell* r, const cell* prev);

// Frees every index (tests; a process simply ends).
void drop_clause_indexes();
