// The registration steps of start-up in their fixed order. The order decides every atom
// number and procedure node start-up gives out; the programs and the tests run this one
// routine.
#pragma once
#include "library_modules.h"

// Connects the session layer (its kernel rows and the engine's hooks into it), then on
// freshly allocated work areas: the fixed atoms and the two paths, the initial operators, the
// kernel builtins, the byte-code program, the library modules, and record_startup_end. Errors
// are raised (start-up's error hook turns them into exit 3).
void run_startup_registration(program_kind kind, const char* argv0);
