// Registration of native predicates and the static data of compiled modules: module atom
// tables, static term records and their relocation into cells, first-argument switch
// tables, the relocation variants of byte-code blocks, and the module description that
// runs a module's initialisation from data.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cell.h"
#include "frame.h"

// Binds Name/Arity to a native entry: replaces the definition of a live node, else creates
// a node with the current modes' flags. May collect.
void register_predicate(frame* f, const char* name, unsigned arity, pred_fn entry);

// The end of start-up's registrations: startup_atom_count := atoms in use, first_user_node
// := the next free procedure node. Atoms up to that count are never reclaimed; nodes from
// that node on are the user's.
void record_startup_end();

// ---- module atom tables -----------------------------------------------------------------
// One name of a module's atom table. The text is kept beside its number, so that a test
// (or any later start-up in the same process) can intern the table again.
struct module_atom {
  const char* name;  // NUL-terminated (Shift JIS allowed)
  word atom;         // its atom number once interned
};
void intern_atom_table(frame* f, module_atom* table, size_t n);  // may collect

// ---- static records ---------------------------------------------------------------------
// The stored form of a static term cell is a cell whose mark field holds the arity or slot
// (in the 8-byte cell exactly {value; arity; 0; tag; 0}). Value by tag: TAG_ATOM, an index
// into the module atom table; TAG_INT, TAG_ARG_SLOT, TAG_VAR_SLOT, the literal; any other
// tag, the index of a cell of the module's own record array.
constexpr cell static_record(unsigned tag, int32_t value, unsigned arity_or_slot = 0) {
  return cell{static_cast<word>(value), static_cast<field>(arity_or_slot), 0,
              static_cast<field>(tag), 0};
}

// Relocates n stored records in place: small := the stored byte, mark and named := 0, the
// value as the tag says (base: the record array that indexes refer to).
void relocate_static_cells(cell* records, cell* base, const module_atom* atoms, size_t n);

// ---- switch tables ----------------------------------------------------------------------
// One row of a first-argument switch. Keys and kinds compare as unsigned value words.
struct switch_entry {
  uword key;     // integer, atom number, or before interning the address of a name
  uword kind;    // 0: integer key; else an atom (or functor arity) whose name is to intern
  uword target;  // case number or code offset
};
void intern_switch_keys(frame* f, switch_entry* rows, size_t n);  // may collect
// Ascending by key, then kind; equal rows keep their order.
void sort_switch_table(switch_entry* rows, size_t n);
// The target of a row whose key is the dereferenced term's value word; 0 when none.
uword switch_lookup(const switch_entry* rows, cell term, size_t n);

// ---- byte-code blocks -------------------------------------------------------------------
// As relocate_static_cells, except that an atom copies the whole atom cell at that index.
void relocate_block_cells(cell* records, cell* base, const cell* atom_cells, size_t n);
// Each cell's value is the address of a name: it becomes the atom number, named := 0.
void intern_block_atoms(frame* f, cell* cells, size_t n);  // may collect
// A constant cell of a byte-code file: the tag in bits 0-3 and small in bits 4-11 of info.
struct packed_static_cell {
  int32_t value;
  uint32_t info;
};
static_assert(sizeof(packed_static_cell) == 8);
// Turns n packed cells, stored from the start of `cells`, into cells in place (in the wide
// build a cell is twice a packed cell, so the work runs from the last cell down). TAG_INT and
// the slots keep the value, an atom copies atom_cells[value], every other tag becomes the
// address base + value.
void relocate_packed_cells(cell* cells, cell* base, const cell* atom_cells, size_t n);

// ---- module descriptions ----------------------------------------------------------------
struct module_pred {
  const char* name;
  unsigned arity;
  pred_fn entry;
};
// A switch table: the rows as written (names as keys) and the rows the module searches.
struct module_switch {
  const switch_entry* source;  // as written: kind != 0 rows hold the address of a name
  switch_entry* rows;          // interned and sorted copy the module searches
  size_t count;
};
// Everything a compiled module's initialisation needs; run_module_init does the five steps.
// The static data is kept as written and copied before it is rewritten, so every start-up
// in a process (tests run many) starts from the same data.
struct module_desc {
  const char* name;              // the module's name, for messages
  module_atom* atoms;            // its atom table
  size_t atom_count;
  const cell* record_source;     // its static records as written
  cell* records;                 // where they are relocated (what its code refers to)
  size_t record_count;
  const module_switch* switches; // its switch tables
  size_t switch_count;
  const module_pred* preds;      // exported predicates, in registration order
  size_t pred_count;
  void (*setup)(frame* f);       // module-specific set-up, or null
};
// Atom table, static records, switch tables, predicates, set-up. May collect.
void run_module_init(frame* f, const module_desc* m);
