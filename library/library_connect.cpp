// The modules of this folder, handed to the engine's module table.
#include "library_connect.h"

#include "all_solutions_module.h"
#include "grammar_module.h"
#include "library_modules.h"
#include "utility_module.h"

void connect_library_modules() {
  library_module_table[MOD_UTILITY] = &utility_module;
  library_module_table[MOD_ALL_SOLUTIONS] = &all_solutions_module;
  library_module_table[MOD_GRAMMAR_RULES] = &grammar_module;
}
