// The check of clause code and continuation code in the compiler's output.
#include "compiled_load.h"

#include <cstring>
#include <vector>

#include "atom_table.h"
#include "bytecode.h"
#include "read_write_support.h"

namespace {

// ---- reading the terms ------------------------------------------------------------------------
bool functor_is(cell c, const char* name, unsigned arity) {
  c = deref(c);
  if (arity == 0) return is_atom(c) && std::strcmp(atom_name(atom_of(c)), name) == 0;
  return is_struct(c) && arity_of(c) == arity && std::strcmp(atom_name(atom_of(*ptr_of(c))), name) == 0;
}
cell arg_of(cell c, unsigned i) { return deref(ptr_of(deref(c))[i]); }

std::vector<cell> elements(cell list) {
  std::vector<cell> out;
  for (cell l = deref(list); is_list(l); l = deref(ptr_of(l)[1])) out.push_back(deref(ptr_of(l)[0]));
  return out;
}

// Walks the code from every entry and switch row: what run_bytecode reaches (entries, switch
// targets, alternatives, local calls, jumps, barrier landings) must be instructions it runs,
// what resume_bytecode reaches (continuation offsets) instructions it runs, and every label
// must start an instruction.
// constant_tags: the tag of each constant cell. A test of [] on a constant cell that is not []
// always fails: the compiler's way of going on at the alternative.
std::string check_code(const instruction_word* code, size_t n, const std::vector<unsigned>& entries,
                       const std::vector<unsigned>& constant_tags) {
  std::vector<bool> starts(n, false);
  for (size_t at = 0; at < n;) {
    size_t len = instruction_length(code + at);
    if (len == 0 || at + len > n) return "no instruction at " + std::to_string(at);
    starts[at] = true;
    at += len;
  }
  std::vector<int> seen(n, 0);  // bit 1: reached as clause code, bit 2: as continuation code
  std::vector<std::pair<size_t, bool>> work;
  for (unsigned e : entries) work.push_back({e, false});
  work.push_back({0, false});
  work.push_back({1, true});
  while (!work.empty()) {
    auto [at, cont] = work.back();
    work.pop_back();
    for (;;) {
      if (at >= n || !starts[at]) return "a label inside an instruction or beyond the code: " + std::to_string(at);
      int bit = cont ? 2 : 1;
      if (seen[at] & bit) break;
      seen[at] |= bit;
      unsigned op = code[at];
      const opcode_info& info = opcode_table[op];
      if (!(cont ? info.cont : info.run))
        return std::string(info.name) + " at " + std::to_string(at) + " reached as " + (cont ? "continuation" : "clause") + " code";
      size_t w = at + 1;
      for (const char* p = info.operands; *p; p++) {
        if (*p == '*') break;  // a repeated part ends every spelling, and holds no labels
        if (*p == 'L' && code[w] != 0) work.push_back({code[w], false});
        if (*p == 'T' || *p == 'M') work.push_back({code[w], true});
        w += operand_words(*p);
      }
      if (op == OP_set_barrier) work.push_back({at + 2 + (code[at + 1] & 0xFF), false});
      if (op == OP_reset_barrier) work.push_back({at + (code[at + 1] & 0xFF), false});
      if (op == OP_jump_forward) {
        at = at + 2 + code[at + 1];
        continue;
      }
      if (op == OP_jump) break;  // its target is on the list already
      if (op == OP_test_nil && code[at + 1] >= OPERAND_CONSTANT && code[at + 1] < OPERAND_END) {
        size_t k = code[at + 1] - OPERAND_CONSTANT;
        if (k < constant_tags.size() && constant_tags[k] == TAG_INT) break;
      }
      if (op == OP_succeed || op == OP_fail || op == OP_last_call || op == OP_last_call_local ||
          op == OP_last_call_builtin || op == OP_proceed || op == OP_cut)
        break;
      at += instruction_length(code + at);
    }
  }
  return "";
}

}  // namespace

std::string check_compiled_code(const std::string& text) {
  begin_text(text.c_str());
  cell* t = read_next();
  if (!t || !functor_is(*t, "module", 7)) return "the first term is not a module term";
  std::vector<unsigned> entries;
  std::vector<cell> preds = elements(arg_of(*t, 7));
  for (size_t i = 2; i < preds.size(); i += 3) entries.push_back(static_cast<unsigned>(int_of(preds[i])));
  std::vector<instruction_word> code;
  std::vector<unsigned> constant_tags;
  for (;;) {
    t = read_next();
    if (!t) break;
    if (functor_is(*t, "code", 1))
      for (cell w : elements(arg_of(*t, 1))) code.push_back(static_cast<instruction_word>(int_of(w)));
    if (functor_is(*t, "heap", 1)) {
      std::vector<cell> words = elements(arg_of(*t, 1));
      for (size_t i = 1; i < words.size(); i += 2) constant_tags.push_back(static_cast<unsigned>(int_of(words[i]) & 15));
    }
    // A switch row's target is clause code like an entry.
    if (functor_is(*t, "index", 1)) {
      std::vector<cell> rows = elements(arg_of(*t, 1));
      for (size_t i = 1; i < rows.size(); i += 2) entries.push_back(static_cast<unsigned>(int_of(rows[i]) % 65536));
    }
  }
  if (code.size() < 2 || code[0] != OP_fail || code[1] != OP_cut) return "the code does not begin with 93, 114";
  return check_code(code.data(), code.size(), entries, constant_tags);
}
