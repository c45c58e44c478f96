// The opcode table and the lengths of instructions.
#include "bytecode.h"

// Each row comes from one OPCODE line of opcodes.def; the R and C marks become true and N false
// for run and cont.
const opcode_info opcode_table[OPCODE_COUNT] = {
#define MACHINE_R true
#define MACHINE_C true
#define MACHINE_N false
#define OPCODE(number, name, operands, run, cont) {#name, operands, MACHINE_##run, MACHINE_##cont},
#include "opcodes.def"
#undef OPCODE
#undef MACHINE_R
#undef MACHINE_C
#undef MACHINE_N
};

// The list is in opcode order with no gap.
static constexpr bool opcodes_in_order() {
  // Checks each OPCODE line's number against its position, so opcode_table[k] describes opcode k.
  unsigned expected = 0;
  bool ok = true;
#define OPCODE(number, name, operands, run, cont) ok = ok && (number == expected++);
#include "opcodes.def"
#undef OPCODE
  return ok && expected == OPCODE_COUNT;
}
static_assert(opcodes_in_order(), "opcodes must be 0..133 in order");

size_t instruction_length(const instruction_word* ip) {
  if (ip[0] >= OPCODE_COUNT) return 0;
  size_t n = 1;
  word count = 0;
  for (const char* p = opcode_table[ip[0]].operands; *p; p++) {
    // A '*' repeats the next letter by the last 'n' operand read; for "n*i" with count 3: 1 + 1 +
    // 3*2 = 8 words.
    if (*p == '*') {
      n += static_cast<size_t>(count) * operand_words(p[1]);
      p++;
      continue;
    }
    if (*p == 'n') count = ip[n];
    n += operand_words(*p);
  }
  return n;
}

size_t instruction_length_in(const instruction_word* code, size_t words, size_t at) {
  if (at >= words || code[at] >= OPCODE_COUNT) return 0;
  size_t n = 1;
  word count = 0;
  for (const char* p = opcode_table[code[at]].operands; *p; p++) {
    if (*p == '*') {
      n += static_cast<size_t>(count) * operand_words(p[1]);
      p++;
      continue;
    }
    if (*p == 'n') {
      // The count word is read only inside the code, so a cut-off instruction gives 0.
      if (at + n >= words) return 0;
      count = code[at + n];
    }
    n += operand_words(*p);
  }
  return at + n <= words ? n : 0;
}

uword find_functor_case(const switch_entry* rows, cell term, size_t n) {
  cell c = deref(term);
  // The term must be a structure: its first cell holds the functor atom, its own cell the arity.
  uint32_t key = static_cast<uint32_t>(atom_of(*ptr_of(c)));
  uint32_t kind = static_cast<uint32_t>(arity_of(c));
  size_t low = 0, high = n;
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    uint32_t k = static_cast<uint32_t>(rows[mid].key);
    uint32_t a = static_cast<uint32_t>(rows[mid].kind);
    if (k == key && a == kind) return rows[mid].target;
    // Rows are sorted by key, then kind, so [low, high) narrows until a match or emptiness.
    if (k < key || (k == key && a < kind))
      low = mid + 1;
    else
      high = mid;
  }
  return 0;
}
