// Filled in by its own change.
#include <gtest/gtest.h>

#include "win_layouts.h"
#include "wincore_heap.h"
