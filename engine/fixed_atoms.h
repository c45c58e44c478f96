// The atom numbers the engine uses as constants: 1..92 in their fixed order, then the two
// paths start-up interns next. Saved states and byte code rely on these numbers.
#pragma once
#include "config.h"

// The fixed atoms 1..92, then the two paths start-up interns next.
enum fixed_atom : word {
  ATOM_NONE = 0,
#define FIXED_ATOM(id, text) id,
#include "fixed_atoms.def"
#undef FIXED_ATOM
  FIXED_ATOM_END,
  ATOM_MESSAGE_FILE = FIXED_ATOM_END,  // 93: the error-message file's path
  ATOM_PROGRAM_PATH,                   // 94: the running program's absolute path
};
static_assert(FIXED_ATOM_END - 1 == 92, "92 fixed atoms");
