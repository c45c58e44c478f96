// rexpl searches: where a match may start, what Before holds, and the answers on
// backtracking; the entries rexpl_search/6 and rexpl/3 to rexpl/6.
//
// Without head the search is unanchored: the leftmost position whose first solution has a
// non-empty Match, then on backtracking the next such position after the match, with a new
// Before each time. With head it runs line by line: the first solution at each line start,
// empty or not; Before collects the skipped lines (and, on backtracking, the rest of a matched
// line) without their line ends and keeps them from one answer to the next.
//
// The search's state lives in registers on the local stack. Before's open list (anchored) is
// built on the global stack below each answer's marks, so it outlives the answers; everything
// an answer builds lies above them and goes on backtracking.
#include "areas.h"
#include "drive.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "rexpl.h"
#include "rexpl_match.h"
#include "term_access.h"
#include "unify.h"
#include "user_output.h"
#include "utility_module.h"

namespace {

constexpr word CODE_CR = 13;
constexpr word CODE_LF = 10;

// The registers, pushed in this order.
enum search_register {
  R_NODES,     // the node list, head removed
  R_POS,       // where the next match is tried (a line start when anchored)
  R_BEFORE,    // unanchored: where Before starts; anchored: Before's first cell
  R_TAIL,      // anchored: the unbound tail of Before
  R_ANCHORED,  // 1 when the pattern began with head
  R_END,       // where the last answer's match ended
  R_NEWLINE,   // 1 when a 31 stood in front of it
};

word code_at(cell pos) {
  if (!is_list(pos)) return -1;
  cell c = deref(ptr_of(pos)[0]);
  return is_int(c) ? int_of(c) : -1;
}

// The next line end at or after pos: *from its first code, *to just after it (31, 13 10 or
// 13). 0 when the text ends first.
int find_line_end(cell pos, cell* from, cell* to) {
  for (cell p = pos; is_list(p); p = next_position(p)) {
    word c = code_at(p);
    if (c != NEWLINE_CODE && c != CODE_CR) continue;
    *from = p;
    *to = next_position(p);
    if (c == CODE_CR && code_at(*to) == CODE_LF) *to = next_position(*to);
    return 1;
  }
  return 0;
}

// Adds the codes from a up to b to the anchored Before, which stays open (may collect).
void extend_before(frame* f, cell* regs, cell a, cell b) {
  size_t n = 0;
  for (cell p = a; !same_position(p, b) && is_list(p); p = next_position(p)) n++;
  if (n == 0) return;
  cell* top = local_top;
  cell* kept = local_push(a);
  cell* block = global_alloc(f, 2 * static_cast<uword>(n) + 1);  // may collect
  cell p = *kept;
  for (size_t i = 0; i < n; i++, p = next_position(p)) {
    block[2 * i] = slot_value(ptr_of(p));
    block[2 * i + 1] = list_cell(block + 2 * i + 2);
  }
  block[2 * n - 1] = ref_cell(block + 2 * n);
  block[2 * n] = unbound_cell();
  bind_value(deref_ptr(regs + R_TAIL), list_cell(block));
  regs[R_TAIL] = ref_cell(block + 2 * n);
  local_top = top;
}

// Pushes the registers of a search of codes with the compiled pattern (may collect).
cell* begin_search(frame* f, const cell* codes, const cell* compiled) {
  cell* regs = local_top;
  cell nodes = deref(*compiled);
  bool anchored = false;
  if (is_list(nodes)) {
    cell first = deref(ptr_of(nodes)[0]);
    if (is_atom(first) && atom_of(first) == utility_atom(U_HEAD)) {
      anchored = true;
      nodes = deref(ptr_of(nodes)[1]);
    }
  }
  local_push(nodes);
  local_push(position_of(codes));
  local_push(regs[R_POS]);
  local_push(atom_cell(ATOM_NIL));
  local_push(int_cell(anchored));
  local_push(atom_cell(ATOM_NIL));
  local_push(int_cell(0));
  if (anchored) {
    cell* before = push_fresh_variable(f);  // may collect
    regs[R_BEFORE] = regs[R_TAIL] = *before;
    local_top = before;
  }
  return regs;
}

// Finds the next match from R_POS; 1 with its outcome (the arena above the local top), 0 when
// none is left. marks (null for a one-off search) is marked just before each try, so that an
// answer's bindings and terms lie above it and Before's growth below it.
int find_match(frame* f, cell* regs, frame* marks, match_outcome* o) {
  cell nodes = regs[R_NODES];
  if (int_of(regs[R_ANCHORED])) {
    for (;;) {
      if (marks) frame_mark(marks);
      cell line = regs[R_POS];
      if (match_first(f, regs[R_NODES], line, false, o)) return 1;
      cell from, to;
      if (!find_line_end(line, &from, &to)) return 0;
      regs[R_POS] = to;
      extend_before(f, regs, line, from);  // may collect
    }
  }
  // A leading code node rules out every position whose code is another integer.
  cell first = is_list(nodes) ? deref(ptr_of(nodes)[0]) : atom_cell(ATOM_NIL);
  if (marks) frame_mark(marks);
  for (cell pos = regs[R_POS];; pos = next_position(pos)) {
    if (is_int(first))
      while (is_list(pos)) {
        cell e = deref(ptr_of(pos)[0]);
        if (!is_int(e) || int_of(e) == int_of(first)) break;
        pos = next_position(pos);
      }
    if (!is_list(pos)) return 0;
    if (match_first(f, nodes, pos, true, o)) return 1;
  }
}

// Moves the search past the answer just given (outside its marks; may collect). 0 when an
// anchored search has no line left.
int advance(frame* f, cell* regs, cell end, bool newline) {
  cell* top = local_top;
  cell* kept = local_push(end);
  int more = 1;
  if (int_of(regs[R_ANCHORED])) {
    cell from, to;
    if (newline) {
      regs[R_POS] = end;  // the 31 in front stands for the line end the match took
    } else if (find_line_end(end, &from, &to)) {
      regs[R_POS] = to;
      extend_before(f, regs, end, from);  // may collect
    } else {
      more = 0;
    }
  } else if (newline) {
    cell* pair = global_alloc(f, 2);  // may collect
    pair[0] = int_cell(NEWLINE_CODE);
    pair[1] = *kept;
    regs[R_POS] = regs[R_BEFORE] = list_cell(pair);
  } else {
    regs[R_POS] = regs[R_BEFORE] = end;
  }
  local_top = top;
  return more;
}

// The answer's terms into out[0..3] (Match, After, Before, Groups), with d marked (may
// collect; d is the frame the collector is given, so its marks follow).
void build_answer(frame* d, cell* regs, const match_outcome* o, cell* out) {
  bool anchored = int_of(regs[R_ANCHORED]) != 0;
  build_outcome(d, o, anchored ? nullptr : regs + R_BEFORE, out, out + 1, out + 3, out + 2);
  if (anchored) {
    unify_nil(regs + R_TAIL);
    out[2] = regs[R_BEFORE];
  }
}

int unify_answer(cell* const* args, cell* out) {
  for (int i = 0; i < 4; i++)
    if (args[i] && !unify(args[i], out + i)) return 0;
  return 1;
}

// The answers of a search: args are the caller's Match, After, Before and Groups (null for a
// missing one). Each answer runs f's continuation; one whose terms do not unify is passed over.
step search_answers(frame* f, const cell* codes, const cell* compiled, cell* const* args) {
  cell* regs = begin_search(f, codes, compiled);  // may collect
  frame d = child_of(f, f->cont, f->cont_frame);
  frame_enter(&d);
  match_outcome o;
  while (find_match(f, regs, &d, &o)) {  // may collect
    cell* out = local_top;
    for (int i = 0; i < 4; i++) local_push(atom_cell(ATOM_NIL));
    build_answer(&d, regs, &o, out);  // may collect
    regs[R_END] = outcome_end(&o);
    regs[R_NEWLINE] = int_cell(outcome_virtual_newline(&o));
    int ok = unify_answer(args, out);
    local_top = d.args;
    if (ok) run_continuation(&d);  // may collect
    frame_undo(&d);
    if (!advance(f, regs, regs[R_END], int_of(regs[R_NEWLINE]) != 0)) break;  // may collect
  }
  frame_undo(&d);
  return FAIL;
}

}  // namespace

int rexpl_search_first(frame* f, const cell* codes, const cell* compiled, cell* match,
                       cell* after, cell* before, cell* groups) {
  cell* top = local_top;
  cell* regs = begin_search(f, codes, compiled);  // may collect
  match_outcome o;
  if (!find_match(f, regs, nullptr, &o)) {  // may collect
    local_top = top;
    return 0;
  }
  cell* out = local_top;
  for (int i = 0; i < 4; i++) local_push(atom_cell(ATOM_NIL));
  build_answer(f, regs, &o, out);  // may collect
  *match = out[0];
  *after = out[1];
  *before = out[2];
  *groups = out[3];
  local_top = top;
  return 1;
}

// ---- the entries -----------------------------------------------------------------------------
step utility_rexpl_search_6(frame* f) {
  entry_check(f);
  cell* args[4] = {arg_cell(f, 6, 2), arg_cell(f, 6, 3), arg_cell(f, 6, 4), arg_cell(f, 6, 5)};
  return search_answers(f, arg_cell(f, 6, 0), arg_cell(f, 6, 1), args);
}

namespace {

// rexpl/n: the subject's codes and the compiled pattern, then the search; the missing
// trailing arguments are left out of the answers' unifications.
step rexpl_n(frame* f, unsigned n) {
  entry_check(f);
  cell* codes = local_push(atom_cell(ATOM_NIL));
  cell* compiled = local_push(atom_cell(ATOM_NIL));
  if (!rexpl_subject_codes(f, arg_cell(f, n, 0), codes)) return FAIL;  // may collect
  if (!rexpl_compile(f, arg_cell(f, n, 1), compiled)) return FAIL;      // may collect
  cell* args[4] = {nullptr, nullptr, nullptr, nullptr};
  for (unsigned i = 2; i < n; i++) args[i - 2] = arg_cell(f, n, i);
  return search_answers(f, codes, compiled, args);
}

}  // namespace

step utility_rexpl_3(frame* f) { return rexpl_n(f, 3); }
step utility_rexpl_4(frame* f) { return rexpl_n(f, 4); }
step utility_rexpl_5(frame* f) { return rexpl_n(f, 5); }
step utility_rexpl_6(frame* f) { return rexpl_n(f, 6); }
