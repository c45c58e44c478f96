// The compiler tests' loader of ".b" text.
#include "compiled_load.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "atom_table.h"
#include "builtin_table.h"
#include "bytecode.h"
#include "bytecode_machine.h"
#include "clause_store.h"
#include "jump.h"
#include "modules.h"
#include "plat_low_memory.h"
#include "read_write_support.h"
#include "term_access.h"

namespace {

// ---- native entries, one per loaded predicate -----------------------------------------------
constexpr size_t ENTRY_POOL = 512;
struct entry_target {
  code_block* block;
  unsigned offset;
};
std::array<entry_target, ENTRY_POOL> targets;
size_t entries_used;

template <size_t K>
step pooled_entry(frame* f) {
  f->block = targets[K].block;
  f->entry_offset = static_cast<uint16_t>(targets[K].offset);
  return run_bytecode(f);
}
template <size_t... K>
constexpr std::array<pred_fn, ENTRY_POOL> make_pool(std::index_sequence<K...>) {
  return {pooled_entry<K>...};
}
constexpr std::array<pred_fn, ENTRY_POOL> pool = make_pool(std::make_index_sequence<ENTRY_POOL>{});

std::vector<void*> blocks;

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

struct module_layout {
  size_t atoms = 0, code = 0, heap = 0;
  cell* cells = nullptr;                // header and atom cells
  instruction_word* words = nullptr;
  packed_static_cell* constants = nullptr;
  size_t atom_at = 0, code_at = 0, heap_at = 0;
  std::vector<std::pair<std::string, std::pair<unsigned, unsigned>>> preds;
};

// Calls a builtin entry with argument cells, under a handler: 0 when it returned.
int call_entry(pred_fn entry, std::initializer_list<cell> args) {
  handler h;
  push_handler(&h);
  if (HANDLER_SET(&h)) return h.code;
  frame base{};
  entry_check(&base);
  for (cell a : args) local_push(a);
  frame c = child_of(&base, nullptr, nullptr);
  entry(&c);
  pop_handler(&h);
  local_top = base.args;
  return 0;
}

int assert_protected(cell clause) {
  handler h;
  push_handler(&h);
  if (HANDLER_SET(&h)) return h.code;
  frame base{};
  entry_check(&base);
  cell* t = local_push(clause);
  assertz_term(&base, t);
  pop_handler(&h);
  local_top = base.args;
  return 0;
}

// Walks the code from every entry: what run_bytecode reaches (entries, alternatives, local
// calls, jumps, barrier landings) must be instructions it runs, what resume_bytecode reaches
// (continuation offsets) instructions it runs, and every label must start an instruction.
std::string check_code(const instruction_word* code, size_t n, const std::vector<unsigned>& entries) {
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
      if (op == OP_succeed || op == OP_fail || op == OP_last_call || op == OP_last_call_local ||
          op == OP_last_call_builtin || op == OP_proceed || op == OP_cut)
        break;
      at += instruction_length(code + at);
    }
  }
  return "";
}

}  // namespace

std::string load_compiled_text(const std::string& text) {
  begin_text(text.c_str());
  cell* t = read_next();
  if (!t || !functor_is(*t, "module", 7)) return "the first term is not a module term";
  module_layout m;
  m.atoms = static_cast<size_t>(int_of(arg_of(*t, 2)));
  m.code = static_cast<size_t>(int_of(arg_of(*t, 3)));
  m.heap = static_cast<size_t>(int_of(arg_of(*t, 4)));
  if (int_of(arg_of(*t, 5)) != 0 || int_of(arg_of(*t, 6)) != 0) return "switch rows or callees";
  std::vector<cell> preds = elements(arg_of(*t, 7));
  if (preds.size() % 3 != 0) return "the predicate list is not in threes";
  for (size_t i = 0; i < preds.size(); i += 3)
    m.preds.push_back({atom_name(atom_of(preds[i])),
                       {static_cast<unsigned>(int_of(preds[i + 1])), static_cast<unsigned>(int_of(preds[i + 2]))}});

  size_t bytes = (BLOCK_HEADER_CELLS + m.atoms) * sizeof(cell) + m.heap * sizeof(cell) +
                 m.code * sizeof(instruction_word) + 16;
  void* memory = plat_low_alloc(bytes);
  if (!memory) return "no low memory";
  blocks.push_back(memory);
  m.cells = static_cast<cell*>(memory);
  cell* constants_area = m.cells + BLOCK_HEADER_CELLS + m.atoms;
  m.constants = reinterpret_cast<packed_static_cell*>(constants_area);
  m.words = reinterpret_cast<instruction_word*>(constants_area + m.heap);
  for (size_t i = 0; i < BLOCK_HEADER_CELLS + m.atoms; i++) m.cells[i] = int_cell(0);

  for (;;) {
    t = read_next();
    if (!t) break;
    cell c = deref(*t);
    if (functor_is(c, "atom", 1)) {
      for (cell a : elements(arg_of(c, 1))) {
        if (m.atom_at >= m.atoms) return "too many atoms";
        m.cells[BLOCK_HEADER_CELLS + m.atom_at++] = atom_cell(atom_of(a));
      }
    } else if (functor_is(c, "code", 1)) {
      for (cell w : elements(arg_of(c, 1))) {
        if (m.code_at >= m.code) return "too many code words";
        if (!is_int(w) || int_of(w) < 0 || int_of(w) > 0xFFFF) return "a code word out of range";
        m.words[m.code_at++] = static_cast<instruction_word>(int_of(w));
      }
    } else if (functor_is(c, "heap", 1)) {
      std::vector<cell> ints = elements(arg_of(c, 1));
      for (size_t i = 0; i + 1 < ints.size(); i += 2) {
        if (m.heap_at >= m.heap) return "too many constant cells";
        m.constants[m.heap_at++] = packed_static_cell{static_cast<int32_t>(int_of(ints[i])),
                                                      static_cast<uint32_t>(int_of(ints[i + 1]))};
      }
    } else if (functor_is(c, "op", 3)) {
      if (int code = call_entry(bi_op_3, {arg_of(c, 1), arg_of(c, 2), arg_of(c, 3)})) return "op/3 raised " + std::to_string(code);
    } else if (functor_is(c, "char_conversion", 2)) {
      if (int code = call_entry(bi_char_conversion_2, {arg_of(c, 1), arg_of(c, 2)}))
        return "char_conversion/2 raised " + std::to_string(code);
    } else if (functor_is(c, "interpritive", 1)) {
      if (int code = assert_protected(arg_of(c, 1))) return "assert raised " + std::to_string(code);
    } else if (functor_is(c, "dynamic", 1)) {
      std::vector<cell> l = elements(arg_of(c, 1));
      for (size_t i = 0; i + 1 < l.size(); i += 2) call_entry(bi_abolish_2, {l[i], l[i + 1]});
    } else {
      break;
    }
  }
  if (m.atom_at != m.atoms || m.code_at != m.code || m.heap_at != m.heap) return "a section is short";
  if (m.code < 2 || m.words[0] != OP_fail || m.words[1] != OP_cut) return "the code does not begin with 93, 114";
  std::vector<unsigned> entries;
  for (auto& [name, ao] : m.preds) entries.push_back(ao.second);
  std::string fault = check_code(m.words, m.code, entries);
  if (!fault.empty()) return fault;
  m.cells[0] = int_cell(word_of_ptr(m.words));
  m.cells[2] = int_cell(m.heap ? word_of_ptr(m.constants) : 0);
  if (m.heap) relocate_packed_cells(constants_area, constants_area, m.cells, m.heap);
  for (auto& [name, ao] : m.preds) {
    if (entries_used == ENTRY_POOL) return "the entry pool is used up";
    targets[entries_used] = {reinterpret_cast<code_block*>(m.cells), ao.second};
    register_predicate(nullptr, name.c_str(), ao.first, pool[entries_used++]);
  }
  return "";
}

void release_compiled_blocks() {
  for (void* p : blocks) plat_low_free(p);
  blocks.clear();
  entries_used = 0;
}
