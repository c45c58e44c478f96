// The rexpl predicates of the utility module: thin entries over the compiler, the subject
// conversion and the search of rexpl.h.
#include "areas.h"
#include "fixed_atoms.h"
#include "rexpl.h"
#include "unify.h"
#include "utility_module.h"

namespace {
step result(int ok) { return ok ? SUCCEED : FAIL; }
}  // namespace

step utility_pattern_compile_2(frame* f) {
  entry_check(f);
  cell* compiled = local_push(atom_cell(ATOM_NIL));
  return result(rexpl_compile(f, arg_cell(f, 2, 0), compiled) &&
                unify(arg_cell(f, 2, 1), compiled));
}
