// The global-stack collector. It marks what the roots reach, slides the live cells to the
// bottom of the global stack in their order, compacts the trail, and rewrites every pointer,
// trail entry, saved trail top and frame mark. The stress build's poison and the checking
// build's invariant check run at the end of each collection.
#include "global_gc.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "areas.h"
#include "build.h"
#include "user_output.h"

bool gc_verbose_switch = false;
int collectors_held = 0;
unsigned long global_collections = 0;
cell* held_cells_top = nullptr;
bool trail_tidying = true;

namespace {

// ---- position sets -------------------------------------------------------------------------
// A set of positions 0 .. n-1 with the number of members below any position (its rank): one
// bit per position and a running count per 64 positions. The live global cells and the kept
// trail entries are such sets; a cell's new place is its rank.
struct position_set {
  uint64_t* bits;    // member bits, 64 positions a word
  uint32_t* before;  // members below each word, filled by count_members
  size_t capacity;   // positions the arrays hold
};

position_set live_cells;     // global cells that survive (index from global_base)
position_set kept_entries;   // trail entries that survive (index from trail_base)
// A saved mark for the trail's tidying: at trail position `at`, it protects the bindings
// pushed at or above it of the cells below the first `reach` global cells (MARK_REACHES_ALL:
// of every cell; its global position is unknown).
struct mark_note {
  uint32_t at;
  uint32_t reach;
};
mark_note* notes;          // every mark of the collection, sorted by position
size_t notes_capacity;
mark_note* frame_notes;    // the frames' marks alone, with the least reach from each on
size_t frame_notes_capacity;
constexpr uint32_t MARK_REACHES_ALL = UINT32_MAX;
cell** mark_stack;           // marked cells whose targets are still to be marked
size_t mark_stack_capacity;  // one slot per global cell: a cell is pushed once at most
cell** mark_sp;              // next free mark-stack slot

cell* old_top;      // the global top when the collection began
size_t old_used;    // the cells below it
cell** old_trail;   // the trail top when the collection began
bool chain_known;   // the collection was given the running frame: its chain holds every mark

size_t words_for(size_t n) { return n / 64 + 1; }

bool reserve_set(position_set* s, size_t n) {
  if (s->bits && s->capacity >= n) return true;
  std::free(s->bits);
  std::free(s->before);
  s->bits = static_cast<uint64_t*>(std::calloc(words_for(n), sizeof(uint64_t)));
  s->before = static_cast<uint32_t*>(std::calloc(words_for(n), sizeof(uint32_t)));
  s->capacity = s->bits && s->before ? n : 0;
  return s->capacity == n;
}

void clear_set(position_set* s, size_t n) { std::memset(s->bits, 0, words_for(n) * sizeof(uint64_t)); }
bool has(const position_set& s, size_t i) { return (s.bits[i / 64] >> (i % 64)) & 1u; }
void add(position_set* s, size_t i) { s->bits[i / 64] |= uint64_t{1} << (i % 64); }

// The members among 64 positions, counted once for every pointer a collection moves. The
// build targets the baseline x86-64 instruction set, which has no population count:
// std::popcount is then a library call. Without the instruction (Hw false) this is the same
// count in a few inline instructions; with it (Hw true) the caller must be compiled for a
// processor that has it (relocate_with_popcnt below), where the builtin is that instruction.
template <bool Hw> unsigned bit_count(uint64_t w) {
  if constexpr (Hw) {
    return static_cast<unsigned>(__builtin_popcountll(w));
  } else {
    w = w - ((w >> 1) & 0x5555555555555555u);
    w = (w & 0x3333333333333333u) + ((w >> 2) & 0x3333333333333333u);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((w * 0x0101010101010101u) >> 56);
  }
}

void count_members(position_set* s, size_t n) {
  uint32_t sum = 0;
  for (size_t w = 0; w < words_for(n); w++) {
    s->before[w] = sum;
    sum += bit_count<false>(s->bits[w]);
  }
}

template <bool Hw> size_t rank(const position_set& s, size_t i) {
  uint64_t below = s.bits[i / 64] & ((uint64_t{1} << (i % 64)) - 1);
  return s.before[i / 64] + bit_count<Hw>(below);
}

// The collector's own tables, sized for the current areas. They are had before anything is
// touched, so a failure leaves the stacks as they were.
bool reserve_tables() {
  size_t cells = static_cast<size_t>(global_limit - global_base);
  size_t entries = static_cast<size_t>(trail_end - trail_base);
  if (!reserve_set(&live_cells, cells) || !reserve_set(&kept_entries, entries)) return false;
  if (mark_stack_capacity < cells) {
    std::free(mark_stack);
    mark_stack = static_cast<cell**>(std::malloc((cells + 1) * sizeof(cell*)));
    mark_stack_capacity = mark_stack ? cells : 0;
  }
  return mark_stack != nullptr;
}

// ---- addresses -----------------------------------------------------------------------------
// Cell values are compared as integers: a value that is not a pointer into the used global
// stack (a handle, a heap or static address, poison) is never followed or rewritten.
uintptr_t address_of(word v) { return static_cast<uintptr_t>(static_cast<uword>(v)); }
uintptr_t address_of(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The index of address a in the used global stack [base, old top), or at the old top itself
// when at_top_too: a position (a frame mark, an empty block) may lie there.
bool global_index(uintptr_t a, size_t* i, bool at_top_too) {
  uintptr_t d = a - address_of(global_base);  // an address below the base wraps past the end
  uintptr_t span = old_used * sizeof(cell);
  if (d > span || (d == span && !at_top_too) || d % sizeof(cell) != 0) return false;
  *i = d / sizeof(cell);
  return true;
}

// The new address of a position in the used global stack: the base plus the live cells
// below it. Leaves anything else alone.
template <bool Hw> word moved(word v) {
  size_t i;
  if (!global_index(address_of(v), &i, true)) return v;
  return word_of_ptr(global_base + rank<Hw>(live_cells, i));
}
template <bool Hw> cell* moved(cell* p) {
  return reinterpret_cast<cell*>(address_of(moved<Hw>(word_of_ptr(p))));
}

// The block a pointer cell reaches (n cells), or false for cells that are not followed.
// Floats are followed only when their box lies in the global stack (checked by the caller).
bool pointer_block(cell c, uintptr_t* a, size_t* n) {
  switch (c.tag) {
    case TAG_REF: *n = 1; break;
    case TAG_FLOAT: *n = 2; break;
    case TAG_STRUCT: *n = static_cast<size_t>(arity_of(c)) + 1; break;
    case TAG_LIST: *n = 2; break;
    case TAG_ROOT_BLOCK: *n = root_block_size(c); break;
    default: return false;
  }
  *a = address_of(c.value);
  return true;
}

constexpr uint64_t POINTER_TAGS = uint64_t{1} << TAG_REF | uint64_t{1} << TAG_FLOAT |
                                  uint64_t{1} << TAG_STRUCT | uint64_t{1} << TAG_LIST |
                                  uint64_t{1} << TAG_ROOT_BLOCK;
static_assert(TAG_ROOT_BLOCK < 64);
bool is_pointer_tag(unsigned tag) { return tag < 64 && (POINTER_TAGS >> tag) & 1; }

// ---- marking -------------------------------------------------------------------------------
// Marks global cell i and pushes it when it points at cells; a named variable keeps its name
// cell too. (A cell that reaches nothing is not pushed: the stack then stays about as deep as
// the structures are nested, not as long as the lists of atomic elements are, and the pages
// it touches stay few.)
inline void mark_index(size_t i) {
  for (;;) {
    uint64_t* w = &live_cells.bits[i / 64];
    uint64_t bit = uint64_t{1} << (i % 64);
    if (*w & bit) return;
    *w |= bit;
    if (is_pointer_tag(global_base[i].tag)) *mark_sp++ = global_base + i;
    if (!global_base[i].named || i + 1 >= old_used) return;
    i++;
  }
}

// Marks the cells of the block that the cell c reaches, those that lie in the used stack.
// The block's cells are consecutive: the part of it inside [base, old top) is found once.
void mark_target(cell c) {
  uintptr_t a;
  size_t n;
  if (!pointer_block(c, &a, &n)) return;
  uintptr_t lo = address_of(global_base), hi = address_of(old_top);
  uintptr_t end = a + n * sizeof(cell);
  if (a >= hi || end <= lo || (a - lo) % sizeof(cell) != 0) return;
  size_t from = a < lo ? 0 : (a - lo) / sizeof(cell);
  size_t to = end > hi ? old_used : (end - lo) / sizeof(cell);
  for (size_t i = from; i < to; i++) mark_index(i);
}

void mark_from_root(cell c) {
  mark_target(c);
  while (mark_sp > mark_stack) mark_target(**--mark_sp);
}

void mark_held_cells() {
  uintptr_t held = address_of(held_cells_top);
  if (held <= address_of(global_base)) return;
  if (held > address_of(old_top)) held = address_of(old_top);
  size_t end = (held - address_of(global_base)) / sizeof(cell);
  for (size_t i = 0; i < end; i++) mark_index(i);
  while (mark_sp > mark_stack) mark_target(**--mark_sp);
}

void mark_local_stack() {
  for (cell* c = local_base; c < local_top; c++) mark_from_root(*c);
}

// The own cells of every frame above the given one.
void mark_frame_cells(frame* given) {
  for (frame* f = given ? given->parent : nullptr; f; f = f->parent) {
    if (f->cells <= 0) continue;
    uintptr_t a = address_of(f->global_mark);
    for (int32_t k = 0; k < f->cells; k++, a += sizeof(cell)) {
      size_t i;
      if (global_index(a, &i, false)) mark_index(i);
    }
    while (mark_sp > mark_stack) mark_target(**--mark_sp);
  }
}

// ---- the trail -----------------------------------------------------------------------------
// Every binding is trailed, but an entry is needed only while some saved mark, taken before
// the binding, is younger than its cell: undoing to that mark must unbind the cell. A cell
// made after every such mark is discarded whole by the undo, and with no mark left before the
// binding nothing undoes it at all. The saved marks are every frame's on the chain (each
// frame still alive is there, choice points among them), the saved trail tops of the local
// stack (tag 56; the backtrace takes the bindings since them off while it writes a goal) and
// the break levels' frames, whose query bindings the backtrace takes off the same way.
//
// A tag-56 cell holds no global position. The global top when it was pushed is at most the
// global mark of any frame entered after it, and those frames are the ones whose trail mark
// lies above its own (a frame entered before it has a trail mark at or below it; one entered
// after it with no binding in between is left out, which only keeps more). Without such a
// frame it keeps every entry above it. A mark outside the used trail, or a frame with no
// trail mark yet, protects nothing; a frame whose global mark lies outside the used global
// stack keeps every entry above its trail mark.

// The trail position of the mark t, or false when it lies outside the used trail.
bool trail_position(size_t n, cell** t, uint32_t* at) {
  uintptr_t a = address_of(t), lo = address_of(trail_base);
  if (!t || a < lo || (a - lo) % sizeof(cell*) != 0 || (a - lo) / sizeof(cell*) > n)
    return false;
  *at = static_cast<uint32_t>((a - lo) / sizeof(cell*));
  return true;
}

uint32_t frame_reach(const frame* f) {
  size_t i;
  return global_index(address_of(f->global_mark), &i, true) ? static_cast<uint32_t>(i)
                                                              : MARK_REACHES_ALL;
}

// A break level's frame: its query's bindings are taken off from its trail mark while a
// backtrace is written, and the query's cells are younger than the frame's global mark.
const frame* level_frame(const cell* c) {
  return c->tag == TAG_BREAK_FRAME ? reinterpret_cast<const frame*>(ptr_of(*c)) : nullptr;
}

bool reserve_notes(mark_note** a, size_t* capacity, size_t n) {
  if (*capacity >= n) return true;
  std::free(*a);
  *a = static_cast<mark_note*>(std::malloc((n + 64) * sizeof(mark_note)));
  *capacity = *a ? n + 64 : 0;
  return *a != nullptr;
}

// Fills `notes`, sorted by position, with every saved mark; its count, or -1 when there is no
// memory for the lists (the trail is then left as it is).
long gather_marks(frame* given, size_t n) {
  size_t frames = 0, cells = 0;
  uint32_t at;
  for (frame* f = given; f; f = f->parent) frames += trail_position(n, f->trail_mark, &at);
  for (cell* c = local_base; c < local_top; c++)
    cells += c->tag == TAG_TRAIL_MARK || level_frame(c);
  if (!reserve_notes(&frame_notes, &frame_notes_capacity, frames) ||
      !reserve_notes(&notes, &notes_capacity, frames + cells))
    return -1;
  size_t k = 0;
  for (frame* f = given; f; f = f->parent)
    if (trail_position(n, f->trail_mark, &at)) frame_notes[k++] = {at, frame_reach(f)};
  auto by_position = [](const mark_note& x, const mark_note& y) { return x.at < y.at; };
  // The chain runs from the newest frame to the oldest, so its marks mostly come in falling
  // order, and the local stack's come in rising order: with thousands of frames kept by
  // choice points, checking the order (and merging) costs far less than sorting each time.
  std::reverse(frame_notes, frame_notes + frames);
  if (!std::is_sorted(frame_notes, frame_notes + frames, by_position))
    std::sort(frame_notes, frame_notes + frames, by_position);
  size_t m = 0;
  for (size_t j = 0; j < frames; j++) notes[m++] = frame_notes[j];
  // From here on a frame note's reach is the least of its own and every later one's.
  for (size_t j = frames; j-- > 1;)
    if (frame_notes[j].reach < frame_notes[j - 1].reach)
      frame_notes[j - 1].reach = frame_notes[j].reach;
  for (cell* c = local_base; c < local_top; c++) {
    cell** saved_top = reinterpret_cast<cell**>(address_of(c->value));
    if (c->tag == TAG_TRAIL_MARK && trail_position(n, saved_top, &at)) {
      mark_note* first = std::upper_bound(frame_notes, frame_notes + frames, mark_note{at, 0},
                                          by_position);
      notes[m++] = {at, first < frame_notes + frames ? first->reach : MARK_REACHES_ALL};
    } else if (const frame* lf = level_frame(c)) {
      if (trail_position(n, lf->trail_mark, &at)) notes[m++] = {at, MARK_REACHES_ALL};
    }
  }
  if (std::is_sorted(notes + frames, notes + m, by_position))
    std::inplace_merge(notes, notes + frames, notes + m, by_position);
  else
    std::sort(notes, notes + m, by_position);
  return static_cast<long>(m);
}

// An entry survives when its cell is live and a mark needs it, or lies outside the global
// stack (a bound local cell, whose age no mark tells). Entries of cells at or above the old
// global top name nothing and go too. With trail_tidying off, every live cell's entry stays.
void choose_trail_entries(frame* given) {
  size_t n = static_cast<size_t>(old_trail - trail_base);
  clear_set(&kept_entries, n);
  uintptr_t lo = address_of(global_base), limit = address_of(global_limit);
  // Without a frame the chain of marks is unknown: every live cell's entry stays.
  long marks = trail_tidying && chain_known ? gather_marks(given, n) : -1;
  uint32_t reach = marks < 0 ? MARK_REACHES_ALL : 0;
  size_t k = 0, count = marks > 0 ? static_cast<size_t>(marks) : 0;
  size_t next = count > 0 ? notes[0].at : SIZE_MAX;  // where the next mark starts to count
  for (size_t e = 0; e < n; e++) {
    if (e >= next) {
      for (; k < count && notes[k].at <= e; k++)
        if (notes[k].reach > reach) reach = notes[k].reach;
      next = k < count ? notes[k].at : SIZE_MAX;
    }
    uintptr_t a = address_of(trail_base[e]);
    size_t i;
    if (a < lo || a >= limit ||
        (global_index(a, &i, false) && has(live_cells, i) &&
         (reach == MARK_REACHES_ALL || i < reach)))
      add(&kept_entries, e);
  }
  count_members(&kept_entries, n);
}

// A saved trail top moves to the new place of the first kept entry at or above it.
template <bool Hw> cell** moved_trail_mark(cell** q) {
  uintptr_t a = address_of(q), lo = address_of(trail_base), hi = address_of(old_trail);
  if (a < lo || a > hi || (a - lo) % sizeof(cell*) != 0) return q;
  return trail_base + rank<Hw>(kept_entries, (a - lo) / sizeof(cell*));
}

template <bool Hw> void compact_trail() {
  size_t n = static_cast<size_t>(old_trail - trail_base);
  cell** out = trail_base;
  for (size_t e = 0; e < n; e++)
    if (has(kept_entries, e)) *out++ = moved<Hw>(trail_base[e]);
  trail_top = out;
}

// ---- relocation ----------------------------------------------------------------------------
// A new place is a rank in the live cells' set, which the moves below never change: each
// pointer can be rewritten before, while or after its own cell moves.
template <bool Hw> void relocate_cell(cell* c) {
  if (is_pointer_tag(c->tag)) c->value = moved<Hw>(c->value);
}

template <bool Hw> void relocate_local_stack() {
  for (cell* c = local_base; c < local_top; c++) {
    if (c->tag == TAG_TRAIL_MARK)
      c->value = word_of_ptr(moved_trail_mark<Hw>(reinterpret_cast<cell**>(address_of(c->value))));
    else
      relocate_cell<Hw>(c);
  }
}

// Every frame from the given one outwards: its global mark and its trail mark.
template <bool Hw> void relocate_frames(frame* given) {
  for (frame* f = given; f; f = f->parent) {
    f->global_mark = moved<Hw>(f->global_mark);
    f->trail_mark = moved_trail_mark<Hw>(f->trail_mark);
  }
}

// Moves the live cells down in their order, each rewritten on its way; answers the new top.
// A cell goes to its rank, never above where it was, so no cell is overwritten before it is
// read.
template <bool Hw> cell* slide_relocating() {
  cell* to = global_base;
  for (size_t w = 0; w < words_for(old_used); w++)
    for (uint64_t b = live_cells.bits[w]; b; b &= b - 1) {
      cell c = global_base[w * 64 + static_cast<size_t>(std::countr_zero(b))];
      relocate_cell<Hw>(&c);
      *to++ = c;
    }
  return to;
}

// Everything that names a global cell or a trail entry moves with it; answers the new top.
template <bool Hw> [[gnu::always_inline]] inline cell* relocate_all(frame* given) {
  relocate_frames<Hw>(given);
  relocate_local_stack<Hw>();
  compact_trail<Hw>();
  return slide_relocating<Hw>();
}

// The relocation makes a population count for every pointer it moves. Compiled twice: once
// for any x86-64 processor, once for those with the instruction (nearly all), whose copy
// has every helper inlined so that the count is that instruction throughout.
cell* relocate_without_popcnt(frame* given) { return relocate_all<false>(given); }
[[gnu::target("popcnt"), gnu::flatten]] cell* relocate_with_popcnt(frame* given) {
  return relocate_all<true>(given);
}
bool processor_has_popcnt() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt");
}
const bool have_popcnt = processor_has_popcnt();

void poison(cell* from, cell* to) {
  for (cell* c = from; c < to; c++) *c = make_cell(TAG_REF, GC_POISON_ADDRESS);
}

// ---- invariants (checking build) -----------------------------------------------------------
#if ORVEL_CHECKING
// A pointer cell that reaches into the global stack reaches only its used part.
void check_pointer(cell c) {
  uintptr_t a;
  size_t n;
  if (!pointer_block(c, &a, &n)) return;
  uintptr_t lo = address_of(global_base), top = address_of(global_top);
  if (a < lo || a >= address_of(global_limit)) return;
  ORVEL_ASSERT(a + n * sizeof(cell) <= top || (c.tag == TAG_ROOT_BLOCK && a <= top));
  ORVEL_ASSERT((a - lo) % sizeof(cell) == 0);
}

void check_invariants(frame* given) {
  for (cell* c = global_base; c < global_top; c++) check_pointer(*c);
  for (cell* c = local_base; c < local_top; c++) {
    check_pointer(*c);
    if (c->tag == TAG_TRAIL_MARK)
      ORVEL_ASSERT(address_of(c->value) <= address_of(trail_top));
  }
  for (cell** e = trail_base; e < trail_top; e++)
    ORVEL_ASSERT(!(*e >= global_top && *e < global_limit));
  for (frame* f = given ? given->parent : nullptr; f; f = f->parent)
    ORVEL_ASSERT(f->cells <= 0 || (f->global_mark >= global_base && f->global_mark <= global_top));
}
#endif

// ---- the collection ------------------------------------------------------------------------
void star() {
  if (gc_verbose_switch) user_write("*", 1);
}

void mark_and_plan(frame* given) {
  clear_set(&live_cells, static_cast<size_t>(old_top - global_base));
  mark_sp = mark_stack;
  mark_held_cells();
  mark_local_stack();
  star();
  mark_frame_cells(given);
  star();
  count_members(&live_cells, static_cast<size_t>(old_top - global_base));
  choose_trail_entries(given);
  star();
}

// One collection with the given frame (its own cells excluded from the roots).
void collect(frame* given) {
  if (!reserve_tables()) raise_error(ERR_GLOBAL_OVERFLOW);
  old_top = global_top;
  old_used = static_cast<size_t>(old_top - global_base);
  old_trail = trail_top;
  global_collections++;
  if (gc_verbose_switch) user_write("GLOBAL GC INVOKED *", 19);
  mark_and_plan(given);
#if ORVEL_CHECKING
  // The checking builds take the portable copy every other time, so that both are tested.
  bool hw = have_popcnt && global_collections % 2 == 0;
#else
  bool hw = have_popcnt;
#endif
  cell* top = hw ? relocate_with_popcnt(given) : relocate_without_popcnt(given);
  star();
  star();
  if (gc_stress) poison(top, old_top);
  global_top = top;
  set_global_collect_mark();
  star();
  star();
#if ORVEL_CHECKING
  check_invariants(given);
#endif
  if (gc_verbose_switch) {
    user_printf(" COLLECTED:%ld USING:%ld LEFT:%ld", static_cast<long>(old_top - global_top),
                static_cast<long>(global_top - global_base), static_cast<long>(global_limit - global_top));
    user_newline();
  }
}

}  // namespace

cell* global_gc(frame* f, uword need) {
  if (!collectors_held) {
    chain_known = f != nullptr;
    collect(f);
  }
  if (static_cast<uword>(global_limit - global_top) <= need) raise_error(ERR_GLOBAL_OVERFLOW);
  if (trail_top >= trail_collect_mark) raise_error(ERR_GLOBAL_OVERFLOW);
  return global_top;
}

cell* gc_and_alloc(frame* f, uword n) {
  if (collectors_held) {
    if (static_cast<uword>(global_limit - global_top) < n) raise_error(ERR_GLOBAL_OVERFLOW);
    cell* p = global_top;
    global_top += n;
    return p;
  }
  frame temp = child_of(f, nullptr, nullptr);
  int32_t saved = f ? f->cells : 0;
  if (f && f->global_mark >= global_base && f->global_mark <= global_top)
    f->cells = static_cast<int32_t>(global_top - f->global_mark);
  chain_known = f != nullptr;
  collect(&temp);
  if (f) f->cells = saved;
  if (static_cast<uword>(global_limit - global_top) < n) raise_error(ERR_GLOBAL_OVERFLOW);
  cell* p = global_top;
  global_top += n;
  return p;
}
