// Every way the process ends: the exit hooks that put the terminal back (run once, before
// any exit), the ordinary exit, the immediate exit from any thread, and the exit timer.
#pragma once

// Adds fn to the hooks run before the process ends, newest first. Hooks must be safe to run
// from any thread (the exit timer's) and must not call into Prolog. At most 16; false when
// the registry is full.
bool plat_add_exit_hook(void (*fn)());
// The number of hooks registered so far.
int plat_exit_hook_count();
// Runs the hooks once; later calls (and the at-exit pass) do nothing.
void plat_run_exit_hooks();
// The hooks, then _exit(code) without flushing or at-exit handlers: safe from any thread.
[[noreturn]] void plat_exit_now(int code);
// A thread that sleeps ms milliseconds and then ends the process with plat_exit_now(code).
// False when the thread cannot be started. Nothing cancels it.
bool plat_start_exit_timer(long ms, int code);
