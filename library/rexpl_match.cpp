// The rexpl matcher: plain depth-first backtracking over the node list, in the order the
// pattern's clauses would try their ways, run by a loop instead of native recursion.
//
// The arena on the local stack holds three kinds of record, all cells:
//   continuation frames: what remains to match after the current node list (the rest of an
//     enclosing list, a group's exit, the next turn of a repetition, a possessive cut);
//   events: the trace the terms are built from afterwards: group entries and exits, empty
//     groups, the codes head and end take without putting them in Match, and the 31 an end
//     node puts in front of the rest; Match and every group's codes are the stretches of the
//     subject between them;
//   choice points: the registers to go back to and the way to try there.
// Records are linked by offsets from the arena's base. Backtracking drops everything above the
// choice point it returns to, so the arena never holds more than the current path needs.
//
// Nothing here allocates on the global stack or calls into Prolog (ranges of non-integers are
// compared by the evaluator, which only raises), so no collection runs during a match and raw
// pointers are safe until the match returns; the outcome's positions are tagged cells, which
// a later collection relocates. The one way out into Prolog is the interrupt dialogue, run
// with the collectors held for that reason.
#include "rexpl_match.h"

#include <algorithm>
#include <vector>

#include "areas.h"
#include "arith.h"
#include "fixed_atoms.h"
#include "interpreter.h"
#include "interrupt.h"
#include "term_access.h"
#include "unify.h"
#include "user_output.h"
#include "utility_module.h"

namespace {

constexpr word CODE_CR = 13;
constexpr word CODE_LF = 10;

// ---- records -------------------------------------------------------------------------------
enum record_kind : word {
  K_NODES,   // match [2] (a node list), then [1]
  K_CLOSE,   // leave the group: an exit event, then [1]
  K_REPEAT,  // a turn of reps([4], X = [2]) ended; it began at [3] (virt in [5])
  K_COUNT,   // [4] more turns of X = [2]
  K_CUT,     // drop the choice points above [4], then [1]
  E_OPEN,    // a group entered at [2]; [3] its number among Groups' elements, or 0 nested
  E_CLOSE,   // a group left at [2]
  E_EMPTY,   // () at [2]; [3] as for E_OPEN
  E_SKIP,    // the codes from [2] up to [3] taken by head or end, not in Match
  E_NEWLINE, // the 31 put in front of the rest at [2] was taken into Match
  C_RESUME,  // go on with the saved registers ("nothing" ways)
  C_NODE,    // match node [10] then the saved list ("??" then X)
  C_LAZY,    // X = [10] then *? X again
  C_LAZY1,   // one more one-code X = [10] at the saved position
  C_GREEDY1, // [12] turns of one-code X = [10] from the saved position; one fewer next
};
constexpr unsigned K_CELLS = 6;   // kind, next, node(s), start, q/count/choice, start virt|level
constexpr unsigned E_CELLS = 4;   // kind, previous event, position, position or number
constexpr unsigned C_CELLS = 13;  // see push_choice
constexpr word NONE = -1;

// The registers of a match.
struct matcher {
  cell* base;      // the arena's first cell
  cell pos;        // the input position
  word virt;       // 1: a 31 stands in front of pos
  cell cur;        // the node list being matched
  word level;      // 0 outside groups, 1 inside
  word k;          // continuation frame, or NONE: the solution is complete
  word events;     // the last event, or NONE
  word choice;     // the latest choice point, or NONE
  word slots;      // elements of Groups taken so far
};

cell* rec(const matcher* m, word off) { return m->base + off; }
word off_of(const matcher* m, const cell* p) { return static_cast<word>(p - m->base); }
word ival(const cell* r, unsigned i) { return int_of(r[i]); }

cell* arena_take(unsigned n) {
  if (local_top + n >= local_soft_limit) local_stack_overflow();
  cell* p = local_top;
  local_top += n;
  return p;
}

word push_frame(matcher* m, record_kind kind, word next, cell nodes, cell start, word q) {
  cell* r = arena_take(K_CELLS);
  r[0] = int_cell(kind);
  r[1] = int_cell(next);
  r[2] = nodes;
  r[3] = start;
  r[4] = int_cell(q);
  r[5] = int_cell(m->virt | (m->level << 1));
  return off_of(m, r);
}

void push_event(matcher* m, record_kind kind, cell a, cell b) {
  cell* r = arena_take(E_CELLS);
  r[0] = int_cell(kind);
  r[1] = int_cell(m->events);
  r[2] = a;
  r[3] = b;
  m->events = off_of(m, r);
}

// A choice point: [0] kind [1] previous choice [2] pos [3] virt [4] k [5] events [6] trail
// top [7] cur [8] level [9] slots [10] node [11] least turns [12] turns.
void push_choice(matcher* m, record_kind kind, cell node, word count = 0, word least = 0,
                 cell** trail = trail_top) {
  cell* r = arena_take(C_CELLS);
  r[0] = int_cell(kind);
  r[1] = int_cell(m->choice);
  r[2] = m->pos;
  r[3] = int_cell(m->virt);
  r[4] = int_cell(m->k);
  r[5] = int_cell(m->events);
  r[6] = int_cell(static_cast<word>(trail - trail_base));
  r[7] = m->cur;
  r[8] = int_cell(m->level);
  r[9] = int_cell(m->slots);
  r[10] = node;
  r[11] = int_cell(least);
  r[12] = int_cell(count);
  m->choice = off_of(m, r);
}

// The continuation after the current node when the rest of its list is rest.
word continuation_after(matcher* m, cell rest) {
  if (!is_list(rest)) return m->k;
  return push_frame(m, K_NODES, m->k, rest, atom_cell(ATOM_NIL), 0);
}

// ---- one code ------------------------------------------------------------------------------
bool is_functor(cell c, utility_atom_index name, unsigned arity) {
  return is_struct(c) && arity_of(c) == arity && atom_of(ptr_of(c)[0]) == utility_atom(name);
}
bool is_nil_cell(cell c) { return is_atom(c) && atom_of(c) == ATOM_NIL; }

// A node that takes exactly one code when it matches: a code, ? or a class.
bool is_one_code(cell node) {
  return is_int(node) || (is_atom(node) && atom_of(node) == utility_atom(U_QUERY)) ||
         is_functor(node, U_MEMBER, 2);
}

// The element unifies with the item, the item is ?, or it is Lo-Hi with Lo =< c =< Hi
// (compared as the evaluator compares; its errors pass through).
bool item_member(cell* e, cell* item) {
  cell i = deref(*item);
  if (is_atom(i) && atom_of(i) == utility_atom(U_QUERY)) return true;
  if (is_functor(i, U_MINUS, 2)) {
    cell* lo = ptr_of(i) + 1;
    cell* hi = ptr_of(i) + 2;
    cell c = deref(*e), l = deref(*lo), h = deref(*hi);
    if (is_int(c) && is_int(l) && is_int(h)) return int_of(l) <= int_of(c) && int_of(c) <= int_of(h);
    return num_compare(lo, e, NUM_LESS_EQUAL) && num_compare(e, hi, NUM_LESS_EQUAL);
  }
  cell** mark = trail_top;
  if (unify(item, e)) return true;
  untrail_to(mark);
  return false;
}

bool class_member(cell* e, cell items) {
  for (cell l = items; is_list(l); l = deref(ptr_of(l)[1]))
    if (item_member(e, ptr_of(l))) return true;
  return false;
}

// member(Pos, Neg): Pos is [] or holds the element, and Neg does not (tested without leaving
// bindings).
bool class_match(cell* e, cell node) {
  cell pos = deref(ptr_of(node)[1]);
  if (!is_nil_cell(pos) && !class_member(e, pos)) return false;
  cell** mark = trail_top;
  bool excluded = class_member(e, deref(ptr_of(node)[2]));
  untrail_to(mark);
  return !excluded;
}

bool element_matches(cell* e, cell node) {
  if (is_int(node)) {
    cell c = deref(*e);
    if (is_int(c)) return int_of(c) == int_of(node);
    cell** mark = trail_top;
    if (unify(e, &node)) return true;
    untrail_to(mark);
    return false;
  }
  if (is_atom(node)) return true;  // ?
  return class_match(e, node);
}

// Takes one code with a one-code node: the 31 in front, or the next element.
bool take_one(matcher* m, cell node) {
  if (m->virt) {
    cell newline = int_cell(NEWLINE_CODE);
    if (!element_matches(&newline, node)) return false;
    push_event(m, E_NEWLINE, m->pos, int_cell(0));
    m->virt = 0;
    return true;
  }
  if (!is_list(m->pos) || !element_matches(ptr_of(m->pos), node)) return false;
  m->pos = next_position(m->pos);
  return true;
}

// The integer code at the position, or -1.
word code_at(cell pos) {
  if (!is_list(pos)) return -1;
  cell c = deref(ptr_of(pos)[0]);
  return is_int(c) ? int_of(c) : -1;
}

// ---- head and end --------------------------------------------------------------------------
bool match_head(matcher* m) {
  if (m->virt) {
    m->virt = 0;
    return true;
  }
  word c = code_at(m->pos);
  if (c != NEWLINE_CODE && c != CODE_CR) return false;
  cell from = m->pos;
  m->pos = next_position(m->pos);
  if (c == CODE_CR && code_at(m->pos) == CODE_LF) m->pos = next_position(m->pos);
  push_event(m, E_SKIP, from, m->pos);
  return true;
}

bool match_end(matcher* m) {
  if (m->virt || !is_list(m->pos)) return true;
  word c = code_at(m->pos);
  if (c == NEWLINE_CODE) return true;
  if (c != EOF_CODE && c != CODE_CR) return false;
  cell from = m->pos;
  m->pos = next_position(m->pos);
  if (c == CODE_CR) {
    if (code_at(m->pos) == CODE_LF) m->pos = next_position(m->pos);
    m->virt = 1;
  }
  push_event(m, E_SKIP, from, m->pos);
  return true;
}

// ---- back-references -----------------------------------------------------------------------
std::vector<cell*> capture_events;

// The events of Groups' element k, in order, from its entry to its exit, into
// capture_events. 0 when it is not taken yet or its group is still open.
int find_capture(const matcher* m, word k) {
  if (k < 1 || k > m->slots) return 0;
  capture_events.clear();
  bool found = false;
  for (word e = m->events; e != NONE && !found; e = ival(rec(m, e), 1)) {
    cell* r = rec(m, e);
    capture_events.push_back(r);
    word kind = ival(r, 0);
    found = (kind == E_OPEN || kind == E_EMPTY) && ival(r, 3) == k;
  }
  if (!found) return 0;
  std::reverse(capture_events.begin(), capture_events.end());
  if (ival(capture_events[0], 0) == E_EMPTY) {
    capture_events.resize(1);
    return 1;
  }
  word depth = 0;
  for (size_t i = 0; i < capture_events.size(); i++) {
    word kind = ival(capture_events[i], 0);
    depth += kind == E_OPEN ? 1 : kind == E_CLOSE ? -1 : 0;
    if (depth == 0) {
      capture_events.resize(i + 1);
      return 1;
    }
  }
  return 0;
}

bool capture_is_empty() {
  if (capture_events.size() <= 2) {
    cell* first = capture_events.front();
    return ival(first, 0) == E_EMPTY || same_position(first[2], capture_events.back()[2]);
  }
  return false;
}

// The subject's codes from a up to b matched as code nodes.
bool match_stretch(matcher* m, cell a, cell b) {
  for (cell p = a; !same_position(p, b) && is_list(p); p = next_position(p)) {
    if (m->virt) return false;  // the capture holds no 31 here
    if (!is_list(m->pos)) return false;
    cell** mark = trail_top;
    if (!unify(ptr_of(p), ptr_of(m->pos))) {
      untrail_to(mark);
      return false;
    }
    m->pos = next_position(m->pos);
  }
  return true;
}

word take_slot(matcher* m, word level) { return level == 0 ? ++m->slots : 0; }

// part(K): the capture's elements as a node list: its codes as codes, its nested groups and
// empty groups as groups again (taking slots as any group does). Deterministic.
bool match_part(matcher* m, cell node) {
  cell k = deref(ptr_of(node)[1]);
  if (!is_int(k) || !find_capture(m, int_of(k))) return false;
  if (ival(capture_events[0], 0) == E_EMPTY) return true;
  std::vector<cell*>& ev = capture_events;
  size_t n = ev.size();
  cell from = ev[0][2];
  word depth = 0;
  for (size_t i = 1; i < n; i++) {
    cell* r = ev[i];
    word kind = ival(r, 0);
    if (!match_stretch(m, from, r[2])) return false;
    word level = m->level || depth > 0 ? 1 : 0;
    switch (kind) {
      case E_OPEN:
        push_event(m, E_OPEN, m->pos, int_cell(take_slot(m, level)));
        depth++;
        from = r[2];
        break;
      case E_CLOSE:
        if (i + 1 < n) push_event(m, E_CLOSE, m->pos, int_cell(0));
        depth--;
        from = r[2];
        break;
      case E_EMPTY:
        push_event(m, E_EMPTY, m->pos, int_cell(take_slot(m, level)));
        from = r[2];
        break;
      case E_SKIP: from = r[3]; break;
      case E_NEWLINE: {
        cell newline = int_cell(NEWLINE_CODE);
        if (!take_one(m, newline)) return false;
        from = r[2];
        break;
      }
      default: break;
    }
  }
  return true;
}

// ---- nodes ---------------------------------------------------------------------------------
enum outcome { GO, FAILED };

outcome match_node(matcher* m, cell node, cell rest);

// Greedy turns of a one-code node: as many as match, then one fewer on each return.
outcome greedy_one(matcher* m, cell x, cell rest, word least) {
  cell start = m->pos;
  word virt = m->virt, events = m->events;
  cell** trail = trail_top;
  word count = 0;
  while (take_one(m, x)) count++;
  if (count < least) return FAILED;
  // The choice point records the state before the turns: its way takes one turn fewer.
  if (count > least) {
    matcher now = *m;
    m->pos = start;
    m->virt = virt;
    m->events = events;
    m->cur = rest;
    push_choice(m, C_GREEDY1, x, count - 1, least, trail);
    now.choice = m->choice;
    *m = now;
  }
  m->cur = rest;
  return GO;
}

// The general ways of reps(Q, X) that repeat: X, then a K_REPEAT turn of kind q, then next.
outcome repeat_turn(matcher* m, cell x, word q, word next) {
  m->k = push_frame(m, K_REPEAT, next, x, m->pos, q);
  return match_node(m, x, atom_cell(ATOM_NIL));
}

outcome match_reps(matcher* m, cell node, cell rest) {
  cell q = deref(ptr_of(node)[1]);
  cell x = deref(ptr_of(node)[2]);
  bool one = is_one_code(x);
  bool empty = is_nil_cell(x);
  if (is_int(q)) {
    word n = int_of(q);
    if (n < 0) return FAILED;
    if (one) {
      for (word i = 0; i < n; i++)
        if (!take_one(m, x)) return FAILED;
      m->cur = rest;
      return GO;
    }
    if (n == 0) {
      m->cur = rest;
      return GO;
    }
    word next = continuation_after(m, rest);
    m->k = n > 1 ? push_frame(m, K_COUNT, next, x, atom_cell(ATOM_NIL), n - 1) : next;
    return match_node(m, x, atom_cell(ATOM_NIL));
  }
  if (!is_atom(q)) return FAILED;
  word a = atom_of(q);
  auto is_q = [a](utility_atom_index i) { return a == utility_atom(i); };
  bool star = is_q(U_STAR), plus = is_q(U_PLUS);
  if (star || plus) {
    if (empty) {
      if (plus) return FAILED;
      m->cur = rest;
      return GO;
    }
    if (plus && is_functor(x, U_PART, 1)) {
      cell k = deref(ptr_of(x)[1]);
      if (is_int(k) && find_capture(m, int_of(k)) && capture_is_empty()) {
        m->cur = rest;
        return GO;
      }
    }
    if (one) return greedy_one(m, x, rest, plus ? 1 : 0);
    if (star) {
      m->cur = rest;
      push_choice(m, C_RESUME, x, 0);
    }
    return repeat_turn(m, x, U_STAR, continuation_after(m, rest));
  }
  if (is_q(U_QUERY)) {
    m->cur = rest;
    push_choice(m, C_RESUME, x, 0);
    m->k = continuation_after(m, rest);
    return match_node(m, x, atom_cell(ATOM_NIL));
  }
  if (is_q(U_QUERY_QUERY)) {
    m->cur = rest;
    push_choice(m, C_NODE, x, 0);
    return GO;
  }
  bool lazy_star = is_q(U_STAR_QUERY);
  if (lazy_star || is_q(U_PLUS_QUERY)) {
    if (empty) {
      if (!lazy_star) return FAILED;
      m->cur = rest;
      return GO;
    }
    if (one) {
      if (!lazy_star && !take_one(m, x)) return FAILED;
      m->cur = rest;
      push_choice(m, C_LAZY1, x, 0);
      return GO;
    }
    if (lazy_star) {
      m->cur = rest;
      push_choice(m, C_LAZY, x, 0);
      return GO;
    }
    return repeat_turn(m, x, U_STAR_QUERY, continuation_after(m, rest));
  }
  bool possessive_star = is_q(U_STAR_SLASH), possessive_plus = is_q(U_PLUS_SLASH);
  bool possessive_one = is_q(U_QUERY_SLASH);
  if (!possessive_star && !possessive_plus && !possessive_one) return FAILED;
  if (empty && !possessive_one) {
    if (possessive_plus) return FAILED;
    m->cur = rest;
    return GO;
  }
  if (one) {
    word count = 0;
    while (take_one(m, x)) {
      count++;
      if (possessive_one) break;
    }
    if (possessive_plus && count == 0) return FAILED;
    m->cur = rest;
    return GO;
  }
  // The first way of a greedy turn (or of X once) is taken, committed: a cut back to the
  // choice points before it, the "nothing" way included.
  word before = m->choice;
  if (!possessive_plus) {
    m->cur = rest;
    push_choice(m, C_RESUME, x, 0);
  }
  word next = continuation_after(m, rest);
  word cut = push_frame(m, K_CUT, next, atom_cell(ATOM_NIL), atom_cell(ATOM_NIL), before);
  if (possessive_one) {
    m->k = cut;
    return match_node(m, x, atom_cell(ATOM_NIL));
  }
  return repeat_turn(m, x, U_STAR, cut);
}

outcome match_node(matcher* m, cell node, cell rest) {
  if (is_int(node) || is_functor(node, U_MEMBER, 2)) {
    if (!take_one(m, node)) return FAILED;
    m->cur = rest;
    return GO;
  }
  if (is_atom(node)) {
    word a = atom_of(node);
    bool ok;
    if (a == utility_atom(U_QUERY))
      ok = take_one(m, node);
    else if (a == utility_atom(U_HEAD))
      ok = match_head(m);
    else if (a == utility_atom(U_END))
      ok = match_end(m);
    else if (a == ATOM_NIL) {
      push_event(m, E_EMPTY, m->pos, int_cell(take_slot(m, m->level)));
      ok = true;
    } else
      ok = false;
    if (!ok) return FAILED;
    m->cur = rest;
    return GO;
  }
  if (is_list(node)) {
    word next = continuation_after(m, rest);
    push_event(m, E_OPEN, m->pos, int_cell(take_slot(m, m->level)));
    m->k = push_frame(m, K_CLOSE, next, atom_cell(ATOM_NIL), atom_cell(ATOM_NIL), 0);
    m->cur = node;
    m->level = 1;
    return GO;
  }
  if (is_functor(node, U_SEMICOLON, 2)) {
    m->k = continuation_after(m, rest);
    m->cur = deref(ptr_of(node)[2]);
    push_choice(m, C_RESUME, node, 0);
    m->cur = deref(ptr_of(node)[1]);
    return GO;
  }
  if (is_functor(node, U_PART, 1)) {
    if (!match_part(m, node)) return FAILED;
    m->cur = rest;
    return GO;
  }
  if (is_functor(node, U_REPS, 2)) return match_reps(m, node, rest);
  return FAILED;  // no node of the table
}

// The current list is done: the continuation frame on top goes on.
outcome resume(matcher* m) {
  cell* r = rec(m, m->k);
  word next = ival(r, 1);
  word saved = ival(r, 5);
  m->level = saved >> 1;
  m->cur = atom_cell(ATOM_NIL);
  switch (ival(r, 0)) {
    case K_NODES:
      m->cur = r[2];
      m->k = next;
      return GO;
    case K_CLOSE:
      push_event(m, E_CLOSE, m->pos, int_cell(0));
      m->k = next;
      return GO;
    case K_CUT:
      m->choice = ival(r, 4);
      m->k = next;
      return GO;
    case K_COUNT: {
      word n = ival(r, 4);
      m->k = n > 1 ? push_frame(m, K_COUNT, next, r[2], atom_cell(ATOM_NIL), n - 1) : next;
      return match_node(m, r[2], atom_cell(ATOM_NIL));
    }
    case K_REPEAT: {
      // A turn that took nothing ends the repetition.
      m->k = next;
      if (same_position(r[3], m->pos) && (saved & 1) == m->virt) return GO;
      cell x = r[2];
      if (ival(r, 4) == static_cast<word>(U_STAR_QUERY)) {
        push_choice(m, C_LAZY, x, 0);
        return GO;
      }
      push_choice(m, C_RESUME, x, 0);
      return repeat_turn(m, x, U_STAR, next);
    }
    default: return FAILED;
  }
}

// Back to the latest choice point and its next way; FAILED when none is left.
outcome backtrack(matcher* m) {
  for (;;) {
    if (m->choice == NONE) return FAILED;
    cell* r = rec(m, m->choice);
    untrail_to(trail_base + ival(r, 6));
    record_kind kind = static_cast<record_kind>(ival(r, 0));
    m->choice = ival(r, 1);
    m->pos = r[2];
    m->virt = ival(r, 3);
    m->k = ival(r, 4);
    m->events = ival(r, 5);
    m->cur = r[7];
    m->level = ival(r, 8);
    m->slots = ival(r, 9);
    cell x = r[10];
    word count = ival(r, 12);
    local_top = r;
    outcome o = GO;
    switch (kind) {
      case C_RESUME: break;
      case C_NODE:
        m->k = continuation_after(m, m->cur);
        m->cur = atom_cell(ATOM_NIL);
        o = match_node(m, x, atom_cell(ATOM_NIL));
        break;
      case C_LAZY: {
        word next = continuation_after(m, m->cur);
        m->cur = atom_cell(ATOM_NIL);
        o = repeat_turn(m, x, U_STAR_QUERY, next);
        break;
      }
      case C_LAZY1:
        if (!take_one(m, x)) {
          o = FAILED;
          break;
        }
        push_choice(m, C_LAZY1, x, 0);
        break;
      case C_GREEDY1: {
        cell rest = m->cur;
        word least = ival(r, 11);
        if (count > least) push_choice(m, C_GREEDY1, x, count - 1, least);
        for (word i = 0; i < count; i++)
          if (!take_one(m, x)) o = FAILED;  // taken before; binds the same again
        m->cur = rest;
        break;
      }
      default: o = FAILED; break;
    }
    if (o == GO) return GO;
  }
}

// Match is empty when the codes taken from the start are all covered by head and end.
bool match_is_empty(const matcher* m, cell start) {
  cell end = m->pos;
  for (word e = m->events; e != NONE; e = ival(rec(m, e), 1)) {
    cell* r = rec(m, e);
    word kind = ival(r, 0);
    if (kind == E_NEWLINE) return false;
    if (kind == E_SKIP) {
      if (!same_position(r[3], end)) return false;
      end = r[2];
    }
  }
  return same_position(end, start);
}

}  // namespace

int match_first(frame* f, cell nodes, cell pos, bool nonempty, match_outcome* out) {
  matcher m{local_top, pos, 0, nodes, 0, NONE, NONE, NONE, 0};
  cell** trail = trail_top;
  for (;;) {
    // A pattern such as (a|aa)*c backtracks for a time exponential in the subject: each step
    // looks at the flag, so Ctrl-C reaches the dialogue at once. The registers are raw cells,
    // hence the collectors held while it runs (a break level opened from it may run goals);
    // the arena lies below the local top, which the dialogue keeps. An abort jumps out over
    // frames that hold plain values only, and drops the arena with the query's stacks.
    if (interrupt_pending) interrupt_prompt_holding(f);
    outcome o;
    if (is_list(m.cur)) {
      cell* p = ptr_of(m.cur);
      o = match_node(&m, deref(p[0]), deref(p[1]));
    } else if (m.k != NONE) {
      o = resume(&m);
    } else if (nonempty && match_is_empty(&m, pos)) {
      o = FAILED;
    } else {
      cell* r = arena_take(4);
      r[0] = pos;
      r[1] = m.pos;
      r[2] = int_cell(m.virt);
      r[3] = int_cell(m.events);
      out->base = m.base;
      out->record = r;
      return 1;
    }
    if (o == FAILED && backtrack(&m) == FAILED) {
      local_top = m.base;
      untrail_to(trail);
      return 0;
    }
  }
}

// ---- the terms of a solution ---------------------------------------------------------------
namespace {

std::vector<cell*> outcome_events;  // the solution's events in order

// Lists written in two passes over the same walk: one counts the cells, the other fills the
// reserved block.
struct builder {
  bool counting;
  uword cells;  // counted
  cell* next;   // the next free cell of the block
};
struct list_writer {
  cell* slot;  // the cell that receives the rest of the list
};

void put_element(builder* b, list_writer* w, cell elem) {
  if (b->counting) {
    b->cells += 2;
    return;
  }
  cell* p = b->next;
  b->next += 2;
  p[0] = elem;
  *w->slot = list_cell(p);
  w->slot = p + 1;
}

void close_list(builder* b, list_writer* w) {
  if (!b->counting) *w->slot = atom_cell(ATOM_NIL);
}

// The subject's elements from a up to b.
void put_stretch(builder* b, list_writer* w, cell a, cell to) {
  for (cell p = a; !same_position(p, to) && is_list(p); p = next_position(p))
    put_element(b, w, slot_value(ptr_of(p)));
}

void walk_match(builder* b, const match_outcome* o, cell* match) {
  list_writer w{match};
  cell cur = o->record[0];
  for (cell* r : outcome_events) {
    word kind = int_of(r[0]);
    if (kind == E_SKIP) {
      put_stretch(b, &w, cur, r[2]);
      cur = r[3];
    } else if (kind == E_NEWLINE) {
      put_stretch(b, &w, cur, r[2]);
      put_element(b, &w, int_cell(NEWLINE_CODE));
      cur = r[2];
    }
  }
  put_stretch(b, &w, cur, o->record[1]);
  close_list(b, &w);
}

std::vector<list_writer> open_groups;

// Each group's codes are the stretches taken while it was the innermost open group; a group
// entered inside it is an element in place, at the point it was entered.
void walk_groups(builder* b, cell* groups) {
  list_writer top{groups};
  open_groups.clear();
  cell cur = atom_cell(ATOM_NIL);
  for (cell* r : outcome_events) {
    word kind = int_of(r[0]);
    bool inside = !open_groups.empty();
    list_writer* w = inside ? &open_groups.back() : &top;
    switch (kind) {
      case E_OPEN:
      case E_EMPTY:
        if (inside) put_stretch(b, w, cur, r[2]);
        cur = r[2];
        put_element(b, w, atom_cell(ATOM_NIL));
        if (kind == E_OPEN) open_groups.push_back(list_writer{b->counting ? nullptr : w->slot - 1});
        break;
      case E_CLOSE:
        put_stretch(b, w, cur, r[2]);
        close_list(b, w);
        open_groups.pop_back();
        cur = r[2];
        break;
      case E_SKIP:
        if (!inside) break;
        put_stretch(b, w, cur, r[2]);
        cur = r[3];
        break;
      case E_NEWLINE:
        if (!inside) break;
        put_stretch(b, w, cur, r[2]);
        put_element(b, w, int_cell(NEWLINE_CODE));
        cur = r[2];
        break;
      default: break;
    }
  }
  close_list(b, &top);
}

void walk_outcome(builder* b, const match_outcome* o, const cell* before_from, cell* match,
                  cell* after, cell* groups, cell* before) {
  walk_match(b, o, match);
  walk_groups(b, groups);
  if (before_from) {
    list_writer w{before};
    put_stretch(b, &w, *before_from, o->record[0]);
    close_list(b, &w);
  }
  cell end = o->record[1];
  if (int_of(o->record[2]) == 0) {
    *after = end;
  } else if (b->counting) {
    b->cells += 2;
  } else {
    cell* p = b->next;
    b->next += 2;
    p[0] = int_cell(NEWLINE_CODE);
    p[1] = end;
    *after = list_cell(p);
  }
}

}  // namespace

cell outcome_end(const match_outcome* o) { return o->record[1]; }
bool outcome_virtual_newline(const match_outcome* o) { return int_of(o->record[2]) != 0; }

void build_outcome(frame* f, const match_outcome* o, const cell* before_from, cell* match,
                   cell* after, cell* groups, cell* before) {
  outcome_events.clear();
  for (word e = int_of(o->record[3]); e != NONE; e = int_of(o->base[e + 1]))
    outcome_events.push_back(o->base + e);
  std::reverse(outcome_events.begin(), outcome_events.end());
  builder b{true, 0, nullptr};
  walk_outcome(&b, o, before_from, match, after, groups, before);
  b.counting = false;
  b.next = global_alloc(f, b.cells);  // may collect: the arena's positions are relocated
  walk_outcome(&b, o, before_from, match, after, groups, before);
}
