// Reading and writing codes on con or a stream term, through the kernel's get0 and put.
#include "utility_streams.h"

#include "areas.h"
#include "foreign.h"
#include "lib_adapters.h"
#include "term_access.h"
#include "utility_module.h"

bool is_con_stream(const cell* stream) {
  cell s = deref(*stream);
  return is_atom(s) && atom_of(s) == utility_atom(U_CON);
}

// The code arrives in a fresh global variable: a binding of a popped local-stack cell would
// keep its trail entry for as long as the trail lives, one per code read.
int read_code(frame* f, const cell* stream, word* code) {
  cell* top = local_top;
  cell* s = local_push(stream ? slot_value(stream) : atom_cell(utility_atom(U_CON)));
  cell* c = push_fresh_variable(f);  // may collect
  step r = is_con_stream(s) ? call_get0(f, c) : call_get0_stream(f, s, c);
  if (r == SUCCEED) *code = int_of(deref(*c));
  local_top = top;
  return r == SUCCEED;
}

int write_code(frame* f, const cell* stream, const cell* code) {
  cell* s = const_cast<cell*>(stream);
  cell* c = const_cast<cell*>(code);
  return (is_con_stream(s) ? call_put(f, c) : call_put_stream(f, s, c)) == SUCCEED;
}
