// The utility module's description: its atom table and its registrations, in their fixed
// orders. It has no static terms to relocate: the constants its bodies need are atoms of
// the table.
#include "utility_module.h"

#include "pending_library.h"

namespace {

module_atom atoms_table[UTILITY_ATOM_COUNT] = {
#define UTILITY_ATOM(id, name) {name, 0},
#include "utility_atoms.def"
#undef UTILITY_ATOM
};

const module_pred preds[] = {
#define UTILITY_PRED(name, arity, entry) {name, arity, entry},
#include "utility_preds.def"
#undef UTILITY_PRED
};

}  // namespace

word utility_atom(utility_atom_index i) { return atoms_table[i].atom; }

const module_desc utility_module = {
    "utility", atoms_table, UTILITY_ATOM_COUNT, nullptr, nullptr, 0, nullptr, 0,
    preds,     sizeof preds / sizeof preds[0],  nullptr,
};
