// The modules of this folder, handed to the engine's module table, and the kernel rows whose
// bodies they give.
#include "library_connect.h"

#include "builtin_table.h"
#include "library_modules.h"
#include "multi_process.h"
#include "utility_module.h"

void connect_library_modules() {
  library_module_table[MOD_UTILITY] = &utility_module;
  library_module_table[MOD_MULTI_PROCESS] = &multi_process_module;
  halt_body_hook = mlt_halt_0;  // halt/0 stops the children first, whoever calls it
}
