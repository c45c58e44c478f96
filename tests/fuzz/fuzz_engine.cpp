// The engine a fuzz harness runs its inputs in: the start-up of the console programs, with a
// user stream that discards output and reads nothing.
#include "fuzz_engine.h"

#include <cstdio>
#include <cstdlib>

#include "adapters.h"
#include "areas.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "bytecode_program.h"
#include "engine_modes.h"
#include "heap_gc.h"
#include "interpreter.h"
#include "jump.h"
#include "modules.h"
#include "operators.h"
#include "registers.h"
#include "startup_registration.h"
#include "stream.h"
#include "stream_kinds.h"

namespace {
int discard_put(int code, stream_object*) { return put_success(code); }
int nothing_to_get(frame*, stream_object*) { return -1; }
}  // namespace

frame fuzz_driver;

void fuzz_start_engine(const char* program) {
  close_all_streams();
  release_work_areas();
  area_sizes s = default_area_sizes;
  derive_area_sizes(&s);
  const char* why = "";
  if (!try_allocate_work_areas(s, &why)) {
    std::fprintf(stderr, "%s: no work areas: %s\n", program, why);
    std::exit(2);
  }
  error_chain = nullptr;
  catch_chain = nullptr;
  reset_engine_modes();
  intern_fixed_atoms(nullptr);
  static stream_object* user = new_stream(discard_put, nothing_to_get, stream_close_nothing, ATOM_USER, STREAM_USER);
  static terminal_header terminal;
  terminal = terminal_header{user, ATOM_READ_PROMPT, nullptr};
  current_terminal = &terminal;
  make_startup_streams();
  make_standard_streams();
  define_initial_operators(nullptr);
  register_kernel_builtins(nullptr);
  register_bytecode_predicates(nullptr);
  record_startup_end();
  reset_debug_switches();
  set_engine_mode(0);
  modes.error_mode = 0;
  fuzz_driver = frame{};
  entry_check(&fuzz_driver);
}

int fuzz_call_on_atom(pred_fn entry, word name) {
  handler h;
  push_handler(&h);
  if (HANDLER_SET(&h)) return h.code;
  cell* a = local_push(atom_cell(name));
  step r = call_builtin(&fuzz_driver, entry, {a});
  pop_handler(&h);
  return r == SUCCEED ? 0 : -1;
}
