// The backtrace that error modes 2 and 3 write after a message: the goals of the active
// interpreted calls, found by walking the interpreter's marker cells down the local stack.
// The walk and the bindings are the engine's; writing the goals is the session layer's
// (through write_backtrace_goals_hook), which uses the walk below.
#pragma once
#include <cstddef>

#include "cell.h"
#include "frame_cells.h"

constexpr size_t BACKTRACE_INNER_GOALS = 40;
constexpr size_t BACKTRACE_OUTER_GOALS = 10;

// Writes the goal of the innermost active interpreted call and of every enclosing one,
// innermost first, each followed by a blank, and ends the line. With more than
// BACKTRACE_INNER_GOALS + BACKTRACE_OUTER_GOALS calls, only the innermost and the outermost
// ones are written, with "... N goals ... " for the N between them. The goals are shown as they
// were when the innermost call began its current body goal: the bindings made since are taken
// off while they are written and put back afterwards. Stops at a break level's marker (after
// that level's query) or at the local base. Without a writer it only ends the line.
void write_backtrace_goals();

// The writer: gets the innermost marker (null: none) with the bindings already taken off.
extern void (*write_backtrace_goals_hook)(const cell* innermost);
// In error mode 3 while the debug family is installed, the debugger's ancestor list takes
// the place of the goals line (null: the line is written).
extern void (*error_ancestors_hook)(const cell* innermost);

// ---- the walk ---------------------------------------------------------------------------------
// A marker is a running call's frame marker or a break level's TAG_BREAK_FRAME cell.
// The next marker outwards from m; null at the local base.
const cell* outer_marker(const cell* m);
inline bool is_break_marker(const cell* m) { return m->tag == TAG_BREAK_FRAME; }
// The running calls from m outwards, up to the break level's marker.
size_t running_call_count(const cell* m);
// The goal a call marker's call is running (the goal counter below the marker).
inline const cell* marker_goal(const cell* m) { return counter_goal(marker_goal_counter(m)); }

// Writes a break level's query, from its marker, on the user stream as its goal, a blank and
// ?- or :- (nothing when the level runs no query). The top level sets it.
extern void (*write_break_query_hook)(const cell* marker);

// The trail mark of a break level, from its marker; null: no bindings to take off. The top
// level sets it.
extern cell** (*break_level_trail_mark)(const cell* marker);
