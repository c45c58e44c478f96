// The families of the clause interpreter. The solver, the head unification and the body
// handlers are templates over a family, so that the normal and the debug interpreters are
// one code instantiated twice. A family fixes how many global cells a clause variable takes
// (the debug family keeps a name cell after each value cell).
#pragma once
#include "areas.h"
#include "cell.h"
#include "frame.h"
#include "jump.h"

struct normal_family {
  static constexpr unsigned var_stride = 1;  // global cells per clause variable
  static constexpr bool debug = false;       // ports, call counter, named variable pairs
};
// Each variable is a pair: the value cell, flagged named, then its name atom from the
// clause's variable-name table, so that goals and answers print with the source names.
struct debug_family {
  static constexpr unsigned var_stride = 2;
  static constexpr bool debug = true;
};

// Variable k of the block named by the tag-52 cell vb (re-read on every use: a collection
// moves the block and rewrites the cell).
template <class Fam>
inline cell* block_var(const cell* vb, unsigned k) {
  return ptr_of(*vb) + k * Fam::var_stride;
}

inline cell goal_counter(const cell* goal, unsigned left) {
  return make_cell(TAG_GOAL_COUNT, word_of_ptr(goal), left);
}
inline cell var_block(const cell* first, unsigned n) {
  return make_cell(TAG_ROOT_BLOCK, word_of_ptr(first), n);
}
// Moves a goal counter on to the next goal cell of its body.
inline void advance_counter(cell* c) {
  c->value = word_of_ptr(ptr_of(*c) + 1);
  c->small = static_cast<field>(c->small - 1);
}

// Runs `a` (a first step for the child c) until it answers FAIL or SUCCEED: a goal whose
// alternatives are left runs the rest of the computation through c's continuation inside.
inline step run_to_result(frame* c, step a) {
  while (a != FAIL && a != SUCCEED) a = fn_of(a)(c);
  return a;
}

// A handler's frame: args at the local top, marks taken, no variable cells.
inline void take_marks(frame* x) {
  frame_enter(x);
  frame_mark(x);
}
// The cell of a barrier whose buffer lives in the caller's native frame.
inline cell barrier_cell(barrier* b) {
  b->saved_chain = error_chain;
  b->saved_catch = catch_chain;
  return make_cell(TAG_INT, word_of_ptr(b->buf), 1);
}
inline frame* frame_ref_of(cell c) { return reinterpret_cast<frame*>(ptr_of(c)); }

// Defined in interpreter.cpp.
template <class Fam> step solve_goal_t(frame* f);
// The debug family's continuation after the last goal of a clause that keeps alternatives:
// the call's Succ port, then the caller's continuation.
step debug_call_exit(frame* f, frame* callee);
template <class Fam> step continue_body_t(frame* f);
