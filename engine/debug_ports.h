// What the debug family of the interpreter asks of the debugger: the ports it passes and the
// lines it prints of its own accord. The debugger (which writes terms and reads the terminal)
// fills the hooks at start-up; until then every port goes on and nothing is printed.
#pragma once
#include "cell.h"
#include "frame.h"

enum debug_port : int {
  PORT_TRY = 0,
  PORT_MATCH = 1,
  PORT_SUCC = 2,
  PORT_FAIL = 3,
  PORT_POP = 4,
  PORT_RETRY = 5,
  PORT_COUNT = 6,
};

// What a port answers.
enum : int {
  PORT_GO_ON = 0,     // continue
  PORT_FAIL_IT = 1,   // the call fails
  PORT_JUMP = 2,      // succeed without running (Try, Retry) or without the body (Match)
  PORT_ANOTHER = 3,   // another alternative (;)
  PORT_REDO = 4,      // run the call again from its Try port
};

// The lines the debug family prints while tracing.
enum debug_note : int {
  NOTE_BUILTIN_CALL = 0,  // " << BUILTIN CALL >>"
  NOTE_LAST_CALL = 1,     // " << LAST CALL >>"
};

struct debugger_hooks {
  // The port of the call whose goal is the cell at goal: a term, or a tag-52 cell above the
  // tag-51 counter naming a stored goal read under that block (two cells per variable).
  // mark: the call's mark flag (a field the debugger may toggle), null where nothing can be
  // marked. For Match, debug_matched_clause names the clause, its variables at f's global
  // mark.
  int (*trace_port)(frame* f, int port, field* mark, cell* goal);
  // "   < Clause No.n : Head >" for the clause about to be tried for the goal at goal; its
  // variables are the pairs at f's global mark.
  void (*clause_line)(frame* f, cell* goal, const cell* clause, unsigned number);
  void (*note)(int which);
  // The lines set_engine_mode prints ("debug mode on", "LOOP = n"): the user stream, or
  // standard error where the user stream carries replies.
  void (*report)(const char* text);
};
extern debugger_hooks debugger;
// The clause shown at a Match port.
extern const cell* debug_matched_clause;
