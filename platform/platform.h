// The Linux layer: the only code that includes operating-system headers. Its interface is
// narrow and plain so that the engine stays portable and tests can see each call.
#pragma once
#include <cstddef>
#include <cstdint>

#include "plat_low_memory.h"

// Runs body(arg) on a new thread with a native stack of stack_bytes and returns its result.
// The stack comes from the low-memory allocator (frames and jump buffers on it are named by
// cells) with a guard page below it.
// The calling thread blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT first, so interrupts and the
// signals that end the program reach only the new thread, which unblocks them. Returns -1
// (and *why) when the thread cannot be started.
int plat_run_thread(int (*body)(void*), void* arg, uint64_t stack_bytes, const char** why);

// Lowest address of the calling thread's native stack (null when unknown).
char* plat_stack_low();

// Whole writes to the standard descriptors, retried on EINTR and short writes.
void plat_write_stdout(const char* bytes, size_t n);
void plat_write_stderr(const char* bytes, size_t n);

// Runs the exit hooks (plat_exit.h), then exit(code) with its at-exit handlers.
[[noreturn]] void plat_exit(int code);

// The absolute path of the running program, zero-terminated in buf. False when it cannot
// be read or does not fit (a path is never cut short).
bool plat_program_path(char* buf, size_t size);

// Monotonic clock in nanoseconds (benchmarks and timing predicates).
uint64_t plat_now_ns();

// ---- descriptors ---------------------------------------------------------------------------
// Every descriptor is opened close-on-exec. Reads and writes retry on EINTR unless said
// otherwise; the text of the last failure is plat_error_text().

enum plat_open_mode { PLAT_OPEN_READ, PLAT_OPEN_WRITE, PLAT_OPEN_APPEND };
// Opens path for reading, for writing (created or truncated) or for appending (created).
// Answers the descriptor, or -1.
int plat_open(const char* path, plat_open_mode mode);
// Opens path for reading as plat_open does, but where that would wait (a FIFO that has no
// writer) the wait is one that answers an interrupt, as plat_read_interruptible's does: -2,
// with nothing left open, when a signal interrupts it or *flag is already set and no writer
// is there. The open ends once a writer has opened the FIFO (or has come and gone); every
// other file opens as with plat_open.
int plat_open_read_interruptible(const char* path, volatile int* flag);
int plat_close(int fd);
// Up to n bytes: the count, 0 at the end, -1 on an error.
long plat_read(int fd, char* buf, size_t n);
// As plat_read, but an interrupt is never lost in the gap before the wait: answers -2, with
// nothing read, when a signal interrupts the wait or when *flag (the flag the SIGINT handler
// sets) is already set and nothing can be read without waiting. Bytes already waiting are
// read even with the flag set.
long plat_read_interruptible(int fd, char* buf, size_t n, volatile int* flag);
// All n bytes, retried on EINTR and short writes: false when a write fails.
bool plat_write_all(int fd, const char* bytes, size_t n);
// Some of the n bytes (n > 0), waiting until fd takes any, with an interrupt never lost in the
// gap before the wait as in plat_read_interruptible: the count written (at least 1), -1 on an
// error, -2 with nothing written when a signal interrupts the wait or when *flag is already
// set and fd would not take a byte without waiting. At most a pipe's atomic size goes out at a
// time, which a pipe with room takes whole, so the write itself never waits.
long plat_write_interruptible(int fd, const char* bytes, size_t n, volatile int* flag);
// Byte position of fd after moving to `offset` from its start (offset < 0: only report
// the current position). -1 when the descriptor cannot seek.
int64_t plat_seek(int fd, int64_t offset);
// Bytes that can be read from fd without waiting (pipes and terminals); -1 when unknown.
long plat_bytes_waiting(int fd);
// True when fd is a pipe or terminal whose other end has gone and nothing is left to read:
// a read there answers the end at once.
bool plat_hung_up(int fd);
// Waits until one of the n descriptors can be read without waiting (bytes, or the end) or
// timeout_ms pass (below 0: no limit). 1 when one is ready, 0 after the timeout, -2 when a
// signal interrupted the wait, -1 on an error.
int plat_wait_readable(const int* fds, size_t n, long timeout_ms);
bool plat_isatty(int fd);
// A pipe, both ends close-on-exec: fds[0] reads, fds[1] writes.
bool plat_pipe(int fds[2]);
// Opens the console device path for reading and puts it in place of descriptor fd.
bool plat_reopen_on_device(int fd, const char* path);
// The system's text for the error of the last failed call.
const char* plat_error_text();

// ---- signals -------------------------------------------------------------------------------
// SIGINT sets *flag to 1 (sigaction without SA_RESTART, so a blocked read returns with
// EINTR); the handler stays installed.
void plat_catch_sigint(volatile int* flag);
// SIGPIPE is ignored: a write to a closed pipe fails with EPIPE instead.
void plat_ignore_sigpipe();
// SIGXFSZ is ignored: a write past the file-size limit fails with EFBIG instead.
void plat_ignore_sigxfsz();
// Runs fn when the process ends through exit().
void plat_at_exit(void (*fn)());

// ---- the program's identity ----------------------------------------------------------------
// The build id of the running executable (its GNU build-id note, made by the linker's
// --build-id): copies up to size bytes into buf and answers the id's length, 0 when the
// program has none.
size_t plat_build_id(unsigned char* buf, size_t size);
// The bounds of the running program's own image (code and static data); the programs are
// not position independent, so these addresses are the same in every run of one build.
void plat_program_image(const void** low, const void** high);
