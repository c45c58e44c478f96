// The one compile-time switch between the two engine builds.
//   ORVEL_WIDE_CELLS=0: 8-byte cells with a 32-bit value (the 32-bit programs).
//   ORVEL_WIDE_CELLS=1: 16-byte cells with a 64-bit value (the 64-bit programs).
// Everything that depends on the width reads `word`, `uword` or ORVEL_WIDE_CELLS.
#pragma once
#include <cstdint>

#ifndef ORVEL_WIDE_CELLS
#error "ORVEL_WIDE_CELLS must be set by the build (0 or 1)"
#endif

#if ORVEL_WIDE_CELLS
typedef int64_t word;    // a cell's value: integer, atom number or address
typedef uint64_t uword;
typedef uint16_t field;  // the mark, small, tag and named fields
#else
typedef int32_t word;
typedef uint32_t uword;
typedef uint8_t field;
#endif

// Native pointers may be wider than a cell's value (the 32-bit cell model runs in an x86-64
// process); word_of_ptr (cell.h) is the one place where an address becomes a cell value, and
// the platform layer's low-memory allocator keeps every such address in range.

#if ORVEL_CHECKING
#include <cstdio>
#include <cstdlib>
#define ORVEL_ASSERT(c)                                                               \
  do {                                                                                \
    if (!(c)) {                                                                       \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #c); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)
#else
#define ORVEL_ASSERT(c) ((void)0)
#endif
