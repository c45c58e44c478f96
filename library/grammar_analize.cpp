// analize/2: parsing a token list with the nonterminals grammar/1 has recorded.
//
// For each gr_elem(NT) (through call/1, so the unknown-predicate mode applies) the whole Input
// is parsed by NT with a result argument, NT(Result, Input, []), else without one,
// NT(Input, []), Result then being NT; only the first parse of each is taken, and each
// nonterminal that parses gives one answer.
#include "areas.h"
#include "build.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "grammar_module.h"
#include "lib_adapters.h"
#include "lib_calls.h"
#include "term_access.h"
#include "unify.h"

namespace {

// The registers of analize/2: the nonterminal variable of gr_elem(NT), and that goal.
enum { R_NONTERMINAL, R_GOAL };

// *goal := NT(Args..., Input, []) built through =../2 (errors pass through).
void nonterminal_goal(frame* f, cell* nt, cell* result, cell* input, cell* goal) {
  cell* top = local_top;
  cell* nil = local_push(atom_cell(ATOM_NIL));
  cell* parts = local_push(atom_cell(ATOM_NIL));
  if (result)
    build_list(f, parts, nullptr, {nt, result, input, nil});  // may collect
  else
    build_list(f, parts, nullptr, {nt, input, nil});  // may collect
  cell* made = push_fresh_variable(f);  // may collect
  call_univ(f, made, parts);
  *goal = *made;
  local_top = top;
}

step no_continuation(frame*, frame*) { return FAIL; }

// The next step of the goal's frame for each gr_elem/1 fact: k continues the frame of the call
// that runs gr_elem(NT), whose parent is analize/2's frame.
step try_nonterminal(frame* k) {
  entry_check(k);
  frame* f = k->cont_frame->parent;
  cell* input = arg_cell(f, 2, 0);
  cell* result = arg_cell(f, 2, 1);
  cell* nt = f->args + R_NONTERMINAL;
  cell* goal = local_push(atom_cell(ATOM_NIL));
  nonterminal_goal(k, nt, result, input, goal);  // may collect
  bool parsed = call_once(k, goal);
  if (!parsed) {
    nonterminal_goal(k, nt, nullptr, input, goal);  // may collect
    parsed = call_once(k, goal) && unify(result, nt);
  }
  if (!parsed) return FAIL;  // on to the next nonterminal
  // An answer of analize/2: its own continuation runs next.
  k->cont = f->cont;
  k->cont_frame = f->cont_frame;
  k->cont_offset = f->cont_offset;
  return SUCCEED;
}

step nonterminal_found(frame* continued, frame* callee) {
  callee->cont = no_continuation;
  callee->cont_frame = continued;
  return next(try_nonterminal);
}

}  // namespace

step grammar_analize_2(frame* f) {
  entry_check(f);
  cell* nt = push_fresh_variable(f);  // may collect; register R_NONTERMINAL
  cell* goal = local_push(atom_cell(ATOM_NIL));
  build_struct(f, goal, grammar_atom(GR_ELEM), {nt});  // may collect
  call_each(f, goal, nonterminal_found);
  return FAIL;
}
