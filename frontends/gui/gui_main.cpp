// The full-screen programs' entry and front end.
#include "gui_main.h"

#include "debugger.h"
#include "edit_console.h"
#include "edit_preds.h"
#include "editor_module.h"
#include "engine_main.h"
#include "gui_terminal.h"
#include "help_window.h"
#include "interrupt.h"
#include "screen_bodies.h"
#include "stdio_main.h"
#include "top_level.h"

static void set_input_mode(int mode) {
  switch (mode) {
    case TERMINAL_MODE_QUERY: return set_input_mode_query();
    case TERMINAL_MODE_ANSWER: return set_input_mode_answer();
    case TERMINAL_MODE_KEY: return set_input_mode_key();
    default: return set_input_mode_read();
  }
}
static void flush_console_output() { plat_term_flush(console_plat_term()); }
static void flush_keys() { flush_type_ahead(0); }

// The editor lays out its window itself and then sends plain bytes; the recorded position
// follows them as the terminal's cursor does, so that the user stream's next text (the title
// and echo lines) lands after them.
static void editor_write_byte(int byte) {
  console_write_byte(byte);
  terminal_record* t = &console_terminal;
  if (++t->column >= t->width) {
    t->column = 0;
    if (t->row + 1 < t->height) t->row++;
  }
}

static void editor_clear_to_row_end() {
  open_console();
  terminal_record* t = &console_terminal;
  for (int c = t->column; c < t->width; c++) t->shadow[t->row][c] = ' ';
  plat_term_clear(console_plat_term(), PLAT_CLEAR_ROW_END);
}

// The console's size is 0 x 0 until it opens; the editor's first use may come before anything
// else opened it (a directive of a -s file), and its windows would take that size.
static void editor_screen_size(int* width, int* height) {
  open_console();
  get_screen_size(width, height);
}

static int editor_break_set() { return editor_break_flag; }
static void clear_editor_break() { editor_break_flag = 0; }

// The pager takes the terminal the console owns: cooked mode around it, and the screen as it
// was once the console has it back.
static bool console_ready_for_help() { return true; }
static void return_after_help() { console_program_mode(1); }

void bind_console_operations() {
  terminal_read_mode_hook = set_input_mode_read;
  terminal_query_mode_hook = set_input_mode_query;
  terminal_input_mode_hook = set_input_mode;
  terminal_key_mode_hook = set_input_mode_key;
  terminal_discard_line_hook = discard_input_line;
  terminal_discard_input_hook = discard_input_line;
  terminal_column_hook = console_column;
  terminal_push_key_hook = push_key_back;
  terminal_cooked_mode_hook = console_cooked_mode;
  terminal_program_mode_hook = console_program_mode;
  standard_output_flush_hook = flush_console_output;
  edit_console.get_screen_size = editor_screen_size;
  edit_console.poll_console_keys = poll_console_keys;
  edit_console.editor_break_set = editor_break_set;
  edit_console.clear_editor_break = clear_editor_break;
  edit_console.flush_type_ahead = flush_keys;
  edit_console.set_raw_mode = set_raw_mode;
  edit_console.console_goto = console_goto;
  edit_console.console_write_byte = editor_write_byte;
  edit_console.clear_to_row_end = editor_clear_to_row_end;
  edit_console.flush_console_output = flush_console_output;
  help_console.terminal_ready = console_ready_for_help;
  help_console.leave_console = console_cooked_mode;
  help_console.return_to_console = return_after_help;
}

void make_console_terminal() {
  const char* reason = nullptr;
  plat_term* t = plat_term_open(&reason);
  if (!t) {  // no terminal: a pipeline, a server started without one
    make_stdio_terminal();
    return;
  }
  use_console_terminal(t);
  init_user_terminal();
  request_console_init();
  bind_console_operations();
  install_screen_bodies();
}

// The floating-point signal never arrives here (integer division is checked); the break
// slot holds the interrupt handler.
static void catch_console_interrupts() {
  set_break_callback(0, ignore_break_event);
  set_break_callback(0, on_interrupt_signal);
}

static front_end gui_front_end = {
    PROGRAM_PROLOG, make_console_terminal, catch_console_interrupts, top_level_loop, false,
};

static void gui_startup(int argc, char** argv, program_kind kind) {
  connect_editor_layer();
  connect_editor_commands();
  gui_front_end.kind = kind;
  engine_main(argc, argv, &gui_front_end);
}

void gui_main(int argc, char** argv, program_kind kind) {
  run_stdio_program(argc, argv, kind, gui_startup);
}
