// The all-solutions module's description: its atom table and its registrations, in their
// fixed orders.
#include "all_solutions_module.h"

namespace {

module_atom atoms_table[ALL_SOLUTIONS_ATOM_COUNT] = {
#define ALL_SOLUTIONS_ATOM(id, name) {name, 0},
#include "all_solutions_atoms.def"
#undef ALL_SOLUTIONS_ATOM
};

const module_pred preds[] = {
#define ALL_SOLUTIONS_PRED(name, arity, entry) {name, arity, entry},
#include "all_solutions_preds.def"
#undef ALL_SOLUTIONS_PRED
};

}  // namespace

word all_solutions_atom(all_solutions_atom_index i) { return atoms_table[i].atom; }

const module_desc all_solutions_module = {
    "all_solutions", atoms_table, ALL_SOLUTIONS_ATOM_COUNT, nullptr, nullptr, 0, nullptr, 0,
    preds,           sizeof preds / sizeof preds[0],        nullptr,
};
