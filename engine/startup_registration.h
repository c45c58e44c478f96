// The registration steps of start-up, in their fixed order: they decide every atom number
// and procedure node start-up gives out. The program's start-up and the tests run the same
// routine.
#pragma once
#include <cstddef>

#include "frame.h"
#include "library_modules.h"

// Atoms 1-92 (the fixed names), then 93 (the error-message file's path), which also becomes
// the path the error reporter reads messages from.
void intern_fixed_atoms(frame* f);
// Atom 94: the running program's absolute path (argv0 only when it cannot be read).
void intern_program_path(frame* f, const char* argv0);
// The 52 initial operators, declared in the table's order (interning the names that are not
// atoms yet fixes their numbers). Defined with the operators, in the builtins library.
void define_initial_operators(frame* f);

// The path of a file in the installation directory: the environment variable
// "Orvel-Prolog" when set and not empty, else the running program's folder. False when
// the directory is unknown or the path does not fit the buffer.
bool install_path(const char* file, char* buf, size_t size);

// Every registration step of start-up on freshly allocated work areas, then
// record_startup_end. Errors are raised (start-up's error hook turns them into exit 3).
void run_startup_registration(program_kind kind, const char* argv0);
