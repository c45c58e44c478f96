// The commands after C-X: buffers, the region, files, compiling and leaving the editor.
#include "builtin_table.h"
#include "edit_buffer.h"
#include "edit_commands.h"
#include "edit_compile.h"
#include "edit_files.h"
#include "edit_keys.h"
#include "edit_preds.h"
#include "errors.h"
#include "foreign.h"
#include "lib_calls.h"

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
    case 12: return compile_buffer_command(f);  // C-X C-L only: the key is upper-cased
    case 22: return insert_file_into_buffer(f, true);
    case 23: return write_file_command(f);
    case 24: {  // cursor and mark exchanged
      uint32_t mark = slot_offset(b, b->mark);
      without_args(f, e_mark_0);
      return with_int(f, e_jump_1, mark);
    }
    case 26: return leave_editor(f, 1);
    case 'Z': return leave_editor(f, b->window_height + 2);  // the window stays above
    default: break;
  }
  raise_error(EDITOR_UNDEFINED_COMMAND);
}

