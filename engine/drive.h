// Driving predicate code: the trampoline of run_goal and the one driver loop that every
// native predicate uses to run a continuation with its callees.
#pragma once
#include "frame.h"

// The entry of true/0: succeeds with nothing to do. Continuations with nothing left answer
// next(true_0), never SUCCEED.
step true_0(frame* f);

// Runs `first` (the first step of a child activation c whose parent is the driving
// activation) to its end: each SUCCEED resets the local top to `base_args` and runs c's
// continuation; each function step is called with c. Answers FAIL when nothing is left.
step drive_steps(frame* c, step first, cell* base_args);

// Runs f's continuation as the driver of a predicate that has just produced a solution:
// a child frame of f receives f's continuation and the loop runs until the rest of the
// computation fails back. Always answers FAIL (a success leaves only by a long jump).
step run_continuation(frame* f);

// Drives one goal from native code to its end: the goal's arguments are at the local top;
// `cont` receives each solution. Answers FAIL when the goal has no more solutions.
step run_goal(pred_fn start, continuation cont);
