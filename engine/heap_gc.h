// The heap collector's entry: reclaims the clause heap, the procedure table and the atom
// table together. Raises nothing; the allocator that called it retries or raises error 16.
#pragma once
#include "frame.h"

void s_reclaim(frame* f);
extern unsigned long heap_collections;  // collections run so far
