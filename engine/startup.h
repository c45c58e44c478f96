// Start-up of the 32-bit programs: the program's name for messages and the one-shot hook
// that turns any error before the top level into an exit.
#pragma once

// argv[0] as typed: the name every start-up message carries.
extern const char* program_name;

// The init error hook: writes "\a%s: Error Occured in Initialize\n" on standard error and
// ends the process with code 3.
[[noreturn]] void report_init_failure();
