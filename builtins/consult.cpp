// The consult driver: one loop that reads the terms of the current input on clean stacks,
// runs each directive to its first success and adds every other term as the last clause of
// its predicate, under its own handler so that an error in one term does not end the load.
#include "consult.h"

#include "areas.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "clause_store.h"
#include "drive.h"
#include "engine_modes.h"
#include "errors.h"
#include "interpreter.h"
#include "jump.h"
#include "proc_table.h"
#include "reader.h"
#include "stream.h"
#include "stream_kinds.h"
#include "term_access.h"

namespace {

// One consult in progress. It lives in consult_file's native frame; everything read after a
// jump lands on the handler is here, in memory.
struct consult_run {
  handler h;          // the consult's handler; pushed again after every jump it takes
  frame d;            // the driver frame: its marks are the clean stacks of every term
  cell* saved_catch;  // catch_chain when the consult started (a jump may leave a stale one)
  word mode;          // the mode word of this run
};

void set_consult_mode(word mode) {
  modes.consult_mode = mode;
  modes.consult_flag = mode != 0;
}

// The end of a run, normal or by passing an error on: no consult, no reconsult marks, the
// current input closed and popped.
void end_run() {
  set_consult_mode(0);
  clear_consult_marks();
  seen_stream();
}

// The errors that end the consult and go on to the caller's handler.
bool passes_on(word mode, int code) {
  return (mode & CONSULT_FROM_EDITOR) || code == ERR_MEMORY || code == JMP_THROW ||
         code == JMP_UNBREAK || code == JMP_LEAVE_BREAK;
}

// Back to the marks before each term: what the previous term bound is undone and its cells
// are dropped.
void start_term(consult_run* run) {
  set_consult_mode(run->mode);
  frame_undo(&run->d);
  set_engine_mode(0);  // a directive that switched the debug flag takes effect here
  terminal_query_mode_hook();
}

// Runs a directive's goal through call/1 to its first success. Its continuation cuts back to
// the barrier below the goal, which drops the alternatives and puts back the error and catch
// chains that the goal's own handlers had changed. 1 on success, 0 on failure.
int run_directive(consult_run* run, const cell* goal) {
  barrier b;
  push_barrier(&b, 1);
  frame d = child_of(&run->d, nullptr, nullptr);
  entry_check(&d);  // may collect
  if (BARRIER_SET(&b)) return 1;
  local_push(*goal);
  frame c = child_of(&d, cut_exit, &d);
  return drive_steps(&c, bi_call_1(&c), d.args) != FAIL;
}

bool is_directive(cell t) {
  if (!is_struct(t) || arity_of(t) != 1) return false;
  word functor = atom_of(*ptr_of(t));
  return functor == ATOM_NECK || functor == ATOM_QUERY;
}

// The term on top of the local stack: a directive runs silently, anything else is added.
void handle_term(consult_run* run, cell* term) {
  cell t = deref(*term);
  if (!is_directive(t)) {
    assertz_term(&run->d, term);  // may collect
    return;
  }
  set_consult_mode(0);
  run_directive(run, push_value(ptr_of(t) + 1));
}

// Reads and handles terms until the end of the input; then the handler is taken off.
void consult_terms(consult_run* run) {
  for (;;) {
    start_term(run);
    switch (read_term(&run->d, current_input())) {  // may collect
      case READ_EOF:
        pop_handler(&run->h);
        return;
      case READ_SYNTAX_ERROR:
        skip_bad_term(&run->d, current_input());  // may collect
        raise_error(ERR_TEXT);
      default:
        handle_term(run, local_top - 1);
    }
  }
}

// A jump reached the consult's handler (the chain is already back to what it found): the
// errors that pass on leave from here; for the others, whose message raise_error has
// written, the term in hand is given up. An input left broken by an abort of its wait (a
// pipe, a FIFO, a terminal device) would answer every later read with error 2, and the
// consult would never reach its end: the run ends there, and the code goes on as one that
// passes on does, with the clauses added so far kept.
void landed(consult_run* run) {
  int code = run->h.code;
  catch_chain = run->saved_catch;
  if (!passes_on(run->mode, code) && !stream_is_broken(current_input())) return;
  end_run();
  jump_to_handler(code);
}

}  // namespace

int consult_file(frame* f, cell name, word mode) {
  consult_run run;
  run.d = child_of(f, nullptr, nullptr);
  entry_check(&run.d);  // may collect
  name = deref(name);
  if (!see_stream(name, is_atom(name) ? atom_name(atom_of(name)) : nullptr)) return 0;
  run.mode = mode;
  run.saved_catch = catch_chain;
  for (;;) {
    push_handler(&run.h);
    if (HANDLER_SET(&run.h)) {
      landed(&run);
      continue;
    }
    consult_terms(&run);
    break;
  }
  end_run();
  return 1;
}

// ---- the predicates --------------------------------------------------------------------------
// consult/1, reconsult/1: the name must be an atom, whatever the file-error switch.
static step consult_named(frame* f, word mode) {
  entry_check(f);
  cell name = deref(*arg_cell(f, 1, 0));
  if (!is_atom(name)) raise_error(ERR_TYPE);
  return consult_file(f, name, mode) ? SUCCEED : FAIL;
}

static step consult_edit(frame* f, word mode) {
  entry_check(f);
  int done = consult_file(f, atom_cell(ATOM_EDIT), mode);
  local_top = f->args;
  return done ? SUCCEED : FAIL;
}

step bi_consult_1(frame* f) { return consult_named(f, CONSULT_FILE); }
step bi_reconsult_1(frame* f) { return consult_named(f, RECONSULT_FILE); }
step bi_e_consult_0(frame* f) { return consult_edit(f, CONSULT_EDIT); }
step bi_e_reconsult_0(frame* f) { return consult_edit(f, RECONSULT_EDIT); }
