// Filled in by its own change.
#include "win_layouts.h"
