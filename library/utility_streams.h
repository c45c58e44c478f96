// The stream convention of the utility module: the atom con stands for the current input or
// output; any other value is handed to get0/2 or put/2 as a stream argument, whose errors
// (9 for a value that is no stream term, 4 at the end of a file read again) and failures
// under nofileerrors pass through.
#pragma once
#include "cell.h"
#include "frame.h"

bool is_con_stream(const cell* stream);
// One code read with get0/1 (stream null or con) or get0/2: 1 and *code, or 0 when the read
// failed (may collect).
int read_code(frame* f, const cell* stream, word* code);
// One code written with put/1 (con) or put/2: 1, or 0 when the put failed (may collect). The
// code cell may be any term put/1 evaluates.
int write_code(frame* f, const cell* stream, const cell* code);
