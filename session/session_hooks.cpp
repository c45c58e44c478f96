// The session layer's rows and hooks, handed to the layers below.
#include "session_hooks.h"

#include "backtrace.h"
#include "backtrace_text.h"
#include "builtin_table.h"
#include "saved_state.h"
#include "top_level.h"

// A restored state restarts the top level: the jump leaves every break level.
static void restart_after_restore() { unbreak_counter = 0; }

void connect_session_layer() {
  provide_builtin_entry(ROW_bi_break_0_252, bi_break_0);
  provide_builtin_entry(ROW_bi_unbreak_0_253, bi_unbreak_0);
  provide_builtin_entry(ROW_bi_unbreak_1_254, bi_unbreak_1);
  write_backtrace_goals_hook = write_backtrace_goals_text;
  restore_restart_hook = restart_after_restore;
}
