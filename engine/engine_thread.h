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

// AddressSanitizer cleans the stack it abandons at a long jump only while the jump starts
// less than 64 MB below the stack's top; deeper jumps leave stale poison behind. Sanitizer
// builds therefore stop recursion well above that depth.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t ENGINE_STACK_USABLE = 48ull << 20;
#else
constexpr uint64_t ENGINE_STACK_USABLE = ENGINE_STACK_BYTES - ENGINE_STACK_RESERVE;
#endif

// Runs body(arg) on the engine thread and answers its result; SIGINT is blocked on the
// calling thread and unblocked on the engine thread. Prints "\a%s: thread: %s\n" and exits
// with 3 when the thread cannot be started.
int run_engine_thread(int (*body)(void*), void* arg, const char* program);
