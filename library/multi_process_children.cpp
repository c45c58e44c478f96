// Children of the multi-process module: starting them (mlt_proc/2,5, mlt_proc2/2), the table
// '$proc$'/1, stopping them (mlt_terminate/1, mlt_kill/1, halt/0) and replacing those that no
// longer answer (mlt_reflesh/2).
//
// A child is started as s_child/5 starts one, but bound to our life: however this process
// ends, the system kills it, so no worker is left running without its parent. Its fact is
// asserted with the system mode on; it is stopped by retracting its fact, closing its input
// pipe (the child reads the end of its input), killing it with the code 0 (which reaps it)
// and closing its output pipe, each step run whatever the others did.
#include "areas.h"
#include "build.h"
#include "builtin_table.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_adapters.h"
#include "lib_calls.h"
#include "lib_cleanup.h"
#include "lib_database.h"
#include "lib_terms.h"
#include "multi_process.h"
#include "os_child.h"
#include "term_access.h"
#include "unify.h"

namespace {

step result(int ok) { return ok ? SUCCEED : FAIL; }

cell* push_atom(multi_process_atom_index i) { return local_push(atom_cell(multi_process_atom(i))); }

// '$proc$'([Pid, ToChild, FromChild]) into the slot dst (may collect).
void build_table_fact(frame* f, cell* pid, cell* to, cell* from, cell* dst) {
  cell* top = local_top;
  cell* list = local_push(atom_cell(ATOM_NIL));
  build_list(f, list, nullptr, {pid, to, from});
  build_struct(f, dst, multi_process_atom(M_PROC), {list});
  local_top = top;
}

int assert_fact(frame* f, void* fact) {
  assertz_clause(f, static_cast<cell*>(fact));
  return 1;
}

// ---- stopping ------------------------------------------------------------------------------
struct child_parts {
  cell* pid;
  cell* to;
  cell* from;
};

// errorset/2 on seen(ToChild), s_kill(Pid, 0) and seen(FromChild), with the error mode 0.
// FromChild closes last: a child that has just read the end of its input answers it, and with
// its output pipe closed under it that write would fail and be reported on our standard error.
int stop_body(frame* f, void* data) {
  child_parts* c = static_cast<child_parts*>(data);
  cell* zero = local_push(int_cell(0));
  guarded_call_entry(f, bi_seen_1, {c->to});
  guarded_call_entry(f, bi_s_kill_2, {c->pid, zero});
  guarded_call_entry(f, bi_seen_1, {c->from});
  return 1;
}

void stop_child(frame* f, cell* pid, cell* to, cell* from) {
  cell* top = local_top;
  child_parts c{pid, to, from};
  run_quietly(f, stop_body, &c);
  local_top = top;
}

// Retracts the first fact '$proc$'([Pid, To, From]) that matches (Pid as given, or any when
// pid is null) and stops its child: 0 when no fact matches.
int retract_and_stop(frame* f, const cell* pid) {
  cell* top = local_top;
  cell* p = pid ? push_value(pid) : push_fresh_variable(f);  // may collect
  cell* to = push_fresh_variable(f);
  cell* from = push_fresh_variable(f);
  cell* fact = local_push(atom_cell(ATOM_NIL));
  build_table_fact(f, p, to, from, fact);
  int found = retract_first(f, fact);  // the match binds To and From
  if (found) stop_child(f, p, to, from);
  local_top = top;
  return found;
}

// ---- starting ------------------------------------------------------------------------------
// mlt_child_args(First, Option, Args), its first solution, into the slot dst: Option '' gives
// [First, '-child'], another atom [First, '-child', '-p', Option], anything else
// [First, '-child', '-p', Text] with Text the atom term_atom/2 makes of it. An unbound Option
// matches the first rule and is bound to ''. First is left out when it is ''. Each element
// is one argument of the child as it is (s_child/5 joins nothing): the start goal is the
// child's one parameter whatever blanks or quotes its text holds, and never an option.
void child_args(frame* f, const cell* first, const cell* option, cell* dst) {
  cell* top = local_top;
  cell* fst = push_value(first);
  cell* opt = push_value(option);
  cell o = deref(*opt);
  if (is_unbound(o)) unify_atom(opt, multi_process_atom(M_EMPTY));
  o = deref(*opt);
  cell* parts[4];
  unsigned n = 0;
  cell fc = deref(*fst);
  if (!is_atom(fc) || atom_of(fc) != multi_process_atom(M_EMPTY)) parts[n++] = fst;
  parts[n++] = push_atom(M_CHILD);
  if (!is_atom(o) || atom_of(o) != multi_process_atom(M_EMPTY)) {
    parts[n++] = push_atom(M_PARAMETERS);
    // text_atom_of may collect; its errors pass.
    parts[n++] = is_atom(o) ? opt : local_push(atom_cell(text_atom_of(f, opt)));
  }
  build_list(f, dst, n, nullptr, parts);
  local_top = top;
}

// The rest of a list being built or matched can take one more element.
bool can_extend(const open_list* l) {
  cell c = deref(*l->tail);
  return is_unbound(c) || is_list(c);
}

// N children of Program, their handles in start order in Handles. A count below 0 fails
// before any child starts; children started before a failure keep running, in the table.
step start_children(frame* f, word n, cell* program, cell* first, cell* option, cell* handles) {
  if (n < 0) return FAIL;
  open_list out;
  open_list_begin(&out, handles);
  cell* args = local_push(atom_cell(ATOM_NIL));
  for (word i = 0; i < n; i++) {
    if (!can_extend(&out)) return FAIL;
    if (i == 0) child_args(f, first, option, args);  // the same list serves every child
    cell* top = local_top;
    cell* handle = local_push(atom_cell(ATOM_NIL));
    if (!spawn_child(f, program, args, handle) || !open_list_add(f, &out, handle)) return FAIL;
    local_top = top;
  }
  return result(open_list_close(&out));
}

// ---- health check --------------------------------------------------------------------------
// status(true, true) into the slot dst (may collect).
void build_answer(frame* f, cell* dst) {
  cell* top = local_top;
  cell* t = push_atom(M_TRUE);
  build_struct(f, dst, multi_process_atom(M_STATUS), {t, t});
  local_top = top;
}

// Checks one child (arguments ToChild, FromChild): sends {true, status(true, true)}, gives it
// 100 ms, and reads its first reply, which must be status(true, true).
step health_check_2(frame* f) {
  entry_check(f);
  cell* answer = local_push(atom_cell(ATOM_NIL));
  build_answer(f, answer);
  cell* pair = local_push(atom_cell(ATOM_NIL));
  build_struct(f, pair, multi_process_atom(M_COMMA), {push_atom(M_TRUE), answer});
  cell* request = local_push(atom_cell(ATOM_NIL));
  build_struct(f, request, multi_process_atom(M_CURLY), {pair});
  if (!send_request(f, arg_cell(f, 2, 0), request)) return FAIL;
  cell* wait = local_push(int_cell(100));
  call_builtin(f, bi_s_sleep_1, {wait});
  if (call_builtin(f, bi_s_can_read_1, {arg_cell(f, 2, 1)}) != SUCCEED) return FAIL;
  cell* reply = push_fresh_variable(f);
  if (call_builtin(f, bi_read_2, {arg_cell(f, 2, 1), reply}) != SUCCEED) return FAIL;
  return result(unify(reply, answer));
}

// An error counts as no answer: a child that has died makes the request's write fail (3).
struct check_call {
  cell* to;
  cell* from;
};
int check_body(frame* f, void* data) {
  check_call* c = static_cast<check_call*>(data);
  return guarded_call_entry(f, health_check_2, {c->to, c->from}) == GUARD_SUCCEEDED;
}

bool child_answers(frame* f, cell* to, cell* from) {
  check_call c{to, from};
  return run_quietly(f, check_body, &c) != 0;
}

// The elements of a list of exactly n (at most 5), pushed by the slot rule: the first, or
// null with nothing pushed for a term of any other shape.
cell* push_exact_list(const cell* t, unsigned n) {
  cell c = deref(*t);
  cell* parts[5];
  for (unsigned i = 0; i < n; i++) {
    if (!is_list(c)) return nullptr;
    parts[i] = ptr_of(c);
    c = deref(parts[i][1]);
  }
  if (!is_atom(c) || atom_of(c) != ATOM_NIL) return nullptr;
  cell* first = local_top;
  for (unsigned i = 0; i < n; i++) push_value(parts[i]);
  return first;
}

}  // namespace

// ---- shared --------------------------------------------------------------------------------
int spawn_child(frame* f, const cell* program, const cell* args, cell* dst) {
  cell* top = local_top;
  cell* prog = push_value(program);
  cell* arg_list = push_value(args);
  cell* to = push_fresh_variable(f);  // may collect
  cell* from = push_fresh_variable(f);
  cell* pid = push_fresh_variable(f);
  if (call_builtin(f, s_child_ending_with_us_5, {prog, arg_list, to, from, pid}) != SUCCEED) {
    local_top = top;
    return 0;
  }
  cell* fact = local_push(atom_cell(ATOM_NIL));
  build_table_fact(f, pid, to, from, fact);
  with_system_mode(f, true, assert_fact, fact);
  build_list(f, dst, nullptr, {pid, to, from, prog, arg_list});
  local_top = top;
  return 1;
}

void terminate_child(frame* f, const cell* pid) { retract_and_stop(f, pid); }

// ---- predicates ----------------------------------------------------------------------------
step mlt_proc_2(frame* f) {
  entry_check(f);
  word n = expect_integer(arg_cell(f, 2, 0));
  cell* empty = push_atom(M_EMPTY);
  return start_children(f, n, push_atom(M_CONRUN), empty, empty, arg_cell(f, 2, 1));
}

step mlt_proc_5(frame* f) {
  entry_check(f);
  word n = expect_integer(arg_cell(f, 5, 0));
  return start_children(f, n, arg_cell(f, 5, 1), arg_cell(f, 5, 2), arg_cell(f, 5, 3),
                        arg_cell(f, 5, 4));
}

// One child per element [Program, First, Option] of Specs, in order.
step mlt_proc2_2(frame* f) {
  entry_check(f);
  cell* specs = push_value(arg_cell(f, 2, 0));
  open_list out;
  open_list_begin(&out, arg_cell(f, 2, 1));
  for (;;) {
    cell* top = local_top;
    if (unify_nil(specs)) return result(open_list_close(&out));
    cell c = deref(*specs);
    if (!is_list(c) || !can_extend(&out)) return FAIL;
    cell* spec = push_value(ptr_of(c));
    *specs = slot_value(ptr_of(c) + 1);
    cell* parts = push_exact_list(spec, 3);  // Program, First, Option
    if (!parts) return FAIL;
    cell* args = local_push(atom_cell(ATOM_NIL));
    child_args(f, parts + 1, parts + 2, args);
    cell* handle = local_push(atom_cell(ATOM_NIL));
    if (!spawn_child(f, parts, args, handle) || !open_list_add(f, &out, handle)) return FAIL;
    local_top = top;
  }
}

step mlt_terminate_1(frame* f) {
  entry_check(f);
  terminate_child(f, arg_cell(f, 1, 0));
  return SUCCEED;
}

// mlt_terminate/1 on the Pid of every handle [Pid | _], in order.
step mlt_kill_1(frame* f) {
  entry_check(f);
  cell* rest = push_value(arg_cell(f, 1, 0));
  for (;;) {
    cell* top = local_top;
    if (unify_nil(rest)) return SUCCEED;
    cell c = deref(*rest);
    if (!is_list(c)) return FAIL;
    cell handle = deref(ptr_of(c)[0]);
    *rest = slot_value(ptr_of(c) + 1);
    if (!is_list(handle)) return FAIL;
    terminate_child(f, ptr_of(handle));
    local_top = top;
  }
}

// A child that answers the check keeps its handle; any other is stopped and replaced by a
// new child of the same Program and Args (its handle must be exactly the five elements).
step mlt_reflesh_2(frame* f) {
  entry_check(f);
  cell* rest = push_value(arg_cell(f, 2, 0));
  open_list out;
  open_list_begin(&out, arg_cell(f, 2, 1));
  for (;;) {
    cell* top = local_top;
    if (unify_nil(rest)) return result(open_list_close(&out));
    cell c = deref(*rest);
    if (!is_list(c)) return FAIL;
    cell* handle = push_value(ptr_of(c));
    *rest = slot_value(ptr_of(c) + 1);
    cell* parts = push_handle_parts(handle);
    if (!parts) return FAIL;
    if (!child_answers(f, parts + 1, parts + 2)) {
      cell* full = push_exact_list(handle, 5);
      if (!full) return FAIL;
      terminate_child(f, full);
      if (!spawn_child(f, full + 3, full + 4, handle)) return FAIL;
    }
    if (!open_list_add(f, &out, handle)) return FAIL;
    local_top = top;
  }
}

// Every child of the table, in table order, then halt(0). Kernel row 0 runs this body too.
step mlt_halt_0(frame* f) {
  entry_check(f);
  while (retract_and_stop(f, nullptr)) {
  }
  cell* zero = local_push(int_cell(0));
  call_builtin(f, bi_halt_1, {zero});
  return FAIL;  // halt/1 does not come back
}
