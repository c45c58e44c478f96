// compile/1 (replace mode), compile_add/1 (add mode) and compile_all/0 (what listing/0
// writes, in replace mode): sources compiled by orvelpc and loaded as load_bytecode_files
// loads them. All deterministic.
#pragma once
#include "cell.h"
#include "frame.h"

step bi_compile_all_0(frame* f);
step bi_compile_1(frame* f);
step bi_compile_add_1(frame* f);

// Runs the external compiler with the argument vector argv (argv[0] "orvelpc", ended by
// null), no shell between: the program found on PATH, then in the running program's folder,
// never in the current directory; standard input from /dev/null, its standard output joined
// to our standard error. Waits for it and answers its status (0 when it wrote the ".b" file),
// 127 when it cannot be started.
int run_bytecode_compiler(const char* const* argv);
