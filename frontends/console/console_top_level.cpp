// The console top level and the child-interpreter server. Every goal of a request or a
// start-up item runs under a guard of our own: a handler that turns any code that reaches
// it into a status reply (a child must answer every request, whatever the goal did) and a
// barrier that keeps the first solution's bindings for the reply.
#include "console_top_level.h"

#include "adapters.h"
#include "areas.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "debugger.h"
#include "drive.h"
#include "engine_modes.h"
#include "errors.h"
#include "interrupt.h"
#include "jump.h"
#include "reader.h"
#include "startup.h"
#include "stdio_terminal.h"
#include "stream.h"
#include "stream_kinds.h"
#include "top_level.h"
#include "writer.h"

// ---- module data -----------------------------------------------------------------------------
enum : unsigned {
  A_CONSOLE_TOP_LEVEL, A_READ, A_SUCC, A_STATUS, A_EXEC, A_CURLY, A_CONSULT, A_INIT,
  A_B_LOAD, A_COMPILE, A_ASSERT, A_EMPTY, A_FAIL, A_DOT, ATOM_COUNT
};
static module_atom atoms[] = {
    {"console_top_level", 0}, {"read", 0},    {"succ", 0},    {"status", 0}, {"exec", 0},
    {"{}", 0},                {"consult", 0}, {"init", 0},    {"b_load", 0}, {"compile", 0},
    {"assert", 0},            {"", 0},        {"fail", 0},    {".", 0},
};
static_assert(sizeof atoms / sizeof atoms[0] == ATOM_COUNT);
static const module_pred preds[] = {{"console_top_level", 0, console_top_level}};

const module_desc console_top_level_module = {
    "console_top_level", atoms, ATOM_COUNT, nullptr, nullptr, 0, nullptr, 0, preds, 1, nullptr,
};

static word atom_at(unsigned i) { return atoms[i].atom; }

// ---- replies ---------------------------------------------------------------------------------
// writeq of the term, a full stop (with a blank before it where the term's last character
// would join it), the line end; flushed unless asked not to.
// Replies are the child's only way to its parent: once one is lost the child ends (exit code
// 1) rather than serve on. An all-solutions request would otherwise write replies for ever
// without reading, and each failed flush would be reported again.
static void send_reply(frame* f, const cell* term, bool flush) {
  stream_object* s = current_output();
  // The parent reads the very term back: lists go in full, whatever the list length that
  // the child's own writes (a goal's write/1) keep.
  int last = write_term(f, s, term, 0, 0, WRITEQ_FLAGS | WF_WHOLE_LISTS, nullptr, 0);
  cell dot = atom_cell(atom_at(A_DOT));
  write_term(f, s, &dot, 0, last, WRITE_FLAGS, nullptr, 0);
  put_char_checked(NEWLINE_CODE, s);
  if (flush) standard_output_flush_hook();
  stdio_end_if_output_lost();
}

// GUARD_FAILURE or an error code as the status's result.
constexpr int GUARD_SUCCESS = -1;
constexpr int GUARD_FAILURE = -2;

// status(Tag, Result), built on the global stack and sent (flushed). May collect.
static void send_status(frame* f, unsigned tag, int result) {
  cell* t = global_alloc(f, 3);  // may collect
  t[0] = atom_cell(atom_at(A_STATUS));
  t[1] = atom_cell(atom_at(tag));
  t[2] = result == GUARD_FAILURE ? atom_cell(atom_at(A_FAIL)) : int_cell(result);
  cell status = struct_cell(t, 2);
  send_reply(f, &status, true);
}

// ---- guarded runs ----------------------------------------------------------------------------
struct guard {
  handler h;            // catches every code the goal raises
  barrier b;            // where the first solution of a once-only run lands
  cell* barrier_cell;   // its cell on the local stack
  cell* saved_catch;    // catch_chain before the run
  guard* outer;         // the enclosing guard
  const cell* reply;    // all-solutions runs: the Reply sent per solution
  bool flush;           // ... flushed after each
  bool writing;         // a Reply is being written: its errors are not the goal's
};
static_assert(std::is_trivially_destructible_v<guard>);
static guard* active_guard;

static step first_solution(frame*, frame*) { jump_to_barrier(active_guard->barrier_cell, 1); }

static step each_solution(frame*, frame* callee) {
  guard* g = active_guard;
  g->writing = true;
  send_reply(callee, g->reply, g->flush);
  g->writing = false;
  return FAIL;  // on to the goal's next solution
}

// Runs the goal with cont for its solutions: GUARD_FAILURE when it has no (more), else the
// code that reached the guard's handler. An error while a Reply is written passes on.
static int run_handled(frame* f, guard* g, cell* goal, continuation cont) {
  push_handler(&g->h);
  if (HANDLER_SET(&g->h)) {
    catch_chain = g->saved_catch;
    if (g->writing) raise_error(g->h.code);
    return g->h.code;
  }
  local_push(ref_cell(goal));
  call_goal(f, bi_call_1, cont);
  pop_handler(&g->h);
  return GUARD_FAILURE;
}

static void enter_guard(guard* g) {
  g->saved_catch = catch_chain;
  catch_chain = nullptr;
  g->outer = active_guard;
  active_guard = g;
}

static void leave_guard(guard* g) {
  catch_chain = g->saved_catch;
  active_guard = g->outer;
}

// The goal's first solution, its bindings kept: GUARD_SUCCESS, GUARD_FAILURE or a code.
static int run_once(frame* f, cell* goal) {
  guard level{};
  guard* g = &level;
  enter_guard(g);
  g->barrier_cell = push_barrier(&g->b, 1);
  int result;
  if (BARRIER_SET(&g->b))
    result = GUARD_SUCCESS;
  else
    result = run_handled(f, g, goal, first_solution);
  local_top = g->barrier_cell;
  leave_guard(g);
  return result;
}

// Reply for every solution, then the status: {Goal, Reply} and {{Goal, Reply}}.
static void run_all(frame* f, cell* goal, const cell* reply, bool flush) {
  guard level{};
  guard* g = &level;
  enter_guard(g);
  g->reply = reply;
  g->flush = flush;
  int result = run_handled(f, g, goal, each_solution);
  leave_guard(g);
  send_status(f, A_EXEC, result);
}

// ---- requests --------------------------------------------------------------------------------
// The two elements of a list of exactly two, or false.
static bool two_elements(cell t, cell** first, cell** second) {
  if (!is_list(t)) return false;
  cell* pair = ptr_of(t);
  cell rest = deref(pair[1]);
  if (!is_list(rest)) return false;
  cell* pair2 = ptr_of(rest);
  cell end = deref(pair2[1]);
  if (!is_atom(end) || atom_of(end) != ATOM_NIL) return false;
  *first = pair;
  *second = pair2;
  return true;
}

// The argument of {X}, or null.
static cell* curly_argument(cell t) {
  if (!is_struct(t) || arity_of(t) != 1 || atom_of(ptr_of(t)[0]) != atom_at(A_CURLY)) return nullptr;
  return ptr_of(t) + 1;
}

// Goal and Reply of {Goal, Reply} (braces already taken off), or false.
static bool goal_and_reply(cell* inside, cell** goal, cell** reply) {
  cell t = deref(*inside);
  if (!is_struct(t) || arity_of(t) != 2 || atom_of(ptr_of(t)[0]) != ATOM_COMMA) return false;
  *goal = ptr_of(t) + 1;
  *reply = ptr_of(t) + 2;
  return true;
}

static void serve_once(frame* f, cell* goal, const cell* reply) {
  int result = run_once(f, goal);
  if (result == GUARD_SUCCESS)
    send_reply(f, reply, true);
  else
    send_status(f, A_EXEC, result);
}

// The goal may collect: Goal and Reply are held in local cells while it runs.
static void serve_request(frame* f, cell* request) {
  cell t = deref(*request);
  cell *goal, *reply;
  if (two_elements(t, &goal, &reply)) {
    cell* g = local_push(ref_cell(goal));
    return serve_once(f, g, local_push(ref_cell(reply)));
  }
  if (cell* inside = curly_argument(t)) {
    bool flush = goal_and_reply(inside, &goal, &reply);
    cell* inner = flush ? nullptr : curly_argument(deref(*inside));
    if (flush || (inner && goal_and_reply(inner, &goal, &reply))) {
      cell* g = local_push(ref_cell(goal));
      return run_all(f, g, local_push(ref_cell(reply)), flush);
    }
  }
  cell* status = global_alloc(f, 3);  // may collect: the request lives on the local stack
  status[0] = atom_cell(atom_at(A_STATUS));
  status[1] = atom_cell(atom_at(A_EXEC));
  status[2] = atom_cell(atom_at(A_SUCC));
  cell* implicit = local_push(struct_cell(status, 2));
  serve_once(f, request, implicit);
}

// One request read with read/1's rules: the term is left at the local top; the end of the
// input reads as end_of_file; a syntax error is code 1. Answers 0 or the code that the read
// raised (status(read, Code) is then sent).
// A file being read (the -s file, or one a request saw) is closed at its end and the reading
// goes on in the input under it, as the top level does: only the end of standard input is the
// end of the requests. (Left open, the file would answer end_of_file to every later read.)
static int read_request(frame* f) {
  handler h;
  handler* hp = &h;
  push_handler(hp);
  if (HANDLER_SET(hp)) return hp->code;
  terminal_read_mode_hook();
  int r;
  while ((r = read_term(f, current_input())) == READ_EOF && input_stack_index != 0) seen_stream();
  if (r == READ_SYNTAX_ERROR) raise_error(ERR_TEXT);
  if (r == READ_EOF) local_push(atom_cell(ATOM_END_OF_FILE));
  pop_handler(hp);
  return 0;
}

// ---- start-up items --------------------------------------------------------------------------
// consult(F), b_load(F), compile(F), assert(C) run as they are; exec(G) runs G; any other
// term is passed over.
static cell* startup_goal(cell* item) {
  cell t = deref(*item);
  if (!is_struct(t) || arity_of(t) != 1) return nullptr;
  word functor = atom_of(ptr_of(t)[0]);
  if (functor == atom_at(A_EXEC)) return ptr_of(t) + 1;
  for (unsigned a : {A_CONSULT, A_B_LOAD, A_COMPILE, A_ASSERT})
    if (functor == atom_at(a)) return item;
  return nullptr;
}

static void run_startup_items(frame* f) {
  for (int i = 0; i < parameter_count; i++) {
    frame_undo(f);
    word text = intern_atom(f, program_parameters[i]);  // may collect
    cell* term = local_push(unbound_cell());
    cell* atom = local_push(atom_cell(text));
    call_builtin(f, bi_term_atom_2, {term, atom});  // an unreadable item ends the child
    cell* goal = startup_goal(term);
    if (!goal) continue;
    int result = run_once(f, goal);
    if (result != GUARD_SUCCESS) send_status(f, A_INIT, result);
  }
}

// ---- the entry -------------------------------------------------------------------------------
// No dialogue may read the request pipe: an interrupt in a child is dropped.
static void ignore_interrupt(frame*) { interrupt_pending = 0; }

void serve_child_requests(frame* f) {
  write_list_length = 30000;  // set_write_list_length(_, 0), for the goals' own writes
  set_prompt_atom(atom_at(A_EMPTY));
  modes.error_mode = 0;
  stdio_interrupt_prompt_hook = ignore_interrupt;
  interrupt_prompt_hook = ignore_interrupt;
  debugger_child_mode = true;
  stdio_end_on_lost_output = true;
  frame_mark(f);
  run_startup_items(f);
  for (;;) {
    frame_undo(f);
    int code = read_request(f);
    // An interrupt that came while the child waited for this request found it idle: it is
    // dropped, not left for the request's first poll.
    interrupt_pending = 0;
    if (code != 0) {
      // A file whose wait an abort left (an interrupt aborts the running request, and a read
      // of a FIFO a request saw is one) answers every later read with error 2: it is closed,
      // and the reading goes on in the input under it, as at its end.
      if (input_stack_index != 0 && stream_is_broken(current_input())) seen_stream();
      send_status(f, A_READ, code);
      continue;
    }
    serve_request(f, local_top - 1);
  }
}

step console_top_level(frame* f) {
  if (!child_mode) return next(top_level_loop);
  entry_check(f);
  serve_child_requests(f);
}
