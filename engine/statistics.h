// statistics/0 and reset_statistics/0: the use of the work areas and the stacks' high-water
// marks. A stack cell keeps the never-used tag until something is written into it, because
// the stacks are only written upward from their tops; the pages above a reset's tops are
// given back instead, and their cells count as never used while they are still all zero.
#pragma once
#include "frame.h"

step bi_statistics_0(frame* f);
step bi_reset_statistics_0(frame* f);

// The high-water marks, as cell counts from each stack's base.
unsigned long local_high_water();
unsigned long global_high_water();
