#include "engine_modes.h"

engine_modes modes = {2, 0, 0, 0};

void reset_engine_modes() { modes = engine_modes{2, 0, 0, 0}; }
