// Error codes and raising them. raise_error is the one way to report an error or make a
// silent control transfer; it never returns.
#pragma once

enum error_code : int {
#define ERROR(name, code) name = code,
#include "errors.def"
#undef ERROR
};

// The name of a code ("ERR_TYPE"), or null for a code that has none.
const char* error_name(int code);

// Called once, then cleared, by the first raise_error (start-up turns early errors into
// an exit; see the start-up code).
extern void (*init_error_hook)();

// When set, raise_error hands every code to it at once, after nothing else: the hook makes
// the report its program wants and the jump itself. The 64-bit programs print the number
// only (raise_error_number_only); the full reporter below stays for every other program.
extern void (*raise_error_hook)(int code);

[[noreturn]] void raise_error(int code);
[[noreturn]] void raise_type_error();
[[noreturn]] void abort_input();
