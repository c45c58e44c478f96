// Processes: commands run through the shell and waited for, children started on given
// descriptors in a session of their own, the table of our own children (killed, reaped,
// their codes kept), and sleeping. No other code starts a process. Every child gets the
// default signal dispositions and an empty mask.
#pragma once
#include <cstddef>

// Statuses: the code of a normal exit, 128 + the signal number for a child a signal ended,
// -1 when the program could not be started.

// Runs /bin/sh -c text and waits for it.
int plat_run_shell_command(const char* text);
// Runs program (searched on PATH when it has no '/') with no arguments and waits for it.
int plat_run_program(const char* program);

// Where a program run by plat_run_argv reads and writes: standard input inherited or from
// /dev/null; standard output inherited or joined to our standard error (so a reply pipe on our
// standard output stays clean). Standard error is always shared.
enum plat_child_input { PLAT_INPUT_INHERIT, PLAT_INPUT_NULL };
enum plat_child_output { PLAT_OUTPUT_INHERIT, PLAT_OUTPUT_TO_STDERR };
// Runs the program argv[0] (found by plat_find_program) with the argument vector argv (ended
// by null), no shell between, and waits for it. Answers its status, or 127 when it cannot be
// started, after one line on standard error as a shell would write it.
int plat_run_argv(const char* const* argv, plat_child_input in, plat_child_output out);

// The path of the program a child is started from: a name with a '/' as it is; otherwise
// the first executable file of that name in an absolute directory of PATH, then in the
// running program's folder, never in the current directory. False when none is found or the
// path does not fit in size bytes.
bool plat_find_program(const char* name, char* path, size_t size);

// As plat_find_program, but only in the absolute directories of PATH (a name with a '/' is
// taken as it is): neither the current directory nor the running program's folder.
bool plat_find_on_path(const char* name, char* path, size_t size);

// Runs a pager: the program at path with the argument vector argv (ended by null), no shell
// between, its standard input the n bytes of text through a pipe, standard output and error
// shared with us, and waits for it. A pager that stops reading early (its user quit) ends the
// text there. One pager runs at a time. Answers its status, or 127 when it cannot be started.
int plat_page_text(const char* path, const char* const* argv, const char* text, size_t n);
// Ends the pager plat_page_text is running, if one is: asked to stop, then killed when it
// does not, and reaped, so that it has put the terminal back before we do. Safe from any
// thread (the exit hooks run it).
void plat_end_pager();

// Starts the program argv[0] (found by plat_find_program) with the argument vector argv
// (ended by null) handed over as it is: no shell, no joining and splitting again, so each
// entry is exactly one argument of the child, whatever blanks, quotes or backslashes it holds.
// Standard input from child_in, standard output to child_out, standard error shared, every
// other descriptor of ours closed, in a new session (it cannot read the user's terminal).
// The child enters the table of our children. Answers its pid, or -1.
// With PLAT_CHILD_ENDS_WITH_US the child is killed (SIGKILL) when this process ends, however
// it ends, a SIGKILL or a crash included: the kernel does it, on the end of the thread that
// started the child, so call it from a thread that lives as long as the process (the
// engine's thread, which ends the process itself). A program that sets itself up to survive
// that signal cannot.
enum plat_child_life { PLAT_CHILD_MAY_OUTLIVE_US, PLAT_CHILD_ENDS_WITH_US };
long plat_start_child(const char* const* argv, int child_in, int child_out, plat_child_life life);

// Our children only. Kill: SIGKILL and reap; the status kept for plat_wait_child is `code`
// when the kill ended the child, else the status it had ended with. A child killed before
// keeps its status. False for a pid that is not our child.
bool plat_kill_child(long pid, int code);
// Waits until the child ends (or takes the kept status) and drops it from the table.
// False for a pid that is not our child or when the wait fails.
bool plat_wait_child(long pid, int* status);
// As plat_wait_child, but an interrupt is never lost in the gap before the wait (as in
// plat_read_interruptible): 1 when the child has ended (its status given, dropped from the
// table), 0 for a pid that is not our child or when the wait fails, -2 when a signal
// interrupts the wait or *flag is already set while the child runs (it stays in the table).
int plat_wait_child_interruptible(long pid, int* status, volatile int* flag);
// True while pid is in the table (running, or ended and not yet waited for).
bool plat_is_child(long pid);
// Reaps, without waiting, every child of the table that has ended, keeping its status;
// plat_start_child does this every time, so no ended child stays a zombie for long.
void plat_reap_children();

// Sleeps ms milliseconds, resuming after signals; 0 or less returns at once.
void plat_sleep_ms(long ms);

// This process's id.
long plat_pid();

// Sets the environment variable name to value for this process and the children it starts,
// unless it is already set (a user's own setting wins). False when it could not be set.
bool plat_set_env_default(const char* name, const char* value);
