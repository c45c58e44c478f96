// The engine a fuzz harness runs its inputs in.
#pragma once
#include "builtin_table.h"
#include "frame.h"

// The frame the harness calls builtins from.
extern frame fuzz_driver;

// Fresh work areas and the start-up of the console programs (fixed atoms, streams, operators,
// kernel builtins, the byte-code program), every mode reset and error mode 0. `program` names
// the harness in the one message it can give before exiting with 2.
void fuzz_start_engine(const char* program);

// The builtin on one atom argument: its error code, 0 after success, -1 after failure.
int fuzz_call_on_atom(pred_fn entry, word name);
