// Walks the interpreter's call frames by their markers (frame_cells.h): below a marker lies the
// call's goal counter (small = goals left, 0 once the last one has succeeded), above it the
// trail mark pushed before the running body goal.
#include "backtrace.h"

#include <cstdlib>

#include "areas.h"
#include "engine_modes.h"
#include "interpreter.h"
#include "frame_cells.h"
#include "jump.h"
#include "user_output.h"

void (*write_backtrace_goals_hook)(const cell* innermost) = nullptr;
cell** (*break_level_trail_mark)(const cell* marker) = nullptr;
void (*write_break_query_hook)(const cell* marker) = nullptr;
void (*error_ancestors_hook)(const cell* innermost) = nullptr;

namespace {

// A call frame marker whose call is running one of its body goals.
bool running_call(const cell* c) {
  if (c->tag != TAG_CALL_FRAME || c <= local_base) return false;
  const cell* counter = marker_goal_counter(c);
  return counter->tag == TAG_GOAL_COUNT && counter->small != 0;
}

// The innermost running call or break level at or below from; null at the local base.
const cell* next_marker(const cell* from) {
  for (const cell* c = from; c >= local_base; c--)
    if (running_call(c) || c->tag == TAG_BREAK_FRAME) return c;
  return nullptr;
}

// The bindings made since the mark are taken off while the goals are written and put back
// afterwards, the trail left as it is: the error may yet be caught by an errorset/2 or catch/2
// inside the same body goal (or inside the query), whose goals go on with those bindings.
struct taken_binding {
  cell* where;  // a trailed cell
  cell value;   // what it held
};
taken_binding* taken;  // malloc'd while the goals are written; null: nothing taken off
size_t taken_count;

void take_bindings(cell** mark) {
  taken = nullptr;
  taken_count = 0;
  if (!mark || mark < trail_base || mark >= trail_top) return;
  size_t n = static_cast<size_t>(trail_top - mark);
  taken = static_cast<taken_binding*>(std::malloc(n * sizeof(taken_binding)));
  if (!taken) return;  // no room: the goals are written as they stand
  for (cell** t = trail_top; t > mark;) {
    cell* c = *--t;
    taken[taken_count++] = {c, *c};
    c->tag = TAG_UNBOUND;
  }
}

// Last taken off, first put back, so a cell listed twice ends with its newest value.
void put_back_bindings() {
  while (taken_count > 0) {
    taken_count--;
    *taken[taken_count].where = taken[taken_count].value;
  }
  std::free(taken);
  taken = nullptr;
}

cell** innermost_trail_mark(const cell* m) {
  if (m && m->tag == TAG_CALL_FRAME && marker_trail_mark(m) < local_top &&
      marker_trail_mark(m)->tag == TAG_TRAIL_MARK)
    return reinterpret_cast<cell**>(ptr_of(*marker_trail_mark(m)));
  if (m && m->tag == TAG_BREAK_FRAME && break_level_trail_mark) return break_level_trail_mark(m);
  return nullptr;
}

}  // namespace

const cell* outer_marker(const cell* m) { return next_marker(m - 1); }

size_t running_call_count(const cell* m) {
  size_t n = 0;
  for (; m && m->tag != TAG_BREAK_FRAME; m = next_marker(m - 1)) n++;
  return n;
}

void write_backtrace_goals() {
  if (!write_backtrace_goals_hook) {
    user_newline();
    return;
  }
  const cell* m = next_marker(local_top - 1);
  take_bindings(innermost_trail_mark(m));
  handler h;  // a failed write still puts the bindings back before its jump goes on
  push_handler(&h);
  if (HANDLER_SET(&h)) {
    put_back_bindings();
    jump_to_handler(h.code);
  }
  if (modes.error_mode == 3 && error_ancestors_hook && debug_solver_family &&
      solvers.solve == debug_solver_family->solve)
    error_ancestors_hook(m);
  else
    write_backtrace_goals_hook(m);
  pop_handler(&h);
  put_back_bindings();
}
