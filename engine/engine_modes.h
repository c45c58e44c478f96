// The engine's mode switches: one record that the top level resets and the predicates
// that set modes change. Fields join as their subsystems are built.
#pragma once
#include "config.h"

struct engine_modes {
  bool system_mode;   // s_mode/2: predicates created now get the system class
  word consult_mode;  // the consult in progress; CONSULT_RECONSULT while a reconsult runs
};
constexpr word CONSULT_RECONSULT = 2;  // bit of consult_mode: the consult replaces definitions

extern engine_modes modes;
