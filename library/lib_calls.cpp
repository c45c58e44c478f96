// Calls into Prolog from library code: once, for each solution, as the answers of a native
// predicate, guarded, and by name.
#include "lib_calls.h"

#include "areas.h"
#include "build.h"
#include "drive.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "jump.h"
#include "kernel_entries.h"
#include "term_access.h"

// A frame for the calls f makes, entered at the local top: the goal's own frames and the
// driver loop's resets of the local top stay above it, so f's registers are left alone.
static void enter_above(frame* f, frame* d) {
  *d = child_of(f, nullptr, nullptr);
  frame_enter(d);
  frame_mark(d);
}

// ---- one solution --------------------------------------------------------------------------
// [barrier] D.args [arguments]: the entry's first solution reaches cut_exit, which drops the
// local top to D.args and jumps to the barrier just below; the jump discards the goal's
// native frames (its alternatives) and puts both chains back.
int call_once_entry(frame* f, pred_fn entry, unsigned n, cell* const* args) {
  cell* top = local_top;
  barrier b;
  push_barrier(&b, 1);
  frame d;
  enter_above(f, &d);
  for (unsigned i = 0; i < n; i++) push_value(args[i]);
  if (BARRIER_SET(&b)) {
    local_top = top;
    return 1;
  }
  frame c = child_of(&d, cut_exit, &d);
  drive_steps(&c, entry(&c), d.args);
  frame_undo(&d);
  local_top = top;
  return 0;
}

int call_once(frame* f, const cell* goal) {
  cell* g = const_cast<cell*>(goal);
  return call_once_entry(f, bi_call_1, 1, &g);
}

// ---- every solution ------------------------------------------------------------------------
void call_each(frame* f, const cell* goal, continuation k) {
  cell* top = local_top;
  frame d;
  enter_above(f, &d);
  push_value(goal);
  call_goal(&d, bi_call_1, k);
  frame_undo(&d);
  local_top = top;
}

// ---- answers -------------------------------------------------------------------------------
// The loop runs in a frame D entered above f's registers that continues as f does: each answer
// runs f's continuation from D, and undoing to D's marks keeps the registers.
step answer_loop(frame* f, answer_fn answer, void* data) {
  frame d = child_of(f, f->cont, f->cont_frame);
  entry_check(&d);  // may collect
  for (unsigned i = 0;; i++) {
    switch (answer(f, i, data)) {
      case ANSWER_NONE: break;
      case ANSWER_MADE: run_continuation(&d); break;
      case ANSWER_LAST: return SUCCEED;
      case ANSWERS_END: frame_undo(&d); return FAIL;
    }
    frame_undo(&d);
  }
}

// ---- guarded calls -------------------------------------------------------------------------
// Below the barrier: the arguments (pushed first, so that the collection that makes Status
// keeps them) and Status, a fresh global variable. Above D.args, the guarded-call frame of
// errorset/2: [entry][Status][arguments][count]. Every outcome of S2_errorset ends with its
// continuation, cut_exit, once Status is bound: succ, fail, or the code.
int guarded_call_entry(frame* f, pred_fn entry, unsigned n, cell* const* args) {
  cell* top = local_top;
  for (unsigned i = 0; i < n; i++) push_value(args[i]);
  cell* status = push_fresh_variable(f);  // may collect
  barrier b;
  push_barrier(&b, 1);
  frame d;
  enter_above(f, &d);
  local_push(make_cell(TAG_INT, word_of_ptr(reinterpret_cast<void*>(entry))));
  local_push(*status);
  for (unsigned i = 0; i < n; i++) local_push(top[i]);
  local_push(int_cell(static_cast<word>(n)));
  if (BARRIER_SET(&b)) {
    cell s = deref(*status);
    local_top = top;
    if (is_int(s)) return static_cast<int>(int_of(s));
    return atom_of(s) == ATOM_SUCC ? GUARD_SUCCEEDED : GUARD_FAILED;
  }
  frame c = child_of(&d, cut_exit, &d);
  drive_steps(&c, bi_S2_errorset(&c), d.args);
  ORVEL_ASSERT(!"a guarded call ends at its barrier");
  local_top = top;
  return GUARD_FAILED;
}

int guarded_call(frame* f, const cell* goal) {
  cell* g = const_cast<cell*>(goal);
  return guarded_call_entry(f, bi_call_1, 1, &g);
}

// ---- calls by name -------------------------------------------------------------------------
void build_goal(frame* f, word name, unsigned n, cell* const* args, cell* dst) {
  if (n == 0)
    *dst = atom_cell(name);
  else
    build_struct(f, dst, name, n, args);  // may collect
}
