// Clause bodies as sequences of plain goals and cuts. Each control construct becomes an
// auxiliary predicate of the block, called with the construct's variables, so that a cut
// inside it cuts that predicate's clauses only: the cut scopes of the interpreter, which are
// not ISO's.
//
// Where a goal stands decides what a cut in it reaches, as in the interpreter:
//  - a goal of a clause body (split along ','/2, at most 255 goals, the last holding the rest):
//    a cut cuts the clause; conjunctions, disjunctions, if-then(-else), \+ and call/1 are run
//    by the body forms;
//  - the rest of a conjunction, and the first branch of a disjunction: a cut cuts that
//    construct;
//  - everything run as a goal of its own (the first goal of a conjunction, the second branch of
//    a disjunction, the condition and branches of ->, the goal of \+ and of call/1): a cut
//    there is the builtin !/0 and cuts nothing, and control constructs are the predicate
//    forms, which look at the value of a variable goal before deciding (a variable bound to !
//    cuts, one bound to a conjunction continues it). A construct there with a variable in such
//    a place is handed to call/1 whole, which does exactly that.
#pragma once
#include <string>
#include <vector>

#include "program.h"
#include "terms.h"

namespace orvelpc {

struct goal {
  enum kind_t { CUT, CALL, AUX } kind;
  term t;                // CALL: the goal, an atom or a structure
  size_t aux = 0;        // AUX: the auxiliary predicate called
  std::vector<term> args;  // AUX: its arguments, variables of the calling clause
};

struct norm_clause {
  std::vector<term> head_args;
  std::vector<goal> body;
  int line = 0;
};

struct norm_pred {
  pred_key key;            // an auxiliary predicate has an empty name and its arity
  bool aux = false;
  std::vector<norm_clause> clauses;
};

// The compiled predicates of the program, in the program's order, followed by the auxiliary
// predicates. A clause that cannot be compiled is reported as an error.
std::vector<norm_pred> normalise(const program& prog, reporter& rep);

// A predicate's auxiliary calls have at most this many arguments: with a barrier cell below
// them every argument stays addressable by one operand.
constexpr unsigned WIDEST_AUX = 253;

}  // namespace orvelpc
