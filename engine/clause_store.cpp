// Storing clauses and terms in the clause heap, and rebuilding them on the global stack.
//
// While a record is built nothing can move: any collection (a short heap, or interning a
// variable's name) drops the half-built record and starts the build again from the term,
// which the caller keeps in a local-stack cell. So raw heap and global addresses are safe
// inside one build.
#include "clause_store.h"

#include <cstdint>
#include <cstdio>

#include "areas.h"
#include "atom_table.h"
#include "clause_heap.h"
#include "clause_index.h"
#include "cyclic_terms.h"
#include "engine_modes.h"
#include "errors.h"
#include "float_box.h"
#include "heap_gc.h"
#include "jump.h"
#include "platform.h"
#include "proc_table.h"
#include "term_access.h"

// ---- the variable table --------------------------------------------------------------------
// One entry per variable of the record being built, in slot order; a variable is known by the
// address of its unbound cell.
struct var_entry {
  word name;   // its name atom, 0 until the name table is filled (unnamed)
  cell* var;   // its unbound cell on the global stack
};
constexpr unsigned VAR_TABLE_ENTRIES = MAX_CLAUSE_VARIABLES + 1;
static var_entry var_table[VAR_TABLE_ENTRIES];
static unsigned var_count;

// The slot of the variable whose unbound cell is v; a new variable takes the next number.
static cell variable_slot(cell* v) {
  unsigned k = 0;
  while (k < var_count && var_table[k].var != v) k++;
  if (k == var_count) {
    if (var_count == VAR_TABLE_ENTRIES) raise_error(ERR_BAD_CLAUSE);
    bool named = v->named && v + 1 < global_top && is_atom(v[1]);
    var_table[var_count++] = var_entry{named ? atom_of(v[1]) : 0, v};
  }
  return make_cell(TAG_VAR_SLOT, word_of_ptr(record_start()), k);
}

// ---- cyclic terms ------------------------------------------------------------------------------
// A cyclic term has no stored form: the walks of a build would follow it for ever. They count
// their steps; past the bound (and where the native stack runs out) the term being stored is
// checked, and a cyclic one fails the store with the heap-full error, as a term too big for
// the heap does: the half-built record is dropped and the program goes on.
static const cell* store_root;  // the term of the build under way, or null
static uint64_t store_steps_left;
static uint64_t store_next_bound;

static void start_store_walks(const cell* term) {
  store_root = term;
  store_steps_left = cyclic_check_bound();
  store_next_bound = 2 * store_steps_left;
}

[[noreturn]] static void refuse_cyclic_term() {
  drop_record_being_built();
  raise_error(ERR_MEMORY);
}

static void store_bound_spent() {
  if (!store_root) return;
  if (term_cyclic(store_root)) refuse_cyclic_term();
  store_steps_left = store_next_bound;
  store_next_bound *= 2;
}
static inline void store_step() {
  if (--store_steps_left == 0) store_bound_spent();
}

// The depth check of the build's recursive walks: error 19 for an acyclic term too deep for
// the native stack, as before.
static void store_depth_check() {
  if (!native_depth_reached()) return;
  if (store_root && term_cyclic(store_root)) refuse_cyclic_term();
  local_stack_overflow();
}

// ---- ground terms ----------------------------------------------------------------------------
bool has_unbound_variable(const cell* t) {
  for (;;) {
    cell c = deref(*t);
    if (is_unbound(c)) return true;
    store_step();
    if (c.tag == TAG_STRUCT) {
      const cell* s = ptr_of(c);
      unsigned n = arity_of(c);
      for (unsigned i = 1; i < n; i++) {
        store_depth_check();
        if (has_unbound_variable(s + i)) return true;
      }
      t = s + n;
    } else if (c.tag == TAG_LIST) {
      const cell* s = ptr_of(c);
      store_depth_check();
      if (has_unbound_variable(s)) return true;
      t = s + 1;
    } else {
      return false;  // atomic, float, or static (ground by construction)
    }
  }
}

bool list_has_unbound_variable(const cell* list) { return has_unbound_variable(list); }

static cell block_header() { return make_cell(TAG_RECORD_HEADER, 0); }

bool static_cells_last(const cell* p) {
  if (p >= heap_base && p < heap_end) return true;
  const void* low;
  const void* high;
  plat_program_image(&low, &high);
  return p >= static_cast<const cell*>(low) && p < static_cast<const cell*>(high);
}

// A ground term (or a constant) into dst; compounds go to the high end behind a header cell.
// A static compound is kept as it is where its cells last, and copied like a built one
// otherwise (its float boxes are copied in any case).
static void store_ground(frame* f, cell* dst, cell c) {
  for (;;) {
    store_step();
    switch (c.tag) {
      case TAG_STATIC_STRUCT: case TAG_STATIC_LIST:
        if (!static_cells_last(ptr_of(c))) {
          c.tag = static_cast<field>(c.tag == TAG_STATIC_STRUCT ? TAG_STRUCT : TAG_LIST);
          continue;
        }
        [[fallthrough]];
      case TAG_INT: case TAG_ATOM: case TAG_STREAM: case TAG_OBJECT:
        *dst = c;
        return;
      case TAG_FLOAT: {
        cell* b = alloc_heap_cells(f, 3, HEAP_HIGH);
        b[0] = block_header();
        fill_float_box(b + 1, float_of(c));
        *dst = make_cell(TAG_FLOAT, word_of_ptr(b + 1));
        return;
      }
      case TAG_STRUCT: {
        const cell* s = ptr_of(c);
        unsigned n = arity_of(c);
        cell* b = alloc_heap_cells(f, n + 2, HEAP_HIGH);
        b[0] = block_header();
        b[1] = s[0];
        *dst = make_cell(TAG_STATIC_STRUCT, word_of_ptr(b + 1), n);
        for (unsigned i = 1; i < n; i++) {
          store_depth_check();
          store_ground(f, b + 1 + i, deref(s[i]));
        }
        dst = b + 1 + n;
        c = deref(s[n]);
        break;
      }
      case TAG_LIST: {
        const cell* s = ptr_of(c);
        cell* b = alloc_heap_cells(f, 3, HEAP_HIGH);
        b[0] = block_header();
        *dst = make_cell(TAG_STATIC_LIST, word_of_ptr(b + 1));
        store_depth_check();
        store_ground(f, b + 1, deref(s[0]));
        dst = b + 2;
        c = deref(s[1]);
        break;
      }
      default:
        raise_error(ERR_BAD_CLAUSE);
    }
  }
}

// The spine of a compound is the chain of its last arguments (list tails). Answers how many
// spine nodes, from c on, come before the ground rest: up to the last node that has an unbound
// variable among its arguments. 0 when c is ground.
static uword nonground_spine_length(cell c) {
  uword k = 0, last = 0;
  for (;;) {
    store_step();
    const cell* s = ptr_of(c);
    unsigned first = c.tag == TAG_STRUCT ? 1 : 0;
    unsigned n = c.tag == TAG_STRUCT ? arity_of(c) + 1 : 2;  // cells of the node
    k++;
    for (unsigned i = first; i + 1 < n && last < k; i++)
      if (has_unbound_variable(s + i)) last = k;
    c = deref(s[n - 1]);
    if (is_unbound(c)) return k;
    if (c.tag != TAG_STRUCT && c.tag != TAG_LIST) return last;
  }
}

// Stores the term at src into the record cell dst.
static void store_term(frame* f, cell* dst, cell* src) {
  uword low = 0;  // spine nodes still to copy into the record before the ground rest
  for (;;) {
    store_step();
    cell* p = deref_ptr(src);
    cell c = *p;
    if (is_unbound(c)) {
      *dst = variable_slot(p);
      return;
    }
    if (c.tag != TAG_STRUCT && c.tag != TAG_LIST) {
      store_ground(f, dst, c);
      return;
    }
    if (low == 0) low = nonground_spine_length(c);
    if (low == 0) {
      store_ground(f, dst, c);
      return;
    }
    cell* s = ptr_of(c);
    bool is_structure = c.tag == TAG_STRUCT;
    unsigned n = is_structure ? arity_of(c) + 1 : 2;
    cell* b = alloc_heap_cells(f, n, HEAP_LOW);
    *dst = is_structure ? make_cell(TAG_STRUCT, word_of_ptr(b), arity_of(c))
                        : make_cell(TAG_LIST, word_of_ptr(b));
    unsigned first = is_structure ? 1 : 0;
    if (is_structure) b[0] = s[0];
    for (unsigned i = first; i + 1 < n; i++) {
      store_depth_check();
      store_term(f, b + i, s + i);
    }
    dst = b + n - 1;
    src = s + n - 1;
    if (--low == 0) {
      cell* rest = deref_ptr(src);
      if (!is_unbound(*rest)) {  // the rest is ground
        store_ground(f, dst, *rest);
        return;
      }
    }
  }
}

// ---- records ---------------------------------------------------------------------------------
// The head and body of a clause-shaped term. body null: a fact.
struct clause_shape {
  cell* head;       // the head term (an atom or a structure), dereferenced
  word atom;        // its name
  unsigned arity;   // its arity
  cell* body;       // the body term, or null
};

static clause_shape shape_of_head(cell* head, cell* body) {
  cell* h = deref_ptr(head);
  if (is_atom(*h)) return clause_shape{h, atom_of(*h), 0, body};
  if (!is_struct(*h)) raise_error(ERR_BAD_CLAUSE);
  return clause_shape{h, atom_of(*ptr_of(*h)), arity_of(*h), body};
}

static bool has_functor(cell c, word atom, unsigned arity) {
  return is_struct(c) && arity_of(c) == arity && atom_of(*ptr_of(c)) == atom;
}

// A clause (or a clause-shaped term record): Head :- Body, or a fact.
static clause_shape clause_shape_of(cell* t) {
  if (is_atom(*t)) return clause_shape{t, atom_of(*t), 0, nullptr};
  if (!is_struct(*t)) raise_error(ERR_BAD_CLAUSE);
  cell* s = ptr_of(*t);
  if (has_functor(*t, ATOM_NECK, 2)) return shape_of_head(s + 1, s + 2);
  if (has_functor(*t, ATOM_COMMA, 2)) raise_error(ERR_BAD_CLAUSE);
  return clause_shape{t, atom_of(s[0]), arity_of(*t), nullptr};
}

// Goals of a body along its right spine of ','/2; past MAX_BODY_GOALS the rest stays one goal.
static unsigned body_goal_count(cell* body) {
  unsigned n = 1;
  for (cell c = deref(*body); has_functor(c, ATOM_COMMA, 2) && n < MAX_BODY_GOALS; n++)
    c = deref(ptr_of(c)[2]);
  return n;
}

// The head's argument cells (directly after the header), then the body goal cells.
static void store_clause_parts(frame* f, cell* header, const clause_shape& sh) {
  cell* args = alloc_heap_cells(f, sh.arity ? sh.arity : 1, HEAP_LOW);
  header[0] = make_cell(TAG_RECORD_HEADER, word_of_ptr(args));
  if (sh.arity == 0) args[0] = atom_cell(sh.atom);
  cell* hs = sh.arity ? ptr_of(*sh.head) : nullptr;
  for (unsigned i = 0; i < sh.arity; i++) store_term(f, args + i, hs + 1 + i);
  if (!sh.body) return;
  unsigned n = body_goal_count(sh.body);
  cell* goals = alloc_heap_cells(f, n, HEAP_LOW);
  header[1] = make_cell(TAG_UNBOUND, word_of_ptr(goals), n);
  cell* body = sh.body;
  for (unsigned i = 0; i + 1 < n; i++) {
    cell* conj = ptr_of(*deref_ptr(body));
    store_term(f, goals + i, conj + 1);
    body = conj + 2;
  }
  store_term(f, goals + n - 1, body);
}

// Interns "_k" for an unnamed variable k. A collection on the way has dropped the record:
// the build starts again (the names now exist, so the next build does not collect for them).
static word unnamed_variable_name(frame* f, unsigned k) {
  char text[16];
  std::snprintf(text, sizeof text, "_%u", k);
  unsigned long before = heap_collections;
  word a = intern_atom(f, text);  // may collect
  if (heap_collections != before) {
    drop_record_being_built();
    if (clause_retry_flag) raise_error(ERR_MEMORY);
    jump_to_handler(RETRY_HEAP);
  }
  return a;
}

// The variable-name table, the variable count and the end of the record.
static void finish_record(frame* f, cell* header) {
  if (var_count > MAX_CLAUSE_VARIABLES) raise_error(ERR_TOO_MANY_VARIABLES);
  cell* names = alloc_heap_cells(f, var_count, HEAP_LOW);
  header[2].value = word_of_ptr(names);
  header[0].small = static_cast<field>(var_count);
  header[4].value = word_of_ptr(heap_low_fill);
  for (unsigned k = 0; k < var_count; k++) {
    if (!var_table[k].name) var_table[k].name = unnamed_variable_name(f, k);
    names[k] = atom_cell(var_table[k].name);
  }
}

static cell* begin_build(frame* f) {
  if (local_top >= local_soft_limit) local_stack_overflow();
  if (global_top >= global_limit) gc_and_alloc(f, 0);  // may collect; f's own cells are kept
  // A full procedure table collects inside create_predicate before the new record is
  // linked; collect here instead, while nothing is half built.
  if (next_free_proc() >= proc_table_end - 1) s_reclaim(f);
  var_count = 0;
  begin_record();
  return alloc_heap_cells(f, RECORD_HEADER_CELLS, HEAP_LOW);
}

// ---- adding the clause -----------------------------------------------------------------------
// Links the finished record (or, for a new predicate, its clause list) into the predicate.
static void add_clause(frame* f, word atom, unsigned arity, cell* definition, word position) {
  uint16_t flags = creation_flags();
  cell* list;
  word at = position == -1 ? 0 : position;  // -1, the end: appended without counting
  if (find_for_add(atom, arity, &at, &list, modes.system_mode ? 1 : 0))
    raise_error(ERR_NOT_DYNAMIC);
  end_record();
  if (list && position == -1)
    append_clause(definition, list);
  else if (list)
    insert_clause(definition, list, at);
  else
    create_predicate(f, atom, arity, definition, flags);  // may collect; the record is linked
}

static cell* store_clause(frame* f, cell* term, word position) {
  cell* header = begin_build(f);
  clause_shape sh = clause_shape_of(deref_ptr(term));
  store_clause_parts(f, header, sh);
  finish_record(f, header);
  cell* definition = header;
  if (check_assert_permission(sh.atom, sh.arity)) {
    cell* list = alloc_heap_cells(f, CLAUSE_LIST_CELLS, HEAP_LOW);
    clause_chains_changed();
    list[0] = make_cell(TAG_CLAUSE_LIST, word_of_ptr(header), var_count);
    list[1].value = 0;
    definition = list;
  }
  add_clause(f, sh.atom, sh.arity, definition, position);
  return header;
}

static cell* store_term_record(frame* f, cell* term) {
  cell* header = begin_build(f);
  cell* t = deref_ptr(term);
  cell c = *t;
  if (is_unbound(c) || is_float(c) || is_list(c)) {
    cell* one = alloc_heap_cells(f, 1, HEAP_LOW);
    header[0] = make_cell(TAG_RECORD_HEADER, word_of_ptr(one));
    store_term(f, one, t);
  } else if (is_struct(c) && !has_functor(c, ATOM_COMMA, 2)) {
    clause_shape sh = has_functor(c, ATOM_NECK, 2) ? clause_shape_of(t)
                                                   : clause_shape{t, atom_of(*ptr_of(c)), arity_of(c), nullptr};
    store_clause_parts(f, header, sh);
    header[3] = make_cell(TAG_ATOM, sh.atom, sh.arity);  // tells it from a clause's link
  } else {
    raise_error(ERR_BAD_CLAUSE);
  }
  finish_record(f, header);
  end_record();
  return header;
}

// Runs one build under the retry point: after a collection for lack of heap it starts again
// once; every other jump drops a half-built record and passes on.
static cell* store_with_retry(frame* f, cell* term, word position, bool clause) {
  handler retry;
  clause_retry_flag = false;
  for (;;) {
    push_handler(&retry);
    if (HANDLER_SET(&retry)) {
      drop_record_being_built();
      store_root = nullptr;
      if (retry.code != RETRY_HEAP) jump_to_handler(retry.code);
      clause_retry_flag = true;
      continue;
    }
    start_store_walks(term);
    cell* r = clause ? store_clause(f, term, position) : store_term_record(f, term);
    store_root = nullptr;
    pop_handler(&retry);
    return r;
  }
}

void assert_body(frame* f, cell* term, word position) { store_with_retry(f, term, position, true); }

cell* compile_to_heap(frame* f, cell* term) { return store_with_retry(f, term, 0, false); }

static step assert_term_at(frame* f, cell* term, word position) {
  cell* kept = local_push(slot_value(term));
  assert_body(f, kept, position);
  local_top = kept;
  return SUCCEED;
}
step asserta_term(frame* f, cell* term) { return assert_term_at(f, term, 0); }
step assertz_term(frame* f, cell* term) { return assert_term_at(f, term, -1); }

// ---- rebuilding ------------------------------------------------------------------------------
// Where a rebuilt cell goes: a local-stack cell, or the global cell at global_mark + off
// (offsets survive a collection, which keeps every cell above the mark in order).
struct place {
  cell* local;  // a local-stack cell, or null
  word off;     // else: cells above f->global_mark
};
static cell* at(const frame* f, place p) { return p.local ? p.local : f->global_mark + p.off; }
static place place_of(const frame* f, cell* dst) {
  if (dst >= local_base) return place{dst, 0};
  return place{nullptr, static_cast<word>(dst - f->global_mark)};
}

// n global cells for a compound, made safe for the collector; answers their offset.
static word new_block(frame* f, unsigned n) {
  cell* b = global_alloc(f, n);  // may collect
  for (unsigned i = 0; i < n; i++) b[i] = unbound_cell();
  return static_cast<word>(b - f->global_mark);
}

static void instantiate(frame* f, const cell* src, place dst) {
  for (;;) {
    cell c = *src;
    switch (c.tag) {
      case TAG_VAR_SLOT:
        *at(f, dst) = ref_cell(f->global_mark + 2 * c.small);
        return;
      case TAG_INT: case TAG_FLOAT: case TAG_ATOM: case TAG_STATIC_STRUCT:
      case TAG_STATIC_LIST: case TAG_STREAM: case TAG_OBJECT:
        *at(f, dst) = c;
        return;
      case TAG_STRUCT: case TAG_LIST: {
        bool is_structure = c.tag == TAG_STRUCT;
        unsigned n = is_structure ? arity_of(c) + 1 : 2;
        word b = new_block(f, n);  // may collect
        cell* block = f->global_mark + b;
        const cell* s = ptr_of(c);
        if (is_structure) block[0] = s[0];
        *at(f, dst) = is_structure ? struct_cell(block, arity_of(c)) : list_cell(block);
        for (unsigned i = is_structure ? 1 : 0; i + 1 < n; i++) {
          check_native_depth();
          instantiate(f, s + i, place{nullptr, b + static_cast<word>(i)});
        }
        src = s + n - 1;
        dst = place{nullptr, b + static_cast<word>(n) - 1};
        break;
      }
      default:
        return;  // nothing is written
    }
  }
}

void skeleton_to_global(frame* f, const cell* stored, cell* dst) {
  instantiate(f, stored, place_of(f, dst));
}

void push_named_vars(frame* f, const cell* record) {
  f->args = local_top;
  frame_mark(f);
  unsigned n = record_var_count(record);
  cell* v = global_alloc(f, 2u * n);  // may collect
  const cell* names = record_names(record);
  for (unsigned k = 0; k < n; k++) {
    v[2 * k] = unbound_cell();
    v[2 * k].named = 1;
    v[2 * k + 1] = names[k];
  }
  f->cells = static_cast<int32_t>(2 * n);
}

static void build_head_at(frame* f, word atom, unsigned arity, const cell* args, place dst) {
  if (arity == 0) {
    *at(f, dst) = atom_cell(atom);
    return;
  }
  word b = new_block(f, arity + 1);  // may collect
  cell* block = f->global_mark + b;
  block[0] = atom_cell(atom);
  *at(f, dst) = struct_cell(block, arity);
  for (unsigned i = 0; i < arity; i++) instantiate(f, args + i, place{nullptr, b + 1 + static_cast<word>(i)});
}

static void build_chain_at(frame* f, const cell* goals, unsigned count, place dst) {
  for (unsigned i = 0; i + 1 < count; i++) {
    word b = new_block(f, 3);  // may collect
    cell* block = f->global_mark + b;
    block[0] = atom_cell(ATOM_COMMA);
    *at(f, dst) = struct_cell(block, 2);
    instantiate(f, goals + i, place{nullptr, b + 1});
    dst = place{nullptr, b + 2};
  }
  instantiate(f, goals + count - 1, dst);
}

void build_clause_head(frame* f, word atom, unsigned arity, const cell* args, cell* dst) {
  build_head_at(f, atom, arity, args, place_of(f, dst));
}

void build_goal_chain(frame* f, const cell* goals, unsigned count, cell* dst) {
  build_chain_at(f, goals, count, place_of(f, dst));
}

void build_clause_body(frame* f, const cell* goals, unsigned count, cell* dst) {
  if (count == 0)
    *dst = atom_cell(ATOM_TRUE);
  else
    build_goal_chain(f, goals, count, dst);
}

cell* instantiate_clause(frame* f, const cell* record, word atom, unsigned arity) {
  push_named_vars(f, record);  // may collect
  cell* out = local_push(unbound_cell());
  unsigned goals = record_goal_count(record);
  if (goals == 0) {
    build_clause_head(f, atom, arity, record_head(record), out);
    return out;
  }
  word b = new_block(f, 3);  // may collect
  f->global_mark[b] = atom_cell(ATOM_NECK);
  *out = struct_cell(f->global_mark + b, 2);
  build_head_at(f, atom, arity, record_head(record), place{nullptr, b + 1});
  build_chain_at(f, record_goals(record), goals, place{nullptr, b + 2});
  return out;
}
