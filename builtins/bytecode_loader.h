// Loading one byte-code module from the current input, in two phases. First every section
// term is read (op/3 and char_conversion/2 take effect as they are read) and its data staged
// outside Prolog; then the whole module is checked (bytecode_verify.h); only then is it
// installed: the five arrays, the module fact, one bytecall clause per predicate, then the
// interpritive/1 and dynamic/1 terms in the order read. A module that fails the check leaves
// nothing behind: the staging is freed on every way out, a long jump included, and the
// system mode is off again whatever happened. An error the check cannot foresee (16, 8 for an
// interpritive/1 clause of a system-class predicate, 6) stops the install halfway: what it did
// is undone, so the previous version's stubs, clauses and fact are back, and the error goes on.
//
// The module fact '___$module$___'(Name, Block, Code, Index, Heap, Extern, Preds) keeps the
// arrays alive. A reload does not drop the old fact at once: predicates the new version does
// not define still call the old block, whose code, constants, rows and callees only the fact
// keeps (the block's header cells are integers to the collector). The old fact stays with the
// integer 0 as its first argument, so no name lookup finds it, and goes at a later load (not
// the one that replaced it) once no predicate's bytecall clause names its block, no frame on
// the loading frame's chain runs it (a clause of the old block may be running the load, and
// go on after it), and no stack cell points into its constants. Nothing else can point there:
// the clause store and term arrays copy a constant of a loaded module (static_cells_last).
#pragma once
#include "cell.h"
#include "frame.h"

enum load_mode { LOAD_REPLACE, LOAD_ADD };

// The module whose head is in the seven cells head[0..6] (Name, NAtoms, NCode, NHeap, NIndex,
// NExtern, Preds; local-stack cells) from the current input, in the mode (a module of that
// name already loaded makes it replace). *ended receives the term that ended the sections.
// 1 when installed; 0 when Preds is not a flat list of triples (nothing installed). Errors,
// with nothing installed: 9 for any fault of the module, 1 for a term that cannot be read,
// and those of op/3 and char_conversion/2 terms. May collect.
int load_module_sections(frame* f, cell* head, load_mode mode, cell* ended);

// Loads the file the current input reads: its first term must be the module term (error 9
// otherwise), then as above. 1 or 0 as above. The input is left open.
int load_module_file(frame* f, load_mode mode);

// The module-install entry of the CGI program's loader, nine arguments: Name, NAtoms, NCode,
// NHeap, NIndex, NExtern, Preds, Mode (replace or add; error 9 otherwise) and Next, which is
// unified with the term that ended the sections.
step call_bytecode_install(frame* f);
