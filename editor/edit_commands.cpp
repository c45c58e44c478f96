// The editor's key commands on the current buffer, each built from the edit-buffer
// predicates' bodies, so that a command fails or raises exactly as those predicates do.
#include "edit_commands.h"

#include <cstring>

#include "atom_table.h"
#include "builtin_table.h"
#include "edit_buffer.h"
#include "edit_keys.h"
#include "edit_preds.h"
#include "editor_module.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_calls.h"
#include "lib_terms.h"
#include "registers.h"
#include "stream.h"

namespace {

// The registers the command loop keeps between keys.
int32_t& key_register() { return integer_registers[0]; }
int32_t previous_key() { return integer_registers[1]; }
int32_t& goal_column_register() { return integer_registers[2]; }

constexpr int KEY_ROW_DOWN = 14;  // C-N: row moves continue a run while this is the key before
constexpr int KEY_KILL = 11;      // C-K: kills continue a run while this is the key before
constexpr int KEY_REVERSE_SEARCH = 18;
constexpr int KEY_SEARCH = 19;

// A kill that does not follow another kill starts the kill buffer afresh.
void start_kill_run(frame* f) {
  if (previous_key() != KEY_KILL) without_args(f, e_kill_0);
}

step kill_and_delete(frame* f, int64_t n) {
  if (!ok(with_int(f, e_kill_1, n))) return FAIL;
  return with_int(f, e_delete_1, n);
}

// C-K: the rest of the logical line, or at its end the line end itself.
step kill_line(frame* f) {
  start_kill_run(f);
  edit_buffer* b = current_edit_buffer();
  if (ok(without_args(f, e_eol_0))) return kill_and_delete(f, 1);
  return kill_and_delete(f, static_cast<int64_t>(line_end_offset(b)) - cursor_offset(b));
}

// C-W: the text between the cursor and the mark.
step kill_region(frame* f) {
  key_register() = KEY_KILL;
  start_kill_run(f);
  edit_buffer* b = current_edit_buffer();
  int64_t p = cursor_offset(b), m = slot_offset(b, b->mark);
  if (p <= m) return kill_and_delete(f, m - p);
  if (!ok(with_int(f, e_jump_1, m))) return FAIL;
  return kill_and_delete(f, p - m);
}

// C-N and C-P: a run of row moves keeps the goal column of its first move.
step move_row(frame* f, step (*motion)(frame*, cell*)) {
  int32_t goal;
  if (previous_key() == KEY_ROW_DOWN) {
    goal = goal_column_register();
  } else {
    goal = current_edit_buffer()->cursor_column;
    goal_column_register() = goal;
  }
  return with_int(f, motion, goal);
}

step row_down(frame* f) { return move_row(f, e_down_1); }
step row_up(frame* f) {
  key_register() = KEY_ROW_DOWN;
  return move_row(f, e_up_1);
}

// C-C: the next buffer, counting round from the current one, that has a store; shown in its
// own window when it is another one.
step next_buffer(frame* f) {
  int from = editor.current_buffer;
  int to = from;
  for (int k = 1; k <= EDIT_BUFFER_COUNT; k++) {
    to = (from + k) % EDIT_BUFFER_COUNT;
    if (edit_buffers[to].store.slot) break;
  }
  if (to == from) return SUCCEED;
  // Select it as e_edit/2 does (the echo state and a redraw), then open its window.
  editor.echo_pending = 0;
  current_edit_buffer()->echo_column = 1;
  editor.redisplay_flag = 1;
  editor.current_buffer = to;
  return with_int(f, e_init_1, current_edit_buffer()->window_height);
}

// C-S and C-R: the text typed after the prompt up to ESC (or, when the key is typed again
// at once, the last search's text, kept in atom register 10) is searched for; a search that
// fails says so on the echo line and leaves the cursor where it was. The command succeeds
// either way, so that the message stays until the next key.
constexpr int SEARCH_TEXT_REGISTER = 10;
step prompt_search(frame* f, const char* prompt, int key) {
  without_args(f, e_echo_0);
  if (!echo_text(f, prompt)) return FAIL;
  char text[2 * ECHO_TEXT_MAX];
  size_t length = 0;
  if (peek_key(f) == key) {
    read_key(f);
    word last = atom_registers[SEARCH_TEXT_REGISTER];
    length = atom_length(last);
    if (length > sizeof text) length = sizeof text;
    std::memcpy(text, atom_name(last), length);
    if (!echo_text(f, text, length)) return FAIL;
  } else {
    word codes[ECHO_TEXT_MAX];
    size_t n = 0;
    if (!read_echo_line(f, KEY_ESC, codes, &n)) return FAIL;
    length = codes_to_bytes(codes, n, text);
    // The text is kept as an atom, made as name/2 makes one: a code 0 (typed after C-Q) is
    // name/2's error 9, and the last search's text stays.
    if (!atom_name_ok(text, length)) raise_error(ERR_TYPE);
    atom_registers[SEARCH_TEXT_REGISTER] = intern_atom_bytes(f, text, length);
  }
  if (!echo_text(f, "$")) return FAIL;
  uint32_t from = cursor_offset(current_edit_buffer());
  word bytes[2 * ECHO_TEXT_MAX];
  for (size_t i = 0; i < length; i++) bytes[i] = static_cast<unsigned char>(text[i]);
  cell* top = local_top;
  cell* list = local_push(unbound_cell());
  make_code_list(f, bytes, length, list);
  step found = key == KEY_REVERSE_SEARCH ? e_bsearch_1(f, list) : e_fsearch_1(f, list);
  local_top = top;
  if (ok(found)) return SUCCEED;
  without_args(f, e_echo_0);
  if (!echo_text(f, "Fail ") || !echo_text(f, prompt) || !echo_text(f, text, length) || !echo_text(f, "$"))
    return FAIL;
  return with_int(f, e_jump_1, from);
}

// C-Q: the next key inserted as it is, the bell silenced while it is read.
step quote_key(frame* f) {
  editor.editor_flags &= ~EDIT_BELL_BIT;
  int key = read_key(f);
  editor.editor_flags |= EDIT_BELL_BIT;
  if (key < 0) return FAIL;
  return with_int(f, e_insert_1, key);
}

// ---- the prefix keys ---------------------------------------------------------------------------
constexpr int KEY_PREFIX_X = 24;
constexpr int KEY_PREFIX_META = 27;

// A prefix: its sign on the echo line, the next key shown there, its command run; the echo
// line is cleared after a command that succeeds (the loop clears it after one that fails).
step run_prefix(frame* f, int prefix) {
  without_args(f, e_echo_0);
  if (!echo_text(f, prefix == KEY_PREFIX_X ? "C-X " : "M-")) return FAIL;
  int key = read_key(f);
  if (key < 0) return FAIL;
  int upper = upper_key(key);
  if (!echo_editor_key(f, prefix == KEY_PREFIX_X ? upper : key)) return FAIL;
  step done = prefix == KEY_PREFIX_X ? dispatch_ctlx_key(f, upper) : dispatch_meta_key(f, upper);
  if (!ok(done)) return FAIL;
  without_args(f, e_echo_0);
  return SUCCEED;
}

// C-L: the cursor's row to the middle of the window, everything drawn again.
step recenter(frame* f) {
  if (!ok(with_int(f, e_repos_1, current_edit_buffer()->window_height / 2))) return FAIL;
  return without_args(f, e_refresh_0);
}

step to_offset(frame* f, uint32_t offset) { return with_int(f, e_jump_1, offset); }

}  // namespace

step dispatch_editor_key(frame* f, int key) {
  if (key >= 32) return with_int(f, e_insert_1, key);
  edit_buffer* b = current_edit_buffer();
  switch (editor_key_command(key)) {
    case CMD_LINE_START: return to_offset(f, line_start_offset(b));
    case CMD_BACKWARD: return with_int(f, e_backward_1, 1);
    case CMD_NEXT_BUFFER: return next_buffer(f);
    case CMD_DELETE: return with_int(f, e_delete_1, 1);
    case CMD_LINE_END: return to_offset(f, line_end_offset(b));
    case CMD_FORWARD: return with_int(f, e_forward_1, 1);
    case CMD_DELETE_BACK:
      if (!ok(with_int(f, e_backward_1, 1))) return FAIL;
      return with_int(f, e_delete_1, 1);
    case CMD_TAB: return with_int(f, e_insert_1, 9);
    case CMD_KILL_LINE: return kill_line(f);
    case CMD_RECENTER: return recenter(f);
    case CMD_NEW_LINE: return with_int(f, e_insert_1, EDIT_LINE_END);
    case CMD_ROW_DOWN: return row_down(f);
    case CMD_OPEN_LINE:
      if (!ok(with_int(f, e_insert_1, EDIT_LINE_END))) return FAIL;
      return with_int(f, e_backward_1, 1);
    case CMD_ROW_UP: return row_up(f);
    case CMD_REVERSE_SEARCH: return prompt_search(f, "Reverse Search:", KEY_REVERSE_SEARCH);
    case CMD_NEXT_SCREEN: return without_args(f, e_next_0);
    case CMD_KILL_REGION: return kill_region(f);
    case CMD_PREFIX_X: return run_prefix(f, KEY_PREFIX_X);
    case CMD_YANK: return without_args(f, e_yank_0);
    case CMD_PREVIOUS_SCREEN: return without_args(f, e_previous_0);
    case CMD_PREFIX_META: return run_prefix(f, KEY_PREFIX_META);
    case CMD_NONE: break;
  }
  // Keys the table does not hold.
  if (key == KEY_QUOTE) return quote_key(f);
  if (key == KEY_SEARCH) return prompt_search(f, "Search:", KEY_SEARCH);
  raise_error(EDITOR_UNDEFINED_COMMAND);
}

const char* editor_error_text(int code) { return editor_atom_name(editor_error_message(code)); }

// ---- a buffer to edit ----------------------------------------------------------------------------
bool ask_buffer_size(frame* f, int64_t* size) {
  for (;;) {
    without_args(f, e_echo_0);
    if (!echo_text(f, "Edit Buffer size:")) return false;
    word codes[ECHO_TEXT_MAX];
    size_t n = 0;
    if (!read_echo_line(f, KEY_RETURN, codes, &n)) continue;  // given up: asked again
    if (n == 0) return false;
    cell* top = local_top;
    cell* value = push_fresh_variable(f);
    value_of_codes(f, codes, n, value);
    cell v = deref(*value);
    local_top = top;
    if (is_int(v)) {
      *size = int_of(v);
      return true;
    }
    ring_bell(f);
  }
}

bool prepare_edit_buffer(frame* f) {
  call_once_entry(f, kernel_builtin_rows[ROW_bi_d_clear_0_220].entry, {});
  if (ok(without_args(f, e_edit_0))) return true;
  int64_t size = 0;
  if (!ask_buffer_size(f, &size) || !ok(with_int(f, e_create_1, size))) return false;
  atom_registers[editor.current_buffer] = ATOM_NIL;  // no file visited in it yet
  return true;
}

// ---- the command loop ---------------------------------------------------------------------------
// The command of the key given, as a native entry the guarded call runs.
static step dispatch_editor_key_1(frame* f) {
  entry_check(f);
  cell key = deref(*arg_cell(f, 1, 0));
  return dispatch_editor_key(f, is_int(key) ? static_cast<int>(int_of(key)) : -1);
}

// An error's message on the echo line, and the bell.
static void show_editor_error(frame* f, int code) {
  echo_text(f, editor_error_text(code));
  ring_bell(f);
}

// The status as errorset/2 gives it: succ, fail or the code.
static cell status_cell(int status) {
  if (status == GUARD_SUCCEEDED) return atom_cell(editor_atom(EA_SUCC));
  if (status == GUARD_FAILED) return atom_cell(editor_atom(EA_FAIL));
  return int_cell(status);
}

bool run_editor_command_loop(frame* f) {
  for (;;) {
    without_args(f, e_disp_0);
    int key = read_key(f);
    // No key can be read (no terminal, or the console is gone): none ever will be.
    if (key < 0) return false;
    integer_registers[1] = integer_registers[0];
    integer_registers[0] = key;
    without_args(f, e_echo_0);
    cell key_cell = int_cell(key);
    int status = guarded_call_entry(f, dispatch_editor_key_1, {&key_cell});
    switch (editor_status_of(status_cell(status))) {
      case STATUS_SUCCEEDED: continue;
      case STATUS_FAILED: without_args(f, e_echo_0); continue;
      case STATUS_SESSION_END: without_args(f, e_echo_0); return true;
      case STATUS_ERROR:
        without_args(f, e_echo_0);
        show_editor_error(f, status);
        continue;
    }
  }
}

