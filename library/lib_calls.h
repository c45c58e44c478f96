// Calls from library code into Prolog: a goal term (through call/1, so user predicates, the
// control constructs and the unknown-predicate rule all apply) or a native entry with its
// argument cells.
//
// Every routine here takes the frame f of the native predicate that calls, whose entry check
// has run. The cells it is given are read (or pushed by the slot rule) before anything can
// collect, so they may be any cells; the goal runs in frames above f's local top, so the
// cells f pushed after its arguments (its registers) stay as they are. Errors raised by the
// goal pass through, except in a guarded call. Everything may collect: keep pointers in
// local-stack cells (lib_roots.h).
#pragma once
#include <initializer_list>

#include "cell.h"
#include "frame.h"

// ---- one solution --------------------------------------------------------------------------
// Runs the goal to its first solution and cuts its alternatives (a barrier and cut_exit, as a
// directive runs). 1 on success, the goal's bindings kept; 0 on failure, nothing bound.
int call_once(frame* f, const cell* goal);
// The same for a native entry: its n arguments are pushed from the cells given. Entries with
// several solutions (retract/1, clause/2) are called so for their first one.
int call_once_entry(frame* f, pred_fn entry, unsigned n, cell* const* args);
inline int call_once_entry(frame* f, pred_fn entry, std::initializer_list<cell*> args) {
  return call_once_entry(f, entry, static_cast<unsigned>(args.size()), args.begin());
}

// ---- every solution ------------------------------------------------------------------------
// Runs the goal and, for each of its solutions, the continuation k(continued, callee), whose
// continued frame's parent is f. k answers FAIL to ask for the next solution (a fail-driven
// loop; each solution's bindings are undone before the next), or goes on with f's own
// continuation to make each solution an answer of f:
//     return last_call(callee, true_0, continued->parent);
// Returns when the goal has no more solutions, with nothing bound. A cut in f's continuation
// leaves by a long jump and never returns here.
void call_each(frame* f, const cell* goal, continuation k);

// ---- answers of a native nondeterministic predicate ----------------------------------------
// What answer(f, i, data) did for its i-th try (i = 0, 1, ...).
enum answer_kind {
  ANSWER_NONE,  // nothing for this i (whatever it bound is undone); try i + 1
  ANSWER_MADE,  // bound an answer; more may follow
  ANSWER_LAST,  // bound the last answer: f succeeds and leaves no alternative
  ANSWERS_END,  // nothing for this i nor after it
};
typedef answer_kind (*answer_fn)(frame* f, unsigned i, void* data);

// The answer loop of f: for i = 0, 1, ...: answer binds the i-th answer, f's continuation
// runs, its bindings are undone, next i. answer reads f's arguments and the registers f
// pushed (they stay), and data, which it may change. Answers FAIL at ANSWERS_END, SUCCEED at
// ANSWER_LAST. data must not hold pointers into the global stack: the continuation collects.
step answer_loop(frame* f, answer_fn answer, void* data);

// ---- guarded calls -------------------------------------------------------------------------
// The status of a guarded call, as errorset/2 gives its first answer: success with the goal's
// bindings kept, failure, or the code of an error raised inside (1-199, or 255 for an abort)
// with the goal's bindings undone. Codes of 200 and above other than 255 (error/1 with 200,
// throw/1, the break levels' jumps) are not caught: they pass on.
constexpr int GUARD_SUCCEEDED = -1;
constexpr int GUARD_FAILED = 0;
int guarded_call(frame* f, const cell* goal);
// The same for a native entry with its n arguments, run in the guarded-call frame errorset/2
// builds (the entry, Status, the arguments, their count).
int guarded_call_entry(frame* f, pred_fn entry, unsigned n, cell* const* args);
inline int guarded_call_entry(frame* f, pred_fn entry, std::initializer_list<cell*> args) {
  return guarded_call_entry(f, entry, static_cast<unsigned>(args.size()), args.begin());
}

// ---- calls by name -------------------------------------------------------------------------
// dst := the goal name(args...): the atom itself for n = 0. For the hooks that call a
// predicate a program defines: build the goal into a local-stack cell, then call it as above.
void build_goal(frame* f, word name, unsigned n, cell* const* args, cell* dst);
inline void build_goal(frame* f, word name, std::initializer_list<cell*> args, cell* dst) {
  build_goal(f, name, static_cast<unsigned>(args.size()), args.begin(), dst);
}
