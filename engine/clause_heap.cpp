// The clause heap: allocation for the record being built with its retry, and clause lists.
#include "clause_heap.h"

#include "clause_index.h"
#include "errors.h"
#include "heap_gc.h"
#include "jump.h"
#include "plat_low_memory.h"

bool clause_retry_flag = false;

// Where the record being built started at both ends; building is false between records.
static struct {
  bool building;
  cell* low_start;
  cell* high_start;
} builder_fill;

void begin_record() {
  builder_fill.building = true;
  builder_fill.low_start = heap_low_fill;
  builder_fill.high_start = heap_high_fill;
}
bool record_in_progress() { return builder_fill.building; }
cell* record_start() { return builder_fill.low_start; }

void drop_record_being_built() {
  if (!builder_fill.building) return;
  heap_low_fill = builder_fill.low_start;
  heap_high_fill = builder_fill.high_start;
  builder_fill.building = false;
}

void end_record() { builder_fill.building = false; }

// The stress build treats every allocation of a record's first build as a shortage, so each
// record is built again after a collection.
cell* alloc_heap_cells(frame* f, unsigned count, heap_end_kind kind) {
  ORVEL_ASSERT(builder_fill.building);
  bool stress = heap_stress && !clause_retry_flag;
  const uword free = static_cast<uword>(heap_high_fill - heap_low_fill);
  // A record whose collection has run takes the reserve's cells: only a short heap fails it.
  const uword keep = clause_retry_flag ? 0 : heap_collect_reserve;
  if (stress || free < count + keep) {
    drop_record_being_built();
    if (clause_retry_flag) raise_error(ERR_MEMORY);
    s_reclaim(f);
    jump_to_handler(RETRY_HEAP);  // the builder's retry point starts again
  }
  cell* p;
  if (kind == HEAP_LOW) {
    p = heap_low_fill;
    heap_low_fill += count;
  } else {
    heap_high_fill -= count;
    p = heap_high_fill;
  }
  for (unsigned i = 0; i < count; i++) p[i] = unbound_cell();
  return p;
}

void* alloc_zeroed_or_reclaim(frame* f, uint64_t count, uint64_t size) {
  uint64_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes) || bytes > SIZE_MAX / 2) raise_error(ERR_MEMORY);
  if (bytes == 0) bytes = 1;  // an empty array still has a buffer of its own
  if (heap_stress) s_reclaim(f);  // the caller must hold nothing the collector cannot see
  void* p = plat_low_alloc(static_cast<size_t>(bytes));
  if (!p) {
    s_reclaim(f);
    p = plat_low_alloc(static_cast<size_t>(bytes));
    if (!p) raise_error(ERR_MEMORY);
  }
  return p;
}

// ---- clause lists --------------------------------------------------------------------------
unsigned clause_count(const cell* list) {
  unsigned n = 0;
  for (cell* r = first_clause(list); r; r = clause_next(r)) n++;
  return n;
}

cell* nth_clause(const cell* list, word n) {
  if (n < 1) return nullptr;
  cell* r = first_clause(list);
  for (word i = 1; r && i < n; i++) r = clause_next(r);
  return r;
}

// The stored count never falls below the true largest one, so the walk stops at the first
// clause that still has it: removing the first of many clauses alike stays cheap.
void recompute_max_vars(cell* list) {
  unsigned stored = list_max_vars(list);
  unsigned most = 0;
  for (cell* r = first_clause(list); r; r = clause_next(r)) {
    if (record_var_count(r) >= stored) return;
    if (record_var_count(r) > most) most = record_var_count(r);
  }
  list[0].small = static_cast<field>(most);
}

// Takes r out of the list given the link that points at it. The removed record keeps its own
// next link, so a cursor standing on it still finds its successor.
static void unlink_at(cell* list, cell* prev, cell* r) {
  clause_leaving_chain(r, prev);
  if (prev)
    set_clause_next(prev, clause_next(r));
  else
    list[0].value = word_of_ptr(clause_next(r));
  mark_clause_removed(r);
  if (record_var_count(r) > 0 && record_var_count(r) >= list_max_vars(list)) recompute_max_vars(list);
}

int unlink_clause(word n, cell* list) {
  cell* first = first_clause(list);
  if (n < 0) n = n + static_cast<word>(clause_count(list)) + 1;
  if (n <= 1) {
    if (!clause_next(first)) {
      clause_chains_changed();
      mark_clause_removed(first);
      return 1;
    }
    unlink_at(list, nullptr, first);
    return 0;
  }
  cell* prev = nth_clause(list, n - 1);
  if (prev && clause_next(prev)) unlink_at(list, prev, clause_next(prev));
  return 0;
}

int unlink_clause_record_after(cell* record, cell* list, cell* prev) {
  bool stands = prev ? !clause_removed(prev) && clause_next(prev) == record
                     : first_clause(list) == record;
  if (!stands) return unlink_clause_record(record, list);
  if (!prev && !clause_next(record)) {
    clause_chains_changed();
    mark_clause_removed(record);
    return 1;
  }
  unlink_at(list, prev, record);
  return 0;
}

int unlink_clause_record(cell* record, cell* list) {
  cell* prev = nullptr;
  for (cell* r = first_clause(list); r; prev = r, r = clause_next(r)) {
    if (r != record) continue;
    if (!prev && !clause_next(r)) {
      clause_chains_changed();
      mark_clause_removed(r);
      return 1;
    }
    unlink_at(list, prev, r);
    return 0;
  }
  return 0;
}
