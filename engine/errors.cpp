// raise_error: the message of the error mode, the backtrace of the active goals, and the jump
// to the innermost handler.
#include "errors.h"

#include "areas.h"
#include "backtrace.h"
#include "engine_modes.h"
#include "error_messages.h"
#include "jump.h"
#include "platform.h"
#include "user_output.h"

void (*init_error_hook)() = nullptr;
void (*raise_error_hook)(int code) = nullptr;

// Set while a message is written: an error raised by the writing itself (an output error on
// the user stream, say) skips its own message and only jumps, instead of recursing.
static bool reporting;

const char* error_name(int code) {
  switch (code) {
#define ERROR(name, c) \
  case c:              \
    return #name;
#include "errors.def"
#undef ERROR
  }
  return nullptr;
}

static void write_message(int code) {
  char text[8193];
  if (read_error_message(code, text, sizeof text))
    user_printf("%s", text);
  else
    user_printf("ERROR NO.%d", code);
}

static void write_backtrace() {
  user_write("     ---- Backtrace", 19);
  user_newline();
  write_backtrace_goals();
}

// The report may run at the depth limit (error 19 from the depth check): its writing checks
// against the lower report floor instead, and the floor goes back however the report ends.
static char* floor_outside_report;

static void report(int code) {
  reporting = true;
  floor_outside_report = native_stack_floor;
  if (native_stack_report_floor) native_stack_floor = native_stack_report_floor;
  write_message(code);
  if (modes.consult_flag || modes.toplevel_read_flag || modes.error_mode == 1)
    user_newline();
  else
    write_backtrace();
  native_stack_floor = floor_outside_report;
  reporting = false;
}

// No handler at all: the error passed the outermost one, which ends the process with 2.
[[noreturn]] static void no_handler() { plat_exit(2); }

void raise_error(int code) {
  if (raise_error_hook) {
    raise_error_hook(code);
    plat_exit(2);  // the hook jumps or ends the process; never reached
  }
  if (init_error_hook) {
    void (*hook)() = init_error_hook;
    init_error_hook = nullptr;
    hook();
  }
  if (!reporting && code <= 200 && modes.error_mode != 0) report(code);
  if (reporting) native_stack_floor = floor_outside_report;  // raised while reporting
  reporting = false;
  if (!error_chain) no_handler();
  jump_to_handler(code);
}

void raise_type_error() { raise_error(ERR_TYPE); }
void abort_input() { raise_error(JMP_ABANDON_INPUT); }
