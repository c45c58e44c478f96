// The atom table: atom number -> name record and predicate chain, the fixed atoms, the
// counters, and interning (text -> number) with its one-collection retry. The name index
// that interning searches is in name_index.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "config.h"
#include "fixed_atoms.h"
#include "frame.h"

struct proc_node;

// The operator definitions of an atom: 0 = none, else priority + type * 4096.
struct op_record {
  uint16_t prefix;
  uint16_t infix;
  uint16_t postfix;
};

// One per atom, allocated zeroed with its text stored directly behind it.
struct name_record {
  name_record* next;   // next record with the same name_hash (in creation order); null ends
  uword length;        // text length in bytes, without the terminating zero byte
  const char* text;    // the text, just behind this record, zero-terminated
  word number;         // the atom's number; -1 while the heap collector marks it reachable
  op_record* ops;      // operator definitions; null = none
};

struct atom_entry {
  name_record* name;   // null: the number is free
  proc_node* procs;    // first predicate node of this name; null: none
};
static_assert(sizeof(atom_entry) == 2 * sizeof(void*));

extern atom_entry* atom_table_base;  // entry 0 is never used
extern atom_entry* atom_table_end;
extern word atoms_in_use;            // numbers that have a name
extern word highest_atom;            // highest number given out; only the collector lowers it
extern word startup_atom_count;      // atoms_in_use when start-up ended; those are never freed

extern const char* const fixed_atom_names[FIXED_ATOM_END];  // [0] null, then 1..92

// The key of a name in the name index, spread over 32 bits; keys compare as unsigned.
uint32_t name_hash(const char* text, size_t length);

// Whether a text can be an atom's name: no name holds a zero byte. Everything that reads a
// name as a C string (file names, commands, outside libraries) would take only its first
// piece, and a saved state holding one cannot be restored. A maker of atoms from codes or
// text asks this first, so as to refuse the text with its own error.
inline bool atom_name_ok(const char* text, size_t length) { return !std::memchr(text, 0, length); }

// The number of the atom whose name equals the text byte for byte, created when there is
// none. Error 16 after one collection per cause; error 1 for a text that is no name
// (atom_name_ok), which leaves the table as it was. f: the caller's frame (roots for the
// collector), null at start-up. May collect.
word intern_atom(frame* f, const char* text);
word intern_atom_bytes(frame* f, const char* text, size_t length);

const char* atom_name(word number);   // text of a number in use
const char* atom_text(word number);   // text, or null for a free or out-of-range number
inline uword atom_length(word number) { return atom_table_base[number].name->length; }
// Copies the name into buf (size bytes, zero-terminated, never overrun). Returns the full
// length of the name; a result >= size means the copy was cut short.
size_t copy_atom_name(word number, char* buf, size_t size);

// The lowest free number from 1 upward. With the table full: one collection and a retry
// (jump code 2), then error 16. The number counts as used only once a record is stored.
word alloc_atom_number(frame* f);
// Zeroed memory for name records, index nodes and operator records. On a shortage: one
// collection and a retry of the whole operation (jump code 1), then error 16.
void* alloc_zeroed_gc(frame* f, size_t bytes);
void free_zeroed(void* p);

// The allocator behind alloc_zeroed_gc; tests replace it to make allocations fail.
extern void* (*atom_memory_alloc)(size_t bytes);

// Retry state of the atom operations (see intern_atom).
extern bool memory_retry_flag;   // one collection for lack of memory has run
extern bool number_retry_flag;   // one collection for lack of atom numbers has run
extern bool collecting_flag;     // a collection runs on behalf of an allocation

// Retry point codes: the collector ran and the operation starts again.
constexpr int RETRY_MEMORY = 1;
constexpr int RETRY_ATOM_NUMBER = 2;

// For the heap collector: frees the name and operator records of an atom and makes its
// number free (the lowest free number is given out first). The name index must be rebuilt
// (rebuild_name_index) before the next lookup.
void free_atom(word number);

// A fresh table (the areas were just allocated), and giving back every name (tests only).
void init_atom_table();
void release_atom_table();

// current_atom(A): every atom in use, in increasing number order.
step bi_current_atom_1(frame* f);
