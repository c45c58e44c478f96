// Consulting: loading a source text into the clause database term by term, running its
// directives as it goes, and the predicates over it (consult/1, reconsult/1, e_consult/0,
// e_reconsult/0; the interpreter's list goals [a, -b] call the first two).
#pragma once
#include "cell.h"
#include "config.h"
#include "frame.h"

// Bits of the consult mode word (modes.consult_mode; CONSULT_RECONSULT = 2 is in
// engine_modes.h). The word is 0 when no consult runs and while a directive runs.
constexpr word CONSULT_RUNNING = 1;      // messages end with a newline, without a backtrace
constexpr word CONSULT_FROM_EDITOR = 4;  // every error ends the consult and reaches the caller

// The modes of the four predicates.
constexpr word CONSULT_FILE = 1;    // consult/1
constexpr word RECONSULT_FILE = 3;  // reconsult/1
constexpr word CONSULT_EDIT = 5;    // e_consult/0
constexpr word RECONSULT_EDIT = 7;  // e_reconsult/0

// Makes the source named by the atom cell `name` the current input (as see/1 does), reads
// it to its end and closes it. 1 at the end of the text; 0 when the source cannot be opened
// under nofileerrors (error 2 otherwise). An error it passes on (any error with the editor
// bit; error 16, a throw and the break-level transfers always) leaves by a long jump after
// the source is closed. May collect.
int consult_file(frame* f, cell name, word mode);

