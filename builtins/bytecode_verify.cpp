// The module check: constants first (each cell's tag and indexes, then no cycle through their
// pointers), then the code decoded from word 0, then every operand by its spelling in
// opcodes.def, then the switch rows' targets, then the local stack along the code's paths.
#include "bytecode_verify.h"

#include <algorithm>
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

// The arithmetic whose result is unified with its output operand, not stored in its place.
bool delivers_by_unifying(unsigned op) {
  return (op >= OP_add && op <= OP_mul_imm) || (op >= OP_add_imm16 && op <= OP_mul_imm64);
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
      return m->one_word_callees ? x < m->callees_filled : x % 2 == 0 && x / 2 < m->callees_filled;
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
    case 'a':
      return x >= 1;  // argument 0 is the cell at the argument top, no argument
    default:
      return true;  // slots and the range of arguments: by the flow below; environment
                    // cells and immediates: as they run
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


// ---- the local stack along the code -----------------------------------------------------------
// Every instruction start is given a state for each machine that can reach it: run_bytecode
// (a clause) and resume_bytecode (continuation code). Positions count from the base: the
// argument top f->args in a clause, the local top at resumption in continuation code. A join
// keeps what every path guarantees: the fewest cells, every barrier possibility, every
// alternative.
//
// Invariants the machine relies on and the flow keeps:
//  - a slot s names base + up - s: it must lie at or above the floor (the lowest argument
//    cell in a clause, the base in continuation code), and s >= 1 (slot 0 is the local top,
//    nothing pushed);
//  - an argument a names f->args - a, 1 <= a <= room (in continuation code, f is the continued
//    frame, whose room is the one of the clause at its call);
//  - a scratch cell t is named only when a pop just left something there;
//  - a pop never takes the top below the floor;
//  - the barrier cell of a clause sits at f->args - 1 from the push_barrier on; it stays live
//    while nothing writes it and the top stays above it; a cut in continuation code, or
//    cont_cut_exit, needs it armed (a set_barrier ran) on every path to every call of it;
//  - a retry follows an enter on every path: it returns to the marks the enter set (a frame
//    fresh from a call has none);
//  - an argument cell is overwritten (a hand-out, a put, a step, a store) only where nothing
//    can read it after a return to older marks: on no path to a retry, and never in
//    continuation code, which runs again after its callee backtracks and before the clause
//    goes on past the call. Such a word is no binding the trail undoes: it would keep a
//    reference into the cells the return gave back, and the next term built there could
//    hold a reference to itself. For the same reason a local callee takes as its arguments
//    only the cells pushed for it, except at a last call, where the clause's own are done
//    with;
//  - a failing test goes forward to its alternative and a switch forward to its rows, and the
//    machine polls on a jump back: a loop inside a block that reached no poll could not be
//    stopped by Ctrl-C. (An enter's or retry's alternative may lie behind it, as orvelpc
//    orders clauses; a failure that would take it there is refused.)
enum : uint8_t { BAR_ABSENT = 1, BAR_SPOILT = 2, BAR_PUSHED = 4, BAR_ARMED = 8 };
constexpr uint8_t BAR_LIVE = BAR_PUSHED | BAR_ARMED;
enum flow_mode { RUN = 0, CONT = 1 };

constexpr int32_t MAX_ENTRY_ARGUMENTS = 255;  // an entry the stager did not name
constexpr int32_t STACK_CAP = 1 << 20;       // pushes past any slot stay this many

struct flow_state {
  bool seen = false;
  int32_t room = 0;       // argument cells below f->args
  int32_t up = 0;         // local top - base, at least
  bool exact = true;      // up is the local top exactly
  bool entered = false;   // an enter set the frame's marks: a retry may return to them
  uint8_t bar = BAR_ABSENT;
  int32_t scratch = 0;    // cells from the local top up that hold something
  bool args_overwritten = false;  // on some path since the clause's entry
  std::vector<uword> alts;  // where a failing test may go (word 0, none, is left out)
};

bool join(flow_state& into, const flow_state& s) {
  if (!into.seen) {
    into = s;
    into.seen = true;
    return true;
  }
  flow_state j = into;
  j.room = std::min(into.room, s.room);
  j.up = std::min(into.up, s.up);
  j.exact = into.exact && s.exact && into.up == s.up;
  j.entered = into.entered && s.entered;
  j.bar = into.bar | s.bar;
  j.scratch = std::min(into.scratch, s.scratch);
  j.args_overwritten = into.args_overwritten || s.args_overwritten;
  for (uword l : s.alts)
    if (std::find(j.alts.begin(), j.alts.end(), l) == j.alts.end()) j.alts.push_back(l);
  bool changed = j.room != into.room || j.up != into.up || j.exact != into.exact ||
                 j.entered != into.entered ||
                 j.bar != into.bar || j.scratch != into.scratch ||
                 j.args_overwritten != into.args_overwritten || j.alts.size() != into.alts.size();
  into = std::move(j);
  return changed;
}

// A join keeps the fewest arguments and the lowest top of its paths apart, so a joined state
// can claim fewer cells above the floor than any one path had, even fewer than none. A callee
// still has at least no arguments: held at 0, the rooms handed round a loop of calls cannot
// keep shrinking, and every use of the cells a state claims is refused all the same.
flow_state fresh_entry(int32_t room) {
  flow_state s;
  s.seen = true;
  s.room = std::max(room, 0);
  return s;
}

// A test that fails goes to the alternative: everything in 16-50, the det calls, the
// arithmetic that tests, the 16- and 64-bit tests.
bool may_take_alternative(unsigned op) {
  return (op >= OP_test_word && op <= OP_get_list) ||
         (op >= OP_call_det && op <= OP_call_det_builtin) || (op >= OP_add && op <= OP_mul_imm) ||
         (op >= OP_test_int16 && op <= OP_get_int64) || (op >= OP_add_imm16 && op <= OP_test_word64);
}

bool is_local_call(unsigned op) {
  switch (op) {
    case OP_call_det_local: case OP_call_cont_local: case OP_call_cont_mark_local:
    case OP_call_cont_inline_local: case OP_call_pass_local: case OP_last_call_local:
      return true;
    default:
      return false;
  }
}

// The landing of a set or reset barrier at `at`: where a cut to it goes on.
uword landing_of(const staged_code* m, uword at) {
  uword x = m->code[at + 1];
  uword distance = (x & 0xFF) == 0 ? 1 : (x & 0xFF);
  return (m->code[at] == OP_set_barrier ? at + 2 : at) + distance;
}

struct flow_pass {
  const staged_code* m;
  std::vector<flow_state> states[2];
  std::vector<char> queued[2];
  std::vector<std::pair<flow_mode, uword>> work;

  explicit flow_pass(const staged_code* code) : m(code) {
    for (int i = 0; i < 2; i++) {
      states[i].resize(m->code_words);
      queued[i].assign(m->code_words, 0);
    }
  }

  void reach(flow_mode mode, uword at, const flow_state& s) {
    if (at >= m->code_words) return;
    if (join(states[mode][at], s) && !queued[mode][at]) {
      queued[mode][at] = 1;
      work.push_back({mode, at});
    }
  }

  // Each state only falls, and is bounded below, so the work ends; a code whose states fall
  // one cell per round through a long range would take long to get there, and is refused
  // past a bound that the compiler's code (a few visits per instruction) never nears.
  bool settle() {
    uint64_t visits_left = 4096 * uint64_t{m->code_words} + 65536;
    while (!work.empty()) {
      if (visits_left-- == 0) return false;
      auto [mode, at] = work.back();
      work.pop_back();
      queued[mode][at] = 0;
      if (!instruction(mode, at)) return false;
    }
    return true;
  }

  // Cells a callee outside this block's checked code (a builtin, a predicate elsewhere) may
  // take as its arguments: the ones pushed above the barrier while it is live, else down to
  // the floor.
  static int32_t callee_room(flow_mode mode, const flow_state& s) {
    if (mode == CONT) return s.up;
    if (s.bar & BAR_LIVE) return std::max(s.up, 0);
    return s.up + s.room;
  }
  // How low a callee can have left the local top when control comes back without its success
  // having reset it.
  static int32_t after_callee(flow_mode mode, const flow_state& s) {
    return std::min(0, s.up - callee_room(mode, s));
  }

  static void spoil(flow_state& s) {
    if (s.bar & BAR_LIVE) s.bar = static_cast<uint8_t>((s.bar & ~BAR_LIVE) | BAR_SPOILT);
  }

  // written: the cell may change (a unification binds it, or it is overwritten); overwritten:
  // its word is replaced, which no failure undoes.
  bool argument(flow_mode mode, flow_state& s, uword a, bool written, bool overwritten) {
    if (a < 1 || a > static_cast<uword>(s.room)) return false;
    if (overwritten && !overwrite_argument(mode, s)) return false;
    if (written && a == 1 && (s.bar & BAR_LIVE)) {
      if (mode == CONT) return false;  // the continued clause's barrier: it outlives this code
      spoil(s);
    }
    return true;
  }

  static bool overwrite_argument(flow_mode mode, flow_state& s) {
    if (mode == CONT) return false;
    s.args_overwritten = true;
    return true;
  }

  bool slot(flow_mode mode, flow_state& s, uword n, bool written) {
    const int64_t floor = mode == RUN ? -static_cast<int64_t>(s.room) : 0;
    const int64_t cell = static_cast<int64_t>(s.up) - static_cast<int64_t>(n);
    if (n < 1 || cell < floor) return false;
    if (written && cell < 0 && !overwrite_argument(mode, s)) return false;
    if (written && mode == RUN && (s.exact ? cell == -1 : cell <= -1)) spoil(s);
    return true;
  }

  // A scratch cell is taken only where a pop just left something: an output operand is
  // unified with what the cell holds as often as it is stored into, and above the local top
  // nothing else says what a cell holds.
  bool general(flow_mode mode, flow_state& s, const flow_state& in, uword x, bool written,
               bool overwritten) {
    if (x < OPERAND_ENV) return argument(mode, s, x, written, overwritten);
    if (x < OPERAND_SCRATCH || x >= OPERAND_CONSTANT) return true;  // as the machine checks
    return static_cast<int32_t>(x - OPERAND_SCRATCH) < in.scratch;
  }

  bool operands(flow_mode mode, uword at, flow_state& s, const flow_state& in) {
    const unsigned op = m->code[at];
    uword w = at + 1, count = 0;
    unsigned position = 0;
    for (const char* p = opcode_table[op].operands; *p; p++) {
      uword repeat = 1;
      char kind = *p;
      if (kind == '*') {
        kind = *++p;
        repeat = count;
      }
      for (uword i = 0; i < repeat; i++, position++, w += operand_words(kind)) {
        const uword x = m->code[w];
        bool ok = true;
        switch (kind) {
          case 'v': {
            bool w = writes_general_operand(op, position);
            ok = general(mode, s, in, x, w, w);
            break;
          }
          case 'o': ok = general(mode, s, in, x, true, !delivers_by_unifying(op)); break;
          case 'a': ok = argument(mode, s, x, false, false); break;
          case 's': ok = slot(mode, s, x, !(op == OP_put_slot && position == 1)); break;
          case 'n': count = x; break;
          default: break;
        }
        if (!ok) return false;
      }
    }
    return true;
  }

  bool instruction(flow_mode mode, uword at) {
    const flow_state in = states[mode][at];
    const unsigned op = m->code[at];
    if (!(mode == RUN ? opcode_table[op].run : opcode_table[op].cont)) return true;  // error 199
    flow_state s = in;
    if (!operands(mode, at, s, in)) return false;
    s.scratch = 0;
    const uword n = at + 1 < m->code_words ? m->code[at + 1] : 0;  // the first operand word
    bool goes_on = true;
    auto enter_callee = [&](uword label, int32_t room) { reach(RUN, label, fresh_entry(room)); };
    auto reset_by_call = [&](bool on_failure_too) {
      int32_t low = after_callee(mode, s);
      s.up = on_failure_too ? low : 0;
      s.exact = !on_failure_too;
    };
    if (is_local_call(op))
      enter_callee(n, op == OP_last_call_local && mode == RUN ? s.up + s.room : std::max(s.up, 0));
    switch (op) {
      case OP_push: case OP_push_cells:
        s.up = static_cast<int32_t>(std::min<int64_t>(int64_t{s.up} + static_cast<int64_t>(n), STACK_CAP));
        s.scratch = std::max<int32_t>(in.scratch - static_cast<int32_t>(n), 0);
        break;
      case OP_pop:
        if (int64_t{s.up} - static_cast<int64_t>(n) < (mode == RUN ? -int64_t{s.room} : 0)) return false;
        s.up -= static_cast<int32_t>(n);
        s.scratch = std::min<int32_t>(in.scratch + static_cast<int32_t>(n), static_cast<int32_t>(SCRATCH_REACH));
        if (s.up < 0) spoil(s);
        break;
      case OP_push_barrier:
        s.room = std::clamp(s.room + s.up + 1, 0, STACK_CAP);
        s.up = 0;
        s.exact = true;
        s.bar = BAR_PUSHED;
        break;
      case OP_set_barrier: case OP_reset_barrier: {
        s.bar &= static_cast<uint8_t>(~BAR_ABSENT);  // no barrier pushed: error 199
        if (s.bar == 0) return true;
        if (op == OP_set_barrier && (s.bar & BAR_LIVE))
          s.bar = static_cast<uint8_t>((s.bar & ~BAR_PUSHED) | BAR_ARMED);
        if (s.bar & BAR_ARMED) {
          flow_state landed = fresh_entry(s.room);
          landed.entered = s.entered;
          landed.bar = BAR_ARMED;
          reach(RUN, landing_of(m, at), landed);
        }
        if (op == OP_reset_barrier) s.alts.clear();
        break;
      }
      case OP_jump_forward:
        reach(RUN, at + 2 + n, s);
        goes_on = false;
        break;
      case OP_jump:
        reach(RUN, n, s);
        goes_on = false;
        break;
      case OP_retry: case OP_retry_noenv:
        // A retry returns to the marks an enter set; a frame no enter marked has none.
        if (!s.entered || s.args_overwritten) return false;
        s.up = 0;
        s.exact = true;
        [[fallthrough]];
      case OP_enter: case OP_enter_noenv: case OP_enter_marks: {
        uword alt = m->code[at + instruction_length_in(m->code, m->code_words, at) - 1];
        s.entered = true;
        if (op != OP_retry && op != OP_retry_noenv) s.args_overwritten = false;  // marks above them
        s.alts.clear();
        if (alt != 0) s.alts.push_back(alt);
        break;
      }
      case OP_commit:
        s.alts.clear();
        break;
      case OP_switch_int: case OP_switch_atom: case OP_switch_functor:
        for (uword r = m->code[at + 2], e = r + m->code[at + 3]; r < e; r++) {
          if (m->rows[r].target <= at) return false;
          reach(RUN, m->rows[r].target, s);
        }
        break;
      case OP_call_det: case OP_call_det_local: case OP_call_det_builtin:
        reset_by_call(false);
        break;
      case OP_call_cont: case OP_call_cont_local: case OP_call_cont_builtin:
      case OP_call_cont_mark: case OP_call_cont_mark_local: case OP_call_cont_mark_builtin:
      case OP_call_cont_inline: case OP_call_cont_inline_local: case OP_call_cont_inline_builtin: {
        flow_state resumed = fresh_entry(s.room);
        resumed.entered = s.entered;
        resumed.bar = s.bar;
        reach(CONT, m->code[at + 2], resumed);
        reset_by_call(op <= OP_call_cont_builtin);  // 76-78 go on after the last failure too
        break;
      }
      case OP_call_pass: case OP_call_pass_local: case OP_call_pass_builtin: case OP_deliver:
        reset_by_call(true);
        break;
      case OP_cont_next: {
        flow_state resumed = fresh_entry(s.room);
        resumed.entered = s.entered;
        resumed.bar = s.bar;
        reach(CONT, n, resumed);
        break;
      }
      case OP_cut:
        if (s.bar != BAR_ARMED) return false;
        goes_on = false;
        break;
      case OP_cont_cut_exit:
        if (s.bar != BAR_ARMED) return false;
        break;
      case OP_test_nil:
        // On a constant that is no atom it always fails: orvelpc's way to the alternative.
        goes_on = !(n >= OPERAND_CONSTANT && view(m->heap[n - OPERAND_CONSTANT]).tag != TAG_ATOM);
        break;
      default:
        goes_on = !never_goes_on(op) && op != OP_proceed;
        break;
    }
    if (mode == RUN && may_take_alternative(op) && !in.alts.empty()) {
      flow_state failed = in;
      failed.up = std::min(after_callee(mode, in), in.up);
      failed.exact = false;
      failed.bar |= s.bar;
      failed.args_overwritten = s.args_overwritten;  // a list walk may hand out, then fail
      failed.scratch = 0;
      for (uword l : in.alts) {
        if (l <= at) return false;
        reach(RUN, l, failed);
      }
    }
    if (goes_on) reach(mode, at + instruction_length_in(m->code, m->code_words, at), s);
    return true;
  }
};

// Proves the stack along every path from the entries: the stager's, or else the starts after
// an instruction that never goes on (then, round by round, any such start still unreached).
bool stack_well_used(const staged_code* m, const uint32_t* starts) {
  flow_pass f(m);
  const uword words = m->code_words;
  if (m->entries) {
    for (uword i = 0; i < m->entries_count; i++)
      if (starts_at(starts, words, m->entries[i].offset))
        f.reach(RUN, m->entries[i].offset, fresh_entry(static_cast<int32_t>(std::min<unsigned>(m->entries[i].arity, STACK_CAP))));
    return f.settle();
  }
  std::vector<char> target(words, 0), after_end(words, 0);
  for (uword at = 0, n; at < words; at += n) {
    n = instruction_length_in(m->code, words, at);
    const unsigned op = m->code[at];
    auto mark = [&](uword t) {
      if (t < words) target[t] = 1;
    };
    switch (op) {
      case OP_jump: mark(m->code[at + 1]); break;
      case OP_jump_forward: mark(at + 2 + m->code[at + 1]); break;
      case OP_enter: case OP_enter_noenv: case OP_enter_marks: case OP_retry: case OP_retry_noenv:
        mark(m->code[at + n - 1]);
        break;
      case OP_set_barrier: case OP_reset_barrier: mark(landing_of(m, at)); break;
      default: break;
    }
    if (never_goes_on(op) && at + n < words) after_end[at + n] = 1;
  }
  for (uword i = 0; i < m->rows_count; i++)
    if (m->rows[i].target < words) target[m->rows[i].target] = 1;
  if (words > 2) after_end[2] = 1;
  for (uword at = 0; at < words; at++)
    if (after_end[at] && !target[at]) f.reach(RUN, at, fresh_entry(MAX_ENTRY_ARGUMENTS));
  for (uword from = 0;;) {
    if (!f.settle()) return false;
    while (from < words && !(after_end[from] && !f.states[RUN][from].seen && !f.states[CONT][from].seen)) from++;
    if (from == words) return true;
    f.reach(RUN, from, fresh_entry(MAX_ENTRY_ARGUMENTS));
  }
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
  return stack_well_used(m, starts);
}
