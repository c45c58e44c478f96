// Start-up of the 32-bit programs: the program's arguments and parameters, the settings file
// and the command-line options, the flags the options set, the banner, the one-shot hook
// that turns any error before the top level into an exit, and the exits of the first goal.
#pragma once
#include <cstddef>

#include "areas.h"
#include "frame.h"

// argv[0] as typed: the name every start-up message carries.
extern const char* program_name;
constexpr const char* ORVEL_VERSION = "1.0";

// ---- what the command line leaves for the run ----------------------------------------------
extern int program_argc;           // the arguments, kept for the whole run
extern char** program_argv;
extern int parameter_count;        // the items after -p (0 without -p)
extern char** program_parameters;  // the first of them, inside program_argv
extern const char* restore_file;   // -r FILE, cleared once the first goal has used it
extern const char* see_file;       // -s FILE, likewise
extern bool child_mode;            // -child: the console program serves a parent interpreter
extern bool no_logo;               // -nologo: no banner

// Forgets every option (tests parse several command lines in one process).
void reset_startup_options();

// ---- the settings file ---------------------------------------------------------------------
// Reads four integers (blanks between them) from the file at path: when all four are there
// they set atoms, heap, local and global, each times 1024 (saturated: a size that does not
// fit cannot be allocated and takes the allocation-failure path). False, changing nothing,
// when the file cannot be read or holds fewer than four numbers.
bool read_settings_file(const char* path, area_sizes* sizes);

// ---- options -------------------------------------------------------------------------------
// Parses the item items[0] (items_left of them remain, counting it) with the value after it.
// Answers the number of items consumed (1 or 2; for -p every remaining item), or 0 for an
// item that report_option_error must report.
int parse_option(int items_left, char** items, area_sizes* sizes);
// The two lines of an option error, without the bell line's program name: the text for
// items[0] when items_left items remain (written into buf, always NUL-ended).
void option_error_text(int items_left, char* const* items, char* buf, size_t size);
// "\a%s: Command Line Error\n" and the option's own line on standard error; exit code 2.
[[noreturn]] void report_option_error(int items_left, char** items);

// prolog.def from the installation directory, then from the current directory (the later
// wins), then the options argv[1] onward; last derive_area_sizes. Option errors end the
// process (exit code 2).
void read_settings_and_options(area_sizes* sizes, int argc, char** argv);
// The CGI programs' settings: prolog.def as above, no options: every argument after argv[0]
// is a program parameter; last derive_area_sizes.
void read_settings_without_options(area_sizes* sizes, int argc, char** argv);
// The 64-bit programs' settings (qsolve, qsplit): prolog.def from the current directory only,
// no options: every argument after argv[0] is a program parameter; last derive_area_sizes.
void read_settings(area_sizes* sizes, int argc, char** argv);

// ---- start-up messages and exits -----------------------------------------------------------
// The init error hook: writes "\a%s: Error Occured in Initialize\n" on standard error and
// ends the process with code 3.
[[noreturn]] void report_init_failure();
// The banner, on the user stream. query_prefilled: each query line starts with ?- typed
// already (the full-screen console), so the advice leaves it out.
void print_banner(bool query_prefilled);
// The exits of the first goal: 0 after a success (a continuation), 1 after a failure, 2
// after a jump reached the outermost handler. Each restores the terminal first.
step exit_after_success(frame* continued, frame* callee);
[[noreturn]] void exit_after_failure();
[[noreturn]] void exit_after_error();
