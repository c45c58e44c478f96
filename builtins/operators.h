// Operator definitions (one word per kind in each atom's op_record), their lookup for the
// reader and the writer, the initial operator table, and the character conversion table
// the tokenizer applies to input codes. Also op/3, current_op/3, char_conversion/2 and
// current_char_conv/2.
#pragma once
#include <cstdint>

#include "config.h"
#include "frame.h"

// Type bits of an operator word (bits 12-15; the priority is in bits 0-11).
enum : unsigned {
  OPB_RIGHT_SAME = 1,  // the right operand may have the operator's own priority
  OPB_RIGHT = 2,       // there is a right operand
  OPB_LEFT = 4,        // there is a left operand
  OPB_LEFT_SAME = 8,   // the left operand may have the operator's own priority
};
// The seven type codes.
enum : unsigned {
  OPT_FX = 2, OPT_FY = 3, OPT_XF = 4, OPT_XFX = 6, OPT_XFY = 7, OPT_YF = 12, OPT_YFX = 14,
};
constexpr unsigned OP_PRIORITY_MAX = 4095;  // what fits in the priority bits
constexpr unsigned OP_TYPE_SHIFT = 12;

enum op_kind { OP_PREFIX = 1, OP_INFIX = 2, OP_POSTFIX = 3 };

// One definition as the reader and the writer see it.
struct op_info {
  unsigned priority;   // 0: no definition of that kind
  unsigned type;       // type code
  unsigned left_max;   // highest priority the left operand may have
  unsigned right_max;  // highest priority the right operand may have
};

// The priority of the atom's definition of that kind (0 when none); *out gets the details.
unsigned op_lookup(word atom, op_kind kind, op_info* out);

// The kind a type code defines: both operand bits infix, only the left postfix, else prefix.
op_kind op_kind_of_type(unsigned type);
// Type atom (fx .. xf) -> type code, 0 for any other atom; and back (0 for a bad code).
unsigned op_type_of_atom(word atom);
word op_atom_of_type(unsigned type);

// Stores priority + type * 4096 in the atom's word of the type's kind (priority 0 removes
// that definition). The op_record is allocated on first use with one heap collection and a
// retry, then error 16. A priority above 4095 raises error 9: it would spill into the type.
void set_operator(frame* f, word atom, unsigned type, word priority);
// Interns the name, then set_operator.
void define_operator(frame* f, unsigned priority, unsigned type, const char* name);
// The 52 operators of the initial table, in their order (start-up).
void define_initial_operators(frame* f);

// ---- character conversion ------------------------------------------------------------------
constexpr int CHAR_CONVERSION_PAIRS = 256;
// The target of the first pair whose source is code, else code.
int convert_char(int code);
// A pair with source `from` exists: equal codes remove it, others change its target. None
// exists: differing codes make a new pair. 0 (nothing changed) when a new pair is needed and
// every slot is in use, else 1.
int set_char_conversion(int to, int from);
// Empties the table (tests and start-up).
void clear_char_conversions();
