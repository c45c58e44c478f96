// engine_main and start_top_level: the start-up steps in their fixed order.
#include "engine_main.h"

#include "areas.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "drive.h"
#include "engine_modes.h"
#include "errors.h"
#include "interpreter.h"
#include "saved_state.h"
#include "settings.h"
#include "jump.h"
#include "startup.h"
#include "startup_order.h"
#include "stream.h"
#include "stream_kinds.h"
#include "top_level.h"
#include "writer.h"

// Set by start_top_level so that first_goal, which gets only a frame, can reach the front end's
// top-level entry.
static const front_end* running_front_end;

void engine_main(int argc, char** argv, const front_end* fe) {
  // Until start_top_level clears this hook, any error during settings, allocation or registration
  // ends the process with exit code 3.
  init_error_hook = report_init_failure;
  program_argc = argc;
  program_argv = argv;
  program_name = argc > 0 ? argv[0] : "prolog";
  area_sizes sizes = default_area_sizes;
  // On the CGI path every argument becomes a parameter; otherwise options are parsed, and a bad
  // option exits with code 2.
  if (fe->settings_only) {
    read_settings_without_options(&sizes, argc, argv);
  } else {
    read_settings_and_options(&sizes, argc, argv);
  }
  set_program_parameters(parameter_count, program_parameters);
  allocate_work_areas(sizes, program_name);
  make_startup_streams();
  run_startup_registration(fe->kind, program_name);
  start_top_level(fe);
}

// Default modes of a fresh top level.
static void set_default_modes() {
  reset_engine_modes();
  reset_debug_switches();
  write_list_length = 3000;
}

// The state the first goal starts from, also after a restart by code 253.
static void reset_for_first_goal() {
  break_level = -1;
  modes.consult_flag = 0;
  modes.toplevel_read_flag = 0;
  global_top = global_base;
  local_top = local_base;
  trail_top = trail_base;
  set_engine_mode(0);
}

void start_top_level(const front_end* fe) {
  running_front_end = fe;
  fe->catch_interrupt();
  fe->make_user_terminal();
  make_standard_streams();
  init_error_hook = nullptr;
  set_default_modes();
  frame none{};
  bi_reset_statistics_0(&none);
  // On a jump back here, code 253 (JMP_UNBREAK) pushes the handler again and runs the first goal
  // afresh; any other code exits with 2.
  static handler outermost;  // static: read after the jump
  push_handler(&outermost);
  if (HANDLER_SET(&outermost)) {
    if (outermost.code != JMP_UNBREAK) exit_after_error();
    push_handler(&outermost);
  }
  reset_for_first_goal();
  // run_goal returns only when the goal fails, so the next line gives exit code 1; a success
  // leaves through exit_after_success with code 0.
  run_goal(first_goal, exit_after_success);
  exit_after_failure();
}

step first_goal(frame* f) {
  entry_check(f);
  close_all_streams();
  if (restore_file) {
    word atom = intern_atom(f, restore_file);  // may collect
    // Cleared before the restore, so a later restart by code 253 takes the top-level path and does
    // not restore again.
    restore_file = nullptr;
    local_push(atom_cell(atom));
    restore_from_command_line = true;
    return next(bi_restore_1);
  }
  reset_stream_stacks(top_level_input_stack, top_level_output_stack);
  if (see_file) {
    const char* path = see_file;
    see_file = nullptr;
    word atom = intern_atom(f, path);  // may collect
    see_stream(atom_cell(atom), path);
  }
  return next(running_front_end->top_level_entry);
}
