// Start-up's registration steps in their order: fixed atoms, the two paths, the initial
// operators, the kernel builtins, the byte-code program, the library modules, and the end of
// start-up.
#include "startup_order.h"

#include "builtin_table.h"
#include "bytecode_program.h"
#include "modules.h"
#include "operators.h"
#include "session_hooks.h"
#include "startup_registration.h"

void run_startup_registration(program_kind kind, const char* argv0) {
  connect_session_layer();  // interns nothing: the atom numbers below stay as they are
  intern_fixed_atoms(nullptr);
  intern_program_path(nullptr, argv0);
  define_initial_operators(nullptr);
  register_kernel_builtins(nullptr);
  register_bytecode_predicates(nullptr);
  register_library_modules(nullptr, kind);
  record_startup_end();
}
