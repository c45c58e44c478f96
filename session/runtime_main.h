// The start-up of the 64-bit programs: the engine's start-up without the kernel builtin table,
// the byte-code program and the library modules. A program is one compiled module and its
// main predicate, which runs in place of the top level.
#pragma once
#include <cstddef>

#include "areas.h"
#include "frame.h"
#include "modules.h"

struct runtime_program {
  void (*make_user_terminal)();   // the user stream and the terminal record made current
  void (*catch_interrupt)();      // the interrupt signal's handler
  // The sizes from the settings, and the program parameters (set_program_parameters is run
  // with what it leaves in parameter_count and program_parameters).
  void (*read_settings)(area_sizes* sizes, int argc, char** argv);
  // Atom 93, the message file's path, written into buf; null for the installation
  // directory's file (intern_fixed_atoms without a path).
  const char* (*message_path)(char* buf, size_t size);
  const module_desc* module;      // the program's code: its init is the only registration
  pred_fn main_goal;              // the first goal's entry
};

// The whole start-up, then the first goal under the outermost handler (start_top_level):
// exit codes 0, 1 and 2, and 3 for any failure before the first goal. Never returns.
[[noreturn]] void runtime_main(int argc, char** argv, const runtime_program* p);

// halt/0 and the control constructs ','/2, ';'/2, '->'/2, '\+'/1 and '!'/0: every predicate
// the 64-bit runtime registers (compiled code calls the native entries it needs directly).
void register_control_constructs(frame* f);

// Atom 93 of qsolve and qsplit: the environment variable OrvelMSG followed by "errmsg.pdf",
// or "errmsg.pdf" alone when the variable is unset or too long for buf (never cut).
const char* message_path_from_environment(char* buf, size_t size);

// The 64-bit programs' raise_error (the engine's raise_error_hook): the one-shot start-up
// hook, then "ERROR NO.%d" on the user stream for a code up to 200 unless the error mode is 0
// (no message file, no backtrace, no line end), then the jump to the innermost handler.
[[noreturn]] void raise_error_number_only(int code);

// The interrupt dialogue of the 64-bit programs (the engine's interrupt_dialogue_hook):
// " INTERRUPT", then "Interrupting A(bort),C(ontinue) or E(xit) ?" and one key, the first
// byte of the next line read (the rest of the line is dropped), upper case folded to lower:
// a raises 255, c continues, e runs halt/0; any other key writes "Invalid command" and asks
// again.
void ask_interrupt_action(frame* f);
