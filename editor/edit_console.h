// The console operations the editor uses: the console size read at first use, the key poll
// behind Ctrl-G and the redraw's yield, the type-ahead, raw mode, and the drawing of the
// window. A program with a full-screen console binds them to it before start-up; until then
// they are those of a terminal on standard input, which has no size, never has a key
// waiting, has no mode to switch and draws nothing.
//
// Besides these, the editor writes the title line and the echo line on the user stream, at
// the cursor console_goto left. A program that binds console_goto must therefore make the
// user stream write at the console's cursor, and let the user stream's bytes reach the
// console in order with the bytes of console_write_byte.
#pragma once

struct edit_console_ops {
  // The console's width and height in character cells (0 and 0 without a console).
  void (*get_screen_size)(int* width, int* height);
  // Moves one waiting key into the type-ahead without waiting: 1 when a key was taken. In
  // raw mode the key 7 (Ctrl-G) sets the editor-break flag.
  int (*poll_console_keys)();
  // The editor-break flag: read, and cleared.
  int (*editor_break_set)();
  void (*clear_editor_break)();
  // Empties the type-ahead.
  void (*flush_type_ahead)();
  // Raw mode on (1) or off (0).
  void (*set_raw_mode)(int on);

  // ---- drawing ----
  // Puts the console cursor on a cell, 1-based: column 1..width, row 1..height; a value
  // below 1 counts as 1, a value beyond the console as its last column (row). Records the
  // position as the console's own, so that the user stream writes there next.
  void (*console_goto)(int column, int row);
  // Writes one byte at the cursor as it is (no translation, no control effects: the editor
  // sends only bytes it has laid out, never a control code) and moves the recorded cursor
  // one column right. A Shift JIS pair arrives as its two bytes, lead first, and takes two
  // cells. The editor never writes beyond the last column of a row, so no write wraps or
  // scrolls. The shadow screen need not follow: the editor keeps its own image of the window.
  void (*console_write_byte)(int byte);
  // Blanks the console (and its shadow screen) from the cursor to the end of its row; the
  // cursor stays.
  void (*clear_to_row_end)();
  // Sends to the terminal whatever the console holds back. Called at the end of each
  // drawing predicate, so that the screen is up to date before the program waits for a key.
  void (*flush_console_output)();
};

extern edit_console_ops edit_console;

// Puts back the standard-input terminal's operations.
void use_stdio_edit_console();
