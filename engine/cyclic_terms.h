// Cyclic terms. Without the occurs check X = f(X) makes a term that points back into itself;
// every walk over terms that would follow such a term for ever counts its steps and, past a
// bound, asks here whether the terms are cyclic at all. A big acyclic term (however much it
// shares) is never taken for a cyclic one: the answer is exact, found by marking the blocks
// reached (the collector's mark byte, 0 again before the answer is given).
#pragma once
#include <cstdint>

#include "areas.h"
#include "cell.h"

// Steps a walk takes before it asks: the cells the work areas hold, which a walk over an
// acyclic term that shares nothing cannot exceed. A check visits no more cells than that, so
// asking again only after as many more steps (or twice as many) keeps the checks at a fixed
// share of the walk.
inline uint64_t cyclic_check_bound() {
  return static_cast<uint64_t>(current_area_sizes.global) + static_cast<uint64_t>(current_area_sizes.local) +
         static_cast<uint64_t>(current_area_sizes.heap);
}

// Whether any of the n terms reaches a compound term from inside itself. Never raises, never
// allocates on the Prolog stacks. Blocks kept in the clause heap or the program image (ground
// and acyclic by construction) are not followed. The time is in proportion to the blocks
// visited, which are written to *blocks when blocks is not null.
bool terms_cyclic(const cell* const* terms, unsigned n, uint64_t* blocks = nullptr);
inline bool term_cyclic(const cell* t) { return terms_cyclic(&t, 1); }

// Whether test holds for some dereferenced cell reachable from t, each block visited once, so
// that it ends on a cyclic term too. Never raises.
bool term_reaches(const cell* t, bool (*test)(cell));
