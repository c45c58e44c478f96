// The native control builtins: fail/0, error/1, abort/0, repeat/0 and repeat/1, the error
// guard errorset/2 and the tag catch catch/2 with throw/1 (and their guarded-call entries),
// negation \+/1 and if-then ->/2 (true/0 and !/0 share true_0).
#include "areas.h"
#include "drive.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "frame_cells.h"
#include "interpreter.h"
#include "interrupt.h"
#include "jump.h"
#include "kernel_entries.h"
#include "solver_family.h"
#include "unify.h"

step bi_fail_0(frame*) { return FAIL; }

// error(N): codes 0-199 as given; anything else, negative included (compared unsigned),
// is the user error 200.
step bi_error_1(frame* f) {
  entry_check(f);
  word n = expect_integer(arg_cell(f, 1, 0));
  raise_error(static_cast<uword>(n) < 200 ? static_cast<int>(n) : ERR_USER);
}

step bi_abort_0(frame* f) {
  entry_check(f);
  raise_error(JMP_ABORT);
}

// ---- repeat --------------------------------------------------------------------------------
// Each retry polls: a continuation of byte code can fail straight back here without calling
// anything that polls, and the loop must still answer Ctrl-C.
step bi_repeat_0(frame* f) {
  entry_check(f);
  for (;;) {
    run_continuation(f);
    frame_undo(f);
    if (interrupt_pending) interrupt_prompt(f);
  }
}

step bi_repeat_1(frame* f) {
  entry_check(f);
  cell* n = arg_cell(f, 1, 0);
  for (uword i = 0; unify_integer(n, static_cast<word>(i)); i++) {
    run_continuation(f);
    frame_undo(f);
    if (interrupt_pending) interrupt_prompt(f);
  }
  return FAIL;
}

// ---- guarded calls -------------------------------------------------------------------------
// errorset: [entry][Status][goal args..][k]; catch: [entry][Tag][link][goal args..][k].
// After the entry check the count is popped and args moved down to the first goal argument,
// so the cells before it are the frame's own (drawn in frame_cells.h).

// Opens the guarded-call frame: the count popped, args at the first goal argument.
static void open_guarded_call(frame* f) {
  entry_check(f);
  uword k = static_cast<uword>(int_of(local_top[-1]));
  local_top--;
  f->args = local_top - k;
}

static step errorset_succeeded(frame* continued, frame* callee);
static step reactivate_errorset(frame* k);

// errorset(Goal, Status) becomes [call/1][Status][Goal][1].
step bi_errorset_2(frame*) {
  cell* p = local_top - 2;
  cell goal = p[0];
  p[0] = make_cell(TAG_INT, word_of_ptr(reinterpret_cast<void*>(bi_call_1)));
  local_push(int_cell(0));
  local_push(int_cell(0));
  p[2] = goal;
  p[3] = int_cell(1);
  return next(bi_S2_errorset);
}

static pred_fn entry_of(cell c) {
  return reinterpret_cast<pred_fn>(reinterpret_cast<uintptr_t>(ptr_of(c)));
}

step bi_S2_errorset(frame* f) {
  handler h;
  open_guarded_call(f);
  cell* entry_cell = errorset_entry(f);
  pred_fn entry = entry_of(*entry_cell);
  push_handler(&h);
  if (HANDLER_SET(&h)) {
    int code = h.code;  // error_chain is already back at h.prev
    if (code >= 200 && code != JMP_ABORT) jump_to_handler(code);
    frame_undo(f);
    return unify_integer(errorset_status(f), code);
  }
  entry_cell->value = word_of_ptr(&h);
  frame c = child_of(f, errorset_succeeded, f);
  drive_steps(&c, entry(&c), f->args);
  error_chain = h.prev;
  frame_undo(f);
  return unify_atom(errorset_status(f), ATOM_FAIL);
}

static step errorset_succeeded(frame* continued, frame* callee) {
  if (!unify_atom(errorset_status(continued), ATOM_SUCC)) return FAIL;
  local_push(*errorset_entry(continued));
  callee->cont = continued->cont;
  callee->cont_frame = continued->cont_frame;
  callee->cont_offset = continued->cont_offset;
  return next(reactivate_errorset);
}

// The rest of the computation runs with the handler out of the chain; failing back into
// the goal links it in again.
static step reactivate_errorset(frame* k) {
  entry_check(k);
  handler* h = reinterpret_cast<handler*>(ptr_of(*errorset_kept_handler(k)));
  error_chain = h->prev;
  run_continuation(k);
  h->prev = error_chain;
  error_chain = h;
  return FAIL;
}

static step catch_succeeded(frame* continued, frame* callee);
static step reactivate_catch(frame* k);

// catch(Tag, Goal) becomes [call/1][Tag][link][Goal][1].
step bi_catch_2(frame*) {
  cell* p = local_top - 2;
  cell tag = deref(p[0]);
  if (!is_atom(tag) && !is_int(tag)) raise_error(ERR_CATCH_TAG);
  cell goal = p[1];
  p[0] = make_cell(TAG_INT, word_of_ptr(reinterpret_cast<void*>(bi_call_1)));
  p[1] = tag;
  local_push(int_cell(0));
  local_push(int_cell(0));
  local_push(int_cell(1));
  p[2] = int_cell(0);
  p[3] = goal;
  return next(bi_S2_catch);
}

step bi_S2_catch(frame* f) {
  handler h;
  open_guarded_call(f);
  cell* node = catch_node(f);
  cell* entry_cell = catch_entry(f);
  pred_fn entry = entry_of(*entry_cell);
  *catch_link_cell(node) = make_cell(TAG_INT, word_of_ptr(catch_chain));
  catch_chain = node;
  push_handler(&h);
  if (HANDLER_SET(&h)) {
    int code = h.code;
    if (code != JMP_THROW) {
      catch_chain = catch_link(catch_node(f));
      jump_to_handler(code);
    }
    if (catch_chain != catch_node(f)) jump_to_handler(code);
    catch_chain = catch_link(catch_node(f));
    return SUCCEED;
  }
  entry_cell->value = word_of_ptr(&h);
  frame c = child_of(f, catch_succeeded, f);
  drive_steps(&c, entry(&c), f->args);
  error_chain = h.prev;
  catch_chain = catch_link(node);
  return FAIL;
}

static step catch_succeeded(frame* continued, frame* callee) {
  local_push(*catch_entry(continued));
  local_push(make_cell(TAG_INT, word_of_ptr(catch_node(continued))));
  callee->cont = continued->cont;
  callee->cont_frame = continued->cont_frame;
  callee->cont_offset = continued->cont_offset;
  return next(reactivate_catch);
}

static step reactivate_catch(frame* k) {
  entry_check(k);
  handler* h = reinterpret_cast<handler*>(ptr_of(*catch_kept_handler(k)));
  cell* node = ptr_of(*catch_kept_node(k));
  error_chain = h->prev;
  catch_chain = catch_link(node);
  run_continuation(k);
  catch_chain = node;
  h->prev = error_chain;
  error_chain = h;
  return FAIL;
}

step bi_throw_1(frame* f) {
  entry_check(f);
  cell ball = deref(*arg_cell(f, 1, 0));
  if (!is_atom(ball) && !is_int(ball)) raise_error(ERR_TYPE);
  for (cell* node = catch_chain; node; node = catch_link(node)) {
    if (node->tag == ball.tag && node->value == ball.value) {
      catch_chain = node;
      raise_error(JMP_THROW);
    }
  }
  raise_error(ERR_NO_CATCH);
}

// ---- negation and if-then ------------------------------------------------------------------
// Runs the goal on top through call/1 with cut_to_barrier: its first solution jumps to the
// barrier just under f's args. Answers when the goal has no solution.
[[gnu::noinline]] static void run_to_first_solution(frame* f) {
  frame c = child_of(f, cut_to_barrier, f);
  drive_steps(&c, bi_call_1(&c), f->args);
}

// [Goal] becomes [barrier] args [Goal]. The goal's bindings are undone on both outcomes.
step bi_not_1(frame* f) {
  barrier b;
  entry_check(f);
  cell* p = arg_cell(f, 1, 0);  // the goal's cell becomes the barrier
  local_push(*p);
  *p = barrier_cell(&b);
  if (BARRIER_SET(&b)) {
    frame_undo(f);
    return FAIL;
  }
  run_to_first_solution(f);
  frame_undo(f);
  return SUCCEED;
}

// [Cond][Then] becomes [Then][barrier] args [Cond]; after Cond's first solution Then is the
// single argument of call/1, run as the last call.
step bi_if_then_2(frame* f) {
  barrier b;
  entry_check(f);
  cell* cond = arg_cell(f, 2, 0);
  cell* then = arg_cell(f, 2, 1);
  local_push(*cond);
  *cond = *then;
  *then = barrier_cell(&b);
  if (BARRIER_SET(&b)) {
    local_top = if_then_goal(f) + 1;  // Then alone on top
    return next(bi_call_1);
  }
  run_to_first_solution(f);
  return FAIL;
}
