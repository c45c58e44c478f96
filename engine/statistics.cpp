#include "statistics.h"

#include <bit>

#include "areas.h"
#include "atom_table.h"
#include "plat_low_memory.h"
#include "proc_table.h"
#include "user_output.h"

// A cell nothing ever wrote: what a fresh page holds. No cell the engine writes is all zero
// (that would be a reference to address 0).
static bool all_zero(cell c) {
  cell_words w = std::bit_cast<cell_words>(c);
  return (w.value | w.fields) == 0;
}

static void fill_never_used(cell* from, cell* to) {
  for (cell* c = from; c < to; c++) c->tag = TAG_NEVER_USED;
}

// Re-arms [from, to) as never used without touching its whole pages: those are given back
// and read as zero again (start-up and resident memory do not grow with the stack sizes);
// the cells around them take the never-used tag. Answers where the zero fill begins.
static cell* arm_never_used(cell* from, cell* to) {
  char *lo, *hi;
  plat_discard_pages(reinterpret_cast<char*>(from), reinterpret_cast<char*>(to), &lo, &hi);
  cell* first = reinterpret_cast<cell*>(lo);
  cell* past = reinterpret_cast<cell*>(hi);
  fill_never_used(from, first);
  fill_never_used(past, to);
  return first;
}

static unsigned long first_never_used(cell* from, cell* to, const cell* fresh) {
  cell* c = from;
  while (c < to && !is_never_used(*c) && !(c >= fresh && all_zero(*c))) c++;
  return static_cast<unsigned long>(c - from);
}

unsigned long local_high_water() {
  return first_never_used(local_base, local_hard_limit, local_fresh_from);
}
unsigned long global_high_water() {
  return first_never_used(global_base, global_limit, global_fresh_from);
}

step bi_reset_statistics_0(frame* f) {
  entry_check(f);
  local_fresh_from = arm_never_used(local_top, local_hard_limit);
  global_fresh_from = arm_never_used(global_top, global_limit);
  return SUCCEED;
}

step bi_statistics_0(frame* f) {
  entry_check(f);
  unsigned long heap = static_cast<unsigned long>(heap_end - heap_base);
  unsigned long heap_gap = static_cast<unsigned long>(heap_high_fill - heap_low_fill);
  unsigned long procs = static_cast<unsigned long>(proc_table_end - proc_table_base);
  unsigned long next_proc = static_cast<unsigned long>(next_free_proc() - proc_table_base);
  user_newline();
  user_printf("HEAP   (cell)\t%lu\tUSED: %lu", heap, heap - heap_gap);
  user_newline();
  user_printf("ATOM   (cell)\t%lu\tUSED: %lu",
              static_cast<unsigned long>(atom_table_end - atom_table_base) - 1,
              static_cast<unsigned long>(atoms_in_use));
  user_newline();
  user_printf("ARITY  (cell)\t%lu\tUSED: %lu", procs, next_proc);
  user_newline();
  user_printf("LSTACK (cell)\t%lu\t MAX: %lu",
              static_cast<unsigned long>(local_soft_limit - local_base), local_high_water());
  user_newline();
  user_printf("GSTACK (cell)\t%lu\t MAX: %lu",
              static_cast<unsigned long>(global_limit - global_base), global_high_water());
  user_newline();
  return SUCCEED;
}
