// The entry of the CGI programs: main hands its arguments to cgi_main, which starts the
// engine thread; cgi_startup runs the engine's start-up with the standard-input terminal (its
// end of input final), the settings without options, no banner, and cgi_top_level.
#pragma once
#include "library_modules.h"

[[noreturn]] void cgi_main(int argc, char** argv, program_kind kind);
[[noreturn]] void cgi_startup(int argc, char** argv, program_kind kind);
