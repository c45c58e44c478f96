// The trampoline and the driver loop.
#include "drive.h"

#include "areas.h"

step true_0(frame*) { return SUCCEED; }

step drive_steps(frame* c, step a, cell* base_args) {
  for (;;) {
    if (a == FAIL) return FAIL;
    if (a == SUCCEED) {
      // Locals the finished callee left above the driver's arguments are dropped before the
      // continuation runs, so repeated solutions don't grow the local stack.
      local_top = base_args;
      a = c->cont(c->cont_frame, c);
      if (a == FAIL) return FAIL;
      ORVEL_ASSERT(a != SUCCEED);
    }
    // Every function step runs in the same child frame c; call_then and last_call rewrite its
    // continuation in place.
    a = fn_of(a)(c);
  }
}

step run_continuation(frame* f) {
  frame c = child_of(f, nullptr, nullptr);
  step a = f->cont(f->cont_frame, &c);
  ORVEL_ASSERT(a != SUCCEED);
  return drive_steps(&c, a, f->args);
}

step run_goal(pred_fn start, continuation cont) {
  frame outer{};
  entry_check(&outer);
  frame c = child_of(&outer, cont, &outer);
  return drive_steps(&c, start(&c), outer.args);
}

step call_goal(frame* f, pred_fn fn, continuation k) {
  frame c = child_of(f, k, f);
  return drive_steps(&c, fn(&c), f->args);
}
