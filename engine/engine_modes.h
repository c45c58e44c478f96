// The engine's run-time switches that several subsystems read.
#pragma once

struct engine_modes {
  int error_mode;         // 0 silent, 1 message, 2 message and backtrace, 3 debugger ancestors
  int unknown_mode;       // undefined predicates: 0 fail, 1 trace, 2 error
  int consult_flag;       // nonzero while a consult runs: messages without backtrace
  int toplevel_read_flag; // nonzero while the top level reads or stores a term: likewise
};
extern engine_modes modes;

// The start-up defaults.
void reset_engine_modes();
