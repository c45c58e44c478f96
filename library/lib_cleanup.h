// Cleanup scopes: work whose cleanup must run however it ends, also when an error or a
// control code (250-255: a query's end, an abort, a throw, the break levels' jumps) leaves it
// by a long jump. The code then passes on to the handler outside, as if the scope were not
// there.
//
// The body is a piece of work that returns: it may call into Prolog (lib_calls.h), but must
// not run its predicate's continuation, because a cut there would jump over the scope without
// running the cleanup. The cleanup should not raise: an error of its own replaces the one
// passing.
#pragma once
#include "frame.h"

typedef int (*scope_body)(frame* f, void* data);
typedef void (*scope_cleanup)(frame* f, void* data);

// Runs body(f, data), then cleanup(f, data), and answers what body answered. When a jump
// leaves body, cleanup runs (with the local top back where the scope began and the catch
// chain kept for the code passing) and the code goes on outward.
int run_with_cleanup(frame* f, scope_body body, scope_cleanup cleanup, void* data);

// Runs body(f, data) with the system mode on or off (s_mode/2: predicates created meanwhile
// get the system class); the mode in force before is put back when the body ends, however it
// ends.
int with_system_mode(frame* f, bool on, scope_body body, void* data);
