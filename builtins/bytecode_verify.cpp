// The module check: constants first (each cell's tag and indexes, then no cycle through their
// pointers), then the code decoded from word 0, then every operand by its spelling in
// opcodes.def, then the switch rows' targets.
#include "bytecode_verify.h"

#include <vector>

#include "builtin_table.h"

bool never_goes_on(unsigned opcode) {
  switch (opcode) {
    case OP_jump_forward: case OP_last_call: case OP_last_call_local: case OP_last_call_builtin:
    case OP_succeed: case OP_fail: case OP_jump: case OP_proceed: case OP_cut:
      return true;
    default:
      return false;
  }
}

namespace {

// ---- constants -----------------------------------------------------------------------------
// A constant cell as relocation will read it.
struct packed_view {
  int64_t value;
  unsigned tag;
  unsigned small;
};
packed_view view(const packed_static_cell& p) {
  return {p.value, p.info & 0xF, (p.info >> 4) & 0xFF};
}

// The cells a constant cell points at: [*first, *first + *count).
bool children(const staged_code* m, uword i, int64_t* first, int64_t* count) {
  packed_view c = view(m->heap[i]);
  *first = c.value;
  switch (c.tag) {
    case TAG_FLOAT: case TAG_STATIC_LIST: *count = 2; return true;
    case TAG_STATIC_STRUCT: *count = 1 + static_cast<int64_t>(c.small); return true;
    default: *count = 0; return false;
  }
}

// One cell on its own: a tag a constant can have, and indexes inside the constant area or
// the filled atom cells. A float's box holds two integers, a structure starts with its
// functor's atom and has at least one argument.
bool cell_well_formed(const staged_code* m, uword i) {
  packed_view c = view(m->heap[i]);
  const int64_t cells = static_cast<int64_t>(m->heap_cells);
  switch (c.tag) {
    case TAG_INT: case TAG_ARG_SLOT: case TAG_VAR_SLOT:
      return true;
    case TAG_ATOM:
      return c.value >= BLOCK_HEADER_CELLS &&
             c.value < BLOCK_HEADER_CELLS + static_cast<int64_t>(m->atoms_filled);
    case TAG_FLOAT:
      return c.value >= 0 && c.value + 1 < cells && view(m->heap[c.value]).tag == TAG_INT &&
             view(m->heap[c.value + 1]).tag == TAG_INT;
    case TAG_STATIC_LIST:
      return c.value >= 0 && c.value + 1 < cells;
    case TAG_STATIC_STRUCT:
      return c.small >= 1 && c.value >= 0 && c.value + c.small < cells &&
             view(m->heap[c.value]).tag == TAG_ATOM;
    default:
      return false;
  }
}

// Every cell well formed and no cycle through the pointers (a term with no end would loop
// every walk over it); holds_slot[i] says whether cell i reaches a template slot.
bool constants_well_formed(const staged_code* m, std::vector<char>& holds_slot) {
  const uword n = m->heap_cells;
  for (uword i = 0; i < n; i++)
    if (!cell_well_formed(m, i)) return false;
  holds_slot.assign(n, 0);
  enum : char { UNSEEN, OPEN, DONE };
  std::vector<char> state(n, UNSEEN);
  struct visit {
    uword cell;
    int64_t next, end;
  };
  std::vector<visit> stack;
  for (uword root = 0; root < n; root++) {
    if (state[root] != UNSEEN) continue;
    int64_t first, count;
    children(m, root, &first, &count);
    stack.push_back({root, first, first + count});
    state[root] = OPEN;
    while (!stack.empty()) {
      visit& v = stack.back();
      if (v.next == v.end) {
        unsigned tag = view(m->heap[v.cell]).tag;
        if (tag == TAG_ARG_SLOT || tag == TAG_VAR_SLOT) holds_slot[v.cell] = 1;
        state[v.cell] = DONE;
        uword done = v.cell;
        stack.pop_back();
        if (!stack.empty() && holds_slot[done]) holds_slot[stack.back().cell] = 1;
        continue;
      }
      uword c = static_cast<uword>(v.next++);
      if (state[c] == OPEN) return false;
      if (state[c] == DONE) {
        if (holds_slot[c]) holds_slot[v.cell] = 1;
        continue;
      }
      children(m, c, &first, &count);
      state[c] = OPEN;
      stack.push_back({c, first, first + count});
    }
  }
  return true;
}

// ---- operands ------------------------------------------------------------------------------
// The general operands an instruction writes besides its `o` ones: a constant cell must never
// be one of them.
bool writes_general_operand(unsigned op, unsigned position) {
  switch (op) {
    case OP_step_two_lists:
      return position <= 1;
    case OP_unify_head_step_tail: case OP_get_head_step_tail: case OP_get_tail_step_head:
    case OP_unify_tail_step_head: case OP_step_head: case OP_step_singleton: case OP_step_tail:
    case OP_increment: case OP_decrement:
      return position == 0;
    default:
      return false;
  }
}

struct code_check {
  const staged_code* m;
  const uint32_t* starts;
  const std::vector<char>* holds_slot;

  bool start(uword offset) const { return starts_at(starts, m->code_words, offset); }
  // A constant read as a value: one holding no template slot.
  bool plain_constant(uword k) const { return k < m->heap_cells && !(*holds_slot)[k]; }
};

// One operand word group of the instruction at `at`, the one of letter `kind` at word w.
bool operand_ok(const code_check& c, size_t at, unsigned position, char kind, size_t w,
                bool counted) {
  const staged_code* m = c.m;
  const unsigned op = m->code[at];
  const uword x = m->code[w];
  switch (kind) {
    case 'v': case 'o':
      if (x >= OPERAND_END) return false;
      if (x < OPERAND_CONSTANT) return true;
      return c.plain_constant(x - OPERAND_CONSTANT) && kind == 'v' && !writes_general_operand(op, position);
    case 'c':
      return x >= BLOCK_HEADER_CELLS && x < BLOCK_HEADER_CELLS + m->atoms_filled;
    case 'k':
      return op == OP_put_template ? x < m->heap_cells : c.plain_constant(x);
    case 'f':
      return x % 2 == 0 && x / 2 < m->callees_filled;
    case 'b':
      return x < static_cast<uword>(BUILTIN_ROW_COUNT);
    case 'L': case 'T': case 'M':
      return c.start(x);
    case 'R':
      return c.start(static_cast<uword>(w + 1 + x));
    case 'r': {
      uword distance = (x & 0xFF) == 0 ? 1 : (x & 0xFF);  // 0 arrives as 1
      uword base = op == OP_set_barrier ? static_cast<uword>(at + 2) : static_cast<uword>(at);
      return c.start(base + distance);
    }
    case 'n':
      return !counted || (x >= 1 && x <= 255);
    default:
      return true;  // arguments, slots, environment cells and immediates: checked as they run
  }
}

bool instruction_ok(const code_check& c, size_t at) {
  const staged_code* m = c.m;
  const unsigned op = m->code[at];
  const char* spelling = opcode_table[op].operands;
  bool counted = false;
  for (const char* p = spelling; *p; p++) counted = counted || *p == '*';
  if (op == OP_switch_int || op == OP_switch_atom || op == OP_switch_functor) {
    uword row = m->code[at + 2], count = m->code[at + 3];
    if (static_cast<uint64_t>(row) + count > m->rows_count) return false;
  }
  size_t w = at + 1;
  unsigned position = 0;
  uword count = 0;
  for (const char* p = spelling; *p; p++) {
    if (*p == '*') {
      p++;
      for (uword i = 0; i < count; i++, position++) {
        if (!operand_ok(c, at, position, *p, w, false)) return false;
        w += operand_words(*p);
      }
      continue;
    }
    bool is_count = *p == 'n' && counted;
    if (!operand_ok(c, at, position, *p, w, is_count)) return false;
    if (*p == 'n') count = m->code[w];
    w += operand_words(*p);
    position++;
  }
  return true;
}

}  // namespace

bool verify_staged_code(const staged_code* m, uint32_t* starts) {
  std::vector<char> holds_slot;
  if (!constants_well_formed(m, holds_slot)) return false;

  const uword words = m->code_words;
  if (words < 2 || m->code[0] != OP_fail || m->code[1] != OP_cut) return false;
  unsigned last = OP_fail;
  for (size_t at = 0; at < words;) {
    size_t n = instruction_length_in(m->code, words, at);
    if (n == 0) return false;  // no opcode, or an instruction cut off by the end
    starts[at / 32] |= uint32_t{1} << (at % 32);
    last = m->code[at];
    at += n;
  }
  if (!never_goes_on(last)) return false;

  code_check c{m, starts, &holds_slot};
  for (size_t at = 0; at < words; at += instruction_length_in(m->code, words, at))
    if (!instruction_ok(c, at)) return false;

  for (uword i = 0; i < m->rows_count; i++)
    if (!c.start(m->rows[i].target)) return false;
  return true;
}
