// The debugger: ports shown and prompted for the debug family of the interpreter, spy points,
// the leash masks, and the predicates that switch and list them.
#include "debugger.h"

#include <cstring>

#include "areas.h"
#include "atom_table.h"
#include "backtrace.h"
#include "builtin_table.h"
#include "clause_heap.h"
#include "debug_ports.h"
#include "drive.h"
#include "engine_modes.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "frame_cells.h"
#include "interpreter.h"
#include "interrupt.h"
#include "operators.h"
#include "platform.h"
#include "proc_table.h"
#include "reader.h"
#include "stream.h"
#include "writer.h"

bool debugger_child_mode;
static void nothing() {}
void (*terminal_key_mode_hook)() = nothing;
void (*terminal_discard_input_hook)() = nothing;

// ---- tables ----------------------------------------------------------------------------------
struct port_row {
  const char* name;     // in the port line; Match has its own line
  bool shown_untraced;  // at a spy point while not tracing
  bool prompts_untraced;
  int commands;         // bit i: command key i allowed
};
static const port_row port_table[PORT_COUNT] = {
    {"Try", true, true, 6141},  {nullptr, false, false, 1015}, {"Succ", true, false, 943},
    {"Fail", true, false, 2989}, {"Pop", true, false, 941},    {"Retry", true, true, 6141},
};
// The ports as debugging/0 names them.
static const char* const port_names[PORT_COUNT] = {"Try", "Match", "Succ", "Fail", "Pop", "Retry"};

enum command_key : int {
  KEY_CREEP, KEY_ANOTHER, KEY_ABORT, KEY_BREAK, KEY_FAIL, KEY_HELP, KEY_JUMP,
  KEY_LEAP, KEY_NOTRACE, KEY_PARENT, KEY_MARK_LEAP, KEY_REDO, KEY_MARK,
};
struct key_row {
  int code;  // ascending; 256 ends the table
  const char* text;
  const char* help;
};
static const key_row key_table[] = {
    {NEWLINE_CODE, "<cr>", "creep"}, {';', ";", "retry"},    {'a', "a", "abort"},
    {'b', "b", "break"},             {'f', "f", "fail"},     {'h', "h", "help"},
    {'j', "j", "jump"},              {'l', "l", "leap"},     {'n', "n", "notrace"},
    {'p', "p", "parent"},            {'q', "q", "mark&leap"}, {'r', "r", "redo"},
    {'s', "s", "mark/unmark"},       {256, nullptr, nullptr},
};

// The index of key in the table, or -1.
static int find_key(int key) {
  int i = 0;
  while (key_table[i].code < key) i++;
  return key_table[i].code == key ? i : -1;
}

// ---- output ----------------------------------------------------------------------------------
// Standard error as a stream, for the child: the line end 31 goes out as LF.
static int stderr_put(int code, stream_object*) {
  char b = code == NEWLINE_CODE ? '\n' : static_cast<char>(code);
  plat_write_stderr(&b, 1);
  return code;
}

static stream_object* port_stream() {
  static stream_object* err;
  if (!debugger_child_mode) return user_stream();
  if (!err) {
    err = new_stream_with_data(nullptr, stderr_put, stream_refuse_get, stream_close_nothing,
                               ATOM_USER, STREAM_CON);
    if (!err) return user_stream();
  }
  return err;
}

static void new_line(stream_object* s) { put_char_checked(NEWLINE_CODE, s); }

// A goal as the port line shows it: a term, or a stored goal read under its block.
struct shown_goal {
  const cell* term;
  const cell* vars;  // the variable pairs of a stored goal, else null
};
static shown_goal goal_of(const cell* goal) {
  if (goal->tag == TAG_ROOT_BLOCK) return {counter_goal(goal - 1), ptr_of(*goal)};
  return {goal, nullptr};
}

static void write_goal(frame* f, stream_object* s, shown_goal g, unsigned flags) {
  write_term(f, s, g.term, 0, 0, flags, g.vars, g.vars ? 2 : 0);
}

// The goal's value: a stored goal's variable slot read in its block.
static cell goal_value(shown_goal g) {
  cell c = *g.term;
  if (g.vars && c.tag == TAG_VAR_SLOT) return deref(g.vars[2 * c.small]);
  return deref(c);
}

static void write_name_arity(stream_object* s, shown_goal g, frame* f) {
  cell c = goal_value(g);
  if (is_atom(c)) {
    put_format(s, "%s/0", atom_name(atom_of(c)));
  } else if (is_struct(c)) {
    put_format(s, "%s/%u", atom_name(atom_of(*ptr_of(c))), arity_of(c));
  } else {
    write_goal(f, s, g, WRITE_FLAGS);
  }
}

// ---- levels and ancestors --------------------------------------------------------------------
static bool own_marker(const cell* p) { return marker_frame(p)->args - 1 == p; }

// Level: 1 + the calls whose own marker lies below the goal in this break level. Ancestors:
// the calls met when each one found is left at its own marker (copies of a marker lead there),
// but for those whose clause has run to its end (goal counter 0: finished, alternatives kept).
static void count_callers(const cell* goal, int* level, int* ancestors) {
  *level = 1;
  *ancestors = 0;
  for (const cell* p = goal; p >= local_base; p--) {
    if (p->tag == TAG_BREAK_FRAME) break;
    if (p->tag == TAG_CALL_FRAME && own_marker(p)) (*level)++;
  }
  for (const cell* p = goal; p >= local_base; p--) {
    if (p->tag == TAG_BREAK_FRAME) break;
    if (p->tag == TAG_CALL_FRAME) {
      p = marker_frame(p)->args - 1;
      if (marker_goal_counter(p)->small != 0) (*ancestors)++;
    }
  }
}

// ---- the port --------------------------------------------------------------------------------
static void show_port(frame* f, stream_object* s, int port, const field* mark, cell* goal,
                      int level, int ancestors) {
  shown_goal g = goal_of(goal);
  if (port == PORT_MATCH) {
    put_format(s, "  Match   : ");
    if (debugging.verbosity < 1) return;
    write_goal(f, s, g, WRITE_FLAGS);
    const cell* q = debug_matched_clause;
    unsigned n = record_goal_count(q);
    if (n == 0) {
      put_format(s, ".");
      return;
    }
    put_format(s, " :-");
    const cell* goals = record_goals(q);
    for (unsigned i = 0; i < n; i++) {
      new_line(s);
      put_format(s, "\t\t");
      // At argument priority: a construct such as ( a ; b ) keeps its brackets.
      write_term(f, s, goals + i, 0, 0, (WRITE_FLAGS & ~WF_PRIORITY) | 999, f->global_mark, 2);
      put_format(s, i + 1 < n ? "," : ".");
    }
    return;
  }
  put_format(s, "%s[%d] %d %-6s: ", mark && *mark ? "*" : " ", level, ancestors,
             port_table[port].name);
  if (debugging.verbosity >= 1) {
    write_goal(f, s, g, WRITE_FLAGS);
    return;
  }
  for (int i = 0; i < ancestors; i++) put_format(s, " ");
  write_name_arity(s, g, f);
}

static void show_help(stream_object* s, int allowed) {
  int count = 0;
  for (int i = 0; key_table[i].text; i++) {
    if (!(allowed & (1 << i))) continue;
    if (count % 2 == 0) new_line(s);
    else put_format(s, "\t");
    put_format(s, "%-5s%s", key_table[i].text, key_table[i].help);
    count++;
  }
  if (count % 2) new_line(s);
  new_line(s);
}

// ---- the ancestor list ---------------------------------------------------------------------
// One running call: its goal, " :-", and the goals of the clause being run, read under the
// call's variables.
static void write_caller(frame* f, stream_object* s, const cell* m, unsigned number) {
  cell* a0 = marker_frame(m)->args;
  put_format(s, "\t%s[%u]  ", m->small ? "*" : " ", number);
  write_goal(f, s, goal_of(call_goal(a0)), WRITE_FLAGS);
  put_format(s, " :-");
  new_line(s);
  const cell* q = ptr_of(*call_next_clause(a0));
  const cell* vars = marker_frame(m)->global_mark;
  unsigned n = q ? record_goal_count(q) : 0;
  for (unsigned i = 0; i < n; i++) {
    put_format(s, "\t\t");
    write_term(f, s, record_goals(q) + i, 0, 0, (WRITE_FLAGS & ~WF_PRIORITY) | 999, vars, 2);
    put_format(s, i + 1 < n ? "," : ".");
    new_line(s);
  }
}

// The callers of the goal at a port, innermost first: each call frame met walking down the
// argument stack (a copy of a marker leads to the call's own one), but those whose clause has
// run to its end; a break level's marker ends the list with its query. A deep recursion keeps
// its innermost 40 and outermost 10 callers, "... N goals ..." in place of the rest.
static void walk_callers(frame* f, stream_object* s, const cell* from) {
  constexpr unsigned inner = 40, outer = 10;
  unsigned total = 0;
  for (const cell* p = from; p >= local_base; p--) {
    if (p->tag == TAG_BREAK_FRAME) break;
    if (p->tag != TAG_CALL_FRAME) continue;
    p = marker_frame(p)->args - 1;
    if (marker_goal_counter(p)->small != 0) total++;
  }
  unsigned number = 0;
  for (const cell* p = from; p >= local_base; p--) {
    if (p->tag == TAG_BREAK_FRAME) {
      put_format(s, "\t [%u]  ", number + 1);
      if (write_break_query_hook) write_break_query_hook(p);
      put_format(s, ".");
      new_line(s);
      return;
    }
    if (p->tag != TAG_CALL_FRAME) continue;
    p = marker_frame(p)->args - 1;
    if (marker_goal_counter(p)->small == 0) continue;
    number++;
    bool cut_short = total > inner + outer;
    if (cut_short && number == inner + 1)
      put_line(s, "\t... %u goals ...", total - inner - outer);
    if (cut_short && number > inner && number <= total - outer) continue;
    write_caller(f, s, p, number);
  }
}

static void show_ancestors(frame* f, stream_object* s, cell* goal, const field* mark) {
  put_format(s, "\t%s[%d]  ", mark && *mark ? "*" : " ", 0);
  write_goal(f, s, goal_of(goal), WRITE_FLAGS);
  new_line(s);
  walk_callers(f, s, goal);
}

// The backtrace of an error in error mode 3 while the debug family runs: the goal the
// innermost running call is at, then its callers.
static void error_ancestors(const cell*) {
  stream_object* s = user_stream();
  for (const cell* p = local_top - 1; p >= local_base; p--) {
    if (p->tag == TAG_BREAK_FRAME) break;
    if (p->tag != TAG_CALL_FRAME) continue;
    p = marker_frame(p)->args - 1;
    if (marker_goal_counter(p)->small == 0) continue;
    put_format(s, "\t [0]  ");
    write_term(nullptr, s, counter_goal(marker_goal_counter(p)), 0, 0, WRITE_FLAGS,
               marker_frame(p)->global_mark, 2);
    new_line(s);
    walk_callers(nullptr, s, p);
    return;
  }
  walk_callers(nullptr, s, local_top - 1);
}

// A nested break level; the argument top is restored afterwards.
static step stop_after_level(frame*, frame*) { return FAIL; }
static void run_break(frame* f) {
  cell* top = local_top;
  call_goal(f, kernel_builtin_rows[ROW_bi_break_0_252].entry, stop_after_level);
  local_top = top;
}

static int read_key(frame* f, stream_object* s) {
  terminal_key_mode_hook();
  put_format(s, " ? ");
  int c = convert_char(read_char(f, user_stream()));
  terminal_discard_input_hook();
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  return c;
}

int trace_port(frame* f, int port, field* mark, cell* goal) {
  if (port != PORT_TRY && port != PORT_MATCH && mark && *mark) debugging.trace_flag = 1;
  if (!debugging.trace_flag &&
      !(port_table[port].shown_untraced && is_spied_goal(goal)))
    return PORT_GO_ON;
  if (!(debugging.display_mask & (1 << port))) return PORT_GO_ON;
  int level = 0, ancestors = 0;
  if (port != PORT_MATCH) count_callers(goal, &level, &ancestors);
  stream_object* s = port_stream();
  int allowed = port_table[port].commands;
  for (;;) {
    show_port(f, s, port, mark, goal, level, ancestors);
    bool prompts = debugging.trace_flag || port_table[port].prompts_untraced;
    if (!prompts || !(debugging.command_mask & (1 << port))) {
      new_line(s);
      return PORT_GO_ON;
    }
    if (debugger_child_mode) {  // nothing may read the request pipe: as after <cr>
      new_line(s);
      debugging.trace_flag = 1;
      return PORT_GO_ON;
    }
    int k = find_key(read_key(f, s));
    if (k < 0 || !(allowed & (1 << k))) {
      put_line(s, "Invalid Command");
      continue;
    }
    switch (k) {
      case KEY_CREEP:
        debugging.trace_flag = 1;
        return PORT_GO_ON;
      case KEY_ANOTHER:
        return PORT_ANOTHER;
      case KEY_ABORT:
        raise_error(JMP_ABORT);
      case KEY_BREAK:
        run_break(f);
        break;
      case KEY_FAIL:
        return PORT_FAIL_IT;
      case KEY_HELP:
        show_help(s, allowed);
        break;
      case KEY_JUMP:
        return PORT_JUMP;
      case KEY_LEAP:
        debugging.trace_flag = 0;
        return PORT_GO_ON;
      case KEY_NOTRACE:
        debugging.trace_flag = 0;
        clear_spy_points();
        return PORT_GO_ON;
      case KEY_PARENT:
        show_ancestors(f, s, goal, mark);
        break;
      case KEY_MARK_LEAP:
        if (!mark) {
          put_line(s, "Impossible Here");
          break;
        }
        *mark = 1;
        debugging.trace_flag = 0;
        return PORT_GO_ON;
      case KEY_REDO:
        return PORT_REDO;
      case KEY_MARK:
        if (!mark) {
          put_line(s, "Impossible Here");
        } else {
          *mark = !*mark;
          put_line(s, *mark ? "Mark Set" : "Delete Mark");
        }
        break;
    }
  }
}

// The lines printed of the debugger's own accord go with the Try lines they accompany: a
// display mask without Try (leash1/1) hides them too.
static bool notes_shown() { return debugging.display_mask & (1 << PORT_TRY); }

// ---- the interrupt dialogue ------------------------------------------------------------------
// Reached from the solvers' polls, which re-read their state from the stacks afterwards: a
// nested level opened here may collect. Under -child nothing may read the request pipe: the
// running request is aborted.
static void interrupt_dialogue(frame* f) {
  interrupt_pending = 0;
  if (debugger_child_mode) raise_error(JMP_ABORT);
  cell* top = local_top;
  stream_object* s = user_stream();
  terminal_discard_input_hook();
  terminal_key_mode_hook();
  put_line(s, " INTERRUPT");
  bool debug_family = solvers.solve == solve_goal_debug;
  for (;;) {
    put_format(s, "Interrupting A(bort),B(reak),C(ontinue)%s or O(s level) ?",
               debug_family ? ",T(race)" : "");
    int c = convert_char(read_char(f, s));
    terminal_discard_input_hook();
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    switch (c) {
      case 'a':
        if (init_error_hook) {
          void (*hook)() = init_error_hook;
          init_error_hook = nullptr;
          hook();
        }
        raise_error(JMP_ABORT);
      case 'b':
        run_break(f);
        return;
      case 'c':
        return;
      case 'o':
        call_goal(f, kernel_builtin_rows[ROW_bi_sh_0_202].entry, stop_after_level);
        local_top = top;
        return;
      case 't':
        if (!debug_family) break;
        debugging.trace_flag = 1;
        return;
      default:
        break;
    }
    put_line(s, "Invalid command");
  }
}

// "   < Clause No.n : Head >": the head is the goal's functor over the clause's head
// arguments, written quoted with the clause's variable names.
static void clause_line(frame* f, cell* goal, const cell* clause, unsigned number) {
  if (!notes_shown()) return;
  stream_object* s = port_stream();
  cell c = goal_value(goal_of(goal));
  put_format(s, "   < Clause No.%u :", number);
  if (is_struct(c)) {
    unsigned n = arity_of(c);
    cell* block = local_top;
    if (local_top + n + 2 >= local_hard_limit) local_stack_overflow();
    block[0] = atom_cell(atom_of(*ptr_of(c)));
    const cell* head = record_head(clause);
    for (unsigned i = 0; i < n; i++) block[1 + i] = head[i];
    cell head_cell = struct_cell(block, n);
    local_top = block + n + 1;
    local_push(head_cell);
    write_term(f, s, local_top - 1, 0, 0, WRITEQ_FLAGS, f->global_mark, 2);
    local_top = block;
  } else {
    write_term(f, s, &c, 0, 0, WRITEQ_FLAGS, nullptr, 0);
  }
  put_line(s, " >");
}

static void note(int which) {
  if (!notes_shown()) return;
  put_line(port_stream(), "%s", which == NOTE_BUILTIN_CALL ? " << BUILTIN CALL >>" : " << LAST CALL >>");
}

static void report(const char* text) {
  if (debugger_child_mode) {
    plat_write_stderr(text, std::strlen(text));
    plat_write_stderr("\n", 1);
    return;
  }
  put_line(user_stream(), "%s", text);
}

void connect_debugger() {
  debugger = debugger_hooks{trace_port, clause_line, note, report};
  debug_solver_family = &debug_family_solvers;
  interrupt_dialogue_hook = interrupt_dialogue;
  error_ancestors_hook = error_ancestors;
}

// ---- spy points ------------------------------------------------------------------------------
static bool live(const proc_node* p) { return !(p->flags & PROC_ERASED); }

int spy_flag(word atom, int action, int scope, unsigned arity) {
  if (scope == SPY_ONE) {
    proc_node* p = find_live_proc(atom, arity);
    if (!p) return 0;
    if (action == SPY_SET) p->flags |= PROC_SPY;
    else if (action == SPY_CLEAR) p->flags &= static_cast<uint16_t>(~PROC_SPY);
    else return (p->flags & PROC_SPY) != 0;
    return 1;
  }
  for (proc_node* p = atom_table_base[atom].procs; p && p != PROC_CHAIN_END; p = p->next) {
    if (!live(p)) continue;
    if (action == SPY_SET) p->flags |= PROC_SPY;
    else if (action == SPY_CLEAR) p->flags &= static_cast<uint16_t>(~PROC_SPY);
    else if (p->flags & PROC_SPY) return 1;
  }
  return 0;
}

bool is_spied_goal(const cell* goal) {
  cell c = goal_value(goal_of(goal));
  if (is_atom(c)) return spy_flag(atom_of(c), SPY_TEST, SPY_ONE, 0);
  if (is_struct(c)) return spy_flag(atom_of(*ptr_of(c)), SPY_TEST, SPY_ONE, arity_of(c));
  return false;
}

void clear_spy_points() {
  for (word a = 1; a <= highest_atom; a++)
    if (atom_table_base[a].name) spy_flag(a, SPY_CLEAR, SPY_ALL, 0);
}

void nodebug_quiet() {
  debugging.trace_flag = 0;
  clear_spy_points();
  debugging.debug_flag = 0;
}

// ---- the predicates --------------------------------------------------------------------------
step bi_debug_0(frame* f) {
  entry_check(f);
  debugging.debug_flag = 1;
  return SUCCEED;
}

step bi_trace_0(frame* f) {
  entry_check(f);
  debugging.debug_flag = 1;
  debugging.trace_flag = 1;
  return SUCCEED;
}

step bi_notrace_0(frame* f) {
  entry_check(f);
  debugging.trace_flag = 0;
  return SUCCEED;
}

step bi_nodebug_0(frame* f) {
  entry_check(f);
  nodebug_quiet();
  return SUCCEED;
}

static int leash_value(frame* f) {
  cell n = deref(*arg_cell(f, 1, 0));
  if (!is_int(n)) raise_error(ERR_TYPE);
  return static_cast<int>(int_of(n));
}

step bi_leash_1(frame* f) {
  entry_check(f);
  debugging.command_mask = leash_value(f) & 63;
  return SUCCEED;
}

step bi_leash1_1(frame* f) {
  entry_check(f);
  debugging.display_mask = leash_value(f) & 63;
  return SUCCEED;
}

step bi_leash2_1(frame* f) {
  entry_check(f);
  debugging.verbosity = leash_value(f) & 3;
  return SUCCEED;
}

// One element of a spy or nospy Spec: Name or Name/Arity.
static void spy_one(cell spec, int action) {
  if (is_atom(spec)) {
    spy_flag(atom_of(spec), action, SPY_ALL, 0);
    return;
  }
  if (is_struct(spec) && arity_of(spec) == 2 && atom_of(*ptr_of(spec)) == ATOM_SLASH) {
    cell name = deref(ptr_of(spec)[1]);
    cell arity = deref(ptr_of(spec)[2]);
    if (is_atom(name) && is_int(arity) && int_of(arity) >= 0 && int_of(arity) <= 255) {
      spy_flag(atom_of(name), action, SPY_ONE, static_cast<unsigned>(int_of(arity)));
      return;
    }
  }
  raise_error(ERR_TYPE);
}

static void spy_spec(frame* f, int action) {
  cell spec = deref(*arg_cell(f, 1, 0));
  if (!is_list(spec)) {
    if (!(is_atom(spec) && atom_of(spec) == ATOM_NIL)) spy_one(spec, action);
    return;
  }
  for (;;) {
    cell* pair = ptr_of(spec);
    spy_one(deref(pair[0]), action);
    spec = deref(pair[1]);
    if (is_atom(spec) && atom_of(spec) == ATOM_NIL) return;
    if (!is_list(spec)) raise_error(ERR_TYPE);
  }
}

step bi_spy_1(frame* f) {
  entry_check(f);
  spy_spec(f, SPY_SET);
  debugging.debug_flag = 1;
  return SUCCEED;
}

step bi_nospy_1(frame* f) {
  entry_check(f);
  spy_spec(f, SPY_CLEAR);
  return SUCCEED;
}

static void port_list(stream_object* s, const char* title, int mask) {
  put_format(s, "%s", title);
  for (int p = 0; p < PORT_COUNT; p++)
    if (mask & (1 << p)) put_format(s, "%s ", port_names[p]);
  new_line(s);
}

step bi_debugging_0(frame* f) {
  entry_check(f);
  static const char* const unknown_names[] = {"fail", "trace", "error"};
  static const char* const verbosity_names[] = {"least", "middle", "Most", "Most+ByteCode"};
  stream_object* s = user_stream();
  new_line(s);
  put_line(s, " << DEBUGGING >>");
  new_line(s);
  const char* mode = solvers.solve == solve_goal_debug
                         ? (debugging.trace_flag ? "trace" : "debug")
                         : "nodebug";
  put_line(s, " Debug Mode    = %s", mode);
  put_line(s, " Unknown       = %s", unknown_names[modes.unknown_mode % 3]);
  put_format(s, " Spy Points    = ");
  for (word a = 1; a <= highest_atom; a++) {
    if (!atom_table_base[a].name) continue;
    for (proc_node* p = atom_table_base[a].procs; p && p != PROC_CHAIN_END; p = p->next)
      if (live(p) && (p->flags & PROC_SPY)) put_format(s, "%s/%d  ", atom_name(a), p->arity);
  }
  new_line(s);
  port_list(s, " Command Point = ", debugging.command_mask);
  port_list(s, " Display Point = ", debugging.display_mask);
  put_line(s, " Verbos Mode   = %s", verbosity_names[debugging.verbosity & 3]);
  return SUCCEED;
}
