// The work areas and the machine registers that point into them, the predicate entry
// check, trail and stack pushes, and frame_undo.
//
// One block holds the global stack followed by the local stack, so every global cell has a
// lower address than every local cell (the binding rule depends on it). Invariants:
//   global_base <= global_top <= global_limit == local_base <= local_top < local_hard_limit
//   trail_base <= trail_top <= trail_end
#pragma once
#include <cstdint>

#include "cell.h"
#include "errors.h"
#include "frame.h"

// Sizes of the areas, as 32-bit counts of entries or cells. The settings file and the
// options give atoms, heap, local and global in units of 1024.
struct area_sizes {
  int32_t atoms;       // atom slots (one more after derive_area_sizes: slot 0 is unused)
  int32_t procs;       // procedure nodes (:= atoms)
  int32_t heap;        // clause-heap cells
  int32_t local;       // local-stack cells
  int32_t global;      // global-stack cells
  int32_t trail;       // trail entries (:= global)
};
extern area_sizes default_area_sizes;

// After the settings are read: procs := atoms; trail := global; atoms += 1.
void derive_area_sizes(area_sizes* s);

// Allocates every area once, zero-filled, each followed by an inaccessible guard page, and
// sets the registers. On failure prints "\a%s: alloc: %s\n" with the program name and
// exits with code 3.
void allocate_work_areas(const area_sizes& s, const char* program);
// The same without the exit: false (and the system's text in *why) when an area cannot be
// had. Sizes whose byte count does not fit the address space fail here, never wrap.
bool try_allocate_work_areas(const area_sizes& s, const char** why);
// Gives the areas back (tests only: a running engine keeps its areas until exit).
void release_work_areas();

extern area_sizes current_area_sizes;

extern cell* global_base;
extern cell* global_top;        // H: next free global cell
extern cell* global_limit;      // == local_base
extern cell* local_base;
extern cell* local_top;         // A: next free local cell
extern cell* local_soft_limit;  // block end - 300 cells: reaching it at an entry overflows
extern cell* local_hard_limit;  // block end - 1 cell: pushes inside builtins stop here
extern cell** trail_base;
extern cell** trail_end;
extern cell** trail_top;
// Where each stack's zero-filled, never-written pages begin (statistics.cpp): from here to its
// limit a cell that is still all zero counts as never used, as the never-used tag does below.
// At the limit (none) until the first reset_statistics/0.
extern cell* global_fresh_from;
extern cell* local_fresh_from;
extern cell* heap_base;
extern cell* heap_end;
extern cell* heap_low_fill;     // records grow up from the base
extern cell* heap_high_fill;    // ground blocks grow down from the end
// When the clause heap is collected: a record allocation collects once fewer than its cells
// plus heap_collect_reserve are free, so that a large heap is not filled with dropped records
// before its first collection. After each collection the reserve leaves room for the cells in
// use, or the default heap's size if that is more, above the cells in use (the collector's work
// stays in proportion to the cells stored); a heap no larger than that gets no reserve, which
// is the rule of the heap being full. A record built again after its collection takes the
// reserve's cells (error 16 comes only when the heap itself is short).
extern uword heap_collect_reserve;
void set_heap_collect_mark();

// ---- giving free pages back ----------------------------------------------------------------
// A collection frees the part of an area its dropped data held, but those pages stay
// resident: a program that fills the clause heap with records, drops them and fills it again
// would hold the memory of its largest moment ever, at the same time as its stacks'.
// The heap collector gives back the whole pages of [free_from, free_to) that lie past its
// first keep_bytes; they read as zero again and hold no memory until written. The part kept
// (the default heap's size) is what a program in a steady state fills again before its next
// collection, so that only a program whose stored data shrank pays for new pages. Nothing
// reads the free part (the fill routines tag every cell they hand out).
void give_back_free_pages(void* free_from, void* free_to, uword keep_bytes);

constexpr int LOCAL_SOFT_MARGIN = 300;

// ---- native stack depth --------------------------------------------------------------------
// Lowest native stack address recursion may reach on the engine thread; the margin below it
// is left for error reporting. Null off the engine thread (no check).
extern char* native_stack_floor;
// Where the depth check stops while an error is reported: below native_stack_floor, in the
// room the engine thread keeps for that, so that the report of error 19 raised by the depth
// check can write its backtrace. Null: the same as native_stack_floor.
extern char* native_stack_report_floor;

[[noreturn]] void local_stack_overflow();

inline bool native_depth_reached() {
  return static_cast<char*>(__builtin_frame_address(0)) < native_stack_floor;
}
inline void check_native_depth() {
  if (native_depth_reached()) local_stack_overflow();
}

// ---- global stack --------------------------------------------------------------------------
// The stress build collects at every allocation site that may collect, so that a raw pointer
// kept across one fails at once.
#ifndef ORVEL_GC_STRESS
#define ORVEL_GC_STRESS 0
#endif
constexpr bool gc_stress = ORVEL_GC_STRESS != 0;

// The collector's two entries (global_gc.h tells the roots). global_gc(f, need) leaves out f's
// own cells (an entry check calls it before f's marks are set); gc_and_alloc(f, n) makes every
// cell taken since f's global_mark a root and answers n new cells. Both raise error 18.
cell* global_gc(frame* f, uword need);
cell* gc_and_alloc(frame* f, uword n);

// n fresh global cells (not initialised) for a caller whose marks are set, or a null frame.
// Every cell it took since its global_mark must be initialised before this call. May collect.
inline cell* global_alloc(frame* f, uword n) {
  if (gc_stress || static_cast<uword>(global_limit - global_top) < n) return gc_and_alloc(f, n);
  cell* p = global_top;
  global_top += n;
  return p;
}

// ---- when the global stack is collected ---------------------------------------------------
// The entry check collects once the global top reaches global_collect_mark (at most the
// limit), so that a large global stack is not filled with garbage before its first
// collection: a program that lives in a few megabytes works in those, in cache, whatever
// area it was given. After each collection the mark stands half the live cells, or the
// default global stack's size if that is more, above the new top (capped at the limit): the
// collector's work stays in proportion to the cells allocated (at most two live cells marked
// for each cell allocated), a program whose live data grows keeps room in proportion, and
// the stack's pages in use stay within half as much again as its live data, which a program
// with a large stack holds at once with its clause heap and trail. An area no larger than
// that gets the mark at its limit, which is the rule of the stack being full. Allocations
// between entry checks go on to the limit as before.
extern cell* global_collect_mark;
void set_global_collect_mark();

// ---- local stack ---------------------------------------------------------------------------
inline cell* local_push(cell c) {
  if (local_top >= local_hard_limit - 1) local_stack_overflow();
  cell* p = local_top++;
  *p = c;
  return p;
}

// ---- trail and binding ---------------------------------------------------------------------
// Every binding is trailed, whatever the cell's age. A binding cannot collect (the unifier
// holds raw pointers), so the entry check collects once the trail reaches
// trail_collect_mark, a margin below its end, and the collector drops the entries no saved
// mark needs. A push past the end raises error 18 (the trail is as large as the global
// stack, so a trail full of needed entries goes with a full global stack).
extern cell** trail_collect_mark;
// Entries kept free below the trail's end: a sixteenth of it, at least 64 but never more
// than half of a small trail, so that an empty trail never asks for a collection.
constexpr int64_t trail_collect_margin(int64_t entries) {
  if (entries / 16 >= 64) return entries / 16;
  return entries / 2 < 64 ? entries / 2 : 64;
}
inline void trail_push(cell* c) {
  if (trail_top >= trail_end) raise_error(ERR_GLOBAL_OVERFLOW);
  *trail_top++ = c;
}

// Pops the trail down to mark, each popped cell unbound again (only the tag is rewritten).
// The top is kept in a local while the cells are written: a cell store may alias the
// register's own word as far as the compiler knows, and would reload and store it each time.
inline void untrail_to(cell** mark) {
  cell** t = trail_top;
  while (t > mark) (*--t)->tag = TAG_UNBOUND;
  trail_top = t;
}

// Binds the unbound cell var to the non-variable value v: value, small and tag are copied;
// mark and the named flag of var stay.
inline void bind_value(cell* var, cell v) {
  ORVEL_ASSERT(is_unbound(*var));
  trail_push(var);
  var->value = v.value;
  var->small = v.small;
  var->tag = v.tag;
}

// n global cells that the running clause reserved beforehand (frame_alloc, frame_reserve):
// never collects, so the caller's raw pointers stay valid. A clause that reserved too few
// gets error 18 here instead of cells inside the local stack.
inline cell* global_take(uword n) {
  if (static_cast<uword>(global_limit - global_top) < n) raise_error(ERR_GLOBAL_OVERFLOW);
  cell* p = global_top;
  global_top += n;
  return p;
}

// ---- frames --------------------------------------------------------------------------------
// The frame steps of compiled predicates. The entry check of every predicate is
// frame_enter followed by frame_reserve with need 0.

// Local-stack and native-depth checks (error 19), then args := local top.
inline void frame_enter(frame* f) {
  if (local_top >= local_soft_limit) local_stack_overflow();
  check_native_depth();
  f->args = local_top;
}

// The marks that frame_undo returns to, with no variable cells.
inline void frame_mark(frame* f) {
  f->global_mark = global_top;
  f->trail_mark = trail_top;
  f->cells = 0;
}

// When fewer than need + 1 global cells are free, collects for need (may collect); then the
// marks. The cells stay free for the get and unify families of the clause.
// (The mark is never above the limit, so its test covers the limit's; the top may stand
// above the mark, hence the signed difference.)
inline void frame_reserve(frame* f, uword need) {
  if (gc_stress || global_collect_mark - global_top <= static_cast<ptrdiff_t>(need) ||
      trail_top >= trail_collect_mark)
    global_gc(f, need);
  frame_mark(f);
}

// n unbound cells for the clause's variables at global_mark + 0 ... n - 1. They are
// collector roots from here on, so they never hold stale words.
inline void frame_take_vars(frame* f, uword n) {
  cell* v = global_take(n);
  for (uword i = 0; i < n; i++) v[i] = unbound_cell();
  f->cells = static_cast<int32_t>(n);
}

// The collector check for need cells (at least the n variables), the marks, and the n
// variable cells (may collect).
inline void frame_alloc(frame* f, uword need, uword n) {
  frame_reserve(f, need < n ? n : need);
  frame_take_vars(f, n);
}

// The entry check of every predicate that takes a frame (may collect).
inline void entry_check(frame* f) {
  frame_enter(f);
  frame_reserve(f, 0);
}

// Undoes everything since f's marks: popped trail cells read unbound again (only the tag is
// rewritten), and both stack tops go back.
inline void frame_undo(frame* f) {
  untrail_to(f->trail_mark);
  local_top = f->args;
  global_top = f->global_mark;
  f->cells = 0;
}

// The next clause of the same predicate: back to the marks, then n fresh variable cells.
// The reservation made at entry still covers the clause.
inline void frame_retry(frame* f, uword n) {
  frame_undo(f);
  frame_take_vars(f, n);
}
