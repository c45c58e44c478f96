// The program file and its run: load_cgi_program reads the script (its first line skipped)
// into an emptied user database, run_top_call runs its goal as the last call of the first
// goal, and html_call/1 writes a line of items for it.
#include <cstring>

#include "adapters.h"
#include "areas.h"
#include "atom_table.h"
#include "build.h"
#include "builtin_table.h"
#include "cgi_module.h"
#include "drive.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_adapters.h"
#include "lib_calls.h"
#include "lib_cleanup.h"
#include "lib_database.h"
#include "platform.h"
#include "startup.h"
#include "stream.h"
#include "term_access.h"
#include "user_output.h"

namespace {

int assertz_fact(frame* f, void* clause) {
  assertz_clause(f, static_cast<cell*>(clause));
  return 1;
}

// The first line is the script line that names the interpreter: read up to and including
// its line end (or the end of the file).
void skip_first_line(frame* f) {
  cell* top = local_top;
  for (;;) {
    cell* code = push_fresh_variable(f);  // may collect
    if (call_get0(f, code) == FAIL) break;
    cell c = deref(*code);
    local_top = top;
    if (!is_int(c) || int_of(c) == NEWLINE_CODE || int_of(c) == EOF_CODE) break;
  }
  local_top = top;
}

bool is_functor(cell t, word name, unsigned arity) {
  return is_struct(t) && arity_of(t) == arity && atom_of(ptr_of(t)[0]) == name;
}

// #Name for the marker atom given.
bool is_marker(cell t, word name) {
  if (!is_functor(t, cgi_atom(C_HASH), 1)) return false;
  cell a = deref(ptr_of(t)[1]);
  return is_atom(a) && atom_of(a) == name;
}

bool is_bytecode_head(cell t) {
  if (!is_functor(t, cgi_atom(C_MODULE), 7)) return false;
  cell preds = deref(ptr_of(t)[7]);
  return is_list(preds) || (is_atom(preds) && atom_of(preds) == ATOM_NIL);
}

// One line on standard error (the server's error log) when a term cannot be read: the load
// stops there and nothing runs.
void report_unreadable(const char* program) {
  const char* parts[] = {program_name, ": ", program, ": a term cannot be read; nothing runs\n"};
  for (const char* p : parts) plat_write_stderr(p, std::strlen(p));
}

enum load_result { LOAD_NEXT, LOAD_DONE, LOAD_FAILED };

// One term of the file, read and handled in the frame d (undone before the next).
load_result load_program_term(frame* d, const char* program) {
  cell* term = push_fresh_variable(d);  // may collect
  if (guarded_call_entry(d, bi_read_1, {term}) != GUARD_SUCCEEDED) {
    report_unreadable(program);
    return LOAD_FAILED;
  }
  cell t = deref(*term);
  // Byte-code modules in a program file are not loaded yet: the load fails.
  if (is_bytecode_head(t) || is_marker(t, cgi_atom(C_BYTECODE))) return LOAD_FAILED;
  if (is_atom(t) && atom_of(t) == ATOM_END_OF_FILE) return LOAD_DONE;
  if (is_functor(t, ATOM_NECK, 1)) {
    cell* goal = local_push(slot_value(ptr_of(t) + 1));
    guarded_call(d, goal);  // failures and errors of directives are swallowed
    return LOAD_NEXT;
  }
  if (is_marker(t, cgi_atom(C_PROGRAM))) return LOAD_NEXT;
  return call_builtin(d, bi_assert_1, {term}) == FAIL ? LOAD_FAILED : LOAD_NEXT;
}

int load_program_terms(frame* f, const char* program) {
  frame d = child_of(f, nullptr, nullptr);
  frame_enter(&d);
  frame_mark(&d);
  for (;;) {
    load_result r = load_program_term(&d, program);
    frame_undo(&d);
    if (r != LOAD_NEXT) return r == LOAD_DONE;
  }
}

}  // namespace

int load_cgi_program(frame* f, const char* program) {
  if (!*program) return 1;
  cell* top = local_top;
  word atom = intern_atom(f, program);  // may collect
  cell* name = local_push(atom_cell(atom));
  cell* fact = local_push(atom_cell(ATOM_NIL));
  build_struct(f, fact, cgi_atom(C_MY_CGI_NAME), {name});  // may collect
  with_system_mode(f, true, assertz_fact, fact);
  call_builtin(f, bi_s_new_0, {});
  if (call_builtin(f, bi_see_1, {name}) == FAIL) {
    local_top = top;
    return 0;
  }
  skip_first_line(f);
  int ok = load_program_terms(f, program);
  if (ok) call_builtin(f, bi_seen_0, {});
  local_top = top;
  return ok;
}

// A fact top_call(G) (first one), else top_call(G)'s first solution, else top_call/0: the
// goal runs through call/1 as f's last call.
step run_top_call(frame* f) {
  cell* goal = push_fresh_variable(f);  // may collect
  cell* head = local_push(atom_cell(ATOM_NIL));
  build_struct(f, head, cgi_atom(C_TOP_CALL), {goal});  // may collect
  cell* body = local_push(atom_cell(ATOM_TRUE));
  cell chosen;
  if (call_once_entry(f, bi_clause_2, {head, body}) || call_once(f, head))
    chosen = slot_value(goal);
  else
    chosen = atom_cell(cgi_atom(C_TOP_CALL));
  local_top = f->args;
  local_push(chosen);
  return next(bi_call_1);
}

// ---- html_call/1 -------------------------------------------------------------------------------
namespace {

// Each element of the list with put/1: 0 when put fails or the list ends in anything but [].
int put_codes(frame* f, cell* list) {
  cell* rest = local_push(slot_value(list));
  for (;;) {
    cell l = deref(*rest);
    if (is_atom(l) && atom_of(l) == ATOM_NIL) return 1;
    if (!is_list(l)) return 0;
    cell* pair = ptr_of(l);
    cell* code = local_push(slot_value(pair));
    *rest = slot_value(pair + 1);
    if (call_put(f, code) == FAIL) return 0;
    local_top = code;
  }
}

// A call(G) item has run to a solution: the items after it go on as html_call/1 with the
// continuation of the html_call/1 that met it. When they fail, G is asked for its next one.
step after_item_goal(frame* continued, frame* callee) {
  frame* f = continued->parent;
  local_push(f->args[0]);  // the items after the call(G) item (the register of f)
  return last_call(callee, cgi_html_call_1, f);
}

// G runs in a frame above f's registers; f fails when G has no more solutions.
step run_item_goal(frame* f, cell* goal) {
  frame d = child_of(f, nullptr, nullptr);
  frame_enter(&d);
  frame_mark(&d);
  local_push(slot_value(goal));
  call_goal(&d, bi_call_1, after_item_goal);
  frame_undo(f);
  return FAIL;
}

}  // namespace

// Register f->args[0]: the items not written yet.
step cgi_html_call_1(frame* f) {
  entry_check(f);
  cell* rest = local_push(slot_value(arg_cell(f, 1, 0)));
  for (;;) {
    cell l = deref(*rest);
    if (is_atom(l) && atom_of(l) == ATOM_NIL) return call_nl(f);
    if (!is_list(l)) return FAIL;
    cell* pair = ptr_of(l);
    cell* item = local_push(slot_value(pair));
    *rest = slot_value(pair + 1);
    cell it = deref(*item);
    if (is_functor(it, ATOM_CALL, 1)) return run_item_goal(f, ptr_of(it) + 1);
    if (is_list(it)) {
      if (!put_codes(f, item)) return FAIL;
    } else if (call_write(f, item) == FAIL) {
      return FAIL;
    }
    local_top = item;
  }
}
