// The commands after C-X: buffers, the region, files, compiling and leaving the editor.
#include "builtin_table.h"
#include "edit_buffer.h"
#include "edit_commands.h"
#include "edit_files.h"
#include "edit_keys.h"
#include "edit_preds.h"
#include "edit_session.h"
#include "editor_module.h"
#include "errors.h"
#include "foreign.h"
#include "fixed_atoms.h"
#include "lib_calls.h"
#include "registers.h"

namespace {

// Leaves the editor: the console's scrolling region starts at row first (1: the whole
// console scrolls again), and the session ends by an abort.
step leave_editor(frame* f, int32_t first) {
  cell* top = local_top;
  cell* old = push_fresh_variable(f);
  cell row = int_cell(first);
  int scrolled = call_once_entry(f, kernel_builtin_rows[ROW_bi_d_scroll_2_228].entry, {old, &row});
  local_top = top;
  if (!scrolled) return FAIL;
  call_once_entry(f, kernel_builtin_rows[ROW_bi_abort_0_243].entry, {});
  return FAIL;  // abort/0 does not come back
}

// The region, from the cursor to the mark, reconsulted from the edit stream. What the
// reconsult writes goes below the window (or where the console cursor stood before the
// session), in the user's kanji mode; an error of the reconsult becomes the command's, so
// the loop shows its message, and an abort in a directive ends the session.
constexpr int KANJI_MODE_REGISTER = 9;
step reconsult_region(frame* f) {
  edit_buffer* b = current_edit_buffer();
  uint32_t mark = slot_offset(b, b->mark);
  if (cursor_offset(b) > mark) {
    without_args(f, e_mark_0);
    if (!ok(with_int(f, e_jump_1, mark))) return FAIL;
  }
  restore_console_cursor(f);
  cell* top = local_top;
  cell* old = push_fresh_variable(f);
  cell users = atom_cell(atom_registers[KANJI_MODE_REGISTER]);
  call_once_entry(f, kernel_builtin_rows[ROW_bi_kanji_mode_2_176].entry, {old, &users});
  int status = guarded_call_entry(f, kernel_builtin_rows[ROW_bi_e_reconsult_0_250].entry, {});
  cell* users_old = push_fresh_variable(f);
  cell on = atom_cell(ATOM_ON);
  call_once_entry(f, kernel_builtin_rows[ROW_bi_kanji_mode_2_176].entry, {users_old, &on});
  local_top = top;
  save_console_cursor(f);
  reraise_status(status);
  without_args(f, e_echo_0);
  return echo_text(f, "Reconsulted") ? SUCCEED : FAIL;
}

// The whole text reconsulted; the cursor goes back where it was, the mark stays at the end.
step reconsult_buffer(frame* f) {
  uint32_t at = cursor_offset(current_edit_buffer());
  if (!ok(with_int(f, e_jump_1, 0)) || !ok(without_args(f, e_markend_0))) return FAIL;
  if (!ok(reconsult_region(f))) return FAIL;
  return with_int(f, e_jump_1, at);
}

constexpr int KEY_RECONSULT_ALL = 19;

}  // namespace

// The commands after C-X, by the key upper-cased.
step dispatch_ctlx_key(frame* f, int key) {
  edit_buffer* b = current_edit_buffer();
  switch (key) {
    case 2: return select_free_buffer(f);
    case 3: return free_current_buffer(f);
    case 8:  // the whole text becomes the region
      if (!ok(with_int(f, e_jump_1, 0))) return FAIL;
      return without_args(f, e_markend_0);
    case 9: return insert_file_into_buffer(f, false);
    case 22: return insert_file_into_buffer(f, true);
    case 23: return write_file_command(f);
    case 24: {  // cursor and mark exchanged
      uint32_t mark = slot_offset(b, b->mark);
      without_args(f, e_mark_0);
      return with_int(f, e_jump_1, mark);
    }
    case 26: return leave_editor(f, 1);
    case 'S': return reconsult_region(f);
    case 'Z': return leave_editor(f, b->window_height + 2);  // the window stays above
    default: break;
  }
  // C-S comes after the table: it reconsults the whole text.
  if (key == KEY_RECONSULT_ALL && !ctlx_key_bound(key)) return reconsult_buffer(f);
  raise_error(EDITOR_UNDEFINED_COMMAND);
}

