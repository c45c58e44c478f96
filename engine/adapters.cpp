// The one adapter body behind every call from native code to a stack-argument builtin.
#include "adapters.h"

#include "areas.h"
#include "term_access.h"

step call_builtin(frame* f, pred_fn entry, unsigned n, cell* const* args) {
  cell* top = local_top;
  for (unsigned i = 0; i < n; i++) push_value(args[i]);
  frame c = child_of(f, nullptr, nullptr);
  step r = entry(&c);
  ORVEL_ASSERT(r == FAIL || r == SUCCEED);
  local_top = top;
  return r;
}
