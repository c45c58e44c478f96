// Named adapters: how library code calls a kernel builtin whose entry reads its arguments
// from the local stack (call_builtin, adapters.h). The arguments are pushed by the slot rule
// before the entry runs, so they may be any cells; the entry's errors pass through and carry
// the kernel's numbers. Each answers the entry's FAIL or SUCCEED.
//
// For deterministic builtins only; a builtin with several solutions (retract/1, clause/2) is
// run with call_once_entry (lib_calls.h).
#pragma once
#include "adapters.h"
#include "builtin_table.h"

// ---- terms and texts -----------------------------------------------------------------------
inline step call_name(frame* f, cell* x, cell* codes) { return call_builtin(f, bi_name_2, {x, codes}); }
inline step call_term_atom(frame* f, cell* t, cell* a) { return call_builtin(f, bi_term_atom_2, {t, a}); }
inline step call_atom_append(frame* f, cell* first, cell* second, cell* result) {
  return call_builtin(f, bi_atom_append_3, {first, second, result});
}
inline step call_is(frame* f, cell* x, cell* expr) { return call_builtin(f, bi_is_2, {x, expr}); }
inline step call_univ(frame* f, cell* t, cell* l) { return call_builtin(f, bi_univ_2, {t, l}); }
inline step call_functor(frame* f, cell* t, cell* name, cell* arity) {
  return call_builtin(f, bi_functor_3, {t, name, arity});
}

// ---- reading and writing -------------------------------------------------------------------
inline step call_read(frame* f, cell* t) { return call_builtin(f, bi_read_1, {t}); }
inline step call_read_stream(frame* f, cell* s, cell* t) { return call_builtin(f, bi_read_2, {s, t}); }
inline step call_get0(frame* f, cell* code) { return call_builtin(f, bi_get0_1, {code}); }
inline step call_get0_stream(frame* f, cell* s, cell* code) {
  return call_builtin(f, bi_get0_2, {s, code});
}
inline step call_put(frame* f, cell* code) { return call_builtin(f, bi_put_1, {code}); }
inline step call_put_stream(frame* f, cell* s, cell* code) { return call_builtin(f, bi_put_2, {s, code}); }
inline step call_write(frame* f, cell* t) { return call_builtin(f, bi_write_1, {t}); }
inline step call_nl(frame* f) { return call_builtin(f, bi_nl_0, {}); }
inline step call_see(frame* f, cell* file) { return call_builtin(f, bi_see_1, {file}); }
inline step call_seen(frame* f) { return call_builtin(f, bi_seen_0, {}); }

// ---- the system ----------------------------------------------------------------------------
inline step call_getenv(frame* f, cell* name, cell* value) {
  return call_builtin(f, bi_getenv_2, {name, value});
}
inline step call_get_parameter(frame* f, cell* p) { return call_builtin(f, bi_get_parameter_1, {p}); }

// ---- arrays --------------------------------------------------------------------------------
inline step call_create_array(frame* f, cell* size, cell* array) {
  return call_builtin(f, bi_create_array_2, {size, array});
}
inline step call_get_array(frame* f, cell* array, cell* index, cell* value) {
  return call_builtin(f, bi_get_array_3, {array, index, value});
}
inline step call_set_array(frame* f, cell* array, cell* index, cell* value) {
  return call_builtin(f, bi_set_array_3, {array, index, value});
}
