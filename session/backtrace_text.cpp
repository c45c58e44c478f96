// The goals of an error backtrace, unquoted and without operator syntax, innermost first.
#include "backtrace_text.h"

#include "backtrace.h"
#include "stream.h"
#include "user_output.h"
#include "writer.h"

void (*backtrace_break_level)(const cell* marker) = nullptr;

static constexpr unsigned BACKTRACE_FLAGS = WF_CANONICAL | 1200;  // unquoted, no operator syntax

// A deep recursion has hundreds of thousands of running calls: the line keeps the innermost
// and the outermost ones and counts the rest, so an error report stays a few kilobytes.
void write_backtrace_goals_text(const cell* m) {
  stream_object* out = user_stream();
  size_t total = running_call_count(m);
  bool cut_short = total > BACKTRACE_INNER_GOALS + BACKTRACE_OUTER_GOALS;
  size_t k = 0;
  for (; m && out; m = outer_marker(m), k++) {
    if (is_break_marker(m)) {
      if (backtrace_break_level) backtrace_break_level(m);
      break;
    }
    if (cut_short && k == BACKTRACE_INNER_GOALS)
      put_format(out, "... %lu goals ... ",
                 static_cast<unsigned long>(total - BACKTRACE_INNER_GOALS - BACKTRACE_OUTER_GOALS));
    if (cut_short && k >= BACKTRACE_INNER_GOALS && k < total - BACKTRACE_OUTER_GOALS) continue;
    write_term(nullptr, out, marker_goal(m), 0, 0, BACKTRACE_FLAGS, nullptr, 0);
    put_char_checked(' ', out);
  }
  user_newline();
}
