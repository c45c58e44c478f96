// The procedure table: one node per predicate, chained from its atom's entry.
#pragma once
#include <cstdint>

#include "config.h"

struct proc_node {
  uint16_t flags;      // 1 system, 2 reconsult-defined, 4 spy point, 8 erased
  uint16_t arity;
  void* definition;    // a native entry, or a clause list inside the clause heap
  proc_node* next;     // next node of the same atom; the value -1 ends the chain
  word atom;           // written only when a state is saved
};
#if !ORVEL_WIDE_CELLS
static_assert(sizeof(proc_node) == 16);
#endif

// Entry 0 is the header: its definition word heads the array/network record chain and its
// next word is the next free node.
extern proc_node* proc_table_base;
extern proc_node* proc_table_end;

inline proc_node* next_free_proc() { return proc_table_base[0].next; }
