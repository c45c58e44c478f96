// The interactive top level and its break levels: the loop that starts a fresh level 0
// whenever the current one ends, break/0 with its own stream stacks and error handler,
// unbreak/0 and unbreak/1, and show_answer, which shows a query's bindings and asks for more.
#pragma once
#include "cell.h"
#include "frame.h"

extern int break_level;          // -1 when no level runs; the outermost level is 0
extern word unbreak_counter;     // levels unbreak/1 still has to leave
extern bool banner_shown;        // the loop has passed its banner step once
extern int startup_input_index;  // input-stack index the loop hands to the level it starts

// What the top level asks of the user terminal; the front end installs its own (the
// defaults do nothing and report column 0).
enum : int { TERMINAL_MODE_QUERY = 0, TERMINAL_MODE_ANSWER = 2, TERMINAL_MODE_KEY = 3 };
extern void (*terminal_input_mode_hook)(int mode);
extern void (*terminal_discard_line_hook)();  // the rest of the input line is dropped
extern int (*terminal_column_hook)();         // the output column, 0 at a line start
// Pushes a key to be read before the terminal's own (1; 0 when there is no room or no stack).
extern int (*terminal_push_key_hook)(int code);

// The top-level entry of the GUI and console builds. Never returns.
step top_level_loop(frame* f);
// break/0, unbreak/0, unbreak/1 (kernel rows 252-254).
step bi_break_0(frame* f);
step bi_unbreak_0(frame* f);
step bi_unbreak_1(frame* f);
// The continuation that shows a query's answer (continued: the level's frame).
step show_answer(frame* continued, frame* callee);
