// Walks the interpreter's call frames: each interpreted call keeps, just below its argument
// top A0, a goal counter (A0-2, tag 51: the body goal being run, small = goals left, 0 once
// the last one has succeeded) and its frame marker (A0-1, tag 53). The trail-mark cell
// (tag 56) pushed before each body goal lies at A0.
#include "backtrace.h"

#include "areas.h"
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

void undo_trail_to(cell** mark) {
  if (!mark || mark < trail_base || mark > trail_top) return;
  while (trail_top > mark) (*--trail_top)->tag = TAG_UNBOUND;
}

}  // namespace

void write_backtrace_goals() {
  const cell* m = next_marker(local_top - 1);
  if (m && m->tag == TAG_CALL_FRAME && m + 1 < local_top && m[1].tag == TAG_TRAIL_MARK)
    undo_trail_to(reinterpret_cast<cell**>(ptr_of(m[1])));
  else if (m && m->tag == TAG_BREAK_FRAME && break_level_trail_mark)
    undo_trail_to(break_level_trail_mark(m));
  stream_object* out = user_stream();
  for (; m && out; m = next_marker(m - 1)) {
    if (m->tag == TAG_BREAK_FRAME) {
      if (backtrace_break_level) backtrace_break_level(m);
      break;
    }
    const cell* goal = ptr_of(m[-1]);
    write_term(nullptr, out, goal, 0, 0, BACKTRACE_FLAGS, nullptr, 0);
    put_char_checked(' ', out);
  }
  user_newline();
}
