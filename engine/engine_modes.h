// The engine's mode switches: one record that the top level resets and the predicates that
// set modes change. Fields join as their subsystems are built.
#pragma once
#include "config.h"

struct engine_modes {
  int error_mode;          // 0 silent, 1 message, 2 message and backtrace, 3 debugger ancestors
  int unknown_mode;        // undefined predicates: 0 fail, 1 trace, 2 error
  int consult_flag;        // nonzero while a consult runs: messages without backtrace
  int toplevel_read_flag;  // nonzero while the top level reads or stores a term: likewise
  bool system_mode;        // s_mode/2: predicates created now get the system class
  word consult_mode;       // the consult in progress; CONSULT_RECONSULT while a reconsult runs
};
constexpr word CONSULT_RECONSULT = 2;  // bit of consult_mode: the consult replaces definitions

extern engine_modes modes;

// The start-up defaults.
void reset_engine_modes();
