// The console operations the edit buffers use: the console size read at first use, the key
// poll behind Ctrl-G, the type-ahead and raw mode. A program with a full-screen console binds
// them to it before start-up; until then they are those of a terminal on standard input,
// which has no size, never has a key waiting and has no mode to switch.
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
};

extern edit_console_ops edit_console;

// Puts back the standard-input terminal's operations.
void use_stdio_edit_console();
