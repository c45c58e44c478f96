// s_greclaim/0 and s_verbos/2: a collection on demand, and the switch that makes both
// collectors report what they do on the user stream.
#include "areas.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "global_gc.h"
#include "unify.h"

step bi_s_greclaim_0(frame* f) {
  entry_check(f);
  global_gc(f, 0);  // may collect
  return SUCCEED;
}

// s_verbos(Old, New): Old must unify with the switch first; New must be on or off.
step bi_s_verbos_2(frame* f) {
  entry_check(f);
  if (!unify_on_off(arg_cell(f, 2, 0), gc_verbose_switch)) return FAIL;
  cell n = deref(*arg_cell(f, 2, 1));
  if (!is_atom(n) || (atom_of(n) != ATOM_ON && atom_of(n) != ATOM_OFF)) raise_error(ERR_TYPE);
  gc_verbose_switch = atom_of(n) == ATOM_ON;
  return SUCCEED;
}
