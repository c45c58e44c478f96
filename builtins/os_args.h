// Argument readers shared by the operating-system predicates: atom texts as C strings for
// the system's calls, and the integers those predicates evaluate.
#pragma once
#include <cstddef>
#include <cstring>

#include "arith.h"
#include "atom_table.h"
#include "foreign.h"

constexpr size_t ATOM_TEXT_BYTES = 256;   // a name: at most 255 bytes and its end
constexpr size_t PATH_TEXT_BYTES = 4096;  // a path given to the system

// The atom's text, zero-ended, in buf: false when it does not fit in size bytes or holds a
// zero byte (the system would read a shorter, different name). Never cut short.
inline bool atom_c_text(word atom, char* buf, size_t size) {
  size_t n = copy_atom_name(atom, buf, size);
  return n < size && std::strlen(buf) == n;
}

// An argument the predicate evaluates as an arithmetic expression.
inline word evaluated_integer(const cell* arg) { return eval_int(arg); }
