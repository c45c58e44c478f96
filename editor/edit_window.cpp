// Window motion and searching: moving by display rows and by windows, and finding a text
// after or before the cursor. These move the cursor and set the redisplay flag; drawing is
// left to the next redisplay.
#include "arith.h"
#include "edit_buffer.h"
#include "edit_preds.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "stream.h"

static step forward_failed() {
  if (editor.pending_edit_error == ERR_EDIT_FULL) raise_error(ERR_EDIT_FULL);
  return FAIL;
}

// Whether a forward step over the code after the cursor stays on the cursor's display row.
// The goal column of a vertical motion is sought only within one row: a step that ends the
// row would carry the cursor onto the row below.
static bool step_stays_on_row(const edit_buffer* b) {
  int code = b->store.slot[b->gap_end];
  return code != EDIT_LINE_END && column_after(b->cursor_column, code) < row_width(b);
}

// A goal column below 1 is column 1: no row starts further left, and a back walk looking
// for it would run to the start of the text.
static int32_t goal_column(cell* a) {
  int32_t col = static_cast<int32_t>(eval_int(a));
  return col < 1 ? 1 : col;
}

static bool text_follows(const edit_buffer* b) { return b->gap_end < b->store_end; }

// Forward steps while the column is below col and the step keeps to the row.
static step seek_column(edit_buffer* b, int32_t col) {
  while (b->cursor_column < col && text_follows(b) && step_stays_on_row(b))
    if (!step_cursor_forward()) return forward_failed();
  return SUCCEED;
}

step e_up_1(frame*, cell* a) {
  poll_edit_interrupt();
  int32_t col = goal_column(&a[0]);
  edit_buffer* b = current_edit_buffer();
  while (b->gap_start != b->row_start)
    if (!step_cursor_back()) return FAIL;
  do {
    if (!step_cursor_back()) return FAIL;
  } while (b->cursor_column > col);
  return seek_column(b, col);
}

step e_down_1(frame*, cell* a) {
  poll_edit_interrupt();
  int32_t col = goal_column(&a[0]);
  edit_buffer* b = current_edit_buffer();
  do {
    if (!step_cursor_forward()) return forward_failed();
  } while (b->gap_start != b->row_start);
  if (seek_column(b, col) == FAIL) return FAIL;
  return b->cursor_column < col && !text_follows(b) ? FAIL : SUCCEED;
}

// Forward until a step scrolls the window; the flag, cleared first, tells when it has.
step e_next_0(frame*, cell*) {
  poll_edit_interrupt();
  int saved = editor.redisplay_flag;
  editor.redisplay_flag = 0;
  while (!editor.redisplay_flag) {
    if (!step_cursor_forward()) {
      editor.redisplay_flag = saved;
      return forward_failed();
    }
  }
  return SUCCEED;
}

// Back until the window has scrolled back and the cursor is at the start of its row: the
// row just above the former window top.
step e_previous_0(frame*, cell*) {
  poll_edit_interrupt();
  int saved = editor.redisplay_flag;
  editor.redisplay_flag = 0;
  edit_buffer* b = current_edit_buffer();
  for (;;) {
    if (!step_cursor_back()) {
      editor.redisplay_flag = saved;
      return SUCCEED;
    }
    if (editor.redisplay_flag && b->gap_start == b->row_start) return SUCCEED;
  }
}

// ---- searching -------------------------------------------------------------------------------
// Walks the search list: *count receives the number of codes, a lead byte below 256 joined
// with the element after it and a lone last lead byte dropped. Stores the codes when to is
// given. Error 9 when the list does not end in [].
static void walk_search_list(cell* list, int* count, uint16_t* to) {
  int n = 0;
  cell c = deref(*list);
  while (is_list(c)) {
    cell* pair = ptr_of(c);
    int code = static_cast<uint16_t>(eval_int(&pair[0]));
    c = deref(pair[1]);
    if (code < 256 && is_lead_byte(code)) {
      if (!is_list(c)) break;
      cell* next = ptr_of(c);
      code = static_cast<uint16_t>(code * 256 + eval_int(&next[0]));
      c = deref(next[1]);
    }
    if (to) to[n] = static_cast<uint16_t>(code);
    n++;
  }
  if (!is_atom(c) || atom_of(c) != ATOM_NIL) raise_error(ERR_TYPE);
  *count = n;
}

// Stores the search text of list. Error 32 when it is wider than the window, or longer
// than the search string holds; the old text is kept then.
static void set_search_string(cell* list) {
  int n = 0;
  walk_search_list(list, &n, nullptr);
  if (n > current_edit_buffer()->window_width || n > edit_search.capacity || !edit_search.code)
    raise_error(ERR_SEARCH_TOO_LONG);
  walk_search_list(list, &n, edit_search.code);
  edit_search.length = n;
}

static int fold_case(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// Whether the codes after the cursor begin with the search text.
static bool match_search_string(const edit_buffer* b) {
  uint32_t n = static_cast<uint32_t>(edit_search.length);
  if (b->store_end - b->gap_end < n) return false;
  const uint16_t* text = b->store.slot + b->gap_end;
  for (uint32_t i = 0; i < n; i++) {
    int t = text[i], s = edit_search.code[i];
    if (editor.case_fold_switch && t < 256 && s < 256) {
      t = fold_case(t);
      s = fold_case(s);
    }
    if (t != s) return false;
  }
  return true;
}

static bool is_empty_list(cell* x) {
  cell c = deref(*x);
  return is_atom(c) && atom_of(c) == ATOM_NIL;
}

step e_fsearch_1(frame*, cell* a) {
  if (is_empty_list(&a[0])) return SUCCEED;
  set_search_string(&a[0]);
  edit_buffer* b = current_edit_buffer();
  for (;;) {
    poll_edit_interrupt();
    if (match_search_string(b)) {
      for (int i = 0; i < edit_search.length; i++)
        if (!step_cursor_forward()) return forward_failed();
      return SUCCEED;
    }
    if (!step_cursor_forward()) return forward_failed();
  }
}

step e_bsearch_1(frame*, cell* a) {
  if (is_empty_list(&a[0])) return SUCCEED;
  set_search_string(&a[0]);
  edit_buffer* b = current_edit_buffer();
  for (;;) {
    poll_edit_interrupt();
    if (!step_cursor_back()) return FAIL;
    if (match_search_string(b)) return SUCCEED;
  }
}
