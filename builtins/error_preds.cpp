// errormode/2 and unknown/2: (Old, New) switches of the error reporting and of calls of
// undefined predicates. Old must unify first; nothing changes when it does not.
#include "areas.h"
#include "arith.h"
#include "engine_modes.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "unify.h"


step bi_errormode_2(frame* f) {
  entry_check(f);
  if (!unify_integer(arg_cell(f, 2, 0), modes.error_mode)) return FAIL;
  word n = eval_int(arg_cell(f, 2, 1));
  if (n < 0 || n > 3) raise_error(ERR_TYPE);
  modes.error_mode = static_cast<int>(n);
  return SUCCEED;
}

static const word unknown_mode_atoms[] = {ATOM_FAIL, ATOM_TRACE, ATOM_ERROR};

step bi_unknown_2(frame* f) {
  entry_check(f);
  if (!unify_atom(arg_cell(f, 2, 0), unknown_mode_atoms[modes.unknown_mode])) return FAIL;
  word a = expect_atom(arg_cell(f, 2, 1));
  for (int m = 0; m < 3; m++)
    if (unknown_mode_atoms[m] == a) {
      modes.unknown_mode = m;
      return SUCCEED;
    }
  raise_error(ERR_TYPE);
}
