// The debugger: the port display and command prompt the debug family of the interpreter
// passes through, spy points, and the predicates that switch debugging, tracing and the
// leash masks (debug/0 .. nospy/1, debugging/0).
#pragma once
#include "cell.h"
#include "frame.h"

struct stream_object;

// Spy flags. action: 0 set, 1 clear, 2 test; scope 3: the live node of atom/arity (answers 1
// when it exists; for the test, when it exists and is spied), scope 4: every node of the atom
// (answers 1 only for a test that finds a live spied node).
enum : int { SPY_SET = 0, SPY_CLEAR = 1, SPY_TEST = 2, SPY_ONE = 3, SPY_ALL = 4 };
int spy_flag(word atom, int action, int scope, unsigned arity);
// Whether the goal at goal (a term, or a tag-52 cell above the counter naming a stored goal)
// is a spy point.
bool is_spied_goal(const cell* goal);
// Clears the spy flag of every predicate.
void clear_spy_points();
// nodebug/0 without a word: what break/0 does as a level starts.
void nodebug_quiet();

// The port display and prompt (see debug_ports.h for its answers).
int trace_port(frame* f, int port, field* mark, cell* goal);

// Under -child the user stream carries replies: the debugger never reads, and its port lines
// and reports go to standard error.
extern bool debugger_child_mode;

// The terminal's key mode (a line is read and its first byte taken) and the dropping of the
// rest of an input line; the front end that makes the terminal binds them.
extern void (*terminal_key_mode_hook)();
extern void (*terminal_discard_input_hook)();

// Fills the interpreter's debugger hooks and offers it the debug family.
void connect_debugger();
