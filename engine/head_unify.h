// Inside one stored clause: unifying goals with stored heads (goals on the global stack, and
// goals still inside another clause's record, in place), instantiating skeletons, running a
// body goal, the rest of a body after a goal that left alternatives, and the control
// constructs written in bodies with their cut scopes.
//
// A variable block is named by a tag-52 local cell (value: the first variable cell, small:
// the cells); code reads variables through that cell so that a collection can move them.
#pragma once
#include "cell.h"
#include "frame.h"
#include "solver_family.h"

// n new global cells holding an instance of the skeleton cells s (may collect).
template <class Fam> cell* copy_skeleton_block(frame* f, const cell* s, unsigned n, const cell* vb);
// Pushes one instantiated argument (may collect).
template <class Fam> void push_skeleton_argument(frame* f, const cell* s, const cell* vb);
// The goal arguments (global cells) against the head cells of a record; vb names the
// callee's variables. 1 or 0 (bindings left for the caller to undo). May collect.
template <class Fam>
int unify_head(frame* f, cell* goal_args, const cell* head, unsigned arity, const cell* vb);
// A stored goal's arguments (read under the caller's block gb) against a stored head.
template <class Fam>
int unify_goal_with_head(frame* f, const cell* goal_args, const cell* gb, const cell* head,
                         unsigned arity, const cell* vb);

// The function that runs the body goal named by the counter n of the clause frame cf.
template <class Fam> step run_body_goal(cell* n, frame* cf);
// The continuation of every body goal but the last, and the function it hands on to.
template <class Fam> step continue_rest_of_body(frame* continued, frame* callee);
template <class Fam> step rest_of_body(frame* k);

// Drives the last goal of a body that keeps alternatives (first step a, child c): each
// success resets the local top to base, sets the counter's goals left to 0 and runs c's
// continuation. Answers FAIL once everything is exhausted.
step drive_last_goal(frame* c, step a, cell* counter, cell* base);
