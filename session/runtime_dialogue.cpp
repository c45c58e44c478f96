// What the 64-bit programs show of an error and of an interrupt: an error's number alone,
// and a three-way question in place of the debugger's interrupt dialogue.
#include "runtime_main.h"

#include "drive.h"
#include "adapters.h"
#include "builtin_table.h"
#include "debugger.h"
#include "engine_modes.h"
#include "errors.h"
#include "interrupt.h"
#include "jump.h"
#include "operators.h"
#include "platform.h"
#include "reader.h"
#include "stream.h"
#include "user_output.h"

void raise_error_number_only(int code) {
  if (init_error_hook) {
    void (*hook)() = init_error_hook;
    init_error_hook = nullptr;
    hook();
  }
  if (code <= 200 && modes.error_mode != 0) user_printf("ERROR NO.%d", code);
  if (!error_chain) plat_exit(2);  // past the outermost handler
  jump_to_handler(code);
}

void ask_interrupt_action(frame* f) {
  interrupt_pending = 0;
  stream_object* s = user_stream();
  terminal_discard_input_hook();
  terminal_key_mode_hook();
  const char* first_line = " INTERRUPT";
  for (;;) {
    put_line(s, "%s", first_line);
    put_format(s, "Interrupting A(bort),C(ontinue) or E(xit) ?");
    int c = convert_char(read_char(f, s));
    terminal_discard_input_hook();
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    switch (c) {
      case 'a':
        raise_error(JMP_ABORT);
      case 'c':
        return;
      case 'e':
        call_builtin(f, bi_halt_0, {});
        plat_exit(0);  // halt/0 ends the process
      default:
        first_line = "Invalid command";
    }
  }
}
