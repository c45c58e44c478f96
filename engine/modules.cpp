// Registration, static data relocation, switch tables and module initialisation.
#include "modules.h"

#include <cstring>

#include "areas.h"
#include "atom_table.h"
#include "proc_table.h"

// The atom is interned first because both lookups go by atom number. A new node is created only
// when replace_definition finds no live node, so registering Name/Arity again puts the later entry
// in the existing node.
void register_predicate(frame* f, const char* name, unsigned arity, pred_fn entry) {
  word atom = intern_atom(f, name);  // may collect
  void* definition = reinterpret_cast<void*>(entry);
  if (replace_definition(atom, arity, definition)) return;
  create_predicate(f, atom, arity, definition, creation_flags());  // may collect
}

void record_startup_end() {
  startup_atom_count = atoms_in_use;
  first_user_node = next_free_proc();
}

void intern_atom_table(frame* f, module_atom* table, size_t n) {
  // The number is stored beside the name, so a later start-up in the same process re-interns from
  // the same names.
  for (size_t i = 0; i < n; i++) table[i].atom = intern_atom(f, table[i].name);  // may collect
}

// ---- static records ---------------------------------------------------------------------
static bool keeps_value(unsigned tag) {
  return tag == TAG_INT || tag == TAG_ARG_SLOT || tag == TAG_VAR_SLOT;
}

// The common step of both record relocations; the atom case is the caller's.
static void relocate_record(cell* c, cell* base) {
  // The stored arity or slot moves from mark to small before mark is cleared. For example,
  // static_record(tag, 3, 2) leaves with small 2 and mark 0.
  c->small = c->mark;
  c->mark = 0;
  c->named = 0;
  // Any other tag becomes an address: an index of 3 gives base + 3, a cell of the record array.
  if (!keeps_value(c->tag)) c->value = word_of_ptr(base + c->value);
}

void relocate_static_cells(cell* records, cell* base, const module_atom* atoms, size_t n) {
  for (size_t i = 0; i < n; i++) {
    cell* c = &records[i];
    if (c->tag == TAG_ATOM) {
      // The atom index is saved first because relocate_record treats TAG_ATOM as an address tag
      // and overwrites value with base + index.
      word index = c->value;
      relocate_record(c, base);
      c->value = atoms[index].atom;
    } else {
      relocate_record(c, base);
    }
  }
}

void relocate_block_cells(cell* records, cell* base, const cell* atom_cells, size_t n) {
  for (size_t i = 0; i < n; i++) {
    cell* c = &records[i];
    // The atom cell is copied whole, so the stored mark, named and small of this record are
    // discarded rather than relocated.
    if (c->tag == TAG_ATOM)
      *c = atom_cells[c->value];
    else
      relocate_record(c, base);
  }
}

void intern_block_atoms(frame* f, cell* cells, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const char* name = reinterpret_cast<const char*>(ptr_of(cells[i]));
    cells[i].value = intern_atom(f, name);  // may collect
    cells[i].named = 0;
  }
}

void relocate_packed_cells(cell* cells, cell* base, const cell* atom_cells, size_t n) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(cells);
  // The loop runs downward because, in the wide build, writing cells[i] covers packed slots 2i and
  // 2i+1. Both are at or past i, so they have already been read; slot i itself is copied into p
  // before the write.
  for (size_t i = n; i-- > 0;) {
    packed_static_cell p;
    std::memcpy(&p, bytes + i * sizeof p, sizeof p);
    unsigned tag = p.info & 0xF;
    unsigned small = (p.info >> 4) & 0xFF;
    cell c;
    if (tag == TAG_ATOM)
      c = atom_cells[p.value];
    else if (keeps_value(tag))
      c = make_cell(tag, p.value, small);
    else
      c = make_cell(tag, word_of_ptr(base + p.value), small);
    cells[i] = c;
  }
}

// ---- switch tables ----------------------------------------------------------------------
void intern_switch_keys(frame* f, switch_entry* rows, size_t n) {
  for (size_t i = 0; i < n; i++) {
    // Kind 0 rows already hold an integer; only the other rows hold a name address to intern.
    if (rows[i].kind == 0) continue;
    const char* name = reinterpret_cast<const char*>(static_cast<uintptr_t>(rows[i].key));
    rows[i].key = static_cast<uword>(intern_atom(f, name));  // may collect
  }
}

// Keys compare as the whole unsigned value word: an integer key of the 64-bit build is
// never confused with another that agrees in its low half (0 and 4294967296).
static bool row_before(const switch_entry& a, const switch_entry& b) {
  if (a.key != b.key) return a.key < b.key;
  // A tie on key is broken by kind, so an integer key and an atom number with equal value words
  // stay distinct, with the integer row first.
  return a.kind < b.kind;
}

// This is an insertion sort. A row moves left only past rows that row_before puts strictly after
// it, so equal rows keep their order.
void sort_switch_table(switch_entry* rows, size_t n) {
  for (size_t i = 1; i < n; i++) {
    switch_entry row = rows[i];
    size_t j = i;
    for (; j > 0 && row_before(row, rows[j - 1]); j--) rows[j] = rows[j - 1];
    rows[j] = row;
  }
}

uword switch_lookup(const switch_entry* rows, cell term, size_t n) {
  // Only the value word is compared, never the tag. For example, with keys 2, 5 and 9 and a term
  // whose value is 5: low 0, high 3, mid 1, a hit.
  uword key = static_cast<uword>(deref(term).value);
  size_t low = 0, high = n;
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    uword k = rows[mid].key;
    if (k == key) return rows[mid].target;
    if (k < key)
      low = mid + 1;
    else
      high = mid;
  }
  // A miss returns 0, so a row whose target is 0 cannot be told apart from a miss.
  return 0;
}

// ---- module descriptions ----------------------------------------------------------------
static void relocate_module_records(const module_desc* m) {
  if (m->record_count == 0) return;
  // The records are copied before relocation so that record_source stays as written. The copy is
  // also the base, so indexes refer to the relocated array.
  std::memcpy(m->records, m->record_source, m->record_count * sizeof(cell));
  relocate_static_cells(m->records, m->records, m->atoms, m->record_count);
}

static void prepare_switch(frame* f, const module_switch* s) {
  if (s->count == 0) return;
  std::memcpy(s->rows, s->source, s->count * sizeof(switch_entry));
  intern_switch_keys(f, s->rows, s->count);  // may collect
  // The sort comes after interning because, before it, the keys are name addresses; lookups need
  // them ordered by atom number.
  sort_switch_table(s->rows, s->count);
}

void run_module_init(frame* f, const module_desc* m) {
  // This step comes first: relocating the records reads m->atoms[index].atom, which must already
  // be interned.
  intern_atom_table(f, m->atoms, m->atom_count);  // may collect
  relocate_module_records(m);
  for (size_t i = 0; i < m->switch_count; i++) prepare_switch(f, &m->switches[i]);
  for (size_t i = 0; i < m->pred_count; i++)
    register_predicate(f, m->preds[i].name, m->preds[i].arity, m->preds[i].entry);
  // Set-up runs last, after the module's atoms, records, switches and predicates are all in place.
  if (m->setup) m->setup(f);
}
