// The engine thread. All Prolog code runs on one thread with a large native stack, because
// choice points are native frames; recursion checks its depth against native_stack_floor
// and raises error 19 long before the stack ends.
#pragma once
#include <cstdint>

#if ORVEL_WIDE_CELLS
constexpr uint64_t ENGINE_STACK_BYTES = 512ull << 20;
#else
constexpr uint64_t ENGINE_STACK_BYTES = 256ull << 20;
#endif
// Room kept below the depth limit for reporting the error that the limit raises.
constexpr uint64_t ENGINE_STACK_RESERVE = 16ull << 20;
// The part of that room the report's own depth checks leave free: native code that does not
// check its depth (the report's last frames, a signal handler) runs below it.
constexpr uint64_t ENGINE_STACK_REPORT_RESERVE = 2ull << 20;


// Runs body(arg) on the engine thread and answers its result; SIGINT is blocked on the
// calling thread and unblocked on the engine thread. Prints "\a%s: thread: %s\n" and exits
// with 3 when the thread cannot be started.
int run_engine_thread(int (*body)(void*), void* arg, const char* program);
