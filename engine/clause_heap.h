// The clause heap: two-ended allocation for the record being built (records grow up from the
// base, ground blocks down from the end) with its one-collection retry, the layout of clause
// and term records, and clause lists (the definitions of dynamic predicates).
#pragma once
#include "areas.h"
#include "cell.h"
#include "frame.h"

// ---- clause and term records ---------------------------------------------------------------
// A record starts with a header of six cells:
//   0  TAG_RECORD_HEADER; value: head argument cells (term record: the stored term);
//      small: number of variables
//   1  value: body goal cells (0 when none); small: number of body goals
//   2  value: variable-name table (one atom cell per variable)
//   3  clause: value = next clause record (0 ends); small = 1 once it was removed from its
//      list. Term record of a structure: an atom cell with the functor, small = arity (the
//      atom tag tells it from a clause's link; a term stored as one cell leaves it 0)
//   4  value: the address just past the record
//   5  the heap collector's forwarding cell; listing puts the head's functor here, so the
//      head's argument cells always follow the header directly
constexpr unsigned RECORD_HEADER_CELLS = 6;
constexpr unsigned MAX_CLAUSE_VARIABLES = 255;  // 256 raise error 6, a 257th error 11
constexpr unsigned MAX_BODY_GOALS = 255;        // goals past these stay joined in the last

inline cell* record_head(const cell* r) { return ptr_of(r[0]); }
inline unsigned record_var_count(const cell* r) { return r[0].small; }
inline cell* record_goals(const cell* r) { return ptr_of(r[1]); }
inline unsigned record_goal_count(const cell* r) { return r[1].small; }
inline cell* record_names(const cell* r) { return ptr_of(r[2]); }
inline cell* record_end(const cell* r) { return ptr_of(r[4]); }
inline cell* clause_next(const cell* r) { return ptr_of(r[3]); }
inline void set_clause_next(cell* r, const cell* next) { r[3].value = word_of_ptr(next); }
inline bool clause_removed(const cell* r) { return r[3].small != 0; }
inline void mark_clause_removed(cell* r) { r[3].small = 1; }

// The record of a variable slot (TAG_VAR_SLOT) in a stored term, and its name atom.
inline cell* slot_record(cell slot) { return ptr_of(slot); }
inline word slot_name(cell slot) { return atom_of(record_names(slot_record(slot))[slot.small]); }

// ---- clause lists --------------------------------------------------------------------------
// Two cells: TAG_CLAUSE_LIST with the first clause and, in small, the largest variable count
// of its clauses; then the forwarding cell (0).
constexpr unsigned CLAUSE_LIST_CELLS = 2;
inline cell* first_clause(const cell* list) { return ptr_of(list[0]); }
inline unsigned list_max_vars(const cell* list) { return list[0].small; }

unsigned clause_count(const cell* list);
// Clause n (1 = first) of the list, or null.
cell* nth_clause(const cell* list, word n);
// The largest variable count of the clauses left in the list.
void recompute_max_vars(cell* list);

// Removes clause n (negative n counts from the end: n + count + 1; 1 or less: the first).
// Answers 1 when that clause is the list's only clause: the list is left unchanged and the
// caller erases the predicate. Nothing happens for an n beyond the end.
int unlink_clause(word n, cell* list);
// Removes the record itself, wherever it now stands: 1 when it is the only clause (list left
// unchanged, as above), 0 otherwise, also when it is no longer in the list.
int unlink_clause_record(cell* record, cell* list);
// The same, given the clause a caller saw before the record when it walked the list (null:
// the record was first). The hint is used only when it still stands there, so a stale one
// costs the walk and nothing else; it must not survive a heap collection.
int unlink_clause_record_after(cell* record, cell* list, cell* prev);

// ---- building a record ---------------------------------------------------------------------
// One record is built at a time. Its builder pushes a retry point, calls begin_record, and
// reserves cells with alloc_heap_cells; when the heap is short the half-built record is
// dropped, the collector runs once and the builder starts again (jump code RETRY_HEAP); a
// second shortage raises error 16.
constexpr int RETRY_HEAP = 1;
extern bool clause_retry_flag;  // one collection for this record has run

void begin_record();
// Whether a record is half built, and dropping it (the fill pointers go back to where it
// started). A collection that runs while a record is built drops it first: the builder
// always starts again after a collection.
bool record_in_progress();
void drop_record_being_built();
void end_record();  // the record is complete and linked (or handed out)
cell* record_start();

// Zeroed memory outside the heap (array element buffers, networks) for count objects of
// `size` bytes, from the low-memory allocator, since cells hold its address. When none can be
// found the heap collector runs once (dropped arrays and networks give theirs back) and the
// allocation is tried again; then error 16. A byte size that overflows is error 16 at once.
// The caller frees it with plat_low_free.
void* alloc_zeroed_or_reclaim(frame* f, uint64_t count, uint64_t size);

enum heap_end_kind { HEAP_LOW = 1, HEAP_HIGH = 2 };
// count cells at the low end (the record's own cells) or at the high end (a ground block),
// each set to tag 1. May collect, and then never returns (the retry starts again).
cell* alloc_heap_cells(frame* f, unsigned count, heap_end_kind kind);
