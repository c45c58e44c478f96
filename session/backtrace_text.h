// The text of the error backtrace: the goals of the running calls the engine's walk finds,
// written on the user stream.
#pragma once
#include "cell.h"

// The engine's backtrace writer (write_backtrace_goals_hook): from the innermost marker out.
void write_backtrace_goals_text(const cell* innermost);

// Writes a break level's query goal, a blank and its functor (?- or :-); the top level sets
// it. The marker is the level's TAG_BREAK_FRAME cell.
extern void (*backtrace_break_level)(const cell* marker);
