// The console programs' top-level module: console_top_level/0, which runs the interactive
// top level, or with -child serves a parent interpreter over standard input and output:
// requests are terms read one at a time, replies are terms written with writeq, a full stop
// and a newline, flushed.
#pragma once
#include "frame.h"
#include "modules.h"

extern const module_desc console_top_level_module;

step console_top_level(frame* f);

// The request loop of -child (never returns): start-up items from the program parameters,
// then one request after another.
[[noreturn]] void serve_child_requests(frame* f);
