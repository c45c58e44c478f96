// The ODBC library module: named connections and statements over the sql_ glue. The program
// describes them in facts (sql_connect_data/4, sql_statement/3, read with call/1); the module
// keeps one environment and the open connections in the system fact
// odbc_env0(Env, Conns - Tail), an open list of [Dbc, DSN - Name, User, Stmts] entries whose
// statements, (Name - Stmt) - Buffers, are reused by name.
//
// The glue is called through goals, so its predicates' errors and diagnostics are the ones a
// program calling them sees. Every term a goal may move is held in a local-stack cell.
#include "odbc_library.h"

#include "areas.h"
#include "atom_table.h"
#include "build.h"
#include "builtin_table.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_adapters.h"
#include "lib_calls.h"
#include "lib_database.h"
#include "lib_terms.h"
#include "odbc_sql_build.h"
#include "registers.h"
#include "term_access.h"
#include "unify.h"

namespace {

#define ODBC_LIBRARY_ATOMS(X)                                                                  \
  X(L_ENV0, "odbc_env0") X(L_MINUS, "-") X(L_CONNECT_DATA, "sql_connect_data")                \
  X(L_STATEMENT, "sql_statement") X(L_S_MODE, "s_mode") X(L_ON, "on") X(L_OFF, "off")         \
  X(L_ALLOC_ENV, "sql_alloc_env") X(L_ALLOC_CONNECT, "sql_alloc_connect")                     \
  X(L_CONNECT, "sql_connect") X(L_ALLOC_HANDLE, "sql_alloc_handle")                            \
  X(L_HANDLE_STMT, "sql_handle_stmt") X(L_HANDLE_ENV, "sql_handle_env")                        \
  X(L_FREE_HANDLE, "sql_free_handle") X(L_FREE_PARAMS, "sql_free_params")                      \
  X(L_DISCONNECT, "sql_disconnect") X(L_FREE_CONNECT, "sql_free_connect")                      \
  X(L_PREPARE, "sql_prepare") X(L_BIND_COL, "sql_bind_col") X(L_EXECUTE, "sql_execute")        \
  X(L_FETCH, "sql_fetch") X(L_SUCCEEDED, "sql_succeeded") X(L_GET_PARAM, "sql_get_param")      \
  X(L_CANCEL, "sql_cancel") X(L_EXEC_DIRECT, "sql_exec_direct") X(L_CHAR, "char")              \
  X(L_DATE, "date") X(L_LONG, "long") X(L_DOUBLE, "double") X(L_TIMESTAMP, "timestamp")        \
  X(L_C_CHAR, "sql_c_char") X(L_C_DATE, "sql_c_date") X(L_C_LONG, "sql_c_long")                \
  X(L_C_DOUBLE, "sql_c_double") X(L_C_TIMESTAMP, "sql_c_timestamp") X(L_TAG, "tag")            \
  X(L_NULL, "NULL!") X(L_SELECT_EACH, "select_each") X(L_CATCH, "catch")

enum library_atom_index {
#define X(id, name) id,
  ODBC_LIBRARY_ATOMS(X)
#undef X
  LIBRARY_ATOM_COUNT
};
module_atom atoms_table[LIBRARY_ATOM_COUNT] = {
#define X(id, name) {name, 0},
    ODBC_LIBRARY_ATOMS(X)
#undef X
};

word atom(library_atom_index i) { return atoms_table[i].atom; }
cell* push_atom(library_atom_index i) { return local_push(atom_cell(atom(i))); }
step result(int ok) { return ok ? SUCCEED : FAIL; }

// ---- goals -----------------------------------------------------------------------------------

// Runs name(args...) to its first solution; its bindings are kept. Errors pass through.
int run(frame* f, library_atom_index name, std::initializer_list<cell*> args) {
  cell* top = local_top;
  cell* goal = local_push(atom_cell(ATOM_NIL));
  build_goal(f, atom(name), args, goal);  // may collect
  int ok = call_once(f, goal);
  local_top = top;
  return ok;
}

cell* fresh(frame* f) { return push_fresh_variable(f); }

// dst := A - B (may collect).
void pair(frame* f, cell* a, cell* b, cell* dst) { build_struct(f, dst, atom(L_MINUS), {a, b}); }

// The system mode on for the fact's change, then off (the mode before is not put back).
int system_mode(frame* f, library_atom_index mode) {
  cell* old = fresh(f);
  cell* m = push_atom(mode);
  return run(f, L_S_MODE, {old, m});
}

// odbc_env0(Env, Conns - Tail), its first solution: 1 with the cells bound.
int odbc_env(frame* f, cell* env, cell* conns, cell* tail) {
  cell* top = local_top;
  cell* p = local_push(atom_cell(ATOM_NIL));
  pair(f, conns, tail, p);
  int ok = run(f, L_ENV0, {env, p});
  local_top = top;
  return ok;
}

// Records a new environment: odbc_env0(Env, L - L).
void add_environment(frame* f, cell* env) {
  cell* l = fresh(f);
  cell* p = local_push(atom_cell(ATOM_NIL));
  pair(f, l, l, p);
  cell* fact = local_push(atom_cell(ATOM_NIL));
  build_goal(f, atom(L_ENV0), {env, p}, fact);
  system_mode(f, L_ON);
  assertz_clause(f, fact);
  system_mode(f, L_OFF);
}

// The environment, made and recorded when there is none; 0 when none can be made.
int environment(frame* f, cell* env) {
  cell* conns = fresh(f);
  cell* tail = fresh(f);
  if (odbc_env(f, env, conns, tail)) return 1;
  if (!run(f, L_ALLOC_ENV, {env})) return 0;
  add_environment(f, env);
  return 1;
}

// Appends a connection entry: the fact is retracted with its tail bound to [Entry | NewTail]
// and asserted again with NewTail as its tail.
int add_connection(frame* f, cell* entry) {
  cell* env = fresh(f);
  cell* conns = fresh(f);
  cell* new_tail = fresh(f);
  cell* cons = local_push(atom_cell(ATOM_NIL));
  build_cons(f, entry, new_tail, cons);
  cell* p = local_push(atom_cell(ATOM_NIL));
  pair(f, conns, cons, p);
  cell* old_fact = local_push(atom_cell(ATOM_NIL));
  build_goal(f, atom(L_ENV0), {env, p}, old_fact);
  system_mode(f, L_ON);
  int ok = retract_first(f, old_fact);
  if (ok) {
    cell* p2 = local_push(atom_cell(ATOM_NIL));
    pair(f, conns, new_tail, p2);
    cell* fact = local_push(atom_cell(ATOM_NIL));
    build_goal(f, atom(L_ENV0), {env, p2}, fact);
    assertz_clause(f, fact);
  }
  system_mode(f, L_OFF);
  return ok;
}

// The elements of a four-element entry [Dbc, DN, User, Stmts]; false for another shape.
bool entry_parts(cell e, cell** parts) {
  for (int i = 0; i < 4; i++) {
    if (!is_list(e)) return false;
    parts[i] = ptr_of(e);
    e = deref(ptr_of(e)[1]);
  }
  return true;
}

// The first open connection entry whose DSN - Name and User unify with the cells (their
// bindings kept): 1 with *dbc and *stmts set to slots of its first and fourth elements.
int find_connection(cell* conns, cell* dsn_name, cell* user, cell* dbc, cell* stmts) {
  for (cell c = deref(*conns); is_list(c); c = deref(ptr_of(c)[1])) {
    cell* parts[4];
    if (!entry_parts(deref(*ptr_of(c)), parts)) continue;
    cell** mark = bindings_mark();
    if (unify(parts[1], dsn_name) && unify(parts[2], user)) {
      *dbc = slot_value(deref_ptr(parts[0]));
      *stmts = slot_value(deref_ptr(parts[3]));
      return 1;
    }
    undo_bindings(mark);
  }
  return 0;
}

// odbc_open/3's work: 1 once the connection is open.
int open_connection(frame* f, cell* dsn_name, cell* user, cell* password) {
  cell cn = deref(*dsn_name);
  if (!is_struct(cn) || atom_of(ptr_of(cn)[0]) != atom(L_MINUS) || cn.small != 2) return 0;
  cell* dsn = local_push(slot_value(ptr_of(cn) + 1));
  for (int attempt = 0; attempt < 2; attempt++) {
    cell* env = fresh(f);
    cell* conns = fresh(f);
    cell* tail = fresh(f);
    if (!odbc_env(f, env, conns, tail)) {
      if (!run(f, L_ALLOC_ENV, {env})) return 0;
      add_environment(f, env);
      continue;
    }
    cell* dbc = local_push(atom_cell(ATOM_NIL));
    cell* stmts = local_push(atom_cell(ATOM_NIL));
    if (find_connection(conns, dsn_name, user, dbc, stmts)) return 1;
    dbc = fresh(f);
    if (!run(f, L_ALLOC_CONNECT, {env, dbc})) return 0;
    if (!run(f, L_CONNECT, {dbc, dsn, user, password})) return 0;
    cell* nil = local_push(atom_cell(ATOM_NIL));
    cell* entry = local_push(atom_cell(ATOM_NIL));
    build_list(f, entry, nil, {dbc, dsn_name, user, nil});
    return add_connection(f, entry);
  }
  return 0;
}

step odbc_open_3(frame* f) {
  entry_check(f);
  return result(open_connection(f, arg_cell(f, 3, 0), arg_cell(f, 3, 1), arg_cell(f, 3, 2)));
}

// ---- closing ---------------------------------------------------------------------------------

// Frees each statement of a statement list and its buffers.
int free_statements(frame* f, cell* stmts) {
  cell* rest = local_push(slot_value(stmts));
  cell* stmt_type = push_atom(L_HANDLE_STMT);
  for (;;) {
    cell c = deref(*rest);
    if (!is_list(c)) return 1;
    cell* top = local_top;
    // (Name - Stmt) - Buffers
    cell e = deref(*ptr_of(c));
    *rest = slot_value(ptr_of(c) + 1);
    if (!is_struct(e) || e.small != 2) continue;
    cell ns = deref(ptr_of(e)[1]);
    if (!is_struct(ns) || ns.small != 2) continue;
    cell* stmt = local_push(slot_value(deref_ptr(ptr_of(ns) + 2)));
    cell* buffers = local_push(slot_value(deref_ptr(ptr_of(e) + 2)));
    if (!run(f, L_FREE_HANDLE, {stmt_type, stmt}) || !run(f, L_FREE_PARAMS, {buffers})) return 0;
    local_top = top;
  }
}

step odbc_close_0(frame* f) {
  entry_check(f);
  cell* env = fresh(f);
  cell* conns = fresh(f);
  cell* tail = fresh(f);
  if (!odbc_env(f, env, conns, tail)) return SUCCEED;
  cell* any_env = fresh(f);
  cell* any = fresh(f);
  cell* fact = local_push(atom_cell(ATOM_NIL));
  build_goal(f, atom(L_ENV0), {any_env, any}, fact);
  system_mode(f, L_ON);
  retract_first(f, fact);
  system_mode(f, L_OFF);
  cell* rest = local_push(slot_value(conns));
  for (;;) {
    cell c = deref(*rest);
    if (!is_list(c)) break;
    cell* top = local_top;
    cell* parts[4];
    *rest = slot_value(ptr_of(c) + 1);
    if (!entry_parts(deref(*ptr_of(c)), parts)) continue;
    cell* dbc = local_push(slot_value(deref_ptr(parts[0])));
    cell* stmts = local_push(slot_value(deref_ptr(parts[3])));
    if (!free_statements(f, stmts) || !run(f, L_DISCONNECT, {dbc}) ||
        !run(f, L_FREE_CONNECT, {dbc}))
      return FAIL;
    local_top = top;
  }
  cell* env_type = push_atom(L_HANDLE_ENV);
  return result(run(f, L_FREE_HANDLE, {env_type, env}));
}

// ---- statements ------------------------------------------------------------------------------

// The buffer type and Max a column term asks for; a column term of another kind is written
// with a newline and raises error 199.
void column_spec(frame* f, cell* spec, cell* type, cell* max) {
  cell s = deref(*spec);
  *max = int_cell(0);
  if (is_struct(s) && s.small == 2 && atom_of(ptr_of(s)[0]) == atom(L_MINUS) &&
      is_atom(deref(ptr_of(s)[1])) && atom_of(deref(ptr_of(s)[1])) == atom(L_CHAR)) {
    *type = atom_cell(atom(L_C_CHAR));
    *max = slot_value(deref_ptr(ptr_of(s) + 2));
    return;
  }
  if (is_atom(s)) {
    static const library_atom_index specs[][2] = {{L_DATE, L_C_DATE},
                                                  {L_LONG, L_C_LONG},
                                                  {L_DOUBLE, L_C_DOUBLE},
                                                  {L_TIMESTAMP, L_C_TIMESTAMP}};
    for (const auto& row : specs) {
      if (atom_of(s) == atom(row[0])) {
        *type = atom_cell(atom(row[1]));
        return;
      }
    }
  }
  call_write(f, spec);
  call_nl(f);
  raise_error(199);
}

// Binds column k (from 1) of the statement for each column term; buffers := their list.
int bind_columns(frame* f, cell* stmt, cell* columns, cell* buffers) {
  cell* rest = local_push(slot_value(columns));
  open_list out;
  open_list_begin(&out, buffers);
  for (word k = 1;; k++) {
    cell c = deref(*rest);
    if (!is_list(c)) break;
    cell* top = local_top;
    cell* spec = local_push(slot_value(deref_ptr(ptr_of(c))));
    *rest = slot_value(ptr_of(c) + 1);
    cell* type = local_push(atom_cell(ATOM_NIL));
    cell* max = local_push(atom_cell(ATOM_NIL));
    column_spec(f, spec, type, max);
    cell* column = local_push(int_cell(k));
    cell* buffer = fresh(f);
    if (!run(f, L_BIND_COL, {stmt, column, type, buffer, max})) return 0;
    if (!open_list_add(f, &out, buffer)) return 0;
    local_top = top;
  }
  return open_list_close(&out);
}

// The statement entry of Name in the list: its handle and buffers; 0 when there is none.
int find_statement(cell* stmts, cell* name, cell* stmt, cell* buffers) {
  for (cell c = deref(*stmts); is_list(c); c = deref(ptr_of(c)[1])) {
    cell e = deref(*ptr_of(c));
    if (!is_struct(e) || e.small != 2) continue;
    cell ns = deref(ptr_of(e)[1]);
    if (!is_struct(ns) || ns.small != 2) continue;
    cell n = deref(ptr_of(ns)[1]), want = deref(*name);
    if (!is_atom(n) || !is_atom(want) || atom_of(n) != atom_of(want)) continue;
    *stmt = slot_value(deref_ptr(ptr_of(ns) + 2));
    *buffers = slot_value(deref_ptr(ptr_of(e) + 2));
    return 1;
  }
  return 0;
}

// new_stmts := the statement list with the entry of Name taking the new buffers, or with a new
// entry at its end.
void replace_statement(frame* f, cell* stmts, cell* name, cell* stmt, cell* buffers,
                       cell* new_stmts) {
  cell* ns = local_push(atom_cell(ATOM_NIL));
  pair(f, name, stmt, ns);
  cell* entry = local_push(atom_cell(ATOM_NIL));
  pair(f, ns, buffers, entry);
  open_list out;
  open_list_begin(&out, new_stmts);
  cell* rest = local_push(slot_value(stmts));
  bool replaced = false;
  for (;;) {
    cell c = deref(*rest);
    if (!is_list(c)) break;
    cell* top = local_top;
    cell* element = local_push(slot_value(deref_ptr(ptr_of(c))));
    *rest = slot_value(ptr_of(c) + 1);
    cell e = deref(*element);
    if (!replaced && is_struct(e) && e.small == 2) {
      cell n2 = deref(ptr_of(e)[1]);
      if (is_struct(n2) && n2.small == 2 && is_atom(deref(ptr_of(n2)[1])) &&
          atom_of(deref(ptr_of(n2)[1])) == atom_of(deref(*name))) {
        *element = *entry;
        replaced = true;
      }
    }
    open_list_add(f, &out, element);
    local_top = top;
  }
  if (!replaced) open_list_add(f, &out, entry);
  open_list_close(&out);
}

// new_conns := Conns with the fourth element of the entry of Dbc replaced: the entries before
// it copied, the rest of the list (and its open tail) shared. 0 when no entry has that Dbc.
int update_entry(frame* f, cell* conns, cell* dbc, cell* stmts, cell* new_conns) {
  open_list out;
  open_list_begin(&out, new_conns);
  cell* rest = local_push(slot_value(conns));
  for (;;) {
    cell c = deref(*rest);
    if (!is_list(c)) return 0;
    cell* top = local_top;
    cell* element = local_push(slot_value(deref_ptr(ptr_of(c))));
    cell* after = local_push(slot_value(ptr_of(c) + 1));
    cell* parts[4];
    cell d = deref(*dbc);
    if (entry_parts(deref(*element), parts) && is_int(deref(*parts[0])) && is_int(d) &&
        int_of(deref(*parts[0])) == int_of(d)) {
      cell* dn = local_push(slot_value(deref_ptr(parts[1])));
      cell* user = local_push(slot_value(deref_ptr(parts[2])));
      cell* nil = local_push(atom_cell(ATOM_NIL));
      cell* entry = local_push(atom_cell(ATOM_NIL));
      build_list(f, entry, nil, {dbc, dn, user, stmts});
      open_list_add(f, &out, entry);
      return unify(out.tail, after);
    }
    open_list_add(f, &out, element);
    *rest = *after;
    local_top = top;
  }
}

// Rewrites the fact with the connection's new statement list.
int store_statements(frame* f, cell* dbc, cell* stmts) {
  cell* env = fresh(f);
  cell* conns = fresh(f);
  cell* tail = fresh(f);
  if (!odbc_env(f, env, conns, tail)) return 0;
  cell* new_conns = fresh(f);
  if (!update_entry(f, conns, dbc, stmts, new_conns)) return 0;
  cell* any_env = fresh(f);
  cell* any = fresh(f);
  cell* old_fact = local_push(atom_cell(ATOM_NIL));
  build_goal(f, atom(L_ENV0), {any_env, any}, old_fact);
  cell* p = local_push(atom_cell(ATOM_NIL));
  pair(f, new_conns, tail, p);
  cell* fact = local_push(atom_cell(ATOM_NIL));
  build_goal(f, atom(L_ENV0), {env, p}, fact);
  system_mode(f, L_ON);
  retract_first(f, old_fact);
  assertz_clause(f, fact);
  system_mode(f, L_OFF);
  return 1;
}

// sql_execute; when it fails with editor switch 1 on, the text is written as a code list and
// then as characters, each with a newline.
int execute_or_trace(frame* f, cell* stmt, cell* text) {
  if (run(f, L_EXECUTE, {stmt})) return 1;
  if (!editor_switches[1]) return 0;
  call_write(f, text);
  call_nl(f);
  cell* rest = local_push(slot_value(text));
  for (cell c = deref(*rest); is_list(c); c = deref(*rest)) {
    cell* code = local_push(slot_value(deref_ptr(ptr_of(c))));
    *rest = slot_value(ptr_of(c) + 1);
    call_put(f, code);
    local_top = code;
  }
  call_nl(f);
  return 0;
}

// The first sql_statement(Name, Columns, Template) and the text it makes with the parameters.
int statement_text(frame* f, cell* name, cell* params, cell* columns, cell* text) {
  cell* tmpl = fresh(f);
  if (!run(f, L_STATEMENT, {name, columns, tmpl})) return 0;
  build_sql_text(f, tmpl, params, text);
  return 1;
}

// ---- rows ------------------------------------------------------------------------------------

// Registers of a row loop, from f->args: Stmt, Buffers, Ball, Row.
answer_kind fetch_answer(frame* f, unsigned i, void*) {
  cell* regs = f->args;
  if (is_atom(deref(regs[1])) && atom_of(deref(regs[1])) == ATOM_NIL) {
    if (i > 0) return ANSWERS_END;
    return unify_nil(regs + 3) ? ANSWER_LAST : ANSWERS_END;
  }
  cell* code = fresh(f);
  if (!run(f, L_FETCH, {regs, code})) return ANSWERS_END;
  cell c = deref(*code);
  if (!is_atom(c) || atom_of(c) != atom(L_SUCCEEDED)) {
    call_builtin(f, bi_throw_1, {regs + 2});
    return ANSWERS_END;
  }
  cell* values = fresh(f);
  open_list out;
  open_list_begin(&out, values);
  cell* rest = local_push(regs[1]);
  for (cell b = deref(*rest); is_list(b); b = deref(*rest)) {
    cell* buffer = local_push(slot_value(deref_ptr(ptr_of(b))));
    *rest = slot_value(ptr_of(b) + 1);
    cell* value = fresh(f);
    if (!run(f, L_GET_PARAM, {buffer, value})) return ANSWER_NONE;
    open_list_add(f, &out, value);
  }
  open_list_close(&out);
  return unify(regs + 3, values) ? ANSWER_MADE : ANSWER_NONE;
}

// The rows one per solution: the registers pushed at f->args, then the loop. Nothing between
// reading the cells and pushing them collects.
step row_loop(frame* f, cell* stmt, cell* buffers, cell* ball, cell* row) {
  cell regs[4] = {slot_value(stmt), slot_value(buffers), slot_value(ball), slot_value(row)};
  for (cell& r : regs)
    if (is_ref(r)) r = slot_value(deref_ptr(ptr_of(r)));
  local_top = f->args;
  for (cell r : regs) local_push(r);
  return answer_loop(f, fetch_answer, nullptr);
}

step fetch_one_4(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 4, 0);
  cell* row = local_push(slot_value(a + 3));
  cell* ball = local_push(slot_value(a + 1));
  cell* buffers = local_push(slot_value(a + 2));
  cell* stmt = local_push(slot_value(a));
  return row_loop(f, stmt, buffers, ball, row);
}

// select_each/6's work.
step select_each(frame* f, cell* dsn, cell* user, cell* name, cell* params, cell* ball,
                 cell* row) {
  cell* dn = local_push(atom_cell(ATOM_NIL));
  pair(f, dsn, name, dn);
  cell* dbc = local_push(atom_cell(ATOM_NIL));
  cell* stmts = local_push(atom_cell(ATOM_NIL));
  for (int attempt = 0;; attempt++) {
    cell* env = fresh(f);
    cell* conns = fresh(f);
    cell* tail = fresh(f);
    if (odbc_env(f, env, conns, tail) && find_connection(conns, dn, user, dbc, stmts)) break;
    if (attempt > 0) return FAIL;
    cell* password = fresh(f);
    if (!run(f, L_CONNECT_DATA, {name, dsn, user, password})) return FAIL;
    if (!open_connection(f, dn, user, password)) return FAIL;
  }
  // get_stmt
  cell* stmt = fresh(f);
  cell* old_buffers = fresh(f);
  bool reused = find_statement(stmts, name, stmt, old_buffers);
  if (reused) {
    if (!run(f, L_CANCEL, {stmt}) || !run(f, L_FREE_PARAMS, {old_buffers})) return FAIL;
  } else {
    cell* stmt_type = push_atom(L_HANDLE_STMT);
    if (!run(f, L_ALLOC_HANDLE, {stmt_type, dbc, stmt})) return FAIL;
  }
  cell* buffers = fresh(f);
  cell* new_stmts = fresh(f);
  replace_statement(f, stmts, name, stmt, buffers, new_stmts);
  // A new statement is recorded at once, so that odbc_close/0 frees it even when the text,
  // the prepare or a column fails below (SQLite will not disconnect while it lives).
  if (!reused && !store_statements(f, dbc, new_stmts)) return FAIL;
  cell* columns = fresh(f);
  cell* text = local_push(atom_cell(ATOM_NIL));
  if (!statement_text(f, name, params, columns, text)) return FAIL;
  if (!run(f, L_PREPARE, {stmt, text})) return FAIL;
  if (!bind_columns(f, stmt, columns, buffers)) return FAIL;
  if (!store_statements(f, dbc, new_stmts)) return FAIL;
  if (!execute_or_trace(f, stmt, text)) return FAIL;
  return row_loop(f, stmt, buffers, ball, row);
}

step select_each_6(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 6, 0);
  return select_each(f, a, a + 1, a + 2, a + 3, a + 4, a + 5);
}

step select_each_4(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 4, 0);
  cell* dsn = fresh(f);
  cell* user = fresh(f);
  cell* password = fresh(f);
  cell* probe_dsn = fresh(f);
  cell* probe_user = fresh(f);
  if (run(f, L_CONNECT_DATA, {a, probe_dsn, probe_user, password})) {
    *dsn = slot_value(probe_dsn);
    *user = slot_value(probe_user);
  }
  return select_each(f, dsn, user, a, a + 1, a + 2, a + 3);
}

// A solution of select_each/3's goal is one of its own when Row is a list whose first element
// is bound (the end of the rows leaves it unbound).
step row_found(frame* continued, frame* callee) {
  cell r = deref(*arg_cell(continued->parent, 3, 0));
  if (!is_list(r) || is_unbound(deref(*ptr_of(r)))) return FAIL;
  return last_call(callee, true_0, continued->parent);
}

step select_each_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  cell* tag = push_atom(L_TAG);
  cell* inner = local_push(atom_cell(ATOM_NIL));
  build_goal(f, atom(L_SELECT_EACH), {a + 1, a + 2, tag, a}, inner);
  cell* goal = local_push(atom_cell(ATOM_NIL));
  build_goal(f, atom(L_CATCH), {tag, inner}, goal);
  call_each(f, goal, row_found);
  return FAIL;
}

// ---- statements run once ---------------------------------------------------------------------

// The first sql_connect_data(Name, DSN, User, Password) and sql_statement(Name, [], Template).
int statement_data(frame* f, cell* name, cell* dsn, cell* user, cell* password, cell* tmpl) {
  cell* nil = local_push(atom_cell(ATOM_NIL));
  return run(f, L_CONNECT_DATA, {name, dsn, user, password}) &&
         run(f, L_STATEMENT, {name, nil, tmpl});
}

// A connection and a statement on it, not recorded in the fact.
int open_statement(frame* f, cell* env, cell* dsn, cell* user, cell* password, cell* dbc,
                   cell* stmt) {
  cell* stmt_type = push_atom(L_HANDLE_STMT);
  return run(f, L_ALLOC_CONNECT, {env, dbc}) && run(f, L_CONNECT, {dbc, dsn, user, password}) &&
         run(f, L_ALLOC_HANDLE, {stmt_type, dbc, stmt});
}

int close_statement(frame* f, cell* dbc, cell* stmt) {
  cell* stmt_type = push_atom(L_HANDLE_STMT);
  return run(f, L_CANCEL, {stmt}) && run(f, L_FREE_HANDLE, {stmt_type, stmt}) &&
         run(f, L_DISCONNECT, {dbc}) && run(f, L_FREE_CONNECT, {dbc});
}

step exec_direct_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  cell* dsn = fresh(f);
  cell* user = fresh(f);
  cell* password = fresh(f);
  cell* tmpl = fresh(f);
  if (!statement_data(f, a, dsn, user, password, tmpl)) return FAIL;
  cell* env = fresh(f);
  if (!environment(f, env)) return FAIL;
  cell* text = local_push(atom_cell(ATOM_NIL));
  build_sql_text(f, tmpl, a + 1, text);
  cell* dbc = fresh(f);
  cell* stmt = fresh(f);
  if (!open_statement(f, env, dsn, user, password, dbc, stmt)) return FAIL;
  cell* goal = local_push(atom_cell(ATOM_NIL));
  build_goal(f, atom(L_EXEC_DIRECT), {stmt, text}, goal);
  int status = guarded_call(f, goal);
  close_statement(f, dbc, stmt);
  return result(status == GUARD_SUCCEEDED);
}

step exec_directs_pre_4(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 4, 0);
  cell* dsn = fresh(f);
  cell* user = fresh(f);
  cell* password = fresh(f);
  if (!statement_data(f, a, dsn, user, password, a + 3)) return FAIL;
  cell* env = fresh(f);
  if (!environment(f, env)) return FAIL;
  return result(open_statement(f, env, dsn, user, password, a + 1, a + 2));
}

// One run under the guard: the text (error 9 for a refused value) and sql_exec_direct.
// Arguments: Stmt, Template, Params.
step exec_one_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  cell* text = local_push(atom_cell(ATOM_NIL));
  build_sql_text(f, a + 1, a + 2, text);
  return result(run(f, L_EXEC_DIRECT, {a, text}));
}

step exec_directs_main_4(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 4, 0);
  cell* rest = local_push(slot_value(a + 2));
  open_list failed;
  open_list_begin(&failed, a + 3);
  for (;;) {
    cell c = deref(*rest);
    if (!is_list(c)) break;
    cell* top = local_top;
    cell* params = local_push(slot_value(deref_ptr(ptr_of(c))));
    *rest = slot_value(ptr_of(c) + 1);
    if (guarded_call_entry(f, exec_one_3, {a, a + 1, params}) != GUARD_SUCCEEDED &&
        !open_list_add(f, &failed, params))
      return FAIL;
    local_top = top;
  }
  return result(unify_nil(rest) && open_list_close(&failed));
}

step exec_directs_post_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  return result(close_statement(f, a, a + 1));
}

step exec_directs_3(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 3, 0);
  cell* dbc = fresh(f);
  cell* stmt = fresh(f);
  cell* tmpl = fresh(f);
  cell* rest = local_push(slot_value(a + 1));
  if (call_once_entry(f, exec_directs_pre_4, {a, dbc, stmt, tmpl}) == 0) return FAIL;
  if (call_once_entry(f, exec_directs_main_4, {stmt, tmpl, rest, a + 2}) == 0) return FAIL;
  return result(call_once_entry(f, exec_directs_post_2, {dbc, stmt}));
}

step is_null_1(frame* f) {
  entry_check(f);
  return result(unify_atom(arg_cell(f, 1, 0), atom(L_NULL)));
}

step sql_cancels_1(frame* f) {
  entry_check(f);
  cell* env = fresh(f);
  cell* conns = fresh(f);
  cell* tail = fresh(f);
  if (!odbc_env(f, env, conns, tail)) return SUCCEED;
  cell c = deref(*conns);
  if (!is_list(c)) return SUCCEED;
  cell* parts[4];
  if (!entry_parts(deref(*ptr_of(c)), parts)) return SUCCEED;
  cell* stmts = local_push(slot_value(deref_ptr(parts[3])));
  cell* stmt = fresh(f);
  cell* buffers = fresh(f);
  if (!find_statement(stmts, arg_cell(f, 1, 0), stmt, buffers)) return SUCCEED;
  return result(run(f, L_CANCEL, {stmt}) && run(f, L_FREE_PARAMS, {buffers}));
}

const module_pred preds[] = {
    {"odbc_open", 3, odbc_open_3},
    {"odbc_close", 0, odbc_close_0},
    {"select_each", 6, select_each_6},
    {"select_each", 4, select_each_4},
    {"select_each", 3, select_each_3},
    {"fetch_one", 4, fetch_one_4},
    {"exec_direct", 2, exec_direct_2},
    {"exec_directs", 3, exec_directs_3},
    {"exec_directs_pre", 4, exec_directs_pre_4},
    {"exec_directs_main", 4, exec_directs_main_4},
    {"exec_directs_post", 2, exec_directs_post_2},
    {"is_null", 1, is_null_1},
    {"sql_cancels", 1, sql_cancels_1},
};

}  // namespace

const module_desc odbc_library_module = {
    "odbc_library", atoms_table, LIBRARY_ATOM_COUNT, nullptr, nullptr, 0, nullptr, 0,
    preds,          sizeof preds / sizeof preds[0],  nullptr,
};
