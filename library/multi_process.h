// The multi-process module: conrun children started on two pipes each and kept in the table
// '$proc$'/1, requests written to them and replies read back in handle order or as they become
// ready, children replaced when they stop answering, and halt/0, which stops every child of the
// table before the process ends.
//
// A handle is the list [Pid, ToChild, FromChild, Program, Args]; the table holds one fact
// '$proc$'([Pid, ToChild, FromChild]) of the system class per running child, so halt/0 also
// stops a child whose handle the program has lost.
#pragma once
#include "frame.h"
#include "modules.h"

extern const module_desc multi_process_module;

// The module's atom table: indexes in interning order, and their atom numbers once the
// module's initialisation has run.
enum multi_process_atom_index : unsigned {
#define MULTI_PROCESS_ATOM(id, name) id,
#include "multi_process_atoms.def"
#undef MULTI_PROCESS_ATOM
  MULTI_PROCESS_ATOM_COUNT
};
word multi_process_atom(multi_process_atom_index i);

// The entries the module registers.
#define MULTI_PROCESS_PRED(name, arity, entry) step entry(frame* f);
#include "multi_process_preds.def"
#undef MULTI_PROCESS_PRED

// ---- shared by the module's files ----------------------------------------------------------
// Pushes Pid, ToChild and FromChild of a handle [Pid, ToChild, FromChild | _] by the slot rule
// and answers the first; null, with nothing pushed, for a term of another shape.
cell* push_handle_parts(const cell* handle);

// Writes the request Term quoted on the stream, then a full stop (after a blank where the
// term's last character would join it) and the line end, in one write to a child's pipe.
// Lists are written up to the child server's limit, or the program's own when it is larger.
// 0 when the stream argument fails by the file-error switch; write errors raise 3.
int send_request(frame* f, const cell* stream, const cell* term);

// Runs body with the error mode 0 (errors write nothing); the mode comes back however the
// body ends.
int run_quietly(frame* f, int (*body)(frame* f, void* data), void* data);

// ---- its own predicates' bodies, called from native code -----------------------------------
// mlt_spawn: starts Program with Args on two new pipes, enters the child in the table and puts
// its handle in the slot dst. 0 when s_child/5 fails; its errors pass through.
int spawn_child(frame* f, const cell* program, const cell* args, cell* dst);
// mlt_terminate: stops the child of the first table fact with this Pid; nothing without one.
void terminate_child(frame* f, const cell* pid);
