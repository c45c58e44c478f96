// Float boxes: a float cell (TAG_FLOAT) points at two cells tagged TAG_INT holding the low and
// the high 32 bits of the double, in both widths. Two floats are equal when their bits are.
#pragma once
#include <cstdint>
#include <cstring>

#include "cell.h"

// The 32-bit half as a cell value: always the same word for the same bits, so the halves of
// two boxes compare by value in either width.
inline word float_half_word(uint32_t half) { return static_cast<word>(static_cast<int32_t>(half)); }
inline uint32_t float_half_bits(cell c) { return static_cast<uint32_t>(c.value); }

// Writes the two box cells of d at box[0] (low half) and box[1] (high half).
inline void fill_float_box(cell* box, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  box[0] = int_cell(float_half_word(static_cast<uint32_t>(bits)));
  box[1] = int_cell(float_half_word(static_cast<uint32_t>(bits >> 32)));
}

// The double of a float cell.
inline double float_of(cell c) {
  const cell* box = ptr_of(c);
  uint64_t bits = (static_cast<uint64_t>(float_half_bits(box[1])) << 32) | float_half_bits(box[0]);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Bitwise equality of two float cells: 0.0 and -0.0 differ, a NaN equals its own bits.
inline bool same_float(cell a, cell b) {
  const cell* x = ptr_of(a);
  const cell* y = ptr_of(b);
  return float_half_bits(x[0]) == float_half_bits(y[0]) &&
         float_half_bits(x[1]) == float_half_bits(y[1]);
}
