// Children joined by pipes, for the library that runs child interpreters.
#pragma once
#include "frame.h"

// s_child/5 for a child whose life is bound to ours: it is killed when this process ends,
// however it ends (halt, a signal, a crash). The arguments and results are those of s_child/5.
step s_child_ending_with_us_5(frame* f);
