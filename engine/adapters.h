// Adapters: how native predicate code calls a builtin whose entry reads its arguments from
// the local stack. The arguments are pushed by the slot rule, the entry runs with a child
// frame of the caller (its entry check sets the child's marks, so the caller's marks and
// clause variables stay as they were), and the local top is restored.
//
// For deterministic builtins only (the entry answers FAIL or SUCCEED). The compiled modules
// use it for atom_append/3 (call_atom_append), term_atom/2 (call_term_atom), is/2 (call_is),
// name/2 (call_name), =../2 (call_univ), functor/3 (call_functor), read/1 (call_read),
// read/2 (call_read_stream), getenv/2 (call_getenv), get_parameter/1 (call_get_parameter),
// create_array/2 (call_create_array), get_array/3 (call_get_array), set_array/3
// (call_set_array) and winLoadApiArgFLOAT/3 (call_load_api_arg_float).
#pragma once
#include <initializer_list>

#include "cell.h"
#include "frame.h"

step call_builtin(frame* f, pred_fn entry, unsigned n, cell* const* args);

inline step call_builtin(frame* f, pred_fn entry, std::initializer_list<cell*> args) {
  return call_builtin(f, entry, static_cast<unsigned>(args.size()), args.begin());
}
