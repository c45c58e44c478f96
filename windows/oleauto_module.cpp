// The oleauto module's description: its atom table and its registrations. Like the utility
// module it has no static terms to relocate: the constants its bodies need are atoms of the
// table, and the terms they build are made at run time.
#include "oleauto.h"

#include "library_modules.h"
#include "oleauto_entries.h"

namespace {

module_atom atoms_table[OLEAUTO_ATOM_COUNT] = {
#define OLEAUTO_ATOM(id, name) {name, 0},
#include "oleauto_atoms.def"
#undef OLEAUTO_ATOM
};

const module_pred preds[] = {
#define OLEAUTO_PRED(name, arity, entry) {name, arity, entry},
#include "oleauto_preds.def"
#undef OLEAUTO_PRED
};

}  // namespace

word oleauto_atom(oleauto_atom_index i) { return atoms_table[i].atom; }

const module_desc oleauto_module = {
    "oleauto", atoms_table, OLEAUTO_ATOM_COUNT, nullptr, nullptr, 0, nullptr, 0,
    preds,     sizeof preds / sizeof preds[0],  nullptr,
};

void connect_oleauto() {
  library_module_table[MOD_AUTOMATION] = &oleauto_module;
  forget_oleauto_addresses_after_restore();
}
