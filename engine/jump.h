// Every non-local exit of the engine: error handlers on error_chain, barrier cells that cuts
// land on, and the continuations that cut. All jump-buffer handling lives here and in
// jump.cpp.
//
// Rules for code that sets a handler or a barrier:
//  - call HANDLER_SET / BARRIER_SET only as the whole condition of an if or a switch;
//  - anything changed after the set and read after a jump lives in memory (a struct reached
//    through a pointer, or volatile), never only in a register;
//  - a frame that a jump can cross holds only trivially destructible objects;
//  - a native predicate that calls its continuation may never get control back: a cut from
//    byte code (opcode 114, or cut_exit as a continuation) long-jumps over the native frames of
//    the callees that are running their continuations. State that such a predicate changes
//    for the time of its continuation and restores afterwards is left changed; keep it in a
//    record that a barrier or handler puts back (as error_chain and catch_chain are), or not
//    at all.
#pragma once
#include <csetjmp>
#include <cstddef>
#include <type_traits>

#include "cell.h"
#include "frame.h"

// An active error handler. error_chain points at the innermost one; each keeps the chain
// head it found when pushed, and that head is put back whenever control leaves it.
struct handler {
  int code;        // the code delivered by the jump that reached this handler
  handler* prev;   // error_chain when this handler was pushed
  jmp_buf buf;     // where the jump lands
};
static_assert(std::is_trivially_destructible_v<handler>);

extern handler* error_chain;
extern cell* catch_chain;  // innermost active catch node (a tag cell on the local stack)

inline void push_handler(handler* h) {
  h->code = 0;
  h->prev = error_chain;
  error_chain = h;
}
// Leaving a handler normally: the chain is as it was before the push.
inline void pop_handler(handler* h) { error_chain = h->prev; }

// Lands a jump on a handler: nonzero (the code) when a jump arrived, 0 when just set.
#define HANDLER_SET(h) _setjmp((h)->buf)

// Jumps to the innermost handler with the code (0 arrives as 1). The handler's own previous
// chain head is already back in error_chain when it lands.
[[noreturn]] void jump_to_handler(int code);

// Where a cut lands. Every interpreted call and every byte-code clause with a barrier sets
// one, so it is the compiler's own buffer (frame, stack and resume addresses: five words,
// the callee-saved registers spilled by the setting function itself) rather than a jmp_buf,
// whose library set and size cost more than many calls do. The address sanitizer's build
// keeps the library's pair, whose jumps it knows.
#if defined(__SANITIZE_ADDRESS__)
typedef jmp_buf barrier_buf;
#define ORVEL_BARRIER_SETJMP(buf) _setjmp(buf)
#else
typedef void* barrier_buf[5];
#define ORVEL_BARRIER_SETJMP(buf) __builtin_setjmp(buf)
#endif

// The cut barrier: a TAG_INT local cell whose value is the address of `buf` and whose small
// is the value a jump to it delivers. It also remembers both chains, because a cut may
// discard handlers and catch nodes pushed by the callees it cuts away.
struct barrier {
  barrier_buf buf;       // first: the barrier cell's value is this address
  handler* saved_chain;  // error_chain when the barrier was set
  cell* saved_catch;     // catch_chain when the barrier was set
};
static_assert(offsetof(barrier, buf) == 0);
static_assert(std::is_trivially_destructible_v<barrier>);

// Pushes the barrier cell at the local top (the caller's own frame mark comes after it).
cell* push_barrier(barrier* b, unsigned resume_value);
// 0 when just set; the value delivered (barrier_delivered, never 0) when a jump landed.
#define BARRIER_SET(b) (ORVEL_BARRIER_SETJMP((b)->buf) ? barrier_delivered : 0)

// Jumps to the barrier in the given barrier cell, delivering value (0 arrives as 1).
[[noreturn]] void jump_to_barrier(const cell* barrier_cell, int value);
// The value the latest jump to a barrier delivered, for a landing that needs more than a
// switch on BARRIER_SET can tell (a setjmp value may only be compared where it lands).
extern int barrier_delivered;

// Continuations that cut (frame F was entered just above its barrier cell):
// cut_exit: local top := F.args, jump with the barrier's resume value.
// cut_to_barrier: jump with 1, leaving the local top alone.
step cut_exit(frame* continued, frame* callee);
step cut_to_barrier(frame* continued, frame* callee);
