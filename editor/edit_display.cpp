// Drawing the window, the title line and the echo line. The text is laid out one display row
// at a time with the same column rules that cut the store into rows (column_after), so each
// laid-out row ends exactly where the store put a row-length word. A finished row is
// compared with the screen image and written from its first differing byte only.
//
// The image keeps a row's bytes up to its end and zero bytes after; a row ended by a line
// end is laid out with 31 as its end byte, and 31 compares as the end: otherwise every such
// row would differ from the image at its end and be written again on every redraw.
#include "edit_display.h"

#include <cstring>

#include "arith.h"
#include "atom_table.h"
#include "edit_buffer.h"
#include "edit_console.h"
#include "edit_preds.h"
#include "errors.h"
#include "stream.h"

// The drawing position: column and window row (both from 1) of the next byte of the row.
static int32_t draw_column;
static int32_t draw_row;

// Whether the window can be drawn at all: a console with cells, an image that holds every
// row of the window and a row buffer with room for a TAB that crosses the last column.
static bool window_drawable(const edit_buffer* b) {
  if (b->window_width < 1 || b->window_height < 1 || !edit_screen.image || !edit_screen.row) return false;
  uint64_t cells = static_cast<uint64_t>(b->window_width) * static_cast<uint64_t>(b->window_height);
  return cells <= edit_screen.image_size && static_cast<uint32_t>(b->window_width) + 8 <= edit_screen.row_size;
}

// A laid-out byte as the comparison sees it: the line end is the row's end.
static int row_byte(const unsigned char* row, int32_t i) { return row[i] == EDIT_LINE_END ? 0 : row[i]; }

// Writes the laid-out row on window row draw_row where it differs from the image. 1 when
// the row needed no output and a key is waiting; else 0.
static int flush_display_row(const edit_buffer* b) {
  int32_t r = draw_row, w = b->window_width;
  if (r < 1 || r > b->window_height) return 0;
  const unsigned char* row = edit_screen.row;
  unsigned char* image = edit_screen.image + static_cast<uint32_t>(r - 1) * static_cast<uint32_t>(w);
  int32_t i = 0;
  while (i < w) {
    int d = row_byte(row, i);
    if (d != image[i]) break;
    if (d == 0) {  // both end here
      i = w;
      break;
    }
    // A pair compares as one: a differing trail byte is written from its lead byte. A lead
    // byte code that ends the row has no trail byte: the row ends equal there.
    if (is_lead_byte(d) && i + 1 < w) {
      int trail = row_byte(row, i + 1);
      if (trail != image[i + 1]) break;
      if (trail == 0) {
        i = w;
        break;
      }
      i += 2;
    } else {
      i++;
    }
  }
  if (i >= w) return edit_console.poll_console_keys() ? 1 : 0;
  edit_console.console_goto(i + 1, r);
  int32_t j = i;
  for (; j < w && row_byte(row, j) != 0; j++) {
    edit_console.console_write_byte(row[j]);
    image[j] = row[j];
  }
  if (j < w) {
    std::memset(image + j, 0, static_cast<size_t>(w - j));
    edit_console.clear_to_row_end();
  }
  return 0;
}

// Ends the row with byte end at the drawing column's byte, writes it and starts the next
// window row. 1 when a key is waiting.
static int end_display_row(const edit_buffer* b, int32_t at, int end) {
  edit_screen.row[at] = static_cast<unsigned char>(end);
  if (end) edit_screen.row[at + 1] = 0;
  int key = flush_display_row(b);
  draw_row++;
  draw_column = 1;
  return key;
}

// Lays out one code at the drawing position; 31 ends the row. A code 0 is text like any
// other control code (^@ over the two columns the store counts for it): the end of the text
// is end_of_text_row. A row that reaches the last column ends there with "!" in it (it goes
// on below); one that a two-column code carries past the last column ends without the mark.
// 1 when a row was written and a key is waiting.
static int put_display_char(const edit_buffer* b, int code) {
  unsigned char* row = edit_screen.row;
  int32_t c = draw_column, w = b->window_width;
  if (code == EDIT_LINE_END) return end_display_row(b, c - 1, EDIT_LINE_END);
  int32_t next = column_after(c, code);
  if (code == EDIT_TAB_CODE) {
    for (int32_t k = c; k < next; k++) row[k - 1] = ' ';
  } else if (is_double_byte_code(code)) {
    row[c - 1] = static_cast<unsigned char>(code >> 8);
    row[c] = static_cast<unsigned char>(code & 0xFF);
  } else if (next == c + 2) {  // a control code: ^ and its letter
    row[c - 1] = '^';
    row[c] = static_cast<unsigned char>((code & 0xFF) ^ 64);
  } else {
    row[c - 1] = static_cast<unsigned char>(code & 0xFF);
  }
  draw_column = next;
  if (next < w) return 0;
  if (next == w || code == EDIT_TAB_CODE) {
    row[w - 1] = '!';
    return end_display_row(b, w, 0);
  }
  return end_display_row(b, next - 1, 0);
}

// The text has ended: the row ends at the drawing column, clearing what the console showed
// after it. 1 when a key is waiting.
static int end_of_text_row(const edit_buffer* b) { return end_display_row(b, draw_column - 1, 0); }

static void finish_redisplay(edit_buffer* b) {
  editor.redisplay_flag = 0;
  b->redisplay_from = b->row_start;
}

int redisplay_edit_buffer() {
  if (!editor.redisplay_flag) return 1;
  edit_buffer* b = current_edit_buffer();
  if (!b->store.slot || !window_drawable(b)) {
    finish_redisplay(b);
    return 1;
  }
  const uint16_t* slot = b->store.slot;
  // The starting row: back from the cursor's row to redisplay_from, but not above row 1.
  uint32_t s = b->row_start;
  draw_row = b->cursor_row;
  while (s > b->redisplay_from && draw_row > 1) {
    s = s - 1 - slot[s - 1];
    draw_row--;
  }
  draw_column = 1;
  // Before the gap: after each finished row comes its row-length word.
  while (s < b->gap_start) {
    if (put_display_char(b, slot[s++])) return 0;
    if (draw_column == 1) s++;
  }
  for (s = b->gap_end; s < b->store_end && draw_row <= b->window_height; s++)
    if (put_display_char(b, slot[s])) return 0;
  while (draw_row <= b->window_height)
    if (end_of_text_row(b)) return 0;
  finish_redisplay(b);
  return 1;
}

void show_cursor_row_at(int32_t n) {
  edit_buffer* b = current_edit_buffer();
  int32_t walked = 0;
  b->window_top = walk_back_rows(b, b->row_start, n - 1, &walked);
  b->redisplay_from = b->window_top;
  b->cursor_row = 1 + walked;
  editor.redisplay_flag = 1;
}

void refresh_edit_window() {
  edit_buffer* b = current_edit_buffer();
  for (int32_t r = 1; r <= b->window_height + 1; r++) {
    edit_console.console_goto(1, r);
    edit_console.clear_to_row_end();
  }
  edit_console.console_goto(1, b->window_height + 1);
  put_format(user_stream(), "%s - %d", editor.window_title, editor.current_buffer);
  b->echo_row = b->window_height + 2;
  b->redisplay_from = b->window_top;
  b->echo_column = 1;
  editor.redisplay_flag = 1;
  editor.echo_pending = 0;
  if (window_drawable(b))
    for (int32_t r = 0; r < b->window_height; r++)
      edit_screen.image[static_cast<uint32_t>(r) * static_cast<uint32_t>(b->window_width)] = 0;
  edit_console.flush_console_output();
}

void set_edit_window_height(int32_t h) {
  edit_buffer* b = current_edit_buffer();
  if (h >= 1 && h <= editor.screen_height - 2) {
    b->window_height = h;
    b->scroll_margin = h / 4;
  }
  e_init_0(nullptr, nullptr);
  refresh_edit_window();
  if (b->window_height < b->cursor_row) show_cursor_row_at(b->window_height);
}

// ---- predicates -------------------------------------------------------------------------------
step e_refresh_0(frame*, cell*) {
  poll_edit_interrupt();
  refresh_edit_window();
  return SUCCEED;
}

step e_disp_0(frame*, cell*) {
  redisplay_edit_buffer();
  edit_buffer* b = current_edit_buffer();
  edit_console.console_goto(b->cursor_column, b->cursor_row);
  edit_console.flush_console_output();
  return SUCCEED;
}

step e_echo_0(frame*, cell*) {
  if (editor.echo_pending) {
    edit_buffer* b = current_edit_buffer();
    editor.echo_pending = 0;
    b->echo_column = 1;
    edit_console.console_goto(1, b->echo_row);
    edit_console.clear_to_row_end();
    edit_console.flush_console_output();
  }
  return SUCCEED;
}

step e_echo_1(frame*, cell* a) {
  int32_t code = static_cast<int32_t>(eval_int(&a[0]));
  edit_buffer* b = current_edit_buffer();
  if (b->echo_column >= b->window_width - 2) return FAIL;
  stream_object* user = user_stream();
  edit_console.console_goto(b->echo_column, b->echo_row);
  if (is_double_byte_code(code)) {
    put_format(user, "%c%c", code >> 8, code & 0xFF);
    b->echo_column += 2;
    editor.echo_pending = 1;
  } else if (code == 7) {
    put_char_checked(7, user);
  } else if (code == 8) {
    if (b->echo_column > 1) {
      put_format(user, "\b \b");
      b->echo_column--;
    }
  } else if (code >= 0 && code < 32) {
    put_format(user, "^%c", code + 64);
    b->echo_column += 2;
    editor.echo_pending = 1;
  } else {
    put_char_checked(code & 0xFF, user);
    b->echo_column++;
    editor.echo_pending = 1;
  }
  edit_console.flush_console_output();
  return SUCCEED;
}

step e_repos_1(frame*, cell* a) {
  poll_edit_interrupt();
  int32_t n = static_cast<int32_t>(eval_int(&a[0]));
  if (n > current_edit_buffer()->window_height) raise_error(ERR_TYPE);
  show_cursor_row_at(n);
  return SUCCEED;
}

step e_init_1(frame*, cell* a) {
  int32_t h = static_cast<int32_t>(eval_int(&a[0]));
  editor.window_title = DEFAULT_EDITOR_TITLE;
  set_edit_window_height(h);
  return SUCCEED;
}

// The title is copied whole characters at a time into 31 bytes and a NUL: a lead byte goes
// with the byte after it, and a character that would not fit ends the copy.
step e_init_2(frame*, cell* a) {
  cell t = deref(a[1]);
  if (!is_atom(t)) raise_error(ERR_TYPE);
  int32_t h = static_cast<int32_t>(eval_int(&a[0]));
  const unsigned char* text = reinterpret_cast<const unsigned char*>(atom_name(atom_of(t)));
  size_t length = atom_length(atom_of(t));
  size_t n = 0;
  for (size_t i = 0; i < length && text[i] != 0;) {
    size_t k = is_lead_byte(text[i]) && i + 1 < length ? 2 : 1;
    if (n + k > TITLE_COPY_SIZE - 1) break;
    for (size_t m = 0; m < k; m++) editor.title_copy[n++] = static_cast<char>(text[i++]);
  }
  editor.title_copy[n] = 0;
  editor.window_title = editor.title_copy;
  set_edit_window_height(h);
  return SUCCEED;
}
