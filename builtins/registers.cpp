// The register banks and their predicates: (N, Old, New) with N evaluated and in 0-31 (else
// failure), Old unified with the content first (failure leaves the register as it was), then
// New stored. Nothing is undone on backtracking.
#include "registers.h"

#include "arith.h"
#include "areas.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "heap_gc.h"
#include "object_records.h"
#include "unify.h"

word atom_registers[REGISTER_COUNT];
int32_t integer_registers[REGISTER_COUNT];
double float_registers[REGISTER_COUNT];
int32_t editor_switches[REGISTER_COUNT];
cell* array_registers[REGISTER_COUNT];

void reset_registers() {
  for (int i = 0; i < REGISTER_COUNT; i++) {
    atom_registers[i] = ATOM_NIL;
    integer_registers[i] = 0;
    float_registers[i] = 0.0;
    editor_switches[i] = 0;
    array_registers[i] = nullptr;
  }
}

static void scan_atom_registers(void (*mark)(word atom)) {
  for (word a : atom_registers) mark(a);
}

void connect_registers() {
  static bool roots_registered;
  if (!roots_registered) {
    register_atom_scanner(scan_atom_registers);
    for (cell*& r : array_registers) register_record_root(&r);
    roots_registered = true;
  }
  reset_registers();
}

// The register number argument N evaluated; -1 when it lies outside 0-31.
static int register_number(frame* f) {
  word n = eval_int(arg_cell(f, 3, 0));
  return static_cast<uword>(n) < static_cast<uword>(REGISTER_COUNT) ? static_cast<int>(n) : -1;
}

step bi_a_register_3(frame* f) {
  entry_check(f);
  int n = register_number(f);
  if (n < 0 || !unify_atom(arg_cell(f, 3, 1), atom_registers[n])) return FAIL;
  atom_registers[n] = expect_atom(arg_cell(f, 3, 2));
  return SUCCEED;
}

step bi_e_register_3(frame* f) {
  entry_check(f);
  int n = register_number(f);
  if (n < 0 || !unify_integer(arg_cell(f, 3, 1), integer_registers[n])) return FAIL;
  integer_registers[n] = static_cast<int32_t>(eval_int(arg_cell(f, 3, 2)));
  return SUCCEED;
}

step bi_f_register_3(frame* f) {
  entry_check(f);
  int n = register_number(f);
  if (n < 0 || !unify_float(f, arg_cell(f, 3, 1), float_registers[n])) return FAIL;  // may collect
  float_registers[n] = eval(arg_cell(f, 3, 2), 0) ? static_cast<double>(arith.integer) : arith.real;
  return SUCCEED;
}

// `on` sets the switch, `off` clears it; another atom fails and changes nothing.
step bi_e_switch_3(frame* f) {
  entry_check(f);
  int n = register_number(f);
  if (n < 0 || !unify_on_off(arg_cell(f, 3, 1), editor_switches[n])) return FAIL;
  word a = expect_atom(arg_cell(f, 3, 2));
  if (a != ATOM_ON && a != ATOM_OFF) return FAIL;
  editor_switches[n] = a == ATOM_ON;
  return SUCCEED;
}

// Old: the handle held, or 0 when empty. New: any object handle, or 0 to empty it.
step bi_array_register_3(frame* f) {
  entry_check(f);
  int n = register_number(f);
  if (n < 0) return FAIL;
  cell* old = arg_cell(f, 3, 1);
  if (!(array_registers[n] ? unify_object(old, array_registers[n]) : unify_integer(old, 0)))
    return FAIL;
  cell v = deref(*arg_cell(f, 3, 2));
  if (is_object(v))
    array_registers[n] = ptr_of(v);
  else if (is_int(v) && int_of(v) == 0)
    array_registers[n] = nullptr;
  else
    raise_error(ERR_TYPE);
  return SUCCEED;
}
