// Calls into outside libraries from Prolog: loading a library, looking a function up,
// calling it on the API worker thread, answering its callbacks, and building and reading the
// memory blocks those functions take. The 32-bit programs only: their words are the 32-bit
// words the functions take; the 64-bit programs answer these builtins as not available.
#pragma once
#include <cstdint>

#include "frame.h"

#if !ORVEL_WIDE_CELLS
// The bodies of winCallApi/7 and winReturnProc/6, for compiled modules that pass their own
// argument cells. Both may raise errors 9, 33 and (winReturnProc) 34.
step win_call_api(frame* f, cell* address, cell* arguments, cell* kind, cell* v1, cell* v2,
                  cell* v3, cell* v4);
step win_return_proc(frame* f, cell* value, cell* kind, cell* v1, cell* v2, cell* v3, cell* v4);
// The worker exists after a true answer.
bool ensure_api_worker();
// Command in (1 return from callback, 2 call), the worker's reply out: false when the worker
// ended instead of replying.
bool exchange_with_api_worker(uint32_t command);

// The memory-block bodies, each with the predicate's arguments in order (unused cells are
// not looked at).
step win_alloc_api_arg(frame* f, cell* a1, cell* a2, cell* a3);
step win_free_api_arg(frame* f, cell* a1, cell* a2, cell* a3);
step win_store_api_arg_byte(frame* f, cell* a1, cell* a2, cell* a3);
step win_load_api_arg_byte(frame* f, cell* a1, cell* a2, cell* a3);
step win_store_api_arg_word(frame* f, cell* a1, cell* a2, cell* a3);
step win_load_api_arg_word(frame* f, cell* a1, cell* a2, cell* a3);
step win_store_api_arg_dword(frame* f, cell* a1, cell* a2, cell* a3);
step win_load_api_arg_dword(frame* f, cell* a1, cell* a2, cell* a3);
step win_store_api_arg_float(frame* f, cell* a1, cell* a2, cell* a3);
step win_load_api_arg_float(frame* f, cell* a1, cell* a2, cell* a3);
#endif
