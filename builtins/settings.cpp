// The engine setting predicates (s_mode/2 lives with the database predicates, whose class
// rules it switches).
#include "settings.h"

#include "arith.h"
#include "areas.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "interpreter.h"
#include "unify.h"

word setting_slots[SETTING_SLOTS];

static int parameter_count;
static const char* const* parameter_items;

void set_program_parameters(int count, const char* const* items) {
  parameter_count = count;
  parameter_items = items;
}

// The slot evaluated from the index argument; outside 0-79 (negative too) is error 9.
static word* setting_slot(frame* f) {
  word i = eval_int(arg_cell(f, 2, 0));
  if (static_cast<uword>(i) >= SETTING_SLOTS) raise_error(ERR_TYPE);
  return &setting_slots[i];
}

step bi_g_setdefault_2(frame* f) {
  entry_check(f);
  word* slot = setting_slot(f);
  *slot = eval_int(arg_cell(f, 2, 1));
  return SUCCEED;
}

step bi_g_seedefault_2(frame* f) {
  entry_check(f);
  word* slot = setting_slot(f);
  return unify_integer(arg_cell(f, 2, 1), *slot);
}

// A bound value succeeds without being compared.
step bi_g_getdefault_2(frame* f) {
  entry_check(f);
  word* slot = setting_slot(f);
  cell* v = arg_cell(f, 2, 1);
  return is_unbound(v) ? unify_integer(v, *slot) : SUCCEED;
}

step bi_g_default_2(frame* f) {
  entry_check(f);
  word* slot = setting_slot(f);
  cell* v = arg_cell(f, 2, 1);
  if (is_unbound(v)) return unify_integer(v, *slot);
  *slot = eval_int(v);
  return SUCCEED;
}

step bi_get_leash_1(frame* f) {
  entry_check(f);
  return unify_integer(arg_cell(f, 1, 0), debugging.command_mask);
}

step bi_get_leash1_1(frame* f) {
  entry_check(f);
  return unify_integer(arg_cell(f, 1, 0), debugging.display_mask);
}

// Every parameter is interned first, its atom kept on the local stack, so that a collection
// started by a later intern cannot free it; then the 2n + 1 list cells are taken at once.
step bi_get_parameter_1(frame* f) {
  entry_check(f);
  cell* l = arg_cell(f, 1, 0);
  int n = parameter_count;
  if (n == 0) return unify_nil(l);
  cell* atoms = local_top;
  for (int i = 0; i < n; i++) {
    if (local_top >= local_hard_limit - 1) local_stack_overflow();
    local_push(atom_cell(0));
    atoms[i] = atom_cell(intern_atom(f, parameter_items[i]));  // may collect
  }
  cell* g = global_alloc(f, 2 * static_cast<uword>(n) + 1);  // may collect
  for (int i = 0; i < n; i++) {
    g[2 * i] = list_cell(g + 2 * i + 1);
    g[2 * i + 1] = atoms[i];
  }
  g[2 * n] = atom_cell(ATOM_NIL);
  int ok = unify(l, g);
  local_top = atoms;
  return ok;
}
