// Loading one byte-code module: reading and staging its sections, the check, the install,
// and the reload rule for the old module fact.
//
// The staging is plain memory from calloc, owned by a record in the loading function's native
// frame and linked on a chain that the heap collector's atom scanner walks (the staged atom
// numbers are nowhere else until the block holds them). The function's handler frees it on a
// long jump, so no object with a destructor lives in a frame a jump can cross (the row sort's
// buffer lives in a leaf that raises nothing).
#include "bytecode_loader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "adapters.h"
#include "arrays.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "bytecode.h"
#include "bytecode_program.h"
#include "bytecode_verify.h"
#include "clause_heap.h"
#include "clause_index.h"
#include "engine_modes.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "heap_gc.h"
#include "jump.h"
#include "known_blocks.h"
#include "object_records.h"
#include "proc_table.h"
#include "reader.h"
#include "stream.h"
#include "term_access.h"
#include "unify.h"

namespace {

// ---- limits ------------------------------------------------------------------------------------
// What the operands can address: a block-cell operand, a label and a constant index are one
// word each; a switch names its rows by a first row and a count, one word each; a callee
// operand indexes a word of the callee table, two words per entry.
constexpr uword MAX_ATOMS = 65536 - BLOCK_HEADER_CELLS;
constexpr uword MAX_CODE = 65536;
constexpr uword MAX_HEAP = 65536;
constexpr uword MAX_INDEX = 2 * 65535;
constexpr uword MAX_EXTERN = 32768;
constexpr unsigned MAX_PRED_ARITY = 253;  // a predicate's clause calls bytecall/(arity + 2)
constexpr unsigned MAX_EXTERN_ARITY = 255;

// The word areas hold machine words: four-byte elements, twice as many in the wide build.
constexpr uword WORD_ELEMENTS = sizeof(uword) / 4;

// ---- the staging ---------------------------------------------------------------------------------
struct staging {
  word name;
  uword n_atoms, n_code, n_heap, n_index, n_extern;
  word* atoms;
  uword atoms_filled;
  instruction_word* code;
  uword code_filled;
  packed_static_cell* heap;
  uword heap_words;  // two per cell: the value, then the tag-and-small word
  switch_entry* rows;
  uint8_t* atom_key;  // per row: its key is an atom
  uword rows_filled;
  uword* callees;     // pairs {arity, atom}
  uword callees_filled;
  uint32_t* starts;   // the instruction-start map of the check
  staged_entry* entries;  // the predicates' code offsets and arities, for the check
  uword entries_count;
  staging* outer;
};
static_assert(std::is_trivially_destructible_v<staging>);

staging* active_stagings;

void scan_staged_atoms(void (*mark)(word atom)) {
  for (const staging* s = active_stagings; s; s = s->outer) {
    if (s->name) mark(s->name);
    for (uword i = 0; i < s->atoms_filled; i++) mark(s->atoms[i]);
    for (uword i = 0; i < s->rows_filled; i++)
      if (s->atom_key[i]) mark(static_cast<word>(s->rows[i].key));
    for (uword i = 0; i < s->callees_filled; i++) mark(static_cast<word>(s->callees[2 * i + 1]));
  }
}
const bool staged_atoms_registered = (register_atom_scanner(scan_staged_atoms), true);

void release_staging(staging* s) {
  std::free(s->atoms);
  std::free(s->code);
  std::free(s->heap);
  std::free(s->rows);
  std::free(s->atom_key);
  std::free(s->callees);
  std::free(s->starts);
  std::free(s->entries);
  s->entries = nullptr;
  s->entries_count = 0;
  s->atoms = nullptr;
  s->code = nullptr;
  s->heap = nullptr;
  s->rows = nullptr;
  s->atom_key = nullptr;
  s->callees = nullptr;
  s->starts = nullptr;
  s->atoms_filled = s->rows_filled = s->callees_filled = 0;
  s->name = 0;
}

void* zeroed(uword count, size_t size) {
  void* p = std::calloc(count ? count : 1, size);
  if (!p) raise_error(ERR_MEMORY);
  return p;
}

// ---- reading terms -------------------------------------------------------------------------------
[[noreturn]] void bad_module() { raise_error(ERR_TYPE); }

// One term of the current input by read/1's rules, its cell on the local stack (above the
// count of its variables); end_of_file at the end. Null when read/1 would fail (an exhausted
// input under nofileerrors). Error 1 for a term that cannot be read.
cell* read_module_term(frame* d) {
  stream_object* s = current_input();
  if (input_exhausted(s) && !file_failure(ERR_END_OF_FILE)) return nullptr;
  terminal_read_mode_hook();
  switch (read_term(d, s)) {  // may collect
    case READ_EOF: return local_push(atom_cell(ATOM_END_OF_FILE));
    case READ_SYNTAX_ERROR: raise_error(ERR_TEXT);
    default: return local_top - 1;
  }
}

bool has_functor(cell t, word atom, unsigned arity) {
  return is_struct(t) && arity_of(t) == arity && atom_of(*ptr_of(t)) == atom;
}
cell arg(cell t, unsigned i) { return deref(ptr_of(t)[i]); }

// A proper list's elements one by one; a list that ends in anything but [] is a fault.
struct list_walk {
  cell rest;
  bool next(cell* element) {
    rest = deref(rest);
    if (is_atom(rest) && atom_of(rest) == ATOM_NIL) return false;
    if (!is_list(rest)) bad_module();
    const cell* pair = ptr_of(rest);
    *element = deref(pair[0]);
    rest = pair[1];
    return true;
  }
};

word integer_in(cell c, int64_t low, int64_t high) {
  if (!is_int(c) || int_of(c) < low || int_of(c) > high) bad_module();
  return int_of(c);
}
word atom_in(cell c) {
  if (!is_atom(c)) bad_module();
  return atom_of(c);
}

// ---- staging the sections --------------------------------------------------------------------------
void stage_atoms(staging* s, cell list) {
  list_walk w{list};
  for (cell e; w.next(&e);) {
    if (s->atoms_filled == s->n_atoms) bad_module();
    s->atoms[s->atoms_filled++] = atom_in(e);
  }
}

void stage_code(staging* s, cell list) {
  list_walk w{list};
  for (cell e; w.next(&e);) {
    if (s->code_filled == s->n_code) bad_module();
    s->code[s->code_filled++] = static_cast<instruction_word>(integer_in(e, 0, 0xFFFF));
  }
}

// Words of packed cells: a 32-bit value (signed), then the tag-and-small word (unsigned).
void stage_heap(staging* s, cell list) {
  list_walk w{list};
  for (cell e; w.next(&e);) {
    if (s->heap_words == 2 * s->n_heap) bad_module();
    packed_static_cell& p = s->heap[s->heap_words / 2];
    if (s->heap_words % 2 == 0)
      p.value = static_cast<int32_t>(integer_in(e, INT32_MIN, INT32_MAX));
    else
      p.info = static_cast<uint32_t>(integer_in(e, INT32_MIN, UINT32_MAX));
    s->heap_words++;
  }
}

// [Key, KT, ...]: key an integer or an atom; kind KT // 65536, target KT mod 65536.
void stage_index(staging* s, cell list) {
  list_walk w{list};
  for (cell key; w.next(&key);) {
    cell kt = int_cell(0);
    if (!w.next(&kt)) bad_module();
    if (s->rows_filled == s->n_index) bad_module();
    word k = integer_in(kt, 0, INT32_MAX);
    uword i = s->rows_filled++;
    s->atom_key[i] = is_atom(key);
    s->rows[i].key = static_cast<uword>(is_atom(key) ? atom_of(key) : integer_in(key, INT32_MIN, UINT32_MAX));
    s->rows[i].kind = static_cast<uword>(k / 65536);
    s->rows[i].target = static_cast<uword>(k % 65536);
  }
}

// [Name, Arity, ...]: one {arity, atom} entry each.
void stage_externs(staging* s, cell list) {
  list_walk w{list};
  for (cell name; w.next(&name);) {
    cell arity = int_cell(0);
    if (!w.next(&arity)) bad_module();
    if (s->callees_filled == s->n_extern) bad_module();
    uword i = s->callees_filled++;
    s->callees[2 * i + 1] = static_cast<uword>(atom_in(name));
    s->callees[2 * i] = static_cast<uword>(integer_in(arity, 0, MAX_EXTERN_ARITY));
  }
}

// Stable by (key, kind) unsigned, as the searches need; the key kinds move with their rows.
// In time n log n, whatever order a file gives. Raises nothing.
void sort_staged_rows(switch_entry* rows, uint8_t* atom_key, size_t n) {
  struct keyed {
    switch_entry row;
    uint8_t atom;
  };
  std::vector<keyed> v(n);
  for (size_t i = 0; i < n; i++) v[i] = {rows[i], atom_key[i]};
  std::stable_sort(v.begin(), v.end(), [](const keyed& a, const keyed& b) {
    uint32_t ak = static_cast<uint32_t>(a.row.key), bk = static_cast<uint32_t>(b.row.key);
    if (ak != bk) return ak < bk;
    return static_cast<uint32_t>(a.row.kind) < static_cast<uint32_t>(b.row.kind);
  });
  for (size_t i = 0; i < n; i++) {
    rows[i] = v[i].row;
    atom_key[i] = v[i].atom;
  }
}

void sort_rows(staging* s, cell start, cell count) {
  word first = integer_in(start, 0, INT32_MAX);
  word n = integer_in(count, 0, INT32_MAX);
  if (static_cast<uint64_t>(first) + static_cast<uint64_t>(n) > s->n_index) bad_module();
  sort_staged_rows(s->rows + first, s->atom_key + first, static_cast<size_t>(n));
}

// ---- one load --------------------------------------------------------------------------------------
struct module_load {
  handler h;
  staging s;
  frame d;            // the driver frame: reads and asserts run from it
  load_mode mode;     // the effective mode
  cell* head;         // the module's seven head cells
  cell* kept;         // the interpritive/1 and dynamic/1 terms kept for the install
  uword kept_count;
  // The install's journal (see "undoing an install"): entries on the local stack, listed in
  // memory from realloc that end_load frees.
  cell** journal;
  uword journal_count, journal_room;
  uword undo_next;            // entries still to undo
  handler undo_h;             // an undo step that raises goes on with the next entry
  const code_block* new_block;  // listed by this install, or null
};
static_assert(std::is_trivially_destructible_v<module_load>);

word module_fact_atom() { return ATOM_MODULE_FACT; }

// The clause list of the module facts, or null.
cell* module_facts() {
  void* def;
  return find_dynamic_procedure(module_fact_atom(), 7, &def) ? static_cast<cell*>(def) : nullptr;
}

// The first live module fact of that name (its record), or null.
cell* find_module_fact(word name) {
  cell* list = module_facts();
  if (!list) return nullptr;
  for (cell* r = first_clause(list); r; r = clause_next(r)) {
    cell a = record_head(r)[0];
    if (is_atom(a) && atom_of(a) == name) return r;
  }
  return nullptr;
}

// Whether any live predicate's first clause is bytecall(..., Block, _) with this block.
bool block_has_stub(cell block) {
  for (proc_node* p = proc_table_base + 1; p < next_free_proc(); p++) {
    if ((p->flags & PROC_ERASED) || !is_clause_list(p->definition)) continue;
    const cell* r = first_clause(static_cast<const cell*>(p->definition));
    if (!r || record_goal_count(r) == 0) continue;
    cell g = record_goals(r)[0];
    if (!is_struct(g) || arity_of(g) != p->arity + 2u || atom_of(ptr_of(g)[0]) != ATOM_BYTECALL)
      continue;
    cell b = ptr_of(g)[p->arity + 1];
    if (is_object(b) && b.value == block.value) return true;
  }
  return false;
}

// The first argument of an old version's fact: 0, and 1 during the load that replaced it.
constexpr word OLD_FACT = 0;
constexpr word OLD_FACT_NOW = 1;

// Whether a frame on d's chain runs the block: every live activation is on the chain of the
// frame a collection is given, so a block some clause is still inside shows there. Frames
// whose block field is stale only keep a fact longer.
bool block_running(const frame* d, const code_block* b) {
  for (const frame* f = d; f; f = f->parent)
    if (f->block == b) return true;
  return false;
}

// Whether a cell of either stack points into the constant area [lo, hi): a term taken from it
// (a constant put, a variable bound to one). Dead cells below the tops only keep a fact
// longer. Stored terms never point there: the clause store and term arrays copy such
// constants (static_cells_last).
bool cells_reach(const cell* from, const cell* to, const cell* lo, const cell* hi) {
  for (const cell* p = from; p < to; p++) {
    switch (p->tag) {
      case TAG_REF: case TAG_FLOAT: case TAG_STRUCT: case TAG_LIST:
      case TAG_STATIC_STRUCT: case TAG_STATIC_LIST: {
        const cell* q = ptr_of(*p);
        if (q >= lo && q < hi) return true;
        break;
      }
      default: break;
    }
  }
  return false;
}
bool stacks_reach(const cell* lo, const cell* hi) {
  return cells_reach(global_base, global_top, lo, hi) || cells_reach(local_base, local_top, lo, hi);
}

// Whether anything may still use the arrays of an old fact (its head cells a): a predicate's
// bytecall clause, a frame running its block, or a stack cell into its constants.
bool old_fact_in_use(const frame* d, const cell* a) {
  if (block_has_stub(a[1])) return true;
  const cell* block = is_object(a[1]) ? static_cast<const cell*>(object_payload(ptr_of(a[1]))) : nullptr;
  if (block && block_running(d, reinterpret_cast<const code_block*>(block))) return true;
  if (!is_object(a[4])) return false;
  const cell* heap = ptr_of(a[4]);
  const cell* lo = static_cast<const cell*>(object_payload(heap));
  return stacks_reach(lo, lo + array_count(heap) / (2 * WORD_ELEMENTS));
}

// Old module facts that nothing uses any more go (the collector may then free their arrays),
// but not one this load made old, which is old from now on, for the next load to judge.
// Their blocks leave the known list at once, so that a block handle kept in a term names no
// block any more (error 9) instead of code that is about to be freed. Facts are dropped only
// here, at a load: a block that nothing used then has no way back in.
void drop_unused_old_facts(const frame* d) {
  cell* list = module_facts();
  if (!list) return;
  for (cell* r = first_clause(list); r;) {
    cell* next = clause_next(r);
    cell* a = record_head(r);
    if (is_int(a[0]) && int_of(a[0]) == OLD_FACT_NOW) {
      a[0] = int_cell(OLD_FACT);
    } else if (is_int(a[0]) && !old_fact_in_use(d, a)) {
      if (is_object(a[1])) forget_code_block(object_payload(ptr_of(a[1])));
      if (unlink_clause_record(r, list)) {
        if (proc_node* p = find_live_proc(module_fact_atom(), 7)) p->flags |= PROC_ERASED;
        return;
      }
    }
    r = next;
  }
}

// Both classes: a system-class and a user-class predicate of that name and arity go.
void quiet_abolish(word atom, unsigned arity) {
  proc_node* p = find_live_proc(atom, arity);
  if (p && is_clause_list(p->definition)) p->flags |= PROC_ERASED;
}

void assert_last(frame* d, cell* term) {
  cell* top = local_top;
  call_builtin(d, bi_assert_1, {term});  // may collect
  local_top = top;
}

// ---- undoing an install -------------------------------------------------------------------------
// Errors the check cannot foresee (16 for a full heap, 8 for an interpritive/1 clause of a
// system-class predicate, 6 for too many variables) may come halfway through the install. So
// before the install first changes a predicate it notes how the predicate stood, in an entry
// of five local cells: its name, arity, clause list, last clause and flags (list and clause as
// TAG_CLAUSE_REF cells, which the heap collector keeps and moves; the integer 0 for a
// predicate that had none). The undo puts each back: whatever node is live now and is not the
// old one goes, clauses linked after the old last clause go, and an old node that was erased
// comes back (the same node while no collection has compacted it away, else a new one with
// the old list). The old module fact is marked old only after everything that can raise.
enum { J_NAME, J_ARITY, J_LIST, J_LAST, J_FLAGS, JOURNAL_CELLS };

// Notes atom/arity before its first change. An entry is pushed at the local top: the caller
// calls this only where nothing it pops later lies below the top.
void note_predicate(module_load* run, word atom, unsigned arity) {
  for (uword i = run->journal_count; i-- > 0;) {
    const cell* e = run->journal[i];
    if (atom_of(e[J_NAME]) == atom && int_of(e[J_ARITY]) == static_cast<word>(arity)) return;
  }
  if (run->journal_count == run->journal_room) {
    uword room = run->journal_room ? 2 * run->journal_room : 16;
    void* grown = std::realloc(run->journal, room * sizeof(cell*));
    if (!grown) raise_error(ERR_MEMORY);
    run->journal = static_cast<cell**>(grown);
    run->journal_room = room;
  }
  cell* e = local_top;
  local_push(atom_cell(atom));
  local_push(int_cell(static_cast<word>(arity)));
  local_push(int_cell(0));
  local_push(int_cell(0));
  local_push(int_cell(0));
  proc_node* p = find_live_proc(atom, arity);
  if (p && is_clause_list(p->definition)) {
    cell* list = static_cast<cell*>(p->definition);
    cell* last = first_clause(list);
    while (last && clause_next(last)) last = clause_next(last);
    e[J_LIST] = make_cell(TAG_CLAUSE_REF, word_of_ptr(list));
    if (last) e[J_LAST] = make_cell(TAG_CLAUSE_REF, word_of_ptr(last));
    e[J_FLAGS] = int_cell(p->flags & ~PROC_ERASED);
  }
  run->journal[run->journal_count++] = e;
}

// The erased node of atom/arity whose definition is the list, or null.
proc_node* erased_node(word atom, unsigned arity, const cell* list) {
  for (proc_node* p = atom_table_base[atom].procs; p && p != PROC_CHAIN_END; p = p->next)
    if ((p->flags & PROC_ERASED) && p->arity == arity && p->definition == list) return p;
  return nullptr;
}

// Puts one predicate back as its entry noted it. May collect (a node made anew).
void undo_entry(module_load* run, const cell* e) {
  word atom = atom_of(e[J_NAME]);
  unsigned arity = static_cast<unsigned>(int_of(e[J_ARITY]));
  cell* list = is_int(e[J_LIST]) ? nullptr : ptr_of(e[J_LIST]);
  proc_node* now = find_live_proc(atom, arity);
  if (now && (!list || now->definition != list)) now->flags |= PROC_ERASED;
  if (!list) return;
  if (!is_int(e[J_LAST])) {
    cell* last = ptr_of(e[J_LAST]);
    while (cell* added = clause_next(last)) unlink_clause_record_after(added, list, last);
  }
  if (now && now->definition == list) return;
  if (proc_node* p = erased_node(atom, arity, list)) {
    p->flags &= static_cast<uint16_t>(~PROC_ERASED);
    return;
  }
  create_predicate(&run->d, atom, arity, list, static_cast<uint16_t>(int_of(e[J_FLAGS])));  // may collect
}

// Undoes a failed install, newest entry first; an entry whose undo raises (error 16 when the
// procedure table stays full: the node is made all the same) lets the next go on.
void undo_install(module_load* run) {
  run->undo_next = run->journal_count;
  if (run->journal_count) {  // the entries stay roots for the collections of the undo
    cell* end = run->journal[run->journal_count - 1] + JOURNAL_CELLS;
    if (local_top < end) local_top = end;
  }
  for (;;) {
    push_handler(&run->undo_h);
    if (HANDLER_SET(&run->undo_h)) continue;
    while (run->undo_next > 0) {
      run->undo_next--;
      undo_entry(run, run->journal[run->undo_next]);  // may collect
    }
    pop_handler(&run->undo_h);
    break;
  }
  clause_chains_changed();
  if (run->new_block) forget_code_block(run->new_block);
  run->new_block = nullptr;
  run->journal_count = 0;
}

// ---- phase 1: reading ------------------------------------------------------------------------------
void stage_head(module_load* run) {
  staging* s = &run->s;
  cell* h = run->head;
  s->name = atom_in(deref(h[0]));
  s->n_atoms = static_cast<uword>(integer_in(deref(h[1]), 0, MAX_ATOMS));
  s->n_code = static_cast<uword>(integer_in(deref(h[2]), 0, MAX_CODE));
  s->n_heap = static_cast<uword>(integer_in(deref(h[3]), 0, MAX_HEAP));
  s->n_index = static_cast<uword>(integer_in(deref(h[4]), 0, MAX_INDEX));
  s->n_extern = static_cast<uword>(integer_in(deref(h[5]), 0, MAX_EXTERN));
  s->atoms = static_cast<word*>(zeroed(s->n_atoms, sizeof(word)));
  s->code = static_cast<instruction_word*>(zeroed(s->n_code, sizeof(instruction_word)));
  s->heap = static_cast<packed_static_cell*>(zeroed(s->n_heap, sizeof(packed_static_cell)));
  s->rows = static_cast<switch_entry*>(zeroed(s->n_index, sizeof(switch_entry)));
  s->atom_key = static_cast<uint8_t*>(zeroed(s->n_index, 1));
  s->callees = static_cast<uword*>(zeroed(2 * s->n_extern, sizeof(uword)));
  s->starts = static_cast<uint32_t*>(zeroed((s->n_code + 31) / 32, sizeof(uint32_t)));
}

// Handles one section term; false for the term that ends the sections.
bool stage_section(module_load* run, cell* term) {
  staging* s = &run->s;
  cell t = deref(*term);
  word functor = is_struct(t) ? atom_of(*ptr_of(t)) : 0;
  unsigned arity = is_struct(t) ? arity_of(t) : 0;
  auto is = [&](program_atom_id id, unsigned n) { return functor == program_atom(id) && arity == n; };
  if (is(PA_ATOM, 1)) {
    stage_atoms(s, arg(t, 1));
  } else if (is(PA_CODE, 1)) {
    stage_code(s, arg(t, 1));
  } else if (is(PA_HEAP, 1)) {
    stage_heap(s, arg(t, 1));
  } else if (is(PA_INDEX, 1)) {
    stage_index(s, arg(t, 1));
  } else if (is(PA_EXTERN, 1)) {
    stage_externs(s, arg(t, 1));
  } else if (is(PA_SORT, 2)) {
    sort_rows(s, arg(t, 1), arg(t, 2));
  } else if (is(PA_OP, 3) || is(PA_CHAR_CONVERSION, 2)) {
    // In force at once, as the rest of the file is read; a failure passes the term over.
    cell* args = ptr_of(t) + 1;
    if (arity == 3)
      call_builtin(&run->d, bi_op_3, {&args[0], &args[1], &args[2]});  // may collect
    else
      call_builtin(&run->d, bi_char_conversion_2, {&args[0], &args[1]});  // may collect
  } else if (is(PA_INTERPRITIVE, 1) || (is(PA_DYNAMIC, 1) && run->mode == LOAD_REPLACE)) {
    return true;  // kept by the caller
  } else {
    return false;
  }
  return true;
}

// Reads the sections; *ended gets the term that ended them. The interpritive/1 and dynamic/1
// terms stay on the local stack from run->kept on, in the order read. False when read/1
// failed.
bool read_sections(module_load* run, cell* ended) {
  run->kept = local_top;
  run->kept_count = 0;
  for (;;) {
    cell* base = local_top;
    cell* t = read_module_term(&run->d);  // may collect
    if (!t) return false;
    bool handled = stage_section(run, t);  // may collect: the term is read again below
    cell term = *t;
    local_top = base;
    if (!handled) {
      *ended = term;
      return true;
    }
    cell v = deref(term);
    if (is_struct(v) && (atom_of(*ptr_of(v)) == program_atom(PA_INTERPRITIVE) ||
                         atom_of(*ptr_of(v)) == program_atom(PA_DYNAMIC))) {
      local_push(term);
      run->kept_count++;
    }
  }
}

// ---- phase 2: the check ------------------------------------------------------------------------------
// Preds as a flat list: 0 when it is not a proper list of triples.
bool preds_are_triples(cell preds) {
  uword n = 0;
  for (cell l = deref(preds);; l = deref(ptr_of(l)[1]), n++) {
    if (is_atom(l) && atom_of(l) == ATOM_NIL) return n % 3 == 0;
    if (!is_list(l)) return false;
  }
}

// A head's clause could be added now: error 8 for a native predicate, as assert/1 gives.
void check_not_native(word name, unsigned arity) {
  void* def = find_predicate(name, arity, nullptr);
  if (def && !is_clause_list(def)) raise_error(ERR_NOT_DYNAMIC);
}

void check_preds(module_load* run) {
  const staging* s = &run->s;
  list_walk w{run->head[6]};
  for (cell name; w.next(&name);) {
    cell arity = int_cell(0), offset = int_cell(0);
    w.next(&arity);
    w.next(&offset);
    word a = atom_in(name);
    unsigned n = static_cast<unsigned>(integer_in(arity, 0, MAX_PRED_ARITY));
    uword at = static_cast<uword>(integer_in(offset, 0, INT32_MAX));
    if (!starts_at(s->starts, s->n_code, at)) bad_module();
    check_not_native(a, n);
    // Adding to a user-class predicate in system mode is error 8.
    bool system;
    void* def = find_predicate(a, n, &system);
    if (run->mode == LOAD_ADD && def && !system) raise_error(ERR_NOT_DYNAMIC);
  }
}

// What assert/1 would refuse of an interpritive/1 clause: error 11 for no clause, error 8
// for a native head.
void check_clause(cell c) {
  cell head = c;
  if (has_functor(c, ATOM_NECK, 2)) head = arg(c, 1);
  else if (has_functor(c, ATOM_COMMA, 2)) raise_error(ERR_BAD_CLAUSE);
  if (is_atom(head))
    check_not_native(atom_of(head), 0);
  else if (is_struct(head))
    check_not_native(atom_of(*ptr_of(head)), arity_of(head));
  else
    raise_error(ERR_BAD_CLAUSE);
}

// dynamic/1: [Name, Arity, ...].
void check_dynamic(cell list) {
  list_walk w{list};
  for (cell name; w.next(&name);) {
    cell arity = int_cell(0);
    if (!w.next(&arity)) bad_module();
    atom_in(name);
    integer_in(arity, 0, 0xFFFF);
  }
}

// The predicates' entries as the check proves them: each from its own offset with its own
// arity, so a clause's pushes and argument writes are held to what its callers give it.
// The offsets are checked against the instruction starts afterwards (check_preds).
void stage_entries(module_load* run) {
  staging* s = &run->s;
  uword n = 0;
  for (cell l = deref(run->head[6]); is_list(l); l = deref(ptr_of(l)[1])) n++;
  s->entries = static_cast<staged_entry*>(zeroed(n / 3, sizeof(staged_entry)));
  list_walk w{run->head[6]};
  for (cell name; w.next(&name);) {
    cell arity = int_cell(0), offset = int_cell(0);
    w.next(&arity);
    w.next(&offset);
    staged_entry* e = &s->entries[s->entries_count++];
    e->arity = static_cast<unsigned>(integer_in(arity, 0, MAX_PRED_ARITY));
    e->offset = static_cast<uword>(integer_in(offset, 0, INT32_MAX));
  }
}

void check_module(module_load* run) {
  staging* s = &run->s;
  stage_entries(run);
  staged_code m{s->atoms_filled, s->code,    s->n_code,    s->heap,
                s->n_heap,       s->rows,    s->n_index,   s->callees_filled,
                s->entries,      s->entries_count};
  if (!verify_staged_code(&m, s->starts)) bad_module();
  check_preds(run);
  for (uword i = 0; i < run->kept_count; i++) {
    cell t = deref(run->kept[i]);
    if (atom_of(*ptr_of(t)) == program_atom(PA_INTERPRITIVE))
      check_clause(arg(t, 1));
    else
      check_dynamic(arg(t, 1));
  }
}

// ---- phase 3: the install ------------------------------------------------------------------------------
// The five arrays' handles (or the integer 0) on the local stack, in the fact's order.
enum { A_BLOCK, A_CODE, A_INDEX, A_HEAP, A_EXTERN, ARRAY_COUNT };

cell* array_record(const cell* handle) { return is_object(*handle) ? ptr_of(*handle) : nullptr; }
void* array_buffer(const cell* handle) {
  cell* r = array_record(handle);
  return r ? object_payload(r) : nullptr;
}

// The atoms that only numeric areas hold: atom switch keys and callee names. Each gets a
// block cell after the module's own, which no code addresses, so that the collector keeps it.
uword extra_atom_cells(const staging* s) {
  uword n = s->callees_filled;
  for (uword i = 0; i < s->rows_filled; i++) n += s->atom_key[i];
  return n;
}

// Makes the arrays (each may collect: only their handles on the local stack are kept), fills
// them from the staging, makes them read-only and lists the block.
cell* build_arrays(module_load* run) {
  const staging* s = &run->s;
  cell* handles = local_top;
  for (int i = 0; i < ARRAY_COUNT; i++) local_push(int_cell(0));
  uword block_cells = BLOCK_HEADER_CELLS + s->n_atoms + extra_atom_cells(s);
  handles[A_BLOCK] = object_handle(new_array(&run->d, KIND_TERMS, block_cells));  // may collect
  handles[A_CODE] = object_handle(new_array(&run->d, KIND_SHORTS, s->n_code));    // may collect
  if (s->n_index)
    handles[A_INDEX] = object_handle(new_array(&run->d, KIND_WORDS, 3 * s->n_index * WORD_ELEMENTS));
  if (s->n_heap)
    handles[A_HEAP] = object_handle(new_array(&run->d, KIND_WORDS, 2 * s->n_heap * WORD_ELEMENTS));
  if (s->n_extern)
    handles[A_EXTERN] = object_handle(new_array(&run->d, KIND_WORDS, 2 * s->n_extern * WORD_ELEMENTS));

  // The buffers stay where they are whatever the records do.
  cell* block = static_cast<cell*>(array_buffer(&handles[A_BLOCK]));
  auto* code = static_cast<instruction_word*>(array_buffer(&handles[A_CODE]));
  auto* rows = static_cast<switch_entry*>(array_buffer(&handles[A_INDEX]));
  auto* consts = static_cast<cell*>(array_buffer(&handles[A_HEAP]));
  auto* callees = static_cast<uword*>(array_buffer(&handles[A_EXTERN]));

  std::copy(s->code, s->code + s->n_code, code);
  for (uword i = 0; i < s->atoms_filled; i++) block[BLOCK_HEADER_CELLS + i] = atom_cell(s->atoms[i]);
  cell* extra = block + BLOCK_HEADER_CELLS + s->n_atoms;
  for (uword i = 0; i < s->rows_filled; i++)
    if (s->atom_key[i]) *extra++ = atom_cell(static_cast<word>(s->rows[i].key));
  for (uword i = 0; i < s->callees_filled; i++) *extra++ = atom_cell(static_cast<word>(s->callees[2 * i + 1]));
  if (rows) std::copy(s->rows, s->rows + s->n_index, rows);
  if (callees) std::copy(s->callees, s->callees + 2 * s->n_extern, callees);
  if (consts) {
    std::copy(s->heap, s->heap + s->n_heap, reinterpret_cast<packed_static_cell*>(consts));
    relocate_packed_cells(consts, consts, block, s->n_heap);
  }
  // The header: integers to the collectors, which therefore keep the other arrays only
  // through the module fact.
  block[0] = int_cell(word_of_ptr(code));
  block[1] = int_cell(rows ? word_of_ptr(rows) : 0);
  block[2] = int_cell(consts ? word_of_ptr(consts) : 0);
  block[3] = int_cell(callees ? word_of_ptr(callees) : 0);
  block[4] = int_cell(0);

  for (int i = 0; i < ARRAY_COUNT; i++)
    if (cell* r = array_record(&handles[i])) set_array_read_only(r);
  register_code_block(reinterpret_cast<code_block*>(block), s->n_code, true, s->entries, s->entries_count);
  run->new_block = reinterpret_cast<code_block*>(block);
  return handles;
}

// '___$module$___'(Name, Block, Code, Index, Heap, Extern, Preds) in a new local cell.
cell* build_module_fact(module_load* run, const cell* handles) {
  frame_mark(&run->d);
  cell* g = global_alloc(&run->d, 8);  // may collect: the cells below are read after it
  g[0] = atom_cell(module_fact_atom());
  g[1] = atom_cell(run->s.name);
  for (int i = 0; i < ARRAY_COUNT; i++) g[2 + i] = handles[i];
  g[7] = deref(run->head[6]);
  return local_push(struct_cell(g, 7));
}

// Name(X1..Xn) :- bytecall(X1..Xn, Block, Offset) in a new local cell.
cell* build_stub(module_load* run, word name, unsigned n, const cell* block, word offset) {
  frame_mark(&run->d);
  uword head_cells = n ? n + 1 : 0;
  cell* g = global_alloc(&run->d, head_cells + (n + 3) + 3);  // may collect
  cell* head = g;
  cell* body = g + head_cells;
  cell* neck = body + n + 3;
  if (n) head[0] = atom_cell(name);
  for (unsigned i = 1; i <= n; i++) head[i] = unbound_cell();
  body[0] = atom_cell(ATOM_BYTECALL);
  for (unsigned i = 1; i <= n; i++) body[i] = ref_cell(head + i);
  body[n + 1] = *block;
  body[n + 2] = int_cell(offset);
  neck[0] = atom_cell(ATOM_NECK);
  neck[1] = n ? struct_cell(head, n) : atom_cell(name);
  neck[2] = struct_cell(body, n + 2);
  return local_push(struct_cell(neck, 2));
}

// Every step that can raise comes before the old fact is marked old; a raise undoes what the
// steps before it did (undo_install, run by the load's handler).
void install(module_load* run) {
  cell* handles = build_arrays(run);  // may collect
  frame* d = &run->d;
  modes.system_mode = true;
  note_predicate(run, module_fact_atom(), 7);
  assert_last(d, build_module_fact(run, handles));  // may collect
  list_walk w{run->head[6]};
  for (cell name; w.next(&name);) {
    cell arity = int_cell(0), offset = int_cell(0);
    w.next(&arity);
    w.next(&offset);
    unsigned n = static_cast<unsigned>(int_of(arity));
    note_predicate(run, atom_of(name), n);
    cell* rest = local_push(w.rest);  // the walk's place survives the collections below
    if (run->mode == LOAD_REPLACE) quiet_abolish(atom_of(name), n);
    assert_last(d, build_stub(run, atom_of(name), n, &handles[A_BLOCK], int_of(offset)));  // may collect
    w.rest = *rest;
    local_top = rest;
  }
  modes.system_mode = false;
  for (uword i = 0; i < run->kept_count; i++) {
    cell t = deref(run->kept[i]);
    if (atom_of(*ptr_of(t)) == program_atom(PA_INTERPRITIVE)) {
      cell c = arg(t, 1);
      cell head = has_functor(c, ATOM_NECK, 2) ? arg(c, 1) : c;
      if (is_atom(head)) note_predicate(run, atom_of(head), 0);
      else note_predicate(run, atom_of(*ptr_of(head)), arity_of(head));
      assert_last(d, push_value(ptr_of(deref(run->kept[i])) + 1));  // may collect
      continue;
    }
    list_walk dw{arg(t, 1)};
    for (cell name; dw.next(&name);) {
      cell arity = int_cell(0);
      dw.next(&arity);
      note_predicate(run, atom_of(name), static_cast<unsigned>(int_of(arity)));
      quiet_abolish(atom_of(name), static_cast<unsigned>(int_of(arity)));
    }
  }
  // Nothing raises from here on.
  if (cell* list = module_facts()) {
    for (cell* r = first_clause(list); r; r = clause_next(r)) {
      cell* a = record_head(r);
      if (is_atom(a[0]) && atom_of(a[0]) == run->s.name && a[1].value != handles[A_BLOCK].value)
        a[0] = int_cell(OLD_FACT_NOW);
    }
  }
  run->journal_count = 0;
  run->new_block = nullptr;
  drop_unused_old_facts(d);
}

// The whole load inside the handler; 0 for Preds that are no triples or a failed read. Out of
// line: nothing it keeps in registers is live where the handler lands.
[[gnu::noinline]] int load(module_load* run, cell* ended) {
  stage_head(run);
  if (find_module_fact(run->s.name)) run->mode = LOAD_REPLACE;
  if (!read_sections(run, ended)) return 0;  // may collect
  if (!preds_are_triples(run->head[6])) return 0;
  check_module(run);
  install(run);  // may collect
  return 1;
}

void end_load(module_load* run) {
  std::free(run->journal);
  run->journal = nullptr;
  run->journal_count = run->journal_room = 0;
  release_staging(&run->s);
  active_stagings = run->s.outer;
  modes.system_mode = false;
}

}  // namespace

int load_module_sections(frame* f, cell* head, load_mode mode, cell* ended) {
  module_load run{};
  run.d = child_of(f, nullptr, nullptr);
  entry_check(&run.d);  // may collect
  run.mode = mode;
  run.head = head;
  run.s.outer = active_stagings;
  active_stagings = &run.s;
  push_handler(&run.h);
  if (HANDLER_SET(&run.h)) {
    int code = run.h.code;
    undo_install(&run);  // may collect
    end_load(&run);
    local_top = run.d.args;
    jump_to_handler(code);
  }
  int done = load(&run, ended);
  pop_handler(&run.h);
  end_load(&run);
  local_top = run.d.args;
  return done;
}

int load_module_file(frame* f, load_mode mode) {
  frame d = child_of(f, nullptr, nullptr);
  entry_check(&d);  // may collect
  cell* t = read_module_term(&d);  // may collect
  if (!t) return 0;
  cell m = deref(*t);
  if (!has_functor(m, program_atom(PA_MODULE), 7)) bad_module();
  cell* head = local_top;
  for (unsigned i = 1; i <= 7; i++) push_value(ptr_of(deref(*t)) + i);
  cell* ended = local_push(int_cell(0));
  int done = load_module_sections(&d, head, mode, ended);  // may collect
  local_top = d.args;
  return done;
}

step call_bytecode_install(frame* f) {
  entry_check(f);
  cell mode = deref(*arg_cell(f, 9, 7));
  if (!is_atom(mode) || (atom_of(mode) != program_atom(PA_REPLACE) && atom_of(mode) != program_atom(PA_ADD)))
    raise_error(ERR_TYPE);
  cell* ended = local_push(int_cell(0));
  load_mode m = atom_of(mode) == program_atom(PA_ADD) ? LOAD_ADD : LOAD_REPLACE;
  if (!load_module_sections(f, arg_cell(f, 9, 0), m, ended)) return FAIL;  // may collect
  return unify(arg_cell(f, 9, 8), ended) ? SUCCEED : FAIL;
}
