// The procedure table: one node per predicate, chained from its atom's entry in creation
// order; lookups, creation, replacing a native definition, and s_sort/2.
#pragma once
#include <cstdint>

#include "cell.h"
#include "config.h"
#include "frame.h"

enum proc_flag : uint16_t {
  PROC_SYSTEM = 1,     // created while the system mode was on; protected from user changes
  PROC_RECONSULT = 2,  // defined by the running reconsult: later clauses add
  PROC_SPY = 4,        // spy point
  PROC_ERASED = 8,     // skipped by every lookup; the heap collector removes it
};

struct proc_node {
  uint16_t flags;      // proc_flag bits
  uint16_t arity;
  void* definition;    // a native entry, or a clause list inside the clause heap
  proc_node* next;     // next node of the same atom; PROC_CHAIN_END ends the chain
  word atom;           // written only when a state is saved
};

// The value that ends an atom's chain of nodes.
inline proc_node* const PROC_CHAIN_END = reinterpret_cast<proc_node*>(~uintptr_t{0});

// Entry 0 is the header: its definition word heads the array/network record chain and its
// next word is the next free node. Nodes are handed out in table order.
extern proc_node* proc_table_base;
extern proc_node* proc_table_end;
extern proc_node* first_user_node;  // next free node when start-up ended

inline proc_node* next_free_proc() { return proc_table_base[0].next; }
inline void*& record_chain_head() { return proc_table_base[0].definition; }

// A definition inside the clause heap is a clause list (dynamic); anything else is native.
bool is_clause_list(const void* definition);

// The first live (not erased) node of atom/arity, or null.
proc_node* find_live_proc(word atom, unsigned arity);
// The definition of the live node (null when none) and whether its class is system.
void* find_predicate(word atom, unsigned arity, bool* system);  // system may be null
// 1 with the clause list when atom/arity is dynamic; 0 otherwise (out: the native entry or
// null).
int find_dynamic_procedure(word atom, unsigned arity, void** definition);

// Takes the next free node, fills it and links it at the end of the atom's chain. When the
// table is then full: one collection, then error 16 (the node stays). May collect.
proc_node* create_predicate(frame* f, word atom, unsigned arity, void* definition,
                            uint16_t flags);
// Sets the definition of the live node of atom/arity: 1, or 0 when there is none.
int replace_definition(word atom, unsigned arity, void* entry);

// Flags of a predicate created now: system class in system mode, reconsult-defined while a
// reconsult runs.
uint16_t creation_flags();

// ---- adding clauses ------------------------------------------------------------------------
// How an assert of atom/arity proceeds: 1 start a new predicate (a reconsult that replaces
// the predicate erases the old node first), 0 add to the live one. Error 8 for a native
// predicate or for replacing one of the other class.
int check_assert_permission(word atom, unsigned arity);
// The clause list of atom/arity for adding or reading clauses: 0 with *list (null when there
// is no live node), 1 when the predicate cannot take clauses (native, or its class differs
// from cls: 1 system, 0 user, -1 any). A negative *position n becomes n + count + 1.
int find_for_add(word atom, unsigned arity, word* position, cell** list, int cls);
// Links the record into the list: position 0 or less first, n after the n-th clause, past
// the end last; the list's largest variable count rises to the record's.
void insert_clause(cell* record, cell* list, word position);
// Links the record after the list's last clause, as insert_clause does for a position past
// the end. A run of appends to one list does not walk it each time.
void append_clause(cell* record, cell* list);
// Work areas were (re)allocated: no record address seen before means anything now.
void forget_appended_clauses();
// The number of clauses of a dynamic atom/arity, 0 otherwise.
unsigned count_clauses(word atom, unsigned arity);
// Clears the reconsult mark of every live node (a consult ended or passed an error on).
void clear_consult_marks();
// The class of a node as the system mode counts it: 1 system, 0 user.
inline int proc_class(const proc_node* p) { return (p->flags & PROC_SYSTEM) ? 1 : 0; }

// s_sort(Head, Kind): builtin, system or user for a live predicate; fails without one.
step bi_s_sort_2(frame* f);
