// The entry of the console programs: main hands its arguments to stdio_main, which starts
// the engine thread; stdio_startup runs the engine's start-up with the standard-input
// terminal and the console top-level module.
#pragma once
#include "library_modules.h"

// The standard-input terminal made the user terminal, with its hooks into the top level
// (a front end's make_user_terminal).
void make_stdio_terminal();
// Runs start(argc, argv, kind) on the engine thread; never returns.
[[noreturn]] void run_stdio_program(int argc, char** argv, program_kind kind,
                                    void (*start)(int, char**, program_kind));
// The same for a program without a program kind (the 64-bit programs).
[[noreturn]] void run_stdio_program(int argc, char** argv, void (*start)(int, char**));
// Runs the console program of the given kind; never returns.
[[noreturn]] void stdio_main(int argc, char** argv, program_kind kind);
// The start-up on the engine thread (engine_main with the console's front end).
[[noreturn]] void stdio_startup(int argc, char** argv, program_kind kind);
