#include "select_one.h"

#include "adapters.h"
#include "build.h"
#include "drive.h"
#include "term_access.h"

// (List, X, Rest). Clause 2 variables 0: H, 1: T, 2: R.
step select_one_3(frame* f) {
  frame_enter(f);
  frame_alloc(f, 7, 0);
  if (unify_cons(arg_cell(f, 3, 0), arg_cell(f, 3, 1), arg_cell(f, 3, 2))) run_continuation(f);
  frame_retry(f, 3);
  if (!get_list(arg_cell(f, 3, 0), var_cell(f, 0), var_cell(f, 1))) return FAIL;
  if (!unify_head_get_tail(arg_cell(f, 3, 2), var_cell(f, 0), var_cell(f, 2))) return FAIL;
  // The last call select_one(T, X, R) reuses the argument cells: take the new values first.
  cell a[3] = {slot_value(var_cell(f, 1)), slot_value(arg_cell(f, 3, 1)),
               slot_value(var_cell(f, 2))};
  local_top = f->args - 3;
  for (cell c : a) push_constant(c);
  return next(select_one_3);
}
