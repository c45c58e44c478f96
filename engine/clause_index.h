// Hashes of first-argument keys over long clause chains, so that a call whose first argument
// is bound finds the first clause that may match without passing over the others.
//
// An index answers exactly what the walk would (first_admitted in head_unify.h): the first
// clause from a given one on, in chain order, whose head is the key or a variable. The
// clauses tried, their order and the alternatives kept are unchanged; only the walk to the
// first one goes. An index holds raw record addresses and the clause order of one moment, so
// every change to any clause chain (a clause added or taken out, a list made, a heap
// collection moving records, a restore) bumps clause_chains_version, and an index built under
// another version is thrown away. A chain gets an index only once it has been walked in vain
// twice from the same clause at one version: a predicate that changes between look-ups
// (assert and retract in turn) is walked as before.
#pragma once

extern unsigned long clause_chains_version;
inline void clause_chains_changed() { clause_chains_version++; }

// Frees every index (tests; a process simply ends).
void drop_clause_indexes();
