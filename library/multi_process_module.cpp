// The multi-process module's description: its atom table and its registrations, in their
// fixed orders, and the small pieces its files share. The constants its bodies need are atoms
// of the table and integers, built where they are used.
#include "multi_process.h"

#include "areas.h"
#include "engine_modes.h"
#include "lib_cleanup.h"
#include "term_access.h"

namespace {

module_atom atoms_table[MULTI_PROCESS_ATOM_COUNT] = {
#define MULTI_PROCESS_ATOM(id, name) {name, 0},
#include "multi_process_atoms.def"
#undef MULTI_PROCESS_ATOM
};

const module_pred preds[] = {
#define MULTI_PROCESS_PRED(name, arity, entry) {name, arity, entry},
#include "multi_process_preds.def"
#undef MULTI_PROCESS_PRED
};

// A body run with the error mode 0, and the mode to put back.
struct quiet_call {
  int saved;
  int (*body)(frame* f, void* data);
  void* data;
};

int quiet_body(frame* f, void* data) {
  quiet_call* q = static_cast<quiet_call*>(data);
  return q->body(f, q->data);
}

void quiet_cleanup(frame*, void* data) { modes.error_mode = static_cast<quiet_call*>(data)->saved; }

}  // namespace

word multi_process_atom(multi_process_atom_index i) { return atoms_table[i].atom; }

const module_desc multi_process_module = {
    "multi_process", atoms_table, MULTI_PROCESS_ATOM_COUNT, nullptr, nullptr, 0, nullptr, 0,
    preds,           sizeof preds / sizeof preds[0],        nullptr,
};

cell* push_handle_parts(const cell* handle) {
  cell c = deref(*handle);
  cell* parts[3];
  for (cell*& part : parts) {
    if (!is_list(c)) return nullptr;
    part = ptr_of(c);
    c = deref(part[1]);
  }
  cell* first = push_value(parts[0]);
  push_value(parts[1]);
  push_value(parts[2]);
  return first;
}

int run_quietly(frame* f, int (*body)(frame* f, void* data), void* data) {
  quiet_call q{modes.error_mode, body, data};
  modes.error_mode = 0;
  return run_with_cleanup(f, quiet_body, quiet_cleanup, &q);
}
