// The heap collector. After the global collection it marks every reachable record, ground
// block, predicate and atom; gives each kept record and block its new place (records packed
// down from the heap's base, ground blocks up against its end, both in their old order);
// rewrites every pointer to them on the stacks, in the procedure table, in the records and
// blocks themselves and in the registered roots; slides both ends; compacts the procedure
// table over erased nodes; and frees the run-time atoms that nothing reaches.
//
// The mark bit of a record or block is HEAP_MARK in the collector field of its first cell;
// the forwarding cells are those the record layouts reserve (clause list: cell 1; clause and
// term record: cell 5; array and network record: cell 3; ground block: its header's value).
#include "heap_gc.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "areas.h"
#include "atom_table.h"
#include "clause_heap.h"
#include "clause_index.h"
#include "global_gc.h"
#include "name_index.h"
#include "proc_table.h"
#include "user_output.h"

unsigned long heap_collections = 0;
bool restore_in_progress = false;
cell** heap_mark_stack;
cell** heap_mark_stack_end;
void (*release_object_record)(cell* record) = nullptr;

constexpr field HEAP_MARK = 1;
constexpr unsigned ARRAY_RECORD_CELLS = 4;  // array and network records
constexpr unsigned ARRAY_FORWARD = 3;       // their forwarding cell
constexpr unsigned RECORD_FORWARD = 5;      // of clause and term records
constexpr unsigned LIST_FORWARD = 1;        // of clause lists

// ---- the root registry ---------------------------------------------------------------------
// Registration never raises and never runs Prolog, so the tables may be library vectors.
// Other files register from their own static initialisers, whose order against this file's
// is not fixed: each table is made on its first use.
static std::vector<const word*>& atom_roots_table() {
  static std::vector<const word*> t;
  return t;
}
static std::vector<atom_root_scanner>& atom_scanners_table() {
  static std::vector<atom_root_scanner> t;
  return t;
}
static std::vector<cell**>& record_roots_table() {
  static std::vector<cell**> t;
  return t;
}

template <class T>
static void forget(std::vector<T>& v, T x) {
  auto it = std::find(v.begin(), v.end(), x);
  if (it != v.end()) v.erase(it);
}
void register_atom_root(const word* var) { atom_roots_table().push_back(var); }
void unregister_atom_root(const word* var) { forget(atom_roots_table(), var); }
void register_atom_scanner(atom_root_scanner scan) { atom_scanners_table().push_back(scan); }
void unregister_atom_scanner(atom_root_scanner scan) { forget(atom_scanners_table(), scan); }
void register_record_root(cell** var) { record_roots_table().push_back(var); }
void unregister_record_root(cell** var) { forget(record_roots_table(), var); }

// ---- places in the heap ----------------------------------------------------------------------
// Bounds of the two ends as the collection found them (the fill pointers move only at the end).
static cell* low_end;   // end of the records
static cell* high_start;  // start of the ground blocks
static bool freeing_atoms;  // start-up has ended: unreached run-time atoms are freed

static bool in_records(const cell* p) { return p >= heap_base && p < low_end; }
static bool in_blocks(const cell* p) { return p >= high_start && p < heap_end; }
static bool marked(const cell* h) { return (h->mark & HEAP_MARK) != 0; }
static bool is_header(const cell* p) { return p->tag == TAG_RECORD_HEADER; }

// The header of the ground block holding p: stored cells never carry the header tag.
static cell* block_of(cell* p) {
  cell* h = p;
  while (!is_header(h)) h--;
  return h;
}
static cell* block_end(cell* h) {
  cell* p = h + 1;
  while (p < heap_end && !is_header(p)) p++;
  return p;
}
// The clause record holding a goal cell: the nearest record header below it.
static cell* record_of(cell* p) { return block_of(p); }

static bool is_array_record(const cell* h) {
  return h->tag == TAG_ARRAY_RECORD || h->tag == TAG_NETWORK_RECORD;
}
// A clause record's next link (a term record keeps its functor atom there instead).
static cell* next_link(const cell* r) { return r[3].tag == TAG_ATOM ? nullptr : clause_next(r); }

// Cells of a record at the low end; a kept clause or term record already relocated reads its
// new end against its new start.
static uword record_cells(const cell* h, const cell* start) {
  if (h->tag == TAG_CLAUSE_LIST) return CLAUSE_LIST_CELLS;
  if (is_array_record(h)) return ARRAY_RECORD_CELLS;
  ORVEL_ASSERT(is_header(h) && record_end(h) > start);
  return static_cast<uword>(record_end(h) - start);
}
static cell& forward_cell(cell* h) {
  if (h->tag == TAG_CLAUSE_LIST) return h[LIST_FORWARD];
  if (is_array_record(h)) return h[ARRAY_FORWARD];
  return h[RECORD_FORWARD];
}
static cell* new_record(cell* h) { return ptr_of(forward_cell(h)); }
// The new address of a pointer into a ground block (its header holds the block's new place).
static cell* new_block_ptr(cell* p) {
  cell* h = block_of(p);
  return ptr_of(*h) + (p - h);
}

// ---- marking ---------------------------------------------------------------------------------
static cell** mark_top;

static void push_mark(cell* h) {
  if (marked(h)) return;
  h->mark |= HEAP_MARK;
  ORVEL_ASSERT(mark_top < heap_mark_stack_end);
  *mark_top++ = h;
}

void mark_atom(word atom) {
  if (!freeing_atoms || atom <= startup_atom_count) return;
  if (atom_table_base + atom >= atom_table_end) return;
  if (name_record* r = atom_table_base[atom].name) r->number = -1;
}
static bool atom_marked(word atom) { return atom_table_base[atom].name->number == -1; }

// What a stored cell (in a record, a block, an element or on a stack) keeps.
static void mark_stored(cell c) {
  switch (c.tag) {
    case TAG_ATOM: mark_atom(atom_of(c)); break;
    case TAG_FLOAT: case TAG_STATIC_STRUCT: case TAG_STATIC_LIST:
      if (in_blocks(ptr_of(c))) push_mark(block_of(ptr_of(c)));
      break;
    case TAG_OBJECT:
      if (in_records(ptr_of(c))) push_mark(ptr_of(c));
      break;
    default: break;
  }
}

// A stack cell: stored cells, and the interpreter's and the database's clause markers.
static void mark_stack_cell(cell c) {
  cell* p = ptr_of(c);
  if (c.tag == TAG_CLAUSE_REF) {
    if (in_records(p)) push_mark(p);
  } else if (c.tag == TAG_GOAL_COUNT) {
    if (c.small > 0 && in_records(p)) push_mark(record_of(p));
  } else {
    mark_stored(c);
  }
}

// An element of a term array that refers to a term record (float, structure, list, variable).
static bool element_is_record(cell e) {
  return e.tag == TAG_FLOAT || e.tag == TAG_STRUCT || e.tag == TAG_LIST || e.tag == TAG_VAR_SLOT;
}
static bool is_term_array(const cell* h) { return h->tag == TAG_ARRAY_RECORD && h[1].tag == 0; }

static void scan_array(cell* h) {
  if (!is_term_array(h)) return;
  cell* elems = ptr_of(h[0]);
  for (uword i = 0; i < static_cast<uword>(h[2].value); i++) {
    if (element_is_record(elems[i]) && in_records(ptr_of(elems[i])))
      push_mark(ptr_of(elems[i]));
    else
      mark_stored(elems[i]);
  }
}

// A kept clause record keeps its successor, so that a cursor standing on a removed clause
// still reaches the rest of its list.
static void scan_record(cell* h) {
  for (cell* p = h + RECORD_HEADER_CELLS; p < record_end(h); p++) mark_stored(*p);
  if (h[3].tag == TAG_ATOM) mark_atom(atom_of(h[3]));
  if (cell* next = next_link(h)) push_mark(next);
}

static void scan(cell* h) {
  if (in_blocks(h)) {
    for (cell* p = h + 1, *end = block_end(h); p < end; p++) mark_stored(*p);
  } else if (h->tag == TAG_CLAUSE_LIST) {
    for (cell* r = first_clause(h); r; r = clause_next(r)) push_mark(r);
  } else if (is_array_record(h)) {
    scan_array(h);
  } else {
    scan_record(h);
  }
}

static void drain_marks() {
  while (mark_top > heap_mark_stack) scan(*--mark_top);
}

static void mark_from_stacks() {
  for (cell* p = global_base; p < global_top; p++) mark_stack_cell(*p);
  for (cell* p = local_base; p < local_top; p++) mark_stack_cell(*p);
  drain_marks();
}

// Atoms held by native code and the subsystems, and atoms that carry an operator definition.
static void mark_native_roots() {
  for (const word* v : atom_roots_table()) mark_atom(*v);
  for (atom_root_scanner scan_roots : atom_scanners_table()) scan_roots(mark_atom);
  for (cell** v : record_roots_table())
    if (*v && in_records(*v)) push_mark(*v);
  for (word n = startup_atom_count + 1; atom_table_base + n < atom_table_end; n++) {
    const name_record* r = atom_table_base[n].name;
    const op_record* o = r ? r->ops : nullptr;
    if (o && (o->prefix || o->infix || o->postfix)) mark_atom(n);
  }
  drain_marks();
}

// Live dynamic predicates keep their clause lists and every clause in them. The clauses of an
// erased predicate stay only while something else (a running clause, a cursor) keeps them.
static void mark_from_predicates() {
  for (proc_node* p = proc_table_base + 1; p < next_free_proc(); p++)
    if (!(p->flags & PROC_ERASED) && in_records(static_cast<cell*>(p->definition)))
      push_mark(static_cast<cell*>(p->definition));
  drain_marks();
}

// ---- forwarding ------------------------------------------------------------------------------
// Kept blocks, walked from the heap's end down, get the places they take packed against it.
static cell* forward_blocks() {
  cell* to = heap_end;
  cell* end = heap_end;
  for (cell* p = heap_end - 1; p >= high_start; p--) {
    if (!is_header(p)) continue;
    if (marked(p)) {
      to -= end - p;
      p->value = word_of_ptr(to);
    }
    end = p;
  }
  return to;
}

// Kept records, walked from the base up, get the places they take packed from it; a dropped
// clause or term record gets 0.
static cell* forward_records() {
  cell* to = heap_base;
  for (cell* p = heap_base; p < low_end;) {
    uword n = record_cells(p, p);
    if (marked(p)) {
      forward_cell(p).value = word_of_ptr(to);
      to += n;
    } else if (is_header(p)) {
      p[RECORD_FORWARD].value = 0;
    }
    p += n;
  }
  return to;
}

// ---- relocation ------------------------------------------------------------------------------
// A stored cell that points at a ground block or a record elsewhere.
static void relocate_stored(cell* c) {
  cell* p = ptr_of(*c);
  switch (c->tag) {
    case TAG_FLOAT: case TAG_STATIC_STRUCT: case TAG_STATIC_LIST:
      if (in_blocks(p)) c->value = word_of_ptr(new_block_ptr(p));
      break;
    case TAG_OBJECT:
      if (in_records(p)) c->value = word_of_ptr(new_record(p));
      break;
    default: break;
  }
}

static void relocate_stack_cell(cell* c) {
  cell* p = ptr_of(*c);
  if (c->tag == TAG_CLAUSE_REF) {
    if (in_records(p)) c->value = word_of_ptr(new_record(p));
  } else if (c->tag == TAG_GOAL_COUNT) {
    if (c->small > 0 && in_records(p)) {
      cell* r = record_of(p);
      c->value = word_of_ptr(new_record(r) + (p - r));
    }
  } else {
    relocate_stored(c);
  }
}

static void relocate_roots() {
  for (cell* p = global_base; p < global_top; p++) relocate_stack_cell(p);
  for (cell* p = local_base; p < local_top; p++) relocate_stack_cell(p);
  for (cell** v : record_roots_table())
    if (*v && in_records(*v)) *v = new_record(*v);
  for (proc_node* p = proc_table_base + 1; p < next_free_proc(); p++)
    if (!(p->flags & PROC_ERASED) && in_records(static_cast<cell*>(p->definition)))
      p->definition = new_record(static_cast<cell*>(p->definition));
}

static void shift(cell* c, word cells) {
  c->value = word_of_ptr(ptr_of(*c) + cells);
}

// A kept clause or term record: its inner pointers move with it, its outer ones follow their
// targets, its next link follows the next clause (kept with it).
static void relocate_record(cell* h) {
  word d = static_cast<word>(new_record(h) - h);
  for (cell* p = h + RECORD_HEADER_CELLS; p < record_end(h); p++) {
    if (p->tag == TAG_STRUCT || p->tag == TAG_LIST || p->tag == TAG_VAR_SLOT)
      shift(p, d);
    else
      relocate_stored(p);
  }
  shift(&h[0], d);
  if (h[1].value) shift(&h[1], d);
  if (h[2].value) shift(&h[2], d);
  if (cell* next = next_link(h)) set_clause_next(h, new_record(next));
  shift(&h[4], d);
}

static void relocate_array(cell* h) {
  if (!is_term_array(h)) return;
  cell* elems = ptr_of(h[0]);
  for (uword i = 0; i < static_cast<uword>(h[2].value); i++) {
    cell* e = &elems[i];
    if (element_is_record(*e) && in_records(ptr_of(*e)))
      e->value = word_of_ptr(new_record(ptr_of(*e)));
    else
      relocate_stored(e);
  }
}

static void relocate_records() {
  for (cell* p = heap_base; p < low_end;) {
    uword n = record_cells(p, p);  // read before the end cell moves
    if (marked(p)) {
      if (p->tag == TAG_CLAUSE_LIST)
        p->value = word_of_ptr(new_record(first_clause(p)));
      else if (is_array_record(p))
        relocate_array(p);
      else
        relocate_record(p);
    }
    p += n;
  }
}

// The chain of array and network records keeps only its kept records, at their new places.
static void relink_record_chain() {
  cell* last = nullptr;
  cell* r = static_cast<cell*>(record_chain_head());
  record_chain_head() = nullptr;
  while (r) {
    cell* next = ptr_of(r[1]);
    if (marked(r)) {
      if (last)
        last[1].value = word_of_ptr(new_record(r));
      else
        record_chain_head() = new_record(r);
      last = r;
    }
    r = next;
  }
  if (last) last[1].value = 0;
}

static void relocate_blocks() {
  bool keep = false;
  for (cell* p = high_start; p < heap_end; p++) {
    if (is_header(p))
      keep = marked(p);
    else if (keep)
      relocate_stored(p);
  }
}

// ---- sliding ---------------------------------------------------------------------------------
static void slide_records(cell* new_low) {
  for (cell* p = heap_base; p < low_end;) {
    bool keep = marked(p);
    cell* to = keep ? new_record(p) : p;
    uword n = record_cells(p, to);
    if (keep) {
      p->mark &= static_cast<field>(~HEAP_MARK);
      forward_cell(p).value = 0;
      std::memmove(to, p, n * sizeof(cell));
    } else if (is_array_record(p) && release_object_record) {
      release_object_record(p);
    }
    p += n;
  }
  heap_low_fill = new_low;
}

// From the top down, so that no block is overwritten before it has moved.
static void slide_blocks(cell* new_high) {
  cell* end = heap_end;
  for (cell* p = heap_end - 1; p >= high_start; p--) {
    if (!is_header(p)) continue;
    if (marked(p)) {
      cell* to = ptr_of(*p);
      *p = make_cell(TAG_RECORD_HEADER, 0);
      std::memmove(to, p, static_cast<size_t>(end - p) * sizeof(cell));
    }
    end = p;
  }
  heap_high_fill = new_high;
}

// ---- the procedure table -----------------------------------------------------------------------
// Live nodes take the places from entry 1 on, in order; the new index rides in the atom field.
static proc_node* new_node(const proc_node* p) { return proc_table_base + p->atom; }

static void number_live_nodes() {
  word k = 1;
  for (proc_node* p = proc_table_base + 1; p < next_free_proc(); p++)
    if (!(p->flags & PROC_ERASED)) p->atom = k++;
}

// Every chain keeps its live nodes, linked at their new places; a name with a live
// predicate is kept.
static void relink_chains() {
  for (word a = 1; atom_table_base + a < atom_table_end; a++) {
    atom_entry& e = atom_table_base[a];
    if (!e.procs) continue;
    proc_node* last = nullptr;
    for (proc_node* p = e.procs; p && p != PROC_CHAIN_END; p = p->next) {
      if (p->flags & PROC_ERASED) continue;
      (last ? last->next : e.procs) = new_node(p);
      last = p;
    }
    if (last) {
      last->next = PROC_CHAIN_END;
      mark_atom(a);
    } else {
      e.procs = nullptr;
    }
  }
}

static void compact_procedures() {
  number_live_nodes();
  relink_chains();
  proc_node* to = proc_table_base + 1;
  proc_node* first_user = nullptr;
  for (proc_node* p = proc_table_base + 1; p < next_free_proc(); p++) {
    if (p == first_user_node) first_user = to;
    if (p->flags & PROC_ERASED) continue;
    *to = *p;
    to->atom = 0;
    to++;
  }
  if (first_user_node) first_user_node = first_user ? first_user : to;
  proc_table_base[0].next = to;
}

// ---- atoms -----------------------------------------------------------------------------------
static void free_unreached_atoms() {
  if (!freeing_atoms) return;
  for (word n = startup_atom_count + 1; atom_table_base + n < atom_table_end; n++)
    if (atom_table_base[n].name && !atom_marked(n)) free_atom(n);
  rebuild_name_index();  // restores the number of every kept name
}

// ---- checks (checking build) -----------------------------------------------------------------
#if ORVEL_CHECKING
static void check_heap() {
  for (cell* p = heap_base; p < heap_low_fill;) {
    ORVEL_ASSERT(p->tag == TAG_CLAUSE_LIST || is_header(p) || is_array_record(p));
    ORVEL_ASSERT(!marked(p));
    p += record_cells(p, p);
  }
  ORVEL_ASSERT(heap_high_fill == heap_end || is_header(heap_high_fill));
  for (cell* p = heap_high_fill; p < heap_end; p++) ORVEL_ASSERT(!is_header(p) || !marked(p));
  for (proc_node* p = proc_table_base + 1; p < next_free_proc(); p++) {
    ORVEL_ASSERT(!(p->flags & PROC_ERASED));
    if (is_clause_list(p->definition))
      ORVEL_ASSERT(static_cast<cell*>(p->definition)->tag == TAG_CLAUSE_LIST);
  }
  for (word n = 1; atom_table_base + n < atom_table_end; n++)
    if (atom_table_base[n].name) ORVEL_ASSERT(atom_table_base[n].name->number == n);
}
#else
static void check_heap() {}
#endif

// ---- the collection ----------------------------------------------------------------------------
// As the global allocation path does it: every cell the caller took since its global_mark is
// a root, so its own cells and positions stay valid.
static void collect_global_first(frame* f) { gc_and_alloc(f, 0); }

static void star() {
  if (gc_verbose_switch) user_write("*", 1);
}

static uword heap_in_use() {
  return static_cast<uword>((heap_low_fill - heap_base) + (heap_end - heap_high_fill));
}

// Arrays are marked as they are reached (from the stacks, the registers, stored terms), so
// their step closes with the predicates'.
static void mark_all() {
  mark_top = heap_mark_stack;
  // A restore marks from the predicates only, and its trace has two stars fewer.
  if (!restore_in_progress) {
    mark_from_stacks();
    star();
    mark_native_roots();
  }
  mark_from_predicates();
  star();
  if (!restore_in_progress) star();
}

static void move_all() {
  cell* new_high = forward_blocks();
  star();
  cell* new_low = forward_records();
  star();
  relocate_roots();
  star();
  relocate_records();
  relink_record_chain();
  relocate_blocks();
  slide_records(new_low);
  star();
  slide_blocks(new_high);
  star();
}

void s_reclaim(frame* f) {
  drop_record_being_built();  // it has no end yet; its builder starts again
  if (collectors_held) return;  // the caller's retry finds no room and raises error 16
  heap_collections++;
  clause_chains_changed();
  if (!restore_in_progress) collect_global_first(f);  // may raise error 18 when still full
  if (gc_verbose_switch) user_write("HEAP GC INVOKED ", 16);
  uword before = heap_in_use();
  low_end = heap_low_fill;
  high_start = heap_high_fill;
  freeing_atoms = startup_atom_count > 0;
  mark_all();
  move_all();
  compact_procedures();
  star();
  free_unreached_atoms();
  star();
  check_heap();
  give_back_free_pages(heap_low_fill, heap_high_fill,
                       static_cast<uword>(default_area_sizes.heap) * sizeof(cell));
  set_heap_collect_mark();
  if (gc_verbose_switch)
    user_printf(" COLLECTED:%ld USING:%ld LEFT:%ld", static_cast<long>(before - heap_in_use()),
                static_cast<long>(heap_in_use()),
                static_cast<long>(heap_high_fill - heap_low_fill));
}

step bi_s_reclaim_0(frame* f) {
  entry_check(f);
  s_reclaim(f);
  return SUCCEED;
}
