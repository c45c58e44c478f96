// The modules of this folder, handed to the engine's module table.
#include "library_connect.h"

#include "library_modules.h"
#include "utility_module.h"
#if !ORVEL_WIDE_CELLS
#include "regex_glue.h"
#endif

void connect_library_modules() {
  library_module_table[MOD_UTILITY] = &utility_module;
#if !ORVEL_WIDE_CELLS
  // The native glue over outside libraries lives only in the 32-bit programs.
  library_module_table[MOD_REGEX_GLUE] = &regex_glue_module;
#endif
}
