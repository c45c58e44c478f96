// The oleauto module of the full-screen programs: its atom table and the slot it fills. Only
// prolog and winlang link this folder; their mains call connect_oleauto before gui_main, so
// the module registers first of their modules and the other programs never carry it.
#pragma once
#include "cell.h"
#include "modules.h"

enum oleauto_atom_index : unsigned {
#define OLEAUTO_ATOM(id, name) id,
#include "oleauto_atoms.def"
#undef OLEAUTO_ATOM
  OLEAUTO_ATOM_COUNT
};

// The number the table's name got when the module registered.
word oleauto_atom(oleauto_atom_index i);

extern const module_desc oleauto_module;

// Puts the module in the MOD_AUTOMATION slot of the engine's module table, and names the
// module's predicates that hold addresses of this process to the restore.
void connect_oleauto();

// Adds those predicates to the ones a restored state erases (oleauto_forget.cpp).
void forget_oleauto_addresses_after_restore();
