// The editor's key commands on the current buffer, each built from the edit-buffer
// predicates' bodies, so that a command fails or raises exactly as those predicates do.
#include "edit_commands.h"

#include "edit_buffer.h"
#include "edit_preds.h"
#include "errors.h"
#include "registers.h"

namespace {

// The registers the command loop keeps between keys.
int32_t& key_register() { return integer_registers[0]; }
int32_t previous_key() { return integer_registers[1]; }
int32_t& goal_column_register() { return integer_registers[2]; }

constexpr int KEY_ROW_DOWN = 14;  // C-N: row moves continue a run while this is the key before
constexpr int KEY_KILL = 11;      // C-K: kills continue a run while this is the key before

// Runs an edit-buffer body with one integer argument.
step with_int(frame* f, step (*body)(frame*, cell*), int64_t n) {
  cell arg = int_cell(static_cast<word>(n));
  return body(f, &arg);
}
step without_args(frame* f, step (*body)(frame*, cell*)) { return body(f, nullptr); }

bool ok(step s) { return s != FAIL; }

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
  switch (key) {
    case 1: return to_offset(f, line_start_offset(b));
    case 2: case 29: return with_int(f, e_backward_1, 1);
    case 3: return next_buffer(f);
    case 4: return with_int(f, e_delete_1, 1);
    case 5: return to_offset(f, line_end_offset(b));
    case 6: case 28: return with_int(f, e_forward_1, 1);
    case 8:
      if (!ok(with_int(f, e_backward_1, 1))) return FAIL;
      return with_int(f, e_delete_1, 1);
    case 9: return with_int(f, e_insert_1, 9);
    case 11: return kill_line(f);
    case 12: return recenter(f);
    case 13: return with_int(f, e_insert_1, EDIT_LINE_END);
    case 14: case 31: return row_down(f);
    case 15:
      if (!ok(with_int(f, e_insert_1, EDIT_LINE_END))) return FAIL;
      return with_int(f, e_backward_1, 1);
    case 16: case 30: return row_up(f);
    case 22: return without_args(f, e_next_0);
    case 23: return kill_region(f);
    case 25: return without_args(f, e_yank_0);
    case 26: return without_args(f, e_previous_0);
    default: break;
  }
  // Also, for now, the keys that read more keys from the console: C-Q, C-R, C-S and the
  // prefixes C-X and ESC.
  raise_error(EDITOR_UNDEFINED_COMMAND);
}

const char* editor_error_text(int code) {
  switch (code) {
    case 1: return "Syntax error";
    case 6: return "Too many variables";
    case 11: return "Illegal clause";
    case 27: return "Illegal Character code";
    case 28: return "Edit Buffer no space";
    case 29: return "Kill Buffer no space";
    case 30: return "Out of buffer";
    case 31: return "^G interrupt";
    case EDITOR_UNDEFINED_COMMAND: return "Undefined command";
    case 255: return "end";
    default: return "Unexpected error occurs";
  }
}
