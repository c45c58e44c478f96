// Allocation of the work areas and the registers that point into them.
#include "areas.h"

#include <cstdio>

#include "atom_table.h"
#include "global_gc.h"
#include "heap_gc.h"
#include "platform.h"
#include "proc_table.h"

// Fields in order atoms, procs, heap, local, global, trail; procs and trail are filled by
// derive_area_sizes, and the heap and global values are also the floors of the two collection
// windows below.
area_sizes default_area_sizes = {32768, 0, 393216, 65536, 393216, 32768};
area_sizes current_area_sizes;

cell* global_base;
cell* global_top;
cell* global_limit;
cell* local_base;
cell* local_top;
cell* local_soft_limit;
cell* local_hard_limit;
cell** trail_base;
cell** trail_end;
cell** trail_top;
cell** trail_collect_mark;
cell* global_collect_mark;
cell* global_fresh_from;
cell* local_fresh_from;
cell* heap_base;
cell* heap_end;
cell* heap_low_fill;
cell* heap_high_fill;
uword heap_collect_reserve;
atom_entry* atom_table_base;
atom_entry* atom_table_end;
word atoms_in_use;
proc_node* proc_table_base;
proc_node* proc_table_end;
char* native_stack_floor;
char* native_stack_report_floor;

// Procs is copied before atoms grows, so atoms 32768 gives procs 32768 and atoms 32769.
void derive_area_sizes(area_sizes* s) {
  s->procs = s->atoms;
  s->trail = s->global;
  s->atoms = s->atoms + 1;
}

// Byte counts of the six areas, in 64 bits so no size can wrap. Negative counts are
// impossible sizes and become the largest count, which no allocation can satisfy.
struct area_bytes {
  uint64_t atoms, procs, heap, stacks, trail, marks;
};

static uint64_t count_bytes(int64_t count, uint64_t unit) {
  if (count < 0) return UINT64_MAX;
  return static_cast<uint64_t>(count) * unit;  // count < 2^31, unit < 2^6: no overflow
}

static area_bytes bytes_of(const area_sizes& s) {
  area_bytes b;
  b.atoms = count_bytes(s.atoms, sizeof(atom_entry));
  // Entry 0 is the table's header (the record chain's head, the next free node), which every
  // heap collection reads: a table of no nodes still has it.
  b.procs = count_bytes(s.procs == 0 ? 1 : s.procs, sizeof(proc_node));
  b.heap = count_bytes(s.heap, sizeof(cell));
  // Local and global are added in 64 bits, so two large 32-bit counts cannot wrap before the
  // multiply.
  b.stacks = count_bytes(static_cast<int64_t>(s.local) + s.global, sizeof(cell));
  if (s.local < 0 || s.global < 0) b.stacks = UINT64_MAX;
  b.trail = count_bytes(s.trail, sizeof(cell*));
  // The collector's mark stack is sized from the heap's cell count.
  b.marks = count_bytes(heap_mark_stack_entries(s.heap), sizeof(cell*));
  return b;
}

constexpr int AREA_COUNT = 6;
static void* areas[AREA_COUNT];
static area_bytes allocated;

void release_work_areas() {
  release_atom_table();  // the name records live outside the areas
  uint64_t sizes[AREA_COUNT] = {allocated.atoms,  allocated.procs, allocated.heap,
                                allocated.stacks, allocated.trail, allocated.marks};
  for (int i = 0; i < AREA_COUNT; i++) {
    plat_free_guarded(areas[i], sizes[i]);
    areas[i] = nullptr;
  }
  allocated = area_bytes{};
}

// All or nothing: if any of the six areas fails, the ones already had are freed and no register
// changes; the registers are set only after all six succeed.
bool try_allocate_work_areas(const area_sizes& s, const char** why) {
  area_bytes b = bytes_of(s);
  uint64_t sizes[AREA_COUNT] = {b.atoms, b.procs, b.heap, b.stacks, b.trail, b.marks};
  void* got[AREA_COUNT] = {};
  for (int i = 0; i < AREA_COUNT; i++) {
    got[i] = plat_alloc_guarded(sizes[i], why);
    if (!got[i]) {
      for (int j = 0; j < i; j++) plat_free_guarded(got[j], sizes[j]);
      return false;
    }
  }
  for (int i = 0; i < AREA_COUNT; i++) areas[i] = got[i];
  allocated = b;
  current_area_sizes = s;

  atom_table_base = static_cast<atom_entry*>(got[0]);
  atom_table_end = atom_table_base + s.atoms;
  init_atom_table();

  forget_appended_clauses();
  proc_table_base = static_cast<proc_node*>(got[1]);
  proc_table_end = proc_table_base + s.procs;
  proc_table_base[0].definition = nullptr;
  // The header's next free node is entry 1, or the end when the table holds the header alone
  // (procs 0 or 1).
  proc_table_base[0].next = s.procs > 1 ? proc_table_base + 1 : proc_table_end;

  heap_base = static_cast<cell*>(got[2]);
  heap_end = heap_base + s.heap;
  heap_low_fill = heap_base;
  heap_high_fill = heap_end;
  set_heap_collect_mark();

  cell* block = static_cast<cell*>(got[3]);
  cell* block_end = block + s.global + s.local;
  global_base = global_top = block;
  global_limit = local_base = local_top = block + s.global;
  // The soft limit, 300 cells below the block end, is what the entry check tests; the hard limit,
  // one cell below, is what pushes inside builtins test.
  local_soft_limit = block_end - LOCAL_SOFT_MARGIN;
  local_hard_limit = block_end - 1;
  global_fresh_from = global_limit;
  local_fresh_from = local_hard_limit;

  trail_base = trail_top = static_cast<cell**>(got[4]);
  trail_end = trail_base + s.trail;
  // For example, a trail of 32768 entries gets a margin of 32768 / 16 = 2048, so its collection
  // mark stands at entry 30720.
  trail_collect_mark = trail_end - trail_collect_margin(s.trail);
  // This needs global_top and global_limit already set.
  set_global_collect_mark();

  heap_mark_stack = static_cast<cell**>(got[5]);
  heap_mark_stack_end = heap_mark_stack + heap_mark_stack_entries(s.heap);
  return true;
}

// For example, 1,000,000 live cells give a window of 500,000, above the 393216 floor, so the mark
// is top + 500,000 unless the limit is nearer; a small live set gets the floor as its window.
void set_global_collect_mark() {
  const ptrdiff_t floor = default_area_sizes.global;
  ptrdiff_t window = (global_top - global_base) / 2;
  if (window < floor) window = floor;
  global_collect_mark = global_limit - global_top > window ? global_top + window : global_limit;
}

// For example, a heap of 1,000,000 cells with 100,000 in use has 900,000 free; the window is
// max(100,000, 393216) = 393216, so the reserve is 506,784.
void set_heap_collect_mark() {
  const uword free = static_cast<uword>(heap_high_fill - heap_low_fill);
  const uword used = static_cast<uword>(heap_end - heap_base) - free;
  const uword floor = static_cast<uword>(default_area_sizes.heap);
  const uword window = used > floor ? used : floor;
  heap_collect_reserve = free > window ? free - window : 0;
}

void give_back_free_pages(void* free_from, void* free_to, uword keep_bytes) {
  char* from = static_cast<char*>(free_from);
  char* to = static_cast<char*>(free_to);
  // An empty range, or one no longer than keep_bytes, gives nothing back; otherwise the first
  // keep_bytes stay resident.
  if (to <= from || static_cast<uword>(to - from) <= keep_bytes) return;
  char *lo, *hi;
  plat_discard_pages(from + keep_bytes, to, &lo, &hi);
}

void allocate_work_areas(const area_sizes& s, const char* program) {
  const char* why = "";
  if (try_allocate_work_areas(s, &why)) return;
  char line[512];
  int n = std::snprintf(line, sizeof line, "\a%s: alloc: %s\n", program, why);
  // snprintf answers the length the full text would have, so a longer message is cut to what the
  // buffer holds before writing.
  if (n > static_cast<int>(sizeof line) - 1) n = sizeof line - 1;
  plat_write_stderr(line, static_cast<size_t>(n));
  plat_exit(3);
}

void local_stack_overflow() { raise_error(ERR_LOCAL_OVERFLOW); }
