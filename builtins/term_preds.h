// What the term and atom predicates offer other builtins.
#pragma once
#include "config.h"
#include "frame.h"

// The atom term_atom/2 gives for the term t (t itself when it is an atom): the text writeq
// writes. 256 bytes or more is error 1. May collect: t must be a rooted cell.
word written_term_atom(frame* f, cell* t);
