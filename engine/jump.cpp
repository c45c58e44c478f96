// Handlers, barriers and the cutting continuations.
#include "jump.h"

#include "areas.h"

handler* error_chain = nullptr;
cell* catch_chain = nullptr;

void jump_to_handler(int code) {
  handler* h = error_chain;
  ORVEL_ASSERT(h != nullptr);
  if (code == 0) code = 1;
  h->code = code;
  error_chain = h->prev;
  _longjmp(h->buf, code);
}

cell* push_barrier(barrier* b, unsigned resume_value) {
  b->saved_chain = error_chain;
  b->saved_catch = catch_chain;
  cell* c = local_push(make_cell(TAG_INT, word_of_ptr(b->buf), resume_value));
  return c;
}

void jump_to_barrier(const cell* barrier_cell, int value) {
  ORVEL_ASSERT(is_int(*barrier_cell));
  barrier* b = reinterpret_cast<barrier*>(ptr_of(*barrier_cell));
  error_chain = b->saved_chain;
  catch_chain = b->saved_catch;
  _longjmp(b->buf, value == 0 ? 1 : value);
}

step cut_exit(frame* continued, frame*) {
  local_top = continued->args;
  const cell* b = continued->args - 1;
  jump_to_barrier(b, b->small);
}

step cut_to_barrier(frame* continued, frame*) { jump_to_barrier(continued->args - 1, 1); }
