// The byte-code machines: run_bytecode runs the code of the frame's block from its entry
// offset, resume_bytecode runs continuation code once per solution of a call, and
// run_stacked_bytecode enters a block named by two cells on the local stack. The formats are
// in engine/bytecode.h.
#pragma once
#include "bytecode.h"
#include "frame.h"

// Runs f's code block from f's entry offset. Answers FAIL, SUCCEED (the caller runs f's
// continuation) or the next entry to run on f (a last call).
step run_bytecode(frame* f);

// The continuation that calls with continuation install: runs the segment at the callee
// frame's continuation offset (read unsigned) in the continued frame's block. Answers FAIL
// (the solution is rejected) or the next entry to run on the callee frame; never SUCCEED.
step resume_bytecode(frame* continued, frame* callee);

// Pops the code block's address and then the entry offset (its low 16 bits) from the local
// stack, stores both in f and runs run_bytecode; the cells below are the goal's arguments.
step run_stacked_bytecode(frame* f);

// The entry a callee-table word names for a call from `block`, looked up afresh at every call:
// a native entry as it stands; for an {arity, atom} pair the live predicate's native entry, or
// run_bytecode with `target`'s block and entry offset set from the predicate's first clause
// when that clause's first goal is bytecall(..., Block, Offset); the entry of fail/0 otherwise.
pred_fn resolve_callee(const code_block* block, unsigned index, frame* target);
