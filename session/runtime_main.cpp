// runtime_main: the start-up steps of the 64-bit programs in their fixed order.
#include "runtime_main.h"

#include <cstdlib>
#include <cstring>

#include "builtin_table.h"
#include "drive.h"
#include "engine_main.h"
#include "errors.h"
#include "interpreter.h"
#include "kernel_entries.h"
#include "operators.h"
#include "session_hooks.h"
#include "settings.h"
#include "startup.h"
#include "startup_registration.h"
#include "stream_kinds.h"

void register_control_constructs(frame* f) {
  register_predicate(f, "halt", 0, bi_halt_0);  // may collect
  register_predicate(f, ",", 2, bi_comma_2);
  register_predicate(f, ";", 2, bi_semicolon_2);
  register_predicate(f, "->", 2, bi_if_then_2);
  register_predicate(f, "\\+", 1, bi_not_1);
  register_predicate(f, "!", 0, true_0);
}

const char* message_path_from_environment(char* buf, size_t size) {
  static const char FILE_NAME[] = "errmsg.pdf";
  const char* folder = std::getenv("OrvelMSG");
  size_t n = folder ? std::strlen(folder) : 0;
  if (n + sizeof FILE_NAME > size) n = 0;  // refused whole: a cut path would name another file
  if (n) std::memcpy(buf, folder, n);
  std::memcpy(buf + n, FILE_NAME, sizeof FILE_NAME);
  return buf;
}

// start_top_level's description of the program: the first goal runs the main predicate in
// place of a top level (so no banner). The program kind chooses library modules, of which
// the runtime registers none.
static front_end runtime_front_end;

void runtime_main(int argc, char** argv, const runtime_program* p) {
  init_error_hook = report_init_failure;
  raise_error_hook = raise_error_number_only;
  program_argc = argc;
  program_argv = argv;
  program_name = argc > 0 ? argv[0] : "orvel";
  area_sizes sizes = default_area_sizes;
  p->read_settings(&sizes, argc, argv);
  set_program_parameters(parameter_count, program_parameters);
  allocate_work_areas(sizes, program_name);
  make_startup_streams();  // the first free procedure node is set with the areas
  char path[1024];
  intern_fixed_atoms(nullptr, p->message_path(path, sizeof path));
  intern_program_path(nullptr, program_name);
  define_initial_operators(nullptr);
  // The hooks into the layers above, without their rows: neither interns anything.
  connect_session_layer();
  connect_kernel_layer();
  interrupt_dialogue_hook = ask_interrupt_action;  // in place of the debugger's
  register_control_constructs(nullptr);
  run_module_init(nullptr, p->module);
  record_startup_end();
  runtime_front_end = front_end{PROGRAM_CONRUN, p->make_user_terminal, p->catch_interrupt,
                                p->main_goal, true};
  start_top_level(&runtime_front_end);
}
