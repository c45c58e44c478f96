// The console programs' entry and start-up: the standard-input terminal as the user
// terminal, its hooks into the top level, the edit-buffer predicates, and the console
// top-level module in its place among the library modules.
#include "stdio_main.h"

#include "atom_table.h"
#include "console_top_level.h"
#include "debugger.h"
#include "edit_preds.h"
#include "engine_main.h"
#include "engine_modes.h"
#include "engine_thread.h"
#include "interpreter.h"
#include "interrupt.h"
#include "platform.h"
#include "startup.h"
#include "stdio_terminal.h"
#include "top_level.h"
#include "writer.h"

static int current_break_level() { return break_level; }
static bool system_mode_on() { return modes.system_mode; }
static bool debug_flag_on() { return debugging.debug_flag != 0; }

static void set_input_mode(int mode) {
  if (mode == TERMINAL_MODE_ANSWER)
    set_stdio_input_mode_eof();
  else if (mode == TERMINAL_MODE_KEY)
    set_stdio_input_mode_raw();
  else
    set_stdio_input_mode_query();
}
static void set_key_mode() { set_input_mode(TERMINAL_MODE_KEY); }

void make_stdio_terminal() {
  stdio_program_name = program_name;
  create_stdio_user_stream();
  set_stdio_eof_codes();
  stdio_break_level_hook = current_break_level;
  stdio_system_mode_hook = system_mode_on;
  stdio_debug_flag_hook = debug_flag_on;
  // A read in progress and the writer hold raw pointers into terms and atoms: a break level
  // opened from either runs with the collectors held off. (A child drops both; see the
  // request loop.)
  stdio_interrupt_prompt_hook = interrupt_prompt_holding;
  interrupt_prompt_hook = interrupt_prompt_holding;
  stdio_atom_text_hook = atom_name;
  terminal_input_mode_hook = set_input_mode;
  terminal_discard_line_hook = clear_stdio_input_line;
  terminal_key_mode_hook = set_key_mode;
  terminal_discard_input_hook = clear_stdio_input_line;
  terminal_column_hook = stdio_output_column;
}

static front_end console_front_end = {
    PROGRAM_CONRUN, make_stdio_terminal, catch_interrupts, console_top_level, false,
};

void stdio_startup(int argc, char** argv, program_kind kind) {
  connect_editor_layer();
  library_module_table[MOD_CONSOLE_TOP_LEVEL] = &console_top_level_module;
  console_front_end.kind = kind;
  engine_main(argc, argv, &console_front_end);
}

struct program_start {
  int argc;
  char** argv;
  program_kind kind;
  void (*start)(int, char**, program_kind);  // one of the two is set
  void (*start_without_kind)(int, char**);
};

static int run_startup(void* p) {
  program_start* s = static_cast<program_start*>(p);
  if (s->start)
    s->start(s->argc, s->argv, s->kind);
  else
    s->start_without_kind(s->argc, s->argv);
  return 3;  // start-up never returns: the process ends inside it
}

[[noreturn]] static void run_program_start(program_start* s) {
  run_engine_thread(run_startup, s, s->argc > 0 ? s->argv[0] : "orvel");
  plat_exit(3);  // the engine thread ends the process itself
}

void run_stdio_program(int argc, char** argv, program_kind kind,
                       void (*start)(int, char**, program_kind)) {
  program_start s{argc, argv, kind, start, nullptr};
  run_program_start(&s);
}

void run_stdio_program(int argc, char** argv, void (*start)(int, char**)) {
  program_start s{argc, argv, PROGRAM_CONRUN, nullptr, start};
  run_program_start(&s);
}

void stdio_main(int argc, char** argv, program_kind kind) {
  run_stdio_program(argc, argv, kind, stdio_startup);
}
