// The predicates whose clauses hold addresses of this process (function stubs, memory blocks)
// as integer constants. A saved state is not a memory image: after a restore those numbers
// name nothing, so the clauses are erased once the state is in, by one function of the 32-bit
// programs (restore_forget_addresses_hook), and whoever made them makes them anew on the next
// call. local_time/1's cache is always on the list; a layer above adds its own predicates
// before start-up.
#pragma once

// Adds name/arity to the predicates erased after a restore; a name already there is not added
// twice. The text must outlive the process (a literal or static storage). False when the list
// is full.
bool forget_after_restore(const char* name, unsigned arity);

// Adds a function run once a restored state is in, after the predicates are erased: for what a
// layer above keeps of this process outside the database. False when the list is full.
bool run_after_restore(void (*forget)());
