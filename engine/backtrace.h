// The backtrace that error modes 2 and 3 write after a message: the goals of the active
// interpreted calls, found by walking the interpreter's marker cells down the local stack.
#pragma once
#include "cell.h"

constexpr size_t BACKTRACE_INNER_GOALS = 40;
constexpr size_t BACKTRACE_OUTER_GOALS = 10;

// Writes the goal of the innermost active interpreted call and of every enclosing one,
// innermost first, each followed by a blank, and ends the line. With more than
// BACKTRACE_INNER_GOALS + BACKTRACE_OUTER_GOALS calls, only the innermost and the outermost
// ones are written, with "... N goals ... " for the N between them. The goals are shown as they
// were when the innermost call began its current body goal: the bindings made since are taken
// off while they are written and put back afterwards. Stops at a break level's marker (after
// that level's query) or at the local base.
void write_backtrace_goals();

// Writes a break level's query goal, a blank and its functor (?- or :-); the top level sets
// it. The marker is the level's TAG_BREAK_FRAME cell.
extern void (*backtrace_break_level)(const cell* marker);
// The trail mark of a break level, from its marker; null: no bindings to take off.
extern cell** (*break_level_trail_mark)(const cell* marker);
