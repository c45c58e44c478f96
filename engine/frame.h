// The calling convention shared by every kind of predicate code: frames, predicate entries
// (pred_fn) and success continuations, and the results they return.
#pragma once
#include <cstdint>
#include <type_traits>

#include "cell.h"

struct frame;
struct code_block;

// A step is what predicate code answers: FAIL, SUCCEED, or the address of the next pred_fn
// to run with the same frame (a last call; its arguments are already at the local top).
typedef intptr_t step;
constexpr step FAIL = 0;
constexpr step SUCCEED = 1;

typedef step (*pred_fn)(frame* f);
// Runs the rest of the caller's work after a callee succeeded. Never answers SUCCEED: with
// nothing left to do it answers next(true_0).
typedef step (*continuation)(frame* continued, frame* callee);

inline step next(pred_fn fn) { return reinterpret_cast<step>(fn); }
inline pred_fn fn_of(step s) { return reinterpret_cast<pred_fn>(s); }

// One predicate activation. It lives in the native frame of whoever calls the predicate,
// never on a Prolog stack, so a long jump that discards native frames discards it too.
struct frame {
  frame* parent;             // the activation that made this one (collector root chain)
  continuation cont;         // what runs when this activation succeeds
  frame* cont_frame;         // the frame cont continues (its first argument)
  cell* args;                // local top at entry; the arguments are the cells below it
  cell* global_mark;         // global top at entry or at the last choice
  cell** trail_mark;         // trail top at the same moment
  int32_t cells;             // global cells from global_mark holding this activation's variables
  uint16_t entry_offset;     // byte code: where run_bytecode starts
  int16_t cont_offset;       // byte code: where resume_bytecode resumes (inherited by children)
  code_block* block;         // byte code: the block running in this frame
};
static_assert(std::is_trivially_destructible_v<frame>);

// The argument i (0 = first) of a predicate of arity n entered with frame f.
inline cell* arg_cell(const frame* f, unsigned n, unsigned i) { return f->args - n + i; }

// A child frame of f for a call f makes: parent f, byte-code resume offset inherited.
inline frame child_of(frame* f, continuation cont, frame* cont_frame) {
  frame c{};
  c.parent = f;
  c.cont = cont;
  c.cont_frame = cont_frame;
  c.cont_offset = f ? f->cont_offset : 0;
  return c;
}
