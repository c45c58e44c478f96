// The utility module: reading lines and code lists, writing code and term lists, joining
// texts, the program's own name; the local time and the rexpl predicates share its atom table
// and its registration. All its predicates are deterministic but the rexpl searches.
#pragma once
#include "frame.h"
#include "modules.h"

extern const module_desc utility_module;

// The module's atom table: indexes in interning order, and their atom numbers once the
// module's initialisation has run.
enum utility_atom_index : unsigned {
#define UTILITY_ATOM(id, name) id,
#include "utility_atoms.def"
#undef UTILITY_ATOM
  UTILITY_ATOM_COUNT
};
word utility_atom(utility_atom_index i);

// The entries the module registers (those not built yet are in pending_library.h).
step utility_read_line_4(frame* f);
step utility_atom_appends_2(frame* f);
step utility_local_time_1(frame* f);
step utility_p_puts_2(frame* f);
step utility_get_chars_list_4(frame* f);
step utility_write_list_1(frame* f);
step utility_write_listnl_1(frame* f);
step utility_my_system_name_1(frame* f);
step utility_pattern_compile_2(frame* f);
step utility_rexpl_3(frame* f);
step utility_rexpl_4(frame* f);
step utility_rexpl_5(frame* f);
step utility_rexpl_6(frame* f);
step utility_rexpl_search_6(frame* f);
