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

// ---- calls from native predicate code ------------------------------------------------------
// f calls fn (its arguments pushed at the local top) with a child frame whose continuation is
// k on f, and drives it to its end: k runs once per solution. Answers FAIL, after which f
// undoes to its marks and tries its next clause or fails.
step call_goal(frame* f, pred_fn fn, continuation k);

// What a continuation answers to call fn next (arguments pushed) with the callee frame,
// continuing with k on f afterwards.
inline step call_then(frame* callee, pred_fn fn, continuation k, frame* f) {
  callee->cont = k;
  callee->cont_frame = f;
  callee->cont_offset = f->cont_offset;
  return next(fn);
}
// What a continuation of f answers for f's last call: fn goes on with f's own continuation.
inline step last_call(frame* callee, pred_fn fn, frame* f) {
  callee->cont = f->cont;
  callee->cont_frame = f->cont_frame;
  callee->cont_offset = f->cont_offset;
  return next(fn);
}
