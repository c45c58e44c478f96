// Interning and the atom table: name records, atom numbers, the one-collection retry of
// every atom operation, the fixed atom names and current_atom/1.
#include "atom_table.h"

#include <cstdlib>
#include <cstring>

#include "areas.h"
#include "clause_heap.h"
#include "drive.h"
#include "errors.h"
#include "heap_gc.h"
#include "jump.h"
#include "name_index.h"
#include "plat_low_memory.h"

word highest_atom;
word startup_atom_count;
bool memory_retry_flag;
bool number_retry_flag;
bool collecting_flag;
static word lowest_maybe_free = 1;  // no number below it is free

const char* const fixed_atom_names[FIXED_ATOM_END] = {
    nullptr,
#define FIXED_ATOM(id, text) text,
#include "fixed_atoms.def"
#undef FIXED_ATOM
};

#if ORVEL_WIDE_CELLS
static void* zeroed_malloc(size_t bytes) { return std::calloc(1, bytes); }
void free_zeroed(void* p) { std::free(p); }
#else
// An atom's name is handed to outside libraries as a 32-bit address (an atom argument of an
// API call, an atom stored in an argument block), so name records lie in low memory.
static void* zeroed_malloc(size_t bytes) { return plat_low_alloc(bytes); }
void free_zeroed(void* p) { plat_low_free(p); }
#endif
void* (*atom_memory_alloc)(size_t bytes) = zeroed_malloc;

// FNV-1a over the bytes. A sum of the bytes would put every permutation of a name, and most
// numbered or identifier-like names, on a few hundred keys, so that each interning walked a
// chain of thousands. The key is kept nowhere but in the index (a restore and the collector
// rebuild the index from the table), so nothing else depends on its value.
uint32_t name_hash(const char* text, size_t length) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < length; i++) {
    h ^= static_cast<unsigned char>(text[i]);
    h *= 16777619u;
  }
  return h;
}

// ---- allocation with one retry ---------------------------------------------------------
// The stress build collects before the first try of every operation, as if memory ran short
// (not while a record is built: the heap allocations of the build collect for it, and a
// collection while it interns a variable's name would restart it for every name).
void* alloc_zeroed_gc(frame* f, size_t bytes) {
  bool stress = heap_stress && !memory_retry_flag && !collecting_flag && !record_in_progress();
  void* p = stress ? nullptr : atom_memory_alloc(bytes);
  if (p) return p;
  if (memory_retry_flag || collecting_flag) raise_error(ERR_MEMORY);
  collecting_flag = true;
  s_reclaim(f);
  collecting_flag = false;
  jump_to_handler(RETRY_MEMORY);  // the innermost retry point starts the operation again
}

static word atom_count() { return static_cast<word>(atom_table_end - atom_table_base); }

word alloc_atom_number(frame* f) {
  for (word n = lowest_maybe_free; n < atom_count(); n++) {
    if (!atom_table_base[n].name) {
      lowest_maybe_free = n;
      return n;
    }
  }
  lowest_maybe_free = atom_count();
  if (number_retry_flag) raise_error(ERR_MEMORY);
  s_reclaim(f);
  jump_to_handler(RETRY_ATOM_NUMBER);
}

// ---- interning --------------------------------------------------------------------------
// Takes everything that can run short first (a number, index nodes, the record), and only
// then changes the table and the index, so a retry or an error leaves both as they were.
static word create_atom(frame* f, const char* text, size_t length, uint32_t hash) {
  word n = alloc_atom_number(f);       // may collect
  name_index_reserve(f);               // may collect
  name_record* r = static_cast<name_record*>(alloc_zeroed_gc(f, sizeof(name_record) + length + 1));
  char* copy = reinterpret_cast<char*>(r + 1);
  std::memcpy(copy, text, length);
  r->length = length;
  r->text = copy;
  r->number = n;
  atom_table_base[n].name = r;
  atom_table_base[n].procs = nullptr;
  atoms_in_use++;
  if (n > highest_atom) highest_atom = n;
  name_index_insert(r, hash);
  return n;
}

static word find_or_create(frame* f, const char* text, size_t length) {
  uint32_t hash = name_hash(text, length);
  if (name_record* r = name_index_find(text, length, hash)) return r->number;
  return create_atom(f, text, length, hash);
}

word intern_atom_bytes(frame* f, const char* text, size_t length) {
  // The last line of the invariant: a maker that did not ask atom_name_ok gets the kernel's
  // error for a text it cannot take.
  if (!atom_name_ok(text, length)) raise_error(ERR_TEXT);
  handler retry;
  memory_retry_flag = number_retry_flag = collecting_flag = false;
  for (;;) {
    push_handler(&retry);
    if (HANDLER_SET(&retry)) {  // the collector ran; the chain is back to the previous head
      if (retry.code == RETRY_MEMORY) {
        memory_retry_flag = true;
      } else if (retry.code == RETRY_ATOM_NUMBER) {
        number_retry_flag = true;
      } else {
        jump_to_handler(retry.code);
      }
      continue;
    }
    word n = find_or_create(f, text, length);
    pop_handler(&retry);
    return n;
  }
}

word intern_atom(frame* f, const char* text) {
  return intern_atom_bytes(f, text, std::strlen(text));
}

// ---- reading names ----------------------------------------------------------------------
const char* atom_text(word number) {
  if (number <= 0 || number >= atom_count()) return nullptr;
  name_record* r = atom_table_base[number].name;
  return r ? r->text : nullptr;
}

const char* atom_name(word number) {
  ORVEL_ASSERT(atom_text(number) != nullptr);
  return atom_table_base[number].name->text;
}

size_t copy_atom_name(word number, char* buf, size_t size) {
  const name_record* r = atom_table_base[number].name;
  size_t length = r->length;
  if (size == 0) return length;
  size_t n = length < size - 1 ? length : size - 1;
  std::memcpy(buf, r->text, n);
  buf[n] = '\0';
  return length;
}

// ---- freeing (heap collector) -----------------------------------------------------------
void free_atom(word number) {
  name_record* r = atom_table_base[number].name;
  ORVEL_ASSERT(r != nullptr && number > startup_atom_count);
  free_zeroed(r->ops);
  free_zeroed(r);
  atom_table_base[number].name = nullptr;
  atom_table_base[number].procs = nullptr;
  atoms_in_use--;
  if (number < lowest_maybe_free) lowest_maybe_free = number;
}

void init_atom_table() {
  atoms_in_use = 0;
  highest_atom = 0;
  startup_atom_count = 0;
  lowest_maybe_free = 1;
  name_index_root = nullptr;
}

void release_atom_table() {
  release_name_index();
  if (!atom_table_base) return init_atom_table();
  for (atom_entry* e = atom_table_base + 1; e < atom_table_end; e++) {
    if (!e->name) continue;
    free_zeroed(e->name->ops);
    free_zeroed(e->name);
    e->name = nullptr;
  }
  atom_table_base = atom_table_end = nullptr;  // the area itself is given back next
  init_atom_table();
}

// ---- current_atom/1 ---------------------------------------------------------------------
// The argument is read again through its local-stack cell for every number, since the
// continuation may collect and move what it refers to.
step bi_current_atom_1(frame* f) {
  entry_check(f);
  for (word n = 1; n <= highest_atom; n++) {
    if (!atom_text(n)) continue;
    cell* a = deref_ptr(arg_cell(f, 1, 0));
    if (is_unbound(*a)) {
      bind_value(a, atom_cell(n));
    } else if (!(is_atom(*a) && atom_of(*a) == n)) {
      continue;
    }
    run_continuation(f);  // may collect
    frame_undo(f);
  }
  return FAIL;
}
