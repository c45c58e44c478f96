// The heap collector: reclaims the clause heap, the procedure table and the atom table
// together; the root registry for atoms and clause-heap records that native code holds;
// s_reclaim/0. Raises nothing itself; the allocator that called it retries once or raises
// error 16.
#pragma once
#include <cstdint>

#include "cell.h"
#include "frame.h"

// Runs the global collector (the caller's cells since its global_mark count as live, as in
// the global allocation path), then marks, forwards, relocates and slides both ends of the
// clause heap, compacts the procedure table and frees the unreached run-time atoms. A record
// half built when it starts is dropped: its builder starts again. f may be null (no frame).
void s_reclaim(frame* f);
extern unsigned long heap_collections;  // collections run so far

// Set while a saved state replaces the program. A collection then runs in restore mode: the
// stacks, the registered roots and the operators are no roots, the global stack is left
// alone, and every run-time atom goes (with its operators). The caller has erased every user
// procedure node and reset every native holder of a run-time atom first, so the clause heap
// ends up empty and the atom table holds only start-up's atoms.
extern bool restore_in_progress;


// During a collection: keeps an atom created after start-up. Atoms up to
// startup_atom_count are never freed; while start-up runs (the count is still 0) no atom is.
void mark_atom(word atom);

// ---- roots held by native code ---------------------------------------------------------------
// A word variable of native code that holds an atom number: its atom is kept while the
// variable is registered (a variable holding 0 or a free number is skipped).
void register_atom_root(const word* var);
void unregister_atom_root(const word* var);
// A subsystem that keeps atoms in its own structures (open streams, the terminal's prompt,
// the atom registers): called in every collection with the marking function.
typedef void (*atom_root_scanner)(void (*mark)(word atom));
void register_atom_scanner(atom_root_scanner scan);
void unregister_atom_scanner(atom_root_scanner scan);
// A variable holding the address of a clause-heap record (an array register): the record is
// kept and the variable rewritten to its new place. A variable holding 0 is skipped.
void register_record_root(cell** var);
void unregister_record_root(cell** var);

// Called for an array or network record that a collection drops, before its cells are
// reused, to free what it holds outside the heap (element buffers). Null: nothing to free.
extern void (*release_object_record)(cell* record);

// ---- the marking stack --------------------------------------------------------------------------
// Marking keeps the records and blocks still to scan on an explicit stack allocated with the
// work areas: every entry is a distinct record or block of at least two cells, so half the
// heap's cells (and two spare) always suffice.
inline int64_t heap_mark_stack_entries(int64_t heap_cells) {
  return heap_cells < 0 ? -1 : heap_cells / 2 + 2;
}
extern cell** heap_mark_stack;
extern cell** heap_mark_stack_end;

// Whether the stress build collects at every heap and atom-memory allocation.
#ifdef ORVEL_HEAP_STRESS
constexpr bool heap_stress = true;
#else
constexpr bool heap_stress = false;
#endif

// s_reclaim/0: runs the collector; always succeeds.
step bi_s_reclaim_0(frame* f);
