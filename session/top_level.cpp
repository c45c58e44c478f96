// The top level and break levels. Each level keeps its saved state in a record in the
// native frame of break/0; the record is reached through a pointer, so what a long jump
// back to the level's handler reads is in memory.
#include "top_level.h"

#include <cstdlib>

#include "arith.h"
#include "atom_table.h"
#include "areas.h"
#include "backtrace.h"
#include "backtrace_text.h"
#include "builtin_table.h"
#include "clause_store.h"
#include "debugger.h"
#include "drive.h"
#include "engine_modes.h"
#include "errors.h"
#include "interpreter.h"
#include "jump.h"
#include "operators.h"
#include "reader.h"
#include "startup.h"
#include "stream.h"
#include "user_output.h"
#include "writer.h"

int break_level = -1;
word unbreak_counter;
bool banner_shown;
int startup_input_index;

static void no_mode(int) {}
static void nothing() {}
static int column_zero() { return 0; }
void (*terminal_input_mode_hook)(int mode) = no_mode;
void (*terminal_discard_line_hook)() = nothing;
int (*terminal_column_hook)() = column_zero;
static int no_key_stack(int) { return 0; }
int (*terminal_push_key_hook)(int code) = no_key_stack;

// One running break level.
struct break_state {
  handler h;                       // the level's handler on error_chain
  break_state* outer;              // the enclosing level, null for level 0
  stream_object** saved_input;     // the enclosing level's stream stacks and their indices
  stream_object** saved_output;
  int saved_input_index;
  int saved_output_index;
  cell* saved_catch;               // catch_chain of the enclosing level
  int saved_debug;                 // the enclosing level's debug and trace flags
  int saved_trace;
  solver_pointers saved_solvers;   // and its solver pointers
  stream_object** block;           // this level's two stacks, 2 x 256 entries
  cell* level_cell;                // the TAG_BREAK_FRAME cell on the local stack
  cell* query_base;                // local top at the start of every query
  word query_kind;                 // ATOM_QUERY or ATOM_NECK while a goal runs
  cell* goal_slot;                 // a local-stack reference to the running goal
  word var_count;                  // the named variables of the term read
};
static_assert(std::is_trivially_destructible_v<break_state>);

static break_state* innermost_level;

// ---- show_answer -----------------------------------------------------------------------------
// A variable's name, with its pair index after an anonymous `_`. index < 0: none known.
static void write_name(stream_object* s, word name, long index) {
  put_format(s, "%s", atom_name(name));
  if (name == ATOM_UNDERSCORE && index >= 0) put_format(s, "%lu", static_cast<unsigned long>(index));
}

// The query's [variable, name] pairs: the last cells the level's frame owns. Found afresh from
// the frame each time: a collection slides them down and rewrites the frame's mark.
static cell* query_pairs(const frame* level, const break_state* L) {
  return level->global_mark + level->cells - 2 * L->var_count;
}

static void write_binding(frame* f, stream_object* s, const frame* level, const break_state* L,
                          word i) {
  cell* pairs = query_pairs(level, L);
  cell* pair = pairs + 2 * i;
  write_name(s, atom_of(pair[1]), static_cast<long>(i));
  put_format(s, "\t= ");
  cell* value = deref_ptr(pair);
  if (is_unbound(*value) && value->named) {
    // Only a cell whose named flag is set has its name in the next cell.
    bool own = value >= pairs && value < pairs + 2 * L->var_count;
    write_name(s, atom_of(value[1]), own ? static_cast<long>((value - pairs) / 2) : -1);
  } else {
    write_to_stream(f, value, s);
  }
}

// A newline unless the cursor is at a line start (output through a pipe is not echoed).
static void line_start(stream_object* s) {
  if (terminal_column_hook() != 0) put_line(s, "%s", "");
}

static void display_answer(frame* f, stream_object* s, const frame* level, const break_state* L) {
  line_start(s);
  for (word i = 0; i < L->var_count; i++) {
    if (i > 0) put_line(s, ",");
    write_binding(f, s, level, L, i);
  }
}

step show_answer(frame* level, frame* callee) {
  const break_state* L = innermost_level;
  if (L->query_kind == ATOM_NECK) raise_error(JMP_QUERY_DONE);
  stream_object* s = user_stream();
  for (;;) {
    display_answer(callee, s, level, L);
    if (L->var_count == 0) break;
    terminal_input_mode_hook(TERMINAL_MODE_ANSWER);
    terminal_discard_line_hook();
    int key = convert_char(read_char(callee, s));
    terminal_discard_line_hook();
    if (key == ';') return FAIL;  // the goal's next solution
    if (key != EOF_CODE) break;
    put_line(s, "redisplay");
  }
  line_start(s);
  put_line(s, "yes");
  raise_error(JMP_QUERY_DONE);
}

// ---- the query loop --------------------------------------------------------------------------
static bool is_query_or_directive(cell t) {
  if (!is_struct(t) || arity_of(t) != 1) return false;
  word functor = atom_of(ptr_of(t)[0]);
  return functor == ATOM_QUERY || functor == ATOM_NECK;
}

static void run_query(frame* f, break_state* L, cell t) {
  L->query_kind = atom_of(ptr_of(t)[0]);
  L->var_count = int_of(local_top[-2]);
  cell count = local_top[-2];
  // The level's own reference to the goal, for a backtrace: call/1 may reuse its argument.
  L->goal_slot = local_push(ref_cell(ptr_of(t) + 1));
  local_push(count);
  local_push(ref_cell(ptr_of(t) + 1));  // the goal
  call_goal(f, bi_call_1, show_answer);
  line_start(user_stream());
  put_line(user_stream(), L->query_kind == ATOM_QUERY ? "no" : "?");
}

// Reads one term and runs it; every way out of a query but "no" and "?" is a long jump.
static void query_step(frame* f, break_state* L) {
  modes.toplevel_read_flag = 0;
  trail_top = f->trail_mark;  // dropped, not undone: they belong to finished queries
  global_top = f->global_mark;
  local_top = L->query_base;
  L->query_kind = 0;
  L->goal_slot = nullptr;
  set_engine_mode(1);
  if (input_stack_index == 0) {  // the terminal: the line starts with ?- typed already
    terminal_push_key_hook('-');
    terminal_push_key_hook('?');
  }
  terminal_input_mode_hook(TERMINAL_MODE_QUERY);
  modes.toplevel_read_flag = 1;
  int r = read_term(f, current_input());  // counts the term's cells in f
  modes.toplevel_read_flag = 0;
  terminal_discard_line_hook();
  if (input_stack_index != 0 && r == READ_EOF) {
    seen_stream();
    return;
  }
  if (r != READ_TERM) {
    put_line(user_stream(), "Syntax error");
    raise_error(JMP_ABANDON_INPUT);
  }
  cell* term = local_top - 1;
  cell t = deref(*term);
  if (is_query_or_directive(t)) {
    run_query(f, L, t);
    return;
  }
  modes.toplevel_read_flag = 1;  // errors while storing: the message without a backtrace
  assertz_term(f, term);
  modes.toplevel_read_flag = 0;
}

// ---- the end of a backtrace -----------------------------------------------------------------
// The running level whose TAG_BREAK_FRAME cell is marker; null when none is.
static break_state* level_of_marker(const cell* marker) {
  for (break_state* L = innermost_level; L; L = L->outer)
    if (L->level_cell == marker) return L;
  return nullptr;
}

// A backtrace ends with the level's query goal, a blank and ?- or :-.
static void write_level_query(const cell* marker) {
  const break_state* L = level_of_marker(marker);
  stream_object* s = user_stream();
  if (!L || !L->goal_slot || !s) return;
  write_term(nullptr, s, L->goal_slot, 0, 0, WF_CANONICAL | 1200, nullptr, 0);
  put_format(s, " %s", atom_name(L->query_kind));
}

// Bindings made since the query began are undone before its goal is written.
static cell** level_trail_mark(const cell* marker) {
  const break_state* L = level_of_marker(marker);
  if (!L || !L->goal_slot) return nullptr;
  return reinterpret_cast<frame*>(ptr_of(*marker))->trail_mark;
}

// ---- levels ----------------------------------------------------------------------------------
static step leave_level(frame* f, break_state* L, int code) {
  catch_chain = L->saved_catch;
  close_all_streams();
  std::free(L->block);
  input_stream_stack = L->saved_input;
  output_stream_stack = L->saved_output;
  input_stack_index = L->saved_input_index;
  output_stack_index = L->saved_output_index;
  debugging.debug_flag = L->saved_debug;
  debugging.trace_flag = L->saved_trace;
  solvers = L->saved_solvers;
  break_level--;
  innermost_level = L->outer;
  modes.toplevel_read_flag = 0;
  // The level's bindings of older cells are undone; its cells are given back. The level
  // frame's marks are where the level started; the collector keeps them up to date, which a
  // copy kept here would miss.
  while (trail_top > f->trail_mark) (*--trail_top)->tag = TAG_UNBOUND;
  global_top = f->global_mark;
  local_top = L->level_cell;
  if (code == JMP_UNBREAK && --unbreak_counter != 0) raise_error(JMP_UNBREAK);
  return SUCCEED;
}

// The level's handler and its query loop. Only leave_level returns.
static step run_level(frame* f, break_state* L) {
  push_handler(&L->h);
  if (HANDLER_SET(&L->h)) {
    int code = L->h.code;
    if (code == JMP_UNBREAK || code == JMP_LEAVE_BREAK) return leave_level(f, L, code);
    if (code != JMP_QUERY_DONE) close_all_streams();
    push_handler(&L->h);  // the jump left error_chain at the handler's predecessor
  }
  for (;;) query_step(f, L);
}

// The new level's stacks hold the user stream; a file given with -s moves to the first one.
static void enter_level_streams(break_state* L) {
  stream_object** input = L->block;
  stream_object** output = L->block + STREAM_STACK_ENTRIES;
  reset_stream_stacks(input, output);
  if (startup_input_index != 0) {
    input[1] = L->saved_input[startup_input_index];
    input_stack_index = 1;
    L->saved_input_index--;
    startup_input_index = 0;
  }
}

step bi_break_0(frame* f) {
  break_state level{};
  break_state* L = &level;
  L->saved_debug = debugging.debug_flag;
  L->saved_trace = debugging.trace_flag;
  L->saved_solvers = solvers;
  L->saved_input = input_stream_stack;
  L->saved_output = output_stream_stack;
  L->saved_input_index = input_stack_index;
  L->saved_output_index = output_stack_index;
  L->block = static_cast<stream_object**>(
      std::malloc(2 * STREAM_STACK_ENTRIES * sizeof(stream_object*)));
  if (!L->block) raise_error(ERR_BREAK_MEMORY);
  L->level_cell = local_push(make_cell(TAG_BREAK_FRAME, word_of_ptr(f)));
  entry_check(f);
  L->query_base = f->args;
  enter_level_streams(L);
  L->saved_catch = catch_chain;
  catch_chain = nullptr;  // a throw inside the level finds no catch outside it
  break_level++;
  L->outer = innermost_level;
  innermost_level = L;
  nodebug_quiet();  // the debugger is off in a new level, its spy points gone
  return run_level(f, L);
}

step bi_unbreak_0(frame* f) {
  entry_check(f);
  raise_error(JMP_LEAVE_BREAK);
}

step bi_unbreak_1(frame* f) {
  entry_check(f);
  unbreak_counter = eval_int(arg_cell(f, 1, 0));
  raise_error(JMP_UNBREAK);
}

// ---- the outermost loop ----------------------------------------------------------------------
step top_level_loop(frame* f) {
  entry_check(f);
  backtrace_break_level = write_level_query;
  write_break_query_hook = write_level_query;
  break_level_trail_mark = level_trail_mark;
  for (;;) {
    if (!banner_shown) {
      if (!no_logo) print_banner(terminal_push_key_hook != no_key_stack);
    } else {
      put_line(user_stream(), "top_level");
    }
    banner_shown = true;
    startup_input_index = input_stack_index;
    frame c = child_of(f, nullptr, nullptr);
    bi_break_0(&c);
    break_level = -1;
    modes.consult_flag = 0;
    modes.toplevel_read_flag = 0;
    global_top = f->global_mark;
    local_top = f->args;
    trail_top = f->trail_mark;
    set_engine_mode(0);
  }
}
