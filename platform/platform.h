// The Linux layer: the only code that includes operating-system headers. Its interface is
// narrow and plain so that the engine stays portable and tests can see each call.
#pragma once
#include <cstddef>
#include <cstdint>

// Zero-filled memory of `bytes` bytes followed by one inaccessible guard page, so that an
// unchecked overrun faults instead of corrupting a neighbour. Null on failure, with the
// system's text for the reason in *why. Byte counts beyond the address space fail.
void* plat_alloc_guarded(uint64_t bytes, const char** why);
void plat_free_guarded(void* p, uint64_t bytes);

// Runs body(arg) on a new thread with a native stack of stack_bytes and returns its result.
// The calling thread blocks SIGINT first, so interrupts reach only the new thread, which
// unblocks it. Returns -1 (and *why) when the thread cannot be started.
int plat_run_thread(int (*body)(void*), void* arg, uint64_t stack_bytes, const char** why);

// Lowest address of the calling thread's native stack (null when unknown).
char* plat_stack_low();

// Whole writes to the standard descriptors, retried on EINTR and short writes.
void plat_write_stdout(const char* bytes, size_t n);
void plat_write_stderr(const char* bytes, size_t n);

[[noreturn]] void plat_exit(int code);

// The absolute path of the running program, zero-terminated in buf. False when it cannot
// be read or does not fit (a path is never cut short).
bool plat_program_path(char* buf, size_t size);

// Monotonic clock in nanoseconds (benchmarks and timing predicates).
uint64_t plat_now_ns();
