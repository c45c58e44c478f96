// The cell: the one representation of every Prolog datum, and the tags.
// All tag tests and accessors live here; code elsewhere never compares a raw tag number.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "config.h"

//  32-bit build (8 bytes)             64-bit build (16 bytes)
//  +--------+----+-----+---+-----+    +----------------+----+-----+----+-----+
//  | value  |mark|small|tag|named|    | value          |mark|small|tag |named|
//  | 32     | 8  |  8  | 8 |  8  |    | 64             | 16 | 16  | 16 | 16  |
//  +--------+----+-----+---+-----+    +----------------+----+-----+----+-----+
// value: pointer, integer or atom number as the tag says. mark: collector bits, 0 outside a
// collection. small: structure arity, slot number, a count, or a barrier's resume value.
// named: 1 when the next cell holds the variable's name atom.
struct cell {
  word value;   // by tag: address, integer, atom number
  field mark;   // collector mark bits (arity/slot in an unrelocated static record)
  field small;  // arity, slot number, count, or barrier resume value
  field tag;    // one of the tags below
  field named;  // 1: the following cell holds this variable's name atom
};

#if ORVEL_WIDE_CELLS
static_assert(sizeof(cell) == 16, "wide cells are 16 bytes");
static_assert(offsetof(cell, mark) == 8 && offsetof(cell, small) == 10 &&
              offsetof(cell, tag) == 12 && offsetof(cell, named) == 14);
#else
static_assert(sizeof(cell) == 8, "cells are 8 bytes");
static_assert(offsetof(cell, mark) == 4 && offsetof(cell, small) == 5 &&
              offsetof(cell, tag) == 6 && offsetof(cell, named) == 7);
#endif
static_assert(offsetof(cell, value) == 0);
static_assert(std::is_trivial_v<cell>);

enum : unsigned {
  TAG_REF = 0,             // address of another cell
  TAG_UNBOUND = 1,         // an unbound variable; value not read
  TAG_INT = 2,             // integer, or a raw address Prolog must not follow
  TAG_FLOAT = 3,           // address of a two-cell box: low word, high word, both TAG_INT
  TAG_ATOM = 4,            // atom number
  TAG_STRUCT = 5,          // address of [functor atom cell, args...]; arity in small
  TAG_LIST = 6,            // address of [head, tail]
  TAG_STATIC_STRUCT = 7,   // as TAG_STRUCT, in static data or the clause heap
  TAG_STATIC_LIST = 8,     // as TAG_LIST, in static data or the clause heap
  TAG_STREAM = 9,          // address of a stream object
  TAG_OBJECT = 10,         // address of an array or network record
  TAG_ARG_SLOT = 11,       // template slot: caller's argument number small
  TAG_VAR_SLOT = 12,       // template slot: local variable number small
  TAG_CLAUSE_REF = 50,     // local marker: definition or clause pointer
  TAG_GOAL_COUNT = 51,     // local marker: goal counter of an interpreted call
  TAG_ROOT_BLOCK = 52,     // local marker: block of small global cells being filled
  TAG_CALL_FRAME = 53,     // local marker: an interpreted call, value its frame
  TAG_FRAME_REF = 54,      // local marker: pointer to a frame
  TAG_BREAK_FRAME = 55,    // local marker: a break level, value its frame
  TAG_TRAIL_MARK = 56,     // local marker: a saved trail top
  TAG_CLAUSE_LIST = 57,    // clause-heap record headers
  TAG_RECORD_HEADER = 58,
  TAG_ARRAY_RECORD = 59,
  TAG_NETWORK_RECORD = 60,
  TAG_VOID_VAR = 100,      // anonymous variable in a stored clause
  TAG_NEVER_USED = 255,    // fill of stack cells above every top reached so far
};

// ---- construction -------------------------------------------------------------------------
// Built as two machine words so that storing a made cell is two word stores, not one store
// per field.
struct cell_words {
  uword value;
  uword fields;  // mark | small | tag | named, lowest byte (or half-word) first
};
static_assert(sizeof(cell_words) == sizeof(cell));
constexpr cell make_cell(unsigned tag, word value, unsigned small = 0) {
  constexpr unsigned bits = 8 * sizeof(field);
  return std::bit_cast<cell>(cell_words{
      static_cast<uword>(value),
      (static_cast<uword>(static_cast<field>(small)) << bits) |
          (static_cast<uword>(static_cast<field>(tag)) << (2 * bits))});
}
// The one place an address becomes a cell value. In the 32-bit model the address must lie
// below 4 GiB: static data (the programs are not position independent) or memory from the
// platform layer's low-memory allocator. A pointer from anywhere else would be cut short.
inline word word_of_ptr(const void* p) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  ORVEL_ASSERT(static_cast<uintptr_t>(static_cast<uword>(a)) == a);
  return static_cast<word>(a);
}
constexpr cell int_cell(word n) { return make_cell(TAG_INT, n); }
constexpr cell atom_cell(word a) { return make_cell(TAG_ATOM, a); }
inline cell ref_cell(const cell* p) { return make_cell(TAG_REF, word_of_ptr(p)); }
inline cell unbound_cell() { return make_cell(TAG_UNBOUND, 0); }
inline cell struct_cell(const cell* block, unsigned arity) {
  return make_cell(TAG_STRUCT, word_of_ptr(block), arity);
}
inline cell list_cell(const cell* pair) { return make_cell(TAG_LIST, word_of_ptr(pair)); }

// ---- tests --------------------------------------------------------------------------------
constexpr bool is_ref(cell c) { return c.tag == TAG_REF; }
constexpr bool is_unbound(cell c) { return c.tag == TAG_UNBOUND; }
constexpr bool is_int(cell c) { return c.tag == TAG_INT; }
constexpr bool is_float(cell c) { return c.tag == TAG_FLOAT; }
constexpr bool is_atom(cell c) { return c.tag == TAG_ATOM; }
constexpr bool is_struct(cell c) { return c.tag == TAG_STRUCT || c.tag == TAG_STATIC_STRUCT; }
constexpr bool is_list(cell c) { return c.tag == TAG_LIST || c.tag == TAG_STATIC_LIST; }
constexpr bool is_static(cell c) { return c.tag == TAG_STATIC_STRUCT || c.tag == TAG_STATIC_LIST; }
constexpr bool is_stream(cell c) { return c.tag == TAG_STREAM; }
constexpr bool is_object(cell c) { return c.tag == TAG_OBJECT; }
constexpr bool is_never_used(cell c) { return c.tag == TAG_NEVER_USED; }

// ---- accessors ----------------------------------------------------------------------------
constexpr word int_of(cell c) { return c.value; }
constexpr word atom_of(cell c) { return c.value; }
inline cell* ptr_of(cell c) { return reinterpret_cast<cell*>(static_cast<uintptr_t>(static_cast<uword>(c.value))); }
constexpr unsigned arity_of(cell c) { return c.small; }

// Follows TAG_REF chains to the first cell of another tag. Returns its address.
inline cell* deref_ptr(cell* p) {
  while (is_ref(*p)) p = ptr_of(*p);
  return p;
}
// The value a cell stands for: the cell itself unless it is a reference.
inline cell deref(cell c) {
  while (is_ref(c)) c = *ptr_of(c);
  return c;
}
