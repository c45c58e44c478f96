/*
 * Holds the global modes record and restores its start-up defaults.
 */
#include "engine_modes.h"

static constexpr engine_modes startup_modes = {2, 0, 0, 0, false, 0};

engine_modes modes = startup_modes;

void reset_engine_modes() { modes = startup_modes; }
