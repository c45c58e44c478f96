// Handlers, barriers and the cutting continuations.
#include "jump.h"

#include "areas.h"
#include "frame_cells.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// The address sanitizer clears the poison of the frames a jump leaves only when the jump is
// short; the engine thread's stack is too large for its check, so a jump out of a deep
// recursion would leave stale poison that later calls trip over. Clear it here, from just
// below this frame up to the landing frame.
static void forget_jumped_frames(const void* landing) {
  char* low = static_cast<char*>(__builtin_frame_address(0)) - 4096;
  const char* high = static_cast<const char*>(landing);
  if (high > low) __asan_unpoison_memory_region(low, static_cast<size_t>(high - low));
}
#else
static inline void forget_jumped_frames(const void*) {}
#endif

handler* error_chain = nullptr;
cell* catch_chain = nullptr;
int barrier_delivered;

void jump_to_handler(int code) {
  handler* h = error_chain;
  ORVEL_ASSERT(h != nullptr);
  if (code == 0) code = 1;
  h->code = code;
  error_chain = h->prev;
  forget_jumped_frames(h);
  _longjmp(h->buf, code);
}

cell* push_barrier(barrier* b, unsigned resume_value) {
  b->saved_chain = error_chain;
  b->saved_catch = catch_chain;
  cell* c = local_push(make_cell(TAG_INT, word_of_ptr(b->buf), resume_value));
  return c;
}

[[gnu::noinline]] void jump_to_barrier(const cell* barrier_cell, int value) {
  ORVEL_ASSERT(is_int(*barrier_cell));
  barrier* b = reinterpret_cast<barrier*>(ptr_of(*barrier_cell));
  error_chain = b->saved_chain;
  catch_chain = b->saved_catch;
  forget_jumped_frames(b);
  barrier_delivered = value == 0 ? 1 : value;
#if defined(__SANITIZE_ADDRESS__)
  _longjmp(b->buf, barrier_delivered);
#else
  __builtin_longjmp(b->buf, 1);  // the value is read from barrier_delivered where it lands
#endif
}

step cut_exit(frame* continued, frame*) {
  local_top = continued->args;
  const cell* b = cut_barrier(continued);
  jump_to_barrier(b, b->small);
}

step cut_to_barrier(frame* continued, frame*) { jump_to_barrier(cut_barrier(continued), 1); }
