// The start-up sequence of the 32-bit programs, from the arguments to the first goal, and
// the outermost error handler that decides the exit code. A front end (console, CGI, GUI)
// supplies its user terminal, its interrupt handling and its top-level entry.
#pragma once
#include "frame.h"
#include "library_modules.h"

struct front_end {
  program_kind kind;              // fixes the library modules and their order
  void (*make_user_terminal)();   // the user stream and the terminal record made current
  void (*catch_interrupt)();      // the interrupt signal's handler
  pred_fn top_level_entry;        // what the first goal runs: the build's top level
  bool settings_only;             // CGI: prolog.def only, every argument a parameter
};

// The whole start-up, then start_top_level. Never returns: the process ends inside.
[[noreturn]] void engine_main(int argc, char** argv, const front_end* fe);
// The last step: signals, the user terminal with con and nul, the default modes, the
// outermost handler (restarting on code 253), and the first goal; exit codes 0, 1 and 2.
[[noreturn]] void start_top_level(const front_end* fe);
// The first goal: closes the streams above the stacks' bottoms, then -r's restore/1, or -s's
// see/1 and the build's top level.
step first_goal(frame* f);
