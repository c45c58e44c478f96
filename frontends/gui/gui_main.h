// The entry of the full-screen programs (prolog, winlang): the console as the user terminal,
// its operations bound to the names the rest of the system calls, interrupts through the
// console's break handler, and the top-level loop. Without a terminal the program runs on
// standard input and output, as the console program does.
#pragma once
#include "library_modules.h"

// The console made the user terminal (a front end's make_user_terminal): the terminal is
// opened now; when there is none, the standard-input terminal takes its place.
void make_console_terminal();
// Binds the console's operations to the session's and the editor's hooks.
void bind_console_operations();
// Runs the full-screen program of the given kind; never returns.
[[noreturn]] void gui_main(int argc, char** argv, program_kind kind);
