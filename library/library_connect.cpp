// The modules of this folder, handed to the engine's module table, and the kernel rows whose
// bodies they give.
#include "library_connect.h"

#include "all_solutions_module.h"
#include "builtin_table.h"
#include "grammar_module.h"
#include "library_modules.h"
#include "multi_process.h"
#include "utility_module.h"
#if !ORVEL_WIDE_CELLS
#include "regex_glue.h"
#endif

void connect_library_modules() {
  library_module_table[MOD_UTILITY] = &utility_module;
  library_module_table[MOD_ALL_SOLUTIONS] = &all_solutions_module;
  library_module_table[MOD_GRAMMAR_RULES] = &grammar_module;
  library_module_table[MOD_MULTI_PROCESS] = &multi_process_module;
  halt_body_hook = mlt_halt_0;  // halt/0 stops the children first, whoever calls it
#if !ORVEL_WIDE_CELLS
  // The native glue over outside libraries lives only in the 32-bit programs.
  library_module_table[MOD_REGEX_GLUE] = &regex_glue_module;
#endif
}
