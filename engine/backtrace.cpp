// Walks the interpreter's call frames: each interpreted call keeps, just below its argument
// top A0, a goal counter (A0-2, tag 51: the body goal being run, small = goals left, 0 once
// the last one has succeeded) and its frame marker (A0-1, tag 53). The trail-mark cell
// (tag 56) pushed before each body goal lies at A0.
#include "backtrace.h"

#include <cstdlib>

#include "areas.h"
#include "jump.h"
#include "stream.h"
#include "user_output.h"
#include "writer.h"

void (*backtrace_break_level)(const cell* marker) = nullptr;
cell** (*break_level_trail_mark)(const cell* marker) = nullptr;

namespace {

constexpr unsigned BACKTRACE_FLAGS = WF_CANONICAL | 1200;  // unquoted, no operator syntax

// A call frame marker whose call is running one of its body goals.
bool running_call(const cell* c) {
  return c->tag == TAG_CALL_FRAME && c > local_base && c[-1].tag == TAG_GOAL_COUNT && c[-1].small != 0;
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
  if (m && m->tag == TAG_CALL_FRAME && m + 1 < local_top && m[1].tag == TAG_TRAIL_MARK)
    return reinterpret_cast<cell**>(ptr_of(m[1]));
  if (m && m->tag == TAG_BREAK_FRAME && break_level_trail_mark) return break_level_trail_mark(m);
  return nullptr;
}

// The running calls from the marker m outwards, up to the break level's marker.
size_t count_goals(const cell* m) {
  size_t n = 0;
  for (; m && m->tag != TAG_BREAK_FRAME; m = next_marker(m - 1)) n++;
  return n;
}

// A deep recursion has hundreds of thousands of running calls: the line keeps the innermost
// and the outermost ones and counts the rest, so an error report stays a few kilobytes.
void write_goals(const cell* m) {
  stream_object* out = user_stream();
  size_t total = count_goals(m);
  bool cut_short = total > BACKTRACE_INNER_GOALS + BACKTRACE_OUTER_GOALS;
  size_t k = 0;
  for (; m && out; m = next_marker(m - 1), k++) {
    if (m->tag == TAG_BREAK_FRAME) {
      if (backtrace_break_level) backtrace_break_level(m);
      break;
    }
    if (cut_short && k == BACKTRACE_INNER_GOALS)
      put_format(out, "... %lu goals ... ",
                 static_cast<unsigned long>(total - BACKTRACE_INNER_GOALS - BACKTRACE_OUTER_GOALS));
    if (cut_short && k >= BACKTRACE_INNER_GOALS && k < total - BACKTRACE_OUTER_GOALS) continue;
    const cell* goal = ptr_of(m[-1]);
    write_term(nullptr, out, goal, 0, 0, BACKTRACE_FLAGS, nullptr, 0);
    put_char_checked(' ', out);
  }
  user_newline();
}

}  // namespace

void write_backtrace_goals() {
  const cell* m = next_marker(local_top - 1);
  take_bindings(innermost_trail_mark(m));
  handler h;  // a failed write still puts the bindings back before its jump goes on
  push_handler(&h);
  if (HANDLER_SET(&h)) {
    put_back_bindings();
    jump_to_handler(h.code);
  }
  write_goals(m);
  pop_handler(&h);
  put_back_bindings();
}
