// The editing session and the library predicates that start it.
//
// Everything here calls into Prolog (the key hooks, listing, the commands), so its frames hold
// only trivially destructible objects, and the state kept across calls lives in local-stack
// cells, which the collector updates.
#include "edit_session.h"

#include <initializer_list>

#include "builtin_table.h"
#include "edit_buffer.h"
#include "edit_commands.h"
#include "edit_keys.h"
#include "edit_preds.h"
#include "editor_module.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_calls.h"
#include "lib_cleanup.h"
#include "lib_database.h"
#include "lib_terms.h"
#include "registers.h"
#include "term_access.h"

namespace {

// The registers a session sets besides those of the command loop.
constexpr int KANJI_MODE_REGISTER = 9;   // the user's kanji mode, for the reconsults
constexpr int SEARCH_TEXT_REGISTER = 10;  // the last search text

int call_row(frame* f, int row, std::initializer_list<cell*> args) {
  return call_once_entry(f, kernel_builtin_rows[row].entry, args);
}

// An (Old, New) setting: *old (a fresh variable) gets the value in force, New is set.
void change_setting(frame* f, int row, cell* old, cell value) { call_row(f, row, {old, &value}); }
// Puts back a value change_setting kept.
void put_back_setting(frame* f, int row, cell* saved) {
  cell* top = local_top;
  cell* old = push_fresh_variable(f);
  call_row(f, row, {old, saved});
  local_top = top;
}

// ---- the special keys ------------------------------------------------------------------------
// The user's bindings of the keys 21 on, as d_key/2 gives them, into the list *saved (a fresh
// variable); the first key d_key/2 fails for ends the list.
void save_key_hooks(frame* f, cell* saved) {
  open_list l;
  open_list_begin(&l, saved);
  cell* mark = local_top;
  for (int i = 0; i < BOUND_KEY_COUNT; i++) {
    cell key = int_cell(FIRST_BOUND_KEY + i);
    cell* codes = push_fresh_variable(f);
    cell* goal = local_push(unbound_cell());
    build_goal(f, editor_atom(EA_D_KEY), {&key, codes}, goal);
    int got = call_once(f, goal) && open_list_add(f, &l, codes);
    local_top = mark;
    if (!got) break;
  }
  open_list_close(&l);
}

// d_setkey(N, Codes) for N = 21, 22, ... with each list in turn, until a call fails. The
// lists are the editor's own (list null) or those save_key_hooks kept; a call that raises
// while putting the user's back ends the pass like a failure.
void set_key_hooks(frame* f, const cell* list) {
  cell* top = local_top;
  cell* rest = list ? push_value(list) : nullptr;
  for (int i = 0;; i++) {
    cell* codes;
    if (!list) {
      if (i == BOUND_KEY_COUNT) break;
      codes = push_value(bound_key_codes(i));
    } else {
      cell c = deref(*rest);
      if (!is_list(c)) break;
      cell* pair = ptr_of(c);
      codes = push_value(pair);
      *rest = slot_value(pair + 1);
    }
    cell key = int_cell(FIRST_BOUND_KEY + i);
    cell* goal = local_push(unbound_cell());
    build_goal(f, editor_atom(EA_D_SETKEY), {&key, codes}, goal);  // may collect
    int done = list ? guarded_call(f, goal) == GUARD_SUCCEEDED : call_once(f, goal);
    local_top = codes;
    if (!done) break;
  }
  local_top = top;
}

// ---- the session -------------------------------------------------------------------------------
// What the session puts back: local-stack cells holding the values in force before it, and
// how far the session got in changing them. The cells are pushed before the scope opens, so
// they outlive a jump out of it.
struct session_state {
  cell* kanji;        // the user's kanji mode
  cell* hooks;        // the user's key bindings, as a list
  cell* unknown;      // the unknown-predicate mode
  cell* file_errors;  // the file-error switch
  cell* error_mode;
  cell* verbose;      // s_verbos/2
  int hooks_saved;    // hooks holds the user's bindings, whole
  int unknown_set;
  int cursor_saved;   // e_cupos/2 holds the session's position
  int modes_set;      // the last three were changed
};

// The session's steps up to and through the command loop: 1 when a command ended it, 0 when
// the window could not be opened or no key could be read.
int open_session(frame* f, void* data) {
  session_state* s = static_cast<session_state*>(data);
  save_key_hooks(f, s->hooks);
  s->hooks_saved = 1;
  set_key_hooks(f, nullptr);
  change_setting(f, ROW_bi_unknown_2_246, s->unknown, atom_cell(editor_atom(EA_FAIL)));
  s->unknown_set = 1;
  save_console_cursor(f);
  s->cursor_saved = 1;
  if (!ok(with_int(f, e_init_1, current_edit_buffer()->window_height))) return 0;
  change_setting(f, ROW_bi_fileerrors_2_52, s->file_errors, atom_cell(editor_atom(EA_FAIL)));
  change_setting(f, ROW_bi_errormode_2_257, s->error_mode, int_cell(0));
  change_setting(f, ROW_bi_s_verbos_2_259, s->verbose, atom_cell(editor_atom(EA_OFF)));
  s->modes_set = 1;
  cell k = deref(*s->kanji);
  atom_registers[KANJI_MODE_REGISTER] = is_atom(k) ? atom_of(k) : editor_atom(EA_ON);
  integer_registers[0] = 0;
  atom_registers[SEARCH_TEXT_REGISTER] = editor_atom(EA_NIL);
  return run_editor_command_loop(f) ? 1 : 0;
}

// Runs however the session ends: when the loop ends, and when a long jump leaves past it
// (an error in a key hook, an error of 200, a throw to a catch outside the editor, the break
// levels' jumps). Puts back what the session had changed so far: the console, the user's
// settings, the kanji mode and the key bindings.
void end_session(frame* f, void* data) {
  session_state* s = static_cast<session_state*>(data);
  without_args(f, e_end_0);
  if (s->modes_set) put_back_setting(f, ROW_bi_s_verbos_2_259, s->verbose);
  if (s->unknown_set) put_back_setting(f, ROW_bi_unknown_2_246, s->unknown);
  if (s->modes_set) {
    put_back_setting(f, ROW_bi_fileerrors_2_52, s->file_errors);
    put_back_setting(f, ROW_bi_errormode_2_257, s->error_mode);
  }
  if (s->cursor_saved) restore_console_cursor(f);
  put_back_setting(f, ROW_bi_kanji_mode_2_176, s->kanji);
  if (s->hooks_saved) set_key_hooks(f, s->hooks);
}

}  // namespace

void save_console_cursor(frame* f) {
  cell* top = local_top;
  cell* x = push_fresh_variable(f);
  cell* y = push_fresh_variable(f);
  if (call_row(f, ROW_bi_d_pos_2_226, {x, y})) {
    cell* clause = local_push(unbound_cell());
    build_goal(f, editor_atom(EA_E_CUPOS), {x, y}, clause);
    asserta_clause(f, clause);
  }
  local_top = top;
}

void restore_console_cursor(frame* f) {
  int64_t height = current_edit_buffer()->window_height;
  cell* top = local_top;
  cell* x = push_fresh_variable(f);
  cell* y = push_fresh_variable(f);
  cell* clause = local_push(unbound_cell());
  build_goal(f, editor_atom(EA_E_CUPOS), {x, y}, clause);
  if (retract_first(f, clause)) {
    cell cx = deref(*x), cy = deref(*y);
    cell column = int_cell(1), row = int_cell(static_cast<word>(height + 2));
    if (is_int(cx) && is_int(cy) && int_of(cy) > height + 1) {
      column = cx;
      row = cy;
    }
    call_row(f, ROW_bi_d_cursor_2_224, {&column, &row});
  }
  local_top = top;
}

step run_editor_session(frame* f, cell* kanji) {
  session_state s{};
  s.kanji = kanji;
  s.hooks = push_fresh_variable(f);
  s.unknown = push_fresh_variable(f);
  s.file_errors = push_fresh_variable(f);
  s.error_mode = push_fresh_variable(f);
  s.verbose = push_fresh_variable(f);
  return run_with_cleanup(f, open_session, end_session, &s) ? SUCCEED : FAIL;
}

// ---- the library predicates ----------------------------------------------------------------
namespace {

// The kanji mode on for the editor; *kanji (a fresh variable) gets the user's.
cell* kanji_mode_on(frame* f) {
  cell* kanji = push_fresh_variable(f);
  change_setting(f, ROW_bi_kanji_mode_2_176, kanji, atom_cell(editor_atom(EA_ON)));
  return kanji;
}

struct listing_job {
  cell* spec;    // null: every dynamic predicate
  cell* kanji;
  int listed;
};

int list_into_buffer(frame* f, void* data) {
  listing_job* j = static_cast<listing_job*>(data);
  if (j->spec)
    call_row(f, ROW_bi_listing_1_6, {j->spec});
  else
    call_row(f, ROW_bi_listing_0_5, {});
  j->listed = 1;
  return 1;
}

// The edit stream is closed however the listing ends; when an error ends it (a full buffer)
// the user's kanji mode is put back too before the error reaches the caller.
void end_listing(frame* f, void* data) {
  listing_job* j = static_cast<listing_job*>(data);
  call_row(f, ROW_bi_told_0_47, {});
  if (!j->listed) put_back_setting(f, ROW_bi_kanji_mode_2_176, j->kanji);
}

// edit/1 and editall/0: the buffer emptied, the listing of spec written into it, the session
// from its start.
step edit_listing(frame* f, cell* spec) {
  if (!prepare_edit_buffer(f)) return FAIL;
  cell* kanji = kanji_mode_on(f);
  cell* change = push_fresh_variable(f);
  local_push(atom_cell(editor_atom(EA_OFF)));
  e_change_2(f, change);
  without_args(f, e_new_0);
  cell edit = atom_cell(editor_atom(EA_EDIT));
  if (!call_row(f, ROW_bi_tell_1_44, {&edit})) {
    put_back_setting(f, ROW_bi_kanji_mode_2_176, kanji);
    return FAIL;
  }
  listing_job job{spec, kanji, 0};
  run_with_cleanup(f, list_into_buffer, end_listing, &job);
  with_int(f, e_jump_1, 0);
  return run_editor_session(f, kanji);
}

}  // namespace

step editor_edit_0(frame* f) {
  entry_check(f);
  if (!prepare_edit_buffer(f)) return FAIL;
  return run_editor_session(f, kanji_mode_on(f));
}

step editor_edit_1(frame* f) {
  entry_check(f);
  cell* spec = arg_cell(f, 1, 0);
  return edit_listing(f, is_unbound(deref(*spec)) ? nullptr : spec);
}

step editor_editall_0(frame* f) {
  entry_check(f);
  return edit_listing(f, nullptr);
}
