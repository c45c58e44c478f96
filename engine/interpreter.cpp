// The clause interpreter's calling side: lookup, the call frame, clause choice with the
// next clause fetched one step ahead, backtracking, last calls run in place, and the
// predicate forms of ','/2 and ';'/2. Templates over the family (solver_family.h).
#include "interpreter.h"

#include <cstdio>

#include "areas.h"
#include "clause_heap.h"
#include "debug_ports.h"
#include "drive.h"
#include "engine_modes.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "frame_cells.h"
#include "global_gc.h"
#include "head_unify.h"
#include "heap_gc.h"
#include "interrupt.h"
#include "jump.h"
#include "kernel_entries.h"
#include "proc_table.h"
#include "term_access.h"
#include "user_output.h"

debug_switches debugging = {0, 0, 33, 63, 1, 0};
void reset_debug_switches() { debugging = debug_switches{0, 0, 33, 63, 1, 0}; }

const solver_pointers normal_solver_family = {solve_goal, continue_body, solve_conjunction,
                                              solve_disjunction};
const solver_pointers* debug_solver_family = nullptr;
solver_pointers solvers = normal_solver_family;
static bool solvers_set;  // set_engine_mode has run once

static int go_on(frame*, int, field*, cell*) { return PORT_GO_ON; }
static void no_clause_line(frame*, cell*, const cell*, unsigned) {}
static void no_note(int) {}
static void report_on_user(const char* text) {
  user_printf("%s", text);
  user_newline();
}
debugger_hooks debugger = {go_on, no_clause_line, no_note, report_on_user};
const cell* debug_matched_clause;

void set_engine_mode(int show_loop) {
  const solver_pointers* want = &normal_solver_family;
  if (debugging.debug_flag && debug_solver_family) want = debug_solver_family;
  if (solvers_set && want->solve != solvers.solve) {
    debugger.report(want == &normal_solver_family ? "debug mode off" : "debug mode on");
  } else if (debugging.debug_flag && show_loop) {
    char text[40];
    snprintf(text, sizeof text, "LOOP = %ld", debugging.call_counter);
    debugger.report(text);
    debugging.call_counter = 0;
  }
  solvers = *want;
  solvers_set = true;
}

static void abort_on_interrupt(frame*) {
  interrupt_pending = 0;
  raise_error(JMP_ABORT);
}
void (*interrupt_dialogue_hook)(frame* f) = abort_on_interrupt;
void interrupt_prompt(frame* f) { interrupt_dialogue_hook(f); }
void interrupt_abort(frame* f) { abort_on_interrupt(f); }

void interrupt_prompt_holding(frame* f) {
  handler h;
  push_handler(&h);
  collectors_held++;
  if (HANDLER_SET(&h)) {
    collectors_held--;
    jump_to_handler(h.code);
  }
  interrupt_dialogue_hook(f);
  collectors_held--;
  pop_handler(&h);
}

step bi_call_1(frame* f) { return solvers.solve(f); }
step bi_comma_2(frame* f) { return solvers.conjunction(f); }
step bi_semicolon_2(frame* f) { return solvers.disjunction(f); }
step continue_body_entry(frame* f) { return solvers.body(f); }

// ---- lookup --------------------------------------------------------------------------------
// The control constructs answer for themselves when the procedure table has no node for them
// (they cannot be redefined, so the table can only agree).
static pred_fn control_entry(word atom, unsigned arity) {
  if (arity == 1 && atom == ATOM_CALL) return bi_call_1;
  if (arity == 2 && atom == ATOM_COMMA) return bi_comma_2;
  if (arity == 2 && atom == ATOM_SEMICOLON) return bi_semicolon_2;
  if (arity == 1 && atom == ATOM_NOT_PROVABLE) return bi_not_1;
  if (arity == 2 && atom == ATOM_ARROW) return bi_if_then_2;
  if (arity == 0 && atom == ATOM_CUT) return true_0;
  return nullptr;
}

static inline bool callable_key(cell c, word* atom, unsigned* arity) {
  if (is_atom(c)) {
    *atom = atom_of(c);
    *arity = 0;
    return true;
  }
  if (is_struct(c)) {
    *atom = atom_of(*ptr_of(c));
    *arity = arity_of(c);
    return true;
  }
  return false;
}

static step undefined_goal() {
  if (modes.unknown_mode == 0) return FAIL;
  raise_error(ERR_UNDEFINED);
}

// The goal on top of the stack: 1 with [goal][tag 50 clause list] for an interpreted
// predicate; otherwise the goal's arguments replace it and the entry (0: none) is answered.
step find_goal_definition() {
  cell* top = local_top - 1;
  cell c = deref(*top);
  word atom;
  unsigned arity;
  if (!callable_key(c, &atom, &arity)) {
    if (is_list(c)) {
      *top = c;
      return next(consult_goal_list);
    }
    raise_error(ERR_NOT_CALLABLE);
  }
  void* def = nullptr;
  if (find_dynamic_procedure(atom, arity, &def)) {
    *top = c;
    local_push(make_cell(TAG_CLAUSE_REF, word_of_ptr(def)));
    return SUCCEED;
  }
  pred_fn e = def ? reinterpret_cast<pred_fn>(def) : control_entry(atom, arity);
  local_top = top;
  for (unsigned i = 1; i <= arity; i++) push_value(ptr_of(c) + i);
  return e ? next(e) : FAIL;
}

// The arithmetic entries by a hash of their addresses, probed in turn from there: a native
// that is none of them almost always finds its first slot empty, one load and compare.
static pred_fn arith_goal_slots[64];
static unsigned arith_goal_slot(pred_fn e) {
  return static_cast<unsigned>((reinterpret_cast<uintptr_t>(e) * 0x9E3779B97F4A7C15u) >> 58);
}
void note_arith_goal_entry(pred_fn e) {
  unsigned i = arith_goal_slot(e);
  while (arith_goal_slots[i] && arith_goal_slots[i] != e) i = (i + 1) % 64;
  arith_goal_slots[i] = e;
}
static bool is_arith_goal_entry(pred_fn e) {
  for (unsigned i = arith_goal_slot(e); arith_goal_slots[i]; i = (i + 1) % 64)
    if (arith_goal_slots[i] == e) return true;
  return false;
}

// Runs arithmetic native e on the arguments just copied above f's global mark. After a
// success the copies go again when nothing can reach them: no collection moved anything
// since the copy began, and every binding the goal made is of an older cell to a value that
// does not point into the copies (a float result is made above them and keeps them).
static step run_arith_goal(frame* f, pred_fn e, unsigned long collections) {
  cell* from = f->global_mark;
  cell** trail_from = f->trail_mark;
  step s = e(f);
  if (s != SUCCEED || global_collections != collections) return s;
  auto into_copies = [from](const cell* p) { return p >= from && p < global_top; };
  for (cell** t = trail_from; t < trail_top; t++) {
    const cell* bound = *t;
    if (into_copies(bound)) return s;
    switch (bound->tag) {
      case TAG_REF: case TAG_FLOAT: case TAG_STRUCT: case TAG_LIST:
        if (into_copies(ptr_of(*bound))) return s;
    }
  }
  global_top = from;
  return s;
}

// What the lookup of a body goal answers besides a step to run next: the goal has clauses
// (its clause list pushed), or no definition. Neither is a step's value.
constexpr step LOOKUP_CLAUSES = 2;
constexpr step LOOKUP_UNDEFINED = 3;

// The goal named by [tag 51][tag 52] on top, read in place.
template <class Fam> static step find_body_goal_definition(frame* f) {
  cell* counter = local_top - 2;
  cell* vb = local_top - 1;
  const cell* g = ptr_of(*counter);
  word atom;
  unsigned arity;
  if (!callable_key(*g, &atom, &arity)) {
    if (g->tag == TAG_VAR_SLOT) {
      *counter = ref_cell(block_var<Fam>(vb, g->small));
      local_top = vb;
      return next(solve_goal_t<Fam>);
    }
    if (!is_list(*g)) raise_error(ERR_NOT_CALLABLE);
    take_marks(f);
    push_skeleton_argument<Fam>(f, g, vb);  // may collect
    return next(consult_goal_list);
  }
  void* def = nullptr;
  if (find_dynamic_procedure(atom, arity, &def)) {
    local_push(make_cell(TAG_CLAUSE_REF, word_of_ptr(def)));
    return LOOKUP_CLAUSES;
  }
  pred_fn e = def ? reinterpret_cast<pred_fn>(def) : control_entry(atom, arity);
  if (!e) return LOOKUP_UNDEFINED;
  const bool arith = !Fam::debug && arity == 2 && is_arith_goal_entry(e);
  const unsigned long collections = global_collections;
  take_marks(f);
  for (unsigned i = 1; i <= arity; i++)
    push_skeleton_argument<Fam>(f, ptr_of(*g) + i, vb);  // may collect
  // Arguments that are variables or atomic take no copies, and leave nothing to give back.
  if (arith && global_top != f->global_mark) return run_arith_goal(f, e, collections);
  return next(e);
}

// ---- one interpreted call ------------------------------------------------------------------
// The call's cells below its args are drawn in frame_cells.h.

// The debug family: the mark a call starts with (run_call copies it into its marker), and the
// number of the clause about to be tried, for the "Clause No." line.
static field debug_call_mark;
static unsigned debug_clause_number;

static bool tracing_at(int verbosity) {
  return debugging.trace_flag && debugging.verbosity >= verbosity;
}

// Variable k of a debug clause is the pair at 2k: its value cell, flagged named, and the
// name atom from the clause's variable-name table.
static void name_var_pairs(cell* v, const cell* q) {
  unsigned n = record_var_count(q);
  const cell* names = record_names(q);
  for (unsigned k = 0; k < n; k++) {
    cell name = names ? names[k] : int_cell(0);
    v[2 * k].named = is_atom(name) ? 1 : 0;
    v[2 * k + 1] = name;
  }
}

// Fresh variable cells for clause q and its head unified with the goal (in place: the goal
// still in the caller's record).
template <class Fam> static int try_clause(frame* f, const cell* q, bool in_place) {
  cell* a0 = f->args;
  global_top = f->global_mark;
  frame_take_vars(f, record_var_count(q) * Fam::var_stride);
  if constexpr (Fam::debug) {
    name_var_pairs(f->global_mark, q);
    if (tracing_at(2)) debugger.clause_line(f, call_goal(a0), q, debug_clause_number);
  }
  unsigned arity = 0;
  word atom = 0;
  cell* vb = local_push(var_block(f->global_mark, static_cast<unsigned>(f->cells)));
  int ok;
  if (!in_place) {
    cell goal = *call_goal(a0);
    callable_key(goal, &atom, &arity);
    ok = arity == 0 || unify_head<Fam>(f, ptr_of(goal) + 1, record_head(q), arity, vb);
  } else {
    const cell* g = counter_goal(in_place_counter(a0));
    callable_key(*g, &atom, &arity);
    ok = arity == 0 || unify_goal_with_head<Fam>(f, ptr_of(*g) + 1, in_place_block(a0),
                                                 record_head(q), arity, vb);
  }
  if (ok) local_top = vb;
  return ok;
}

// A cut reached by a clause's own goal loop: every goal before it succeeded without an
// alternative, so nothing runs above the clause's native frame and the cut needs no jump to
// the barrier. The counter moves past it, as the jump would have left it.
template <class Fam> static bool cut_in_place(cell* counter) {
  if constexpr (Fam::debug) {
    return false;  // the debugger's Cut port goes with the jump
  } else {
    const cell* g = ptr_of(*counter);
    if (g->tag != TAG_ATOM || atom_of(*g) != ATOM_CUT) return false;
    advance_counter(counter);
    return true;
  }
}

// The body of a clause that keeps no alternatives: goals before the last run here; the last
// is handed on in place of the call's own cells (no native frame and no goal term kept).
template <class Fam> static step det_body(frame* f, bool in_place) {
  cell* a0 = f->args;
  cell* counter = call_goal_counter(f);
  if (counter->small > 1) {  // a body of one goal, the commonest, needs no child frame
    frame c = child_of(f, continue_rest_of_body<Fam>, f);
    while (counter->small > 1) {
      if (cut_in_place<Fam>(counter)) continue;  // no alternative is left to cut
      c.cont = continue_rest_of_body<Fam>;
      c.cont_frame = f;
      if (run_to_result(&c, run_body_goal<Fam>(counter, f)) == FAIL) return FAIL;
      local_top = a0;
      advance_counter(counter);
    }
  }
  if constexpr (Fam::debug) {
    // A marked call's exit ports will not be seen: tracing goes on here instead.
    if (call_marker(a0)->small) debugging.trace_flag = 1;
    if (tracing_at(1)) debugger.note(NOTE_LAST_CALL);
  }
  cell last = goal_counter(ptr_of(*counter), 1);
  cell block = var_block(f->global_mark, static_cast<unsigned>(f->cells));
  cell* pair = call_bottom(a0, in_place);
  pair[0] = last;
  pair[1] = block;
  local_top = pair + 2;
  return next(continue_body_t<Fam>);
}

template <class Fam> static int match_port(frame* f, const cell* q) {
  debug_matched_clause = q;
  return debugger.trace_port(f, PORT_MATCH, &call_marker(f)->small, call_goal(f));
}
static int call_port(frame* f, int port) {
  return debugger.trace_port(f, port, &call_marker(f)->small, call_goal(f));
}

template <class Fam> static step last_clause(frame* f, const cell* q, bool in_place) {
  if (!try_clause<Fam>(f, q, in_place)) return FAIL;
  *call_goal_counter(f) = goal_counter(record_goals(q), record_goal_count(q));
  if constexpr (Fam::debug) {
    switch (match_port<Fam>(f, q)) {
      case PORT_FAIL_IT:
        return FAIL;
      case PORT_ANOTHER:  // no other clause: the call fails
        call_port(f, PORT_POP);
        return FAIL;
      case PORT_JUMP:
        call_goal_counter(f)->small = 0;
        break;
      default:
        break;
    }
    if (call_goal_counter(f)->small == 0) return SUCCEED;
    return det_body<Fam>(f, in_place);
  }
  if (record_goal_count(q) == 0) return SUCCEED;
  return det_body<Fam>(f, in_place);
}

// The continuation after the last goal of a debugged clause that keeps alternatives: the
// call's Succ port, then the caller's continuation; ; backtracks into the body.
step debug_call_exit(frame* f, frame* callee) {
  if (call_port(f, PORT_SUCC) == PORT_ANOTHER) return FAIL;
  callee->cont_offset = f->cont_offset;
  return f->cont(f->cont_frame, callee);
}

// A clause with alternatives after it: every solution runs the caller's continuation in
// this native frame. Answers true when the clause cut its alternatives (the counter names
// the goal after the cut), false when it has no more solutions.
template <class Fam> static bool nondet_body(frame* f, frame* c) {
  cell* a0 = f->args;
  cell* counter = call_goal_counter(f);
  while (counter->small > 1) {
    if (cut_in_place<Fam>(counter)) return true;
    c->cont = continue_rest_of_body<Fam>;
    c->cont_frame = f;
    c->cont_offset = f->cont_offset;
    if (run_to_result(c, run_body_goal<Fam>(counter, f)) == FAIL) return false;
    local_top = a0;
    advance_counter(counter);
  }
  if (cut_in_place<Fam>(counter)) return true;
  if constexpr (Fam::debug) {
    c->cont = debug_call_exit;
    c->cont_frame = f;
  } else {
    c->cont = f->cont;
    c->cont_frame = f->cont_frame;
  }
  c->cont_offset = f->cont_offset;
  drive_last_goal(c, run_body_goal<Fam>(counter, f), counter, a0);
  return false;
}

template <class Fam> static first_arg_key goal_first_arg_key(cell* a0, bool in_place);
template <class Fam> static step after_cut(frame* f, bool in_place);

template <class Fam> [[gnu::noinline]] static step clause_loop(frame* f, bool in_place) {
  cell* a0 = f->args;
  const cell* const start = first_clause(ptr_of(*call_next_clause(f)));
  const cell* q = start;
  const cell* keyed_first = nullptr;  // the clause the first walk by the key found
  unsigned long keyed_at = 0;          // heap_collections then: a collection moves records
  // The goal's key is read when a head first needs it; a lone clause is simply unified.
  first_arg_key k = clause_next(q) ? first_arg_key{TAG_NEVER_USED, 0, 0} : any_first_arg;
  frame c;  // the child frame of a clause with alternatives after it: made when one runs
  for (;;) {
    // Refused clauses leave nothing to undo: the next one is taken at once. The key is read
    // at the first head that is not a variable.
    bool from_start = false;
    if (k.tag == TAG_NEVER_USED && !head_is_variable(record_head(q))) {
      k = goal_first_arg_key<Fam>(a0, in_place);
      from_start = q == start;
    }
    if (k.tag != TAG_NEVER_USED) {
      q = first_admitted(q, k);
      if (!q) return FAIL;
      if (from_start) {
        keyed_first = q;
        keyed_at = heap_collections;
      }
    }
    const cell* after = clause_next(q);
    *call_next_clause(f) = make_cell(TAG_CLAUSE_REF, word_of_ptr(after));
    if (!after) return last_clause<Fam>(f, q, in_place);
    if (try_clause<Fam>(f, q, in_place)) {
      *call_goal_counter(f) = goal_counter(record_goals(q), record_goal_count(q));
      if (record_goal_count(q) == 0) {
        run_continuation(f);
      } else {
        c = child_of(f, continue_rest_of_body<Fam>, f);
        if (nondet_body<Fam>(f, &c)) return after_cut<Fam>(f, in_place);
      }
    }
    // backtrack: the clause's bindings, cells and stack go
    call_goal_counter(f)->small = 0;
    untrail_to(f->trail_mark);
    local_top = a0;
    // The first clause of a long table that held the key may be its only one: the chain's
    // index then says what is left without a walk to the table's end. Only while the clause
    // this call goes on from still stands: a removed one leads on through the chain as it
    // was, which this call still sees and no index describes. The addresses held here are
    // only good while no heap collection has moved the records.
    const cell* found;
    if (q == keyed_first && keyed_at == heap_collections &&
        !clause_removed(ptr_of(*call_next_clause(f))) && clause_index_after(start, q, k, &found)) {
      if (!found) return FAIL;
      q = found;
      continue;
    }
    q = ptr_of(*call_next_clause(f));
  }
}

// The debug family's clause loop: the clause loop above with the ports. A clause whose head
// does not unify passes without any; one that did is matched (Match), its solutions leave
// through the call's Succ port, and once it has failed the call pops (Pop) and the next
// clause is retried (Retry). The tag-50 cell names the clause being tried (the ancestor list
// reads its body there; the heap collector keeps it up to date), the next one is taken from
// it once the clause has failed. Every clause is tried in turn, none refused by its first
// argument: each has its "Clause No." line.
template <class Fam> [[gnu::noinline]] static step debug_clause_loop(frame* f, bool in_place) {
  cell* a0 = f->args;
  const cell* q = first_clause(ptr_of(*call_next_clause(f)));
  unsigned number = 1;
  frame c = child_of(f, continue_rest_of_body<Fam>, f);
  bool retry = false;
  for (;;) {
    *call_next_clause(f) = make_cell(TAG_CLAUSE_REF, word_of_ptr(q));
    if (retry) {
      int r = call_port(f, PORT_RETRY);
      if (r == PORT_FAIL_IT) return FAIL;
      if (r == PORT_JUMP) return SUCCEED;
      q = ptr_of(*call_next_clause(f));
    }
    const cell* after = clause_next(q);
    debug_clause_number = number;
    if (!after) return last_clause<Fam>(f, q, in_place);
    retry = false;
    if (try_clause<Fam>(f, q, in_place)) {
      retry = true;
      *call_goal_counter(f) = goal_counter(record_goals(q), record_goal_count(q));
      int r = match_port<Fam>(f, q);
      if (r == PORT_FAIL_IT) return FAIL;
      if (r == PORT_JUMP) call_goal_counter(f)->small = 0;
      if (r != PORT_ANOTHER) {
        if (call_goal_counter(f)->small == 0) {
          frame e = child_of(f, nullptr, nullptr);
          drive_steps(&e, debug_call_exit(f, &e), a0);
        } else {
          nondet_body<Fam>(f, &c);
        }
      }
      call_port(f, PORT_POP);
    }
    call_goal_counter(f)->small = 0;
    untrail_to(f->trail_mark);
    local_top = a0;
    q = clause_next(ptr_of(*call_next_clause(f)));
    if (!q) return FAIL;  // the clauses after it were removed meanwhile
    number++;
  }
}

// After a cut reached the clause barrier: the clause has no alternatives left.
template <class Fam> [[gnu::noinline]] step after_cut(frame* f, bool in_place) {
  local_top = f->args;
  if (call_goal_counter(f)->small == 0) return SUCCEED;
  return det_body<Fam>(f, in_place);
}

// The first-argument key of the goal of the call frame at a0 (in place: read under the
// caller's block).
template <class Fam> static first_arg_key goal_first_arg_key(cell* a0, bool in_place) {
  if (!in_place) {
    cell goal = *call_goal(a0);
    return is_struct(goal) ? term_first_arg_key(deref(ptr_of(goal)[1])) : any_first_arg;
  }
  cell goal = *counter_goal(in_place_counter(a0));
  if (!is_struct(goal)) return any_first_arg;
  // A skeleton's structure or list cell names its functor as a term's does.
  const cell* g = ptr_of(goal) + 1;
  if (g->tag == TAG_VAR_SLOT)
    return term_first_arg_key(deref(*block_var<Fam>(in_place_block(a0), g->small)));
  return term_first_arg_key(*g);
}

// Pushes the call frame over [goal or goal pair][tag 50 clause list] and runs the clauses.
// Answers FAIL, SUCCEED, or continue_body with the last goal handed on.
template <class Fam> static step run_call(frame* f, bool in_place) {
  barrier b;
  const cell* list = ptr_of(local_top[-1]);
  push_barrier(&b, 1);
  local_push(goal_counter(nullptr, 0));
  local_push(make_cell(TAG_INT, word_of_ptr(f)));
  frame_enter(f);
  frame_mark(f);
  frame_reserve(f, list_max_vars(list) * Fam::var_stride);  // may collect
  call_marker(f)->tag = TAG_CALL_FRAME;
  if constexpr (Fam::debug) {
    call_marker(f)->small = debug_call_mark;
    if (BARRIER_SET(&b)) return after_cut<Fam>(f, in_place);
    return debug_clause_loop<Fam>(f, in_place);
  } else {
    if (BARRIER_SET(&b)) return after_cut<Fam>(f, in_place);
    return clause_loop<Fam>(f, in_place);
  }
}

// ---- the debug family's calls ---------------------------------------------------------------
// A native goal keeps its goal cell (or [51][52] pair) under a tag-2 cell holding the address
// of the call's mark; the frame's args are set above it and the arguments pushed.
static void push_mark_cell(frame* f, field* mark) {
  local_push(make_cell(TAG_INT, word_of_ptr(mark)));
  take_marks(f);
}
static cell* native_goal(const frame* f) { return f->args - 2; }
static field* native_mark(const frame* f) { return reinterpret_cast<field*>(ptr_of(f->args[-1])); }

// find_goal_definition, the goal cell kept.
static step find_goal_definition_debug(frame* f, field* mark) {
  cell* top = local_top - 1;
  cell c = deref(*top);
  word atom;
  unsigned arity;
  if (!callable_key(c, &atom, &arity)) {
    if (!is_list(c)) raise_error(ERR_NOT_CALLABLE);
    *top = c;
    push_mark_cell(f, mark);
    local_push(c);
    return next(consult_goal_list);
  }
  *top = c;
  void* def = nullptr;
  if (find_dynamic_procedure(atom, arity, &def)) {
    local_push(make_cell(TAG_CLAUSE_REF, word_of_ptr(def)));
    return SUCCEED;
  }
  pred_fn e = def ? reinterpret_cast<pred_fn>(def) : control_entry(atom, arity);
  if (!e) return FAIL;
  push_mark_cell(f, mark);
  for (unsigned i = 1; i <= arity; i++) push_value(ptr_of(c) + i);
  return next(e);
}

// find_body_goal_definition, the pair kept (a variable goal was taken out beforehand).
template <class Fam> static step find_body_goal_definition_debug(frame* f, field* mark) {
  const cell* g = ptr_of(local_top[-2]);
  word atom;
  unsigned arity;
  if (!callable_key(*g, &atom, &arity)) {
    if (!is_list(*g)) raise_error(ERR_NOT_CALLABLE);
    push_mark_cell(f, mark);
    push_skeleton_argument<Fam>(f, g, local_top - 2);  // may collect
    return next(consult_goal_list);
  }
  void* def = nullptr;
  if (find_dynamic_procedure(atom, arity, &def)) {
    local_push(make_cell(TAG_CLAUSE_REF, word_of_ptr(def)));
    return SUCCEED;
  }
  pred_fn e = def ? reinterpret_cast<pred_fn>(def) : control_entry(atom, arity);
  if (!e) return FAIL;
  push_mark_cell(f, mark);
  cell* vb = f->args - 2;
  for (unsigned i = 1; i <= arity; i++)
    push_skeleton_argument<Fam>(f, ptr_of(*g) + i, vb);  // may collect
  return next(e);
}

// The success continuation of a native goal: its Succ port; ; shows Pop and asks the
// predicate for its next solution.
static step builtin_exit(frame* f, frame* callee) {
  if (debugger.trace_port(f, PORT_SUCC, native_mark(f), native_goal(f)) == PORT_ANOTHER) {
    debugger.trace_port(f, PORT_POP, native_mark(f), native_goal(f));
    if (tracing_at(1)) debugger.note(NOTE_BUILTIN_CALL);
    return FAIL;
  }
  callee->cont_offset = f->cont_offset;
  return f->cont(f->cont_frame, callee);
}

// Looks the goal up and runs it: FAIL, SUCCEED (the Succ port still to show), or the last
// goal of the clause handed on.
template <class Fam> static step debug_call(frame* f, bool in_place, field* mark) {
  step r = in_place ? find_body_goal_definition_debug<Fam>(f, mark)
                    : find_goal_definition_debug(f, mark);
  if (r == FAIL) {
    if (modes.unknown_mode == 0) return FAIL;
    if (modes.unknown_mode == 1) {
      debugging.trace_flag = 1;
      return FAIL;
    }
    raise_error(ERR_UNDEFINED);
  }
  if (r == SUCCEED) {
    debug_call_mark = *mark;
    frame_mark(f);
    step s = run_call<Fam>(f, in_place);
    if (s == FAIL || s == SUCCEED) *mark = call_marker(f)->small;
    return s;
  }
  if (tracing_at(1)) debugger.note(NOTE_BUILTIN_CALL);
  frame c = child_of(f, builtin_exit, f);
  return run_to_result(&c, r);
}

// One call of the debug family, from its Try port to its Succ or Fail port. The goal is the
// cell on top, or the [51][52] pair of a stored goal (in place).
template <class Fam> [[gnu::noinline]] static step debug_solve(frame* f, bool in_place) {
  if (in_place && counter_goal(local_top - 2)->tag == TAG_VAR_SLOT) {
    // A variable goal: its value is the goal, as for call/1.
    cell* counter = local_top - 2;
    *counter = ref_cell(block_var<Fam>(local_top - 1, counter_goal(counter)->small));
    local_top--;
    in_place = false;
  }
  debugging.call_counter++;
  cell* goal_top = local_top;
  cell* goal = goal_top - 1;
  field mark = 0;
  for (;;) {
    if (interrupt_pending) interrupt_prompt(f);
    local_top = goal_top;
    f->args = goal_top;
    frame_mark(f);
    int r = debugger.trace_port(f, PORT_TRY, &mark, goal);
    step s = r == PORT_FAIL_IT ? FAIL : r == PORT_JUMP ? SUCCEED : debug_call<Fam>(f, in_place, &mark);
    if (s != FAIL && s != SUCCEED) return s;
    if (s == SUCCEED) {
      if (debugger.trace_port(f, PORT_SUCC, &mark, goal) != PORT_ANOTHER) return SUCCEED;
      debugger.trace_port(f, PORT_POP, &mark, goal);
      return FAIL;
    }
    untrail_to(f->trail_mark);
    global_top = f->global_mark;
    local_top = goal_top;
    if (debugger.trace_port(f, PORT_FAIL, &mark, goal) == PORT_GO_ON) return FAIL;
  }
}

template <class Fam> step solve_goal_t(frame* f) {
  if constexpr (Fam::debug) return debug_solve<Fam>(f, false);
  if (interrupt_pending) interrupt_prompt(f);
  step r = find_goal_definition();
  if (r == FAIL) return undefined_goal();
  if (r != SUCCEED) return r;
  return run_call<Fam>(f, false);
}

template <class Fam> step continue_body_t(frame* f) {
  if constexpr (Fam::debug) {
    for (;;) {
      step r = debug_solve<Fam>(f, true);
      if (r != next(continue_body_t<Fam>)) return r;
    }
  }
  for (;;) {
    if (interrupt_pending) interrupt_prompt(f);
    step r = find_body_goal_definition<Fam>(f);
    if (r == LOOKUP_UNDEFINED) return undefined_goal();
    if (r != LOOKUP_CLAUSES) return r;
    r = run_call<Fam>(f, true);
    if (r != next(continue_body_t<Fam>)) return r;
  }
}

// ---- ','/2 and ';'/2 as predicates ---------------------------------------------------------
// The owner's cells and the [rest][54 owner] record are drawn in frame_cells.h.

static bool is_cut(cell c) { return is_atom(c) && atom_of(c) == ATOM_CUT; }
static bool has_functor(cell c, word atom, unsigned arity) {
  return is_struct(c) && arity_of(c) == arity && atom_of(*ptr_of(c)) == atom;
}

template <class Fam> static step pconj_rest(frame* k);

template <class Fam> static step pconj_continue(frame* continued, frame* callee) {
  local_push(*pred_owner_rest(continued));
  local_push(*pred_owner_ref(continued));
  callee->cont = continued->cont;
  callee->cont_frame = continued->cont_frame;
  callee->cont_offset = continued->cont_offset;
  return next(pconj_rest<Fam>);
}

template <class Fam> static step pconj_nested(frame* k) {
  take_marks(k);
  cell* a0 = k->args;
  cell* kept = pred_owner_rest(a0);
  frame* x = frame_ref_of(*pred_owner_ref(a0));
  cell* parts = ptr_of(deref(*kept));
  cell first = slot_value(parts + 1);
  *kept = slot_value(parts + 2);
  if (is_cut(deref(first))) {
    *pred_owner_rest(x) = *kept;
    jump_to_barrier(pred_owner_barrier(x), 2);
  }
  local_push(first);
  frame c = child_of(k, pconj_continue<Fam>, k);
  if (run_to_result(&c, solve_goal_t<Fam>(&c)) == FAIL) return FAIL;
  local_top = k->args;
  return next(pconj_rest<Fam>);
}

// Top: [rest][54 owner]; the rest runs as the callee's last call.
template <class Fam> static step pconj_rest(frame*) {
  cell g = deref(*pred_owner_rest(local_top));
  frame* x = frame_ref_of(*pred_owner_ref(local_top));
  if (is_cut(g)) jump_to_barrier(pred_owner_barrier(x), 1);
  if (has_functor(g, ATOM_COMMA, 2)) return next(pconj_nested<Fam>);
  local_top--;
  return next(solve_goal_t<Fam>);
}

// The rest kept under the owner's args runs as the owner's last call.
template <class Fam> static step pred_owner_last_call(frame* x) {
  cell* p = pred_owner_barrier(x);
  *p = *pred_owner_rest(x);
  local_top = p + 1;
  return next(solve_goal_t<Fam>);
}

template <class Fam> [[gnu::noinline]] static step pconj_first(frame* x) {
  frame c = child_of(x, pconj_continue<Fam>, x);
  if (run_to_result(&c, solve_goal_t<Fam>(&c)) == FAIL) return FAIL;
  return pred_owner_last_call<Fam>(x);
}

// [A][B] becomes [barrier][B][54 X] X.args [A].
template <class Fam> static step solve_conjunction_t(frame* x) {
  barrier b;
  cell* p = local_top - 2;
  cell a = p[0];
  p[0] = barrier_cell(&b);
  local_push(make_cell(TAG_FRAME_REF, word_of_ptr(x)));
  take_marks(x);
  local_push(a);
  switch (BARRIER_SET(&b)) {
    case 0:
      return pconj_first<Fam>(x);
    case 1:
      return SUCCEED;
    case 2:
      return pred_owner_last_call<Fam>(x);
    default:
      return FAIL;
  }
}

template <class Fam> [[gnu::noinline]] static step pdisj_first(frame* x) {
  local_push(*pred_owner_rest(x));
  local_push(*pred_owner_ref(x));
  frame c = child_of(x, x->cont, x->cont_frame);
  drive_steps(&c, pconj_rest<Fam>(&c), x->args);
  frame_undo(x);
  local_top = pred_owner_else(x) + 1;  // B alone on top
  return next(solve_goal_t<Fam>);
}

template <class Fam> [[gnu::noinline]] static step pif_else(frame* x) {
  frame c = child_of(x, cut_to_barrier, x);
  drive_steps(&c, solve_goal_t<Fam>(&c), x->args);
  frame_undo(x);
  cell* a0 = x->args;
  *pred_ite_then(a0) = *pred_ite_else(a0);  // Else over Then, alone on top
  local_top = pred_ite_then(a0) + 1;
  return next(solve_goal_t<Fam>);
}

// [Cond -> Then][Else] becomes [Then][Else][barrier] X.args [Cond].
template <class Fam> static step solve_if_then_else(frame* x, cell* p, cell arrow) {
  barrier b;
  cell* parts = ptr_of(arrow);
  cell cond = slot_value(parts + 1);
  p[0] = slot_value(parts + 2);
  local_push(barrier_cell(&b));
  take_marks(x);
  local_push(cond);
  if (BARRIER_SET(&b)) {
    local_top = pred_ite_then(x) + 1;  // Then alone on top
    return next(solve_goal_t<Fam>);
  }
  return pif_else<Fam>(x);
}

// [A][B] becomes [B][barrier][A][54 X] X.args.
template <class Fam> static step solve_disjunction_t(frame* x) {
  cell* p = local_top - 2;
  cell a = deref(p[0]);
  if (has_functor(a, ATOM_ARROW, 2)) return solve_if_then_else<Fam>(x, p, a);
  barrier b;
  cell first = p[0];
  p[0] = p[1];
  p[1] = barrier_cell(&b);
  local_push(first);
  local_push(make_cell(TAG_FRAME_REF, word_of_ptr(x)));
  take_marks(x);
  switch (BARRIER_SET(&b)) {
    case 0:
      return pdisj_first<Fam>(x);
    case 1:
      return SUCCEED;
    case 2:
      return pred_owner_last_call<Fam>(x);
    default:
      return FAIL;
  }
}

// ---- list goals ----------------------------------------------------------------------------
pred_fn list_goal_consult;
pred_fn list_goal_reconsult;

// Each element consults (an atom) or reconsults (-(Atom)) its file, the rest of the list
// kept in the goal's cell meanwhile.
step consult_goal_list(frame* f) {
  entry_check(f);
  cell* rest = arg_cell(f, 1, 0);
  for (;;) {
    cell l = deref(*rest);
    if (is_atom(l) && atom_of(l) == ATOM_NIL) return SUCCEED;
    if (!is_list(l)) raise_error(ERR_TYPE);
    cell* pair = ptr_of(l);
    cell h = deref(pair[0]);
    pred_fn e = list_goal_consult;
    if (has_functor(h, ATOM_MINUS, 1)) {
      h = deref(ptr_of(h)[1]);
      e = list_goal_reconsult;
    }
    if (!is_atom(h)) raise_error(ERR_TYPE);
    if (!e) raise_error(ERR_UNDEFINED);
    *rest = slot_value(pair + 1);
    local_push(h);
    frame c = child_of(f, f->cont, f->cont_frame);
    run_to_result(&c, e(&c));
    local_top = f->args;
  }
}

// ---- the normal family ---------------------------------------------------------------------
template step solve_goal_t<normal_family>(frame*);
template step continue_body_t<normal_family>(frame*);
step solve_goal(frame* f) { return solve_goal_t<normal_family>(f); }
step continue_body(frame* f) { return continue_body_t<normal_family>(f); }
step solve_conjunction(frame* f) { return solve_conjunction_t<normal_family>(f); }
step solve_disjunction(frame* f) { return solve_disjunction_t<normal_family>(f); }

// ---- the debug family ----------------------------------------------------------------------
template step solve_goal_t<debug_family>(frame*);
template step continue_body_t<debug_family>(frame*);
step solve_goal_debug(frame* f) { return solve_goal_t<debug_family>(f); }
step continue_body_debug(frame* f) { return continue_body_t<debug_family>(f); }
step solve_conjunction_debug(frame* f) { return solve_conjunction_t<debug_family>(f); }
step solve_disjunction_debug(frame* f) { return solve_disjunction_t<debug_family>(f); }
const solver_pointers debug_family_solvers = {solve_goal_debug, continue_body_debug,
                                              solve_conjunction_debug, solve_disjunction_debug};
