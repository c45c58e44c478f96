// Bytes the real terminal is sent when the editor redraws its window, counted on the
// terminal layer's fake back end (which renders exactly what the real one sends) at 80 x 24,
// and checked against the bounds each case must keep. Prints one line per case and exits
// with 1 when a bound is broken.
#include <cstdio>
#include <cstring>

#include "edit_buffer.h"
#include "edit_console.h"
#include "edit_display.h"
#include "edit_preds.h"
#include "plat_term.h"
#include "stream.h"

namespace {

constexpr int ROWS = 24, COLS = 80;
plat_term* term;

// The editor's console operations over the terminal, and a user stream writing at its cursor.
void size(int* w, int* h) {
  *w = COLS;
  *h = ROWS;
}
int no_key() { return 0; }
int no_break() { return 0; }
void nothing() {}
void no_mode(int) {}
void go(int column, int row) { plat_term_goto(term, row - 1, column - 1); }
void write_byte(int byte) {
  char b = static_cast<char>(byte);
  plat_term_write(term, &b, 1);
}
void clear_row() { plat_term_clear(term, PLAT_CLEAR_ROW_END); }
void flush() { plat_term_flush(term); }
int user_put(int code, stream_object*) {
  write_byte(code & 0xFF);
  return put_success(code);
}
int user_get(frame*, stream_object*) { return -1; }

// Codes typed into the buffer.
void type(const char* text) {
  for (const char* p = text; *p; p++) insert_code(static_cast<unsigned char>(*p));
}
void move_to(uint32_t offset) {
  edit_buffer* b = current_edit_buffer();
  while (cursor_offset(b) > offset && step_cursor_back()) {
  }
  while (cursor_offset(b) < offset && step_cursor_forward()) {
  }
}
void disp() { e_disp_0(nullptr, nullptr); }

struct measured {
  const char* name;
  long bytes;
  long bound;
};

long sent_since(long before) { return plat_term_fake_bytes(term) - before; }

// A new editor on a fresh terminal: a window of rows 1-22, the title on 23, echo on 24.
void open_editor() {
  reset_edit_buffers();
  plat_term_fake_clear_log(term);
  init_edit_buffers();
  cell n = int_cell(4000);
  e_create_1(nullptr, &n);
  set_edit_window_height(ROWS - 2);
}

// A line end on the bottom row with the screen full: the console scrolls its rows up one
// and goes to the start of the bottom row.
measured bottom_line_end() {
  plat_term_goto(term, 0, 0);
  for (int r = 0; r < ROWS; r++) {
    char row[COLS + 1];
    std::memset(row, 'a' + r % 26, COLS);
    plat_term_goto(term, r, 0);
    plat_term_write(term, row, COLS);
  }
  plat_term_goto(term, ROWS - 1, 5);
  plat_term_flush(term);
  long before = plat_term_fake_bytes(term);
  plat_term_scroll_up(term, 0, ROWS - 1);
  plat_term_goto(term, ROWS - 1, 0);
  plat_term_flush(term);
  return {"line end on the bottom row (scroll)", sent_since(before), 48};
}

// One character typed in the middle of a 40-character line of a full window.
measured typed_mid_line() {
  open_editor();
  const char* line = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN\x1f";
  for (int i = 0; i < 30; i++) type(line);
  move_to(41 * 5 + 20);
  disp();
  flush();
  long before = plat_term_fake_bytes(term);
  type("#");
  disp();
  return {"one character typed mid-line", sent_since(before), COLS + 16};
}

// e_down/1 off the last window row: the window scrolls and is drawn again, every row full.
measured down_scrolls() {
  open_editor();
  char row[COLS];
  for (int i = 0; i < 40; i++) {
    for (int c = 0; c < COLS - 1; c++) row[c] = static_cast<char>('!' + (i * 7 + c) % 90);
    row[COLS - 1] = 0;
    type(row);  // 79 codes fill a row of the window
  }
  move_to(0);
  for (int i = 0; i < ROWS - 3; i++) {
    cell col = int_cell(1);
    e_down_1(nullptr, &col);
  }
  disp();
  flush();
  long before = plat_term_fake_bytes(term);
  cell col = int_cell(1);
  e_down_1(nullptr, &col);
  disp();
  long rows = ROWS - 2;
  return {"e_down/1 scrolling the window", sent_since(before), rows * COLS + 16 * rows};
}

// e_disp/0 after a cursor move that changed no text.
measured cursor_move_only() {
  open_editor();
  for (int i = 0; i < 10; i++) type("some text on a line\x1f");
  disp();
  flush();
  long before = plat_term_fake_bytes(term);
  move_to(25);
  disp();
  return {"e_disp/0 after a cursor move", sent_since(before), 16};
}

// For reference: the first drawing of a full window after e_init.
measured first_draw() {
  open_editor();
  char row[COLS];
  for (int i = 0; i < 30; i++) {
    std::memset(row, 'a' + i % 26, COLS - 1);
    row[COLS - 1] = 0;
    type(row);
  }
  move_to(0);
  long before = plat_term_fake_bytes(term);
  show_cursor_row_at(1);
  disp();
  long rows = ROWS - 2;
  return {"first drawing of a full window", sent_since(before), rows * COLS + 16 * rows};
}

}  // namespace

int main() {
  term = plat_term_fake_open(ROWS, COLS, PLAT_CHARSET_UTF8);
  static terminal_header terminal;
  terminal = terminal_header{new_stream(user_put, user_get, stream_close_nothing, ATOM_USER, STREAM_USER),
                             ATOM_READ_PROMPT, nullptr};
  current_terminal = &terminal;
  edit_console = edit_console_ops{size, no_key, no_break, nothing, nothing, no_mode, go, write_byte, clear_row, flush};
  measured cases[] = {bottom_line_end(), typed_mid_line(), down_scrolls(), cursor_move_only(), first_draw()};
  int broken = 0;
  std::printf("editor redraw on an %dx%d terminal: bytes sent / bound\n", COLS, ROWS);
  for (const measured& m : cases) {
    bool ok = m.bytes <= m.bound;
    if (!ok) broken++;
    std::printf("  %-40s %6ld / %6ld  %s\n", m.name, m.bytes, m.bound, ok ? "ok" : "OVER");
  }
  plat_term_close(term);
  return broken ? 1 : 0;
}
