// The grammar-rule module: grammar/1 loads a file of grammar rules (-->) and clauses, adding
// each rule translated into a clause with two more list arguments, and records each
// nonterminal's name as a gr_elem/1 fact; analize/2 parses a token list with the recorded
// nonterminals.
#pragma once
#include "frame.h"
#include "modules.h"

extern const module_desc grammar_module;

enum grammar_atom_index : unsigned {
#define GRAMMAR_ATOM(id, name) id,
#include "grammar_atoms.def"
#undef GRAMMAR_ATOM
  GRAMMAR_ATOM_COUNT
};
word grammar_atom(grammar_atom_index i);

step grammar_analize_2(frame* f);
step grammar_grammar_1(frame* f);
