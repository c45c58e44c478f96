// The grammar-rule module's description: its atom table and its registrations, in their fixed
// orders.
#include "grammar_module.h"

namespace {

module_atom atoms_table[GRAMMAR_ATOM_COUNT] = {
#define GRAMMAR_ATOM(id, name) {name, 0},
#include "grammar_atoms.def"
#undef GRAMMAR_ATOM
};

const module_pred preds[] = {
#define GRAMMAR_PRED(name, arity, entry) {name, arity, entry},
#include "grammar_preds.def"
#undef GRAMMAR_PRED
};

}  // namespace

word grammar_atom(grammar_atom_index i) { return atoms_table[i].atom; }

const module_desc grammar_module = {
    "grammar_rules", atoms_table, GRAMMAR_ATOM_COUNT, nullptr, nullptr, 0, nullptr, 0,
    preds,           sizeof preds / sizeof preds[0], nullptr,
};
