// compile/1 (replace mode), compile_add/1 (add mode) and compile_all/0 (what listing/0
// writes, in replace mode): sources compiled by orvelpc and loaded as load_bytecode_files
// loads them. All deterministic.
#pragma once
#include "cell.h"
#include "frame.h"

step bi_compile_all_0(frame* f);
step bi_compile_1(frame* f);
step bi_compile_add_1(frame* f);
