// The disassembler: each operand letter of opcodes.def has one written form.
#include "bytecode_disasm.h"

#include <cstdio>

namespace {

// Each general operand falls into one range (arguments below OPERAND_ENV, then environment,
// scratch and constant cells) and is numbered from the start of its range. For example,
// OPERAND_SCRATCH + 2 reads "t2". Anything at or past OPERAND_END reads "?" followed by the raw
// value.
std::string general_operand(unsigned v) {
  if (v < OPERAND_ENV) return "a" + std::to_string(v);
  if (v < OPERAND_SCRATCH) return "e" + std::to_string(v - OPERAND_ENV);
  if (v < OPERAND_CONSTANT) return "t" + std::to_string(v - OPERAND_SCRATCH);
  if (v < OPERAND_END) return "k" + std::to_string(v - OPERAND_CONSTANT);
  return "?" + std::to_string(v);
}

// The operand of that kind at p (operand_words(kind) words).
std::string operand_text(char kind, const instruction_word* p) {
  unsigned w = p[0];
  switch (kind) {
    case 'v': case 'o': return general_operand(w);
    case 's': return "s" + std::to_string(w);
    case 'a': return "a" + std::to_string(w);
    case 'c': return "c" + std::to_string(w);
    case 'k': return "k" + std::to_string(w);
    case 'e': return "e" + std::to_string(w);
    case 'f': return "f" + std::to_string(w);
    case 'b': return "b" + std::to_string(w);
    case 'L': case 'T': case 'M': return "@" + std::to_string(w);
    case 'R': return "+" + std::to_string(w);
    // Only the low byte holds the distance, so any higher bits are not shown.
    case 'r': return "r" + std::to_string(w & 0xFF);
    case 'i':
      // The 32-bit immediate spans two words, with the low half in the first word, and is read as
      // signed.
      return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(p[0]) |
                                                 (static_cast<uint32_t>(p[1]) << 16)));
    case 'l': {
      uint64_t v = 0;
      // Four words, least significant first, make up one signed 64-bit value.
      for (int k = 0; k < 4; k++) v |= static_cast<uint64_t>(p[k]) << (16 * k);
      return std::to_string(static_cast<int64_t>(v));
    }
    default: return std::to_string(w);  // n and h
  }
}

}  // namespace

std::string disassemble(const instruction_word* code, size_t n) {
  std::string out;
  size_t at = 0;
  while (at < n) {
    char head[32];
    std::snprintf(head, sizeof head, "%4zu  ", at);
    out += head;
    size_t len = instruction_length(code + at);
    // A word with no known length, or one whose instruction would run past n, is written raw.
    // Decoding then resumes at the very next word, so the rest of the code still shows.
    if (len == 0 || at + len > n) {
      out += ".word " + std::to_string(code[at]) + "\n";
      at++;
      continue;
    }
    const opcode_info& info = opcode_table[code[at]];
    out += info.name;
    size_t w = at + 1;
    // Holds the value of the latest 'n' operand, which is the repeat count for a following "*"
    // kind.
    unsigned count = 0;
    const char* sep = " ";
    auto put = [&](char kind) {
      out += sep;
      out += operand_text(kind, code + w);
      sep = ", ";
      w += operand_words(kind);
    };
    for (const char* p = info.operands; *p; p++) {
      // The kind to repeat follows the '*', and p is stepped onto it. For example, "n*v" with n =
      // 3 writes the count and then three general operands.
      if (*p == '*') {
        p++;
        for (unsigned k = 0; k < count; k++) put(*p);
        continue;
      }
      // The count is read before put moves w past it.
      if (*p == 'n') count = code[w];
      put(*p);
    }
    out += "\n";
    at += len;
  }
  return out;
}
