// The cells a frame keeps just below its args (A0): one drawing per kind of frame, bottom to
// top, and the accessors that name each cell, so that code reaching a frame's own cells says
// which one it means and the offsets are written down once.
//
// The accessors of a frame's cells come in two forms. The frame form reads f->args where it
// is called. The cell form takes A0 itself: for code that holds A0 in a variable, and for
// code that reads a record it has just pushed (A0 is then local_top). Keep A0 in a variable
// where the frame's cells are written in turn: the engine is built without strict aliasing,
// so after any cell store the compiler must load f->args again.
//
// None of them checks a tag; inlined, each is the address arithmetic (or the one load) it
// names and nothing more.
#pragma once
#include "cell.h"
#include "frame.h"

// ---- an interpreted call -------------------------------------------------------------------
// Pushed by goal lookup and run_call (interpreter.cpp), for the goal of call/1 or a body goal:
//   A0-5  the goal: a structure or atom cell
//   A0-4  tag 50: the definition at first, then the clause to try next (0 while the last
//         clause runs)
//   A0-3  the clause barrier (tag 2, the address of the jump buffer): a cut in the body
//         lands here
//   A0-2  tag 51: the goal counter: value the body goal running, small the goals left from
//         it on (0 before the body starts and once its last goal has succeeded)
//   A0-1  tag 53: the call's marker, value the call's frame
//   A0    tag 56: the trail top when the running body goal began (pushed for each one)
// A goal that is run in place, read where it is stored in the caller's clause, has no goal
// cell of its own; instead
//   A0-6  tag 51: counter naming the goal in the caller's record
//   A0-5  tag 52: the caller's variable block
// and A0-4 up are as above. A deterministic clause hands its last goal on in place of all
// these cells: the goal's [tag 51][tag 52] pair goes at the lowest of them (call_bottom), and
// the same frame runs it.
// When a body goal leaves alternatives the goals after it run in a frame of their own
// (rest_of_body), whose two top cells repeat A0-2 and A0-1: the counter moved to the next
// goal, and the call's marker.
constexpr cell* call_goal(cell* a0) { return a0 - 5; }
constexpr cell* call_next_clause(cell* a0) { return a0 - 4; }
constexpr cell* call_barrier(cell* a0) { return a0 - 3; }
constexpr cell* call_goal_counter(cell* a0) { return a0 - 2; }
constexpr cell* call_marker(cell* a0) { return a0 - 1; }
constexpr cell* call_trail_mark(cell* a0) { return a0; }
constexpr cell* in_place_counter(cell* a0) { return a0 - 6; }
constexpr cell* in_place_block(cell* a0) { return a0 - 5; }
constexpr cell* call_bottom(cell* a0, bool in_place) {
  return in_place ? in_place_counter(a0) : call_goal(a0);
}

constexpr cell* call_goal(const frame* f) { return call_goal(f->args); }
constexpr cell* call_next_clause(const frame* f) { return call_next_clause(f->args); }
constexpr cell* call_barrier(const frame* f) { return call_barrier(f->args); }
constexpr cell* call_goal_counter(const frame* f) { return call_goal_counter(f->args); }
constexpr cell* call_marker(const frame* f) { return call_marker(f->args); }
constexpr cell* call_trail_mark(const frame* f) { return call_trail_mark(f->args); }

// From a marker cell, for walks down the local stack that find calls by their markers.
constexpr cell* marker_goal_counter(cell* m) { return m - 1; }
constexpr const cell* marker_goal_counter(const cell* m) { return m - 1; }
constexpr cell* marker_trail_mark(cell* m) { return m + 1; }
constexpr const cell* marker_trail_mark(const cell* m) { return m + 1; }
inline frame* marker_frame(const cell* m) { return reinterpret_cast<frame*>(ptr_of(*m)); }
// The goal a tag-51 counter names (a cell of a clause body, or the goal itself).
inline cell* counter_goal(const cell* counter) { return ptr_of(*counter); }

// ---- a frame entered just above its barrier ------------------------------------------------
//   A0-1  the barrier cell (tag 2, the address of the jump buffer; small the value cut_exit
//         delivers)
// The continuations cut_exit and cut_to_barrier jump here (jump.cpp). \+/1, ->/2 and the
// conditions of the if-then(-else) forms run with their frame entered so.
constexpr cell* cut_barrier(cell* a0) { return a0 - 1; }
constexpr cell* cut_barrier(const frame* f) { return cut_barrier(f->args); }

// ---- \+/1 and ->/2 (control.cpp) -----------------------------------------------------------
// \+ turns the cell of its argument into the barrier: [Goal] becomes [barrier] A0 [Goal].
// -> moves its arguments: [Cond][Then] becomes
//   A0-2  Then, the last call once Cond has a solution
//   A0-1  the barrier
//   A0    Cond, pushed to run
constexpr cell* if_then_goal(cell* a0) { return a0 - 2; }
constexpr cell* if_then_goal(const frame* f) { return if_then_goal(f->args); }

// ---- errorset/2 and catch/2 (control.cpp) --------------------------------------------------
// After the entry check of the guarded call (the goal's argument count popped, A0 at the
// goal's first argument), errorset's frame keeps
//   A0-2  tag 2: the goal's entry (a pred_fn); while the goal runs, the address of the handler
//   A0-1  Status
// and catch's
//   A0-3  tag 2: the goal's entry, then the handler, as above
//   A0-2  the catch node: Tag, where catch_chain points while the goal runs
//   A0-1  tag 2: the node's link, the catch node outside it (0: none)
// throw/1 walks the catch nodes by their links (catch_link).
// The success continuations push the cells that put the handler back in the chain if the rest
// of the computation fails into the goal again; the reactivating frame finds
//   errorset: A0-1  the handler cell
//   catch:    A0-2  the handler cell
//             A0-1  tag 2: the address of the catch node
constexpr cell* errorset_entry(cell* a0) { return a0 - 2; }
constexpr cell* errorset_status(cell* a0) { return a0 - 1; }
constexpr cell* errorset_kept_handler(cell* a0) { return a0 - 1; }
constexpr cell* catch_entry(cell* a0) { return a0 - 3; }
constexpr cell* catch_node(cell* a0) { return a0 - 2; }
constexpr cell* catch_kept_handler(cell* a0) { return a0 - 2; }
constexpr cell* catch_kept_node(cell* a0) { return a0 - 1; }
constexpr cell* catch_link_cell(cell* node) { return node + 1; }
inline cell* catch_link(const cell* node) { return ptr_of(node[1]); }

constexpr cell* errorset_entry(const frame* f) { return errorset_entry(f->args); }
constexpr cell* errorset_status(const frame* f) { return errorset_status(f->args); }
constexpr cell* errorset_kept_handler(const frame* f) { return errorset_kept_handler(f->args); }
constexpr cell* catch_entry(const frame* f) { return catch_entry(f->args); }
constexpr cell* catch_node(const frame* f) { return catch_node(f->args); }
constexpr cell* catch_kept_handler(const frame* f) { return catch_kept_handler(f->args); }
constexpr cell* catch_kept_node(const frame* f) { return catch_kept_node(f->args); }

// ---- ','/2 and ';'/2 called as predicates (interpreter.cpp) --------------------------------
// The owner X is the frame of the call itself. A cut among the goals left to run jumps to
// X's barrier: with 1 when it is the last of them, with 2 after storing the goals after it
// as the goals left, which X then runs as its last call. ','(A, B) becomes
//   X.args-3  the barrier
//   X.args-2  the goals left: B
//   X.args-1  tag 54: X
//   X.args    A, pushed to run
// and ';'(A, B)
//   X.args-4  B, the alternative
//   X.args-3  the barrier
//   X.args-2  the goals left: A
//   X.args-1  tag 54: X
// The top two cells, [goals left][54 X], are also what a nested conjunction's frame keeps
// below its own args, and the record the continuation pushes for the next conjunct.
// ';'(Cond -> Then, Else) becomes
//   X.args-3  Then
//   X.args-2  Else
//   X.args-1  the barrier (cut_barrier): Cond's first solution jumps to it
//   X.args    Cond, pushed to run
constexpr cell* pred_owner_else(cell* a0) { return a0 - 4; }
constexpr cell* pred_owner_barrier(cell* a0) { return a0 - 3; }
constexpr cell* pred_owner_rest(cell* a0) { return a0 - 2; }
constexpr cell* pred_owner_ref(cell* a0) { return a0 - 1; }
constexpr cell* pred_ite_then(cell* a0) { return a0 - 3; }
constexpr cell* pred_ite_else(cell* a0) { return a0 - 2; }

constexpr cell* pred_owner_else(const frame* x) { return pred_owner_else(x->args); }
constexpr cell* pred_owner_barrier(const frame* x) { return pred_owner_barrier(x->args); }
constexpr cell* pred_owner_rest(const frame* x) { return pred_owner_rest(x->args); }
constexpr cell* pred_owner_ref(const frame* x) { return pred_owner_ref(x->args); }
constexpr cell* pred_ite_then(const frame* x) { return pred_ite_then(x->args); }
constexpr cell* pred_ite_else(const frame* x) { return pred_ite_else(x->args); }

// ---- the control constructs written in clause bodies (head_unify.cpp) ----------------------
// Each construct is found as [tag 51: its first argument, arity][tag 52: the clause's
// variable block] on top, and the goals it runs are handed on as such pairs. The owner X is
// the construct's frame; the cut rule is that of the predicate forms above. (A, B) becomes
//   X.args-4  the barrier
//   X.args-3  tag 52: the block
//   X.args-2  tag 51: the goals left (B)
//   X.args-1  tag 54: X
// and (A ; B)
//   X.args-5  tag 51: B, the alternative
//   X.args-4  the barrier
//   X.args-3  tag 52: the block
//   X.args-2  tag 51: the goals left (A)
//   X.args-1  tag 54: X
// The top two cells, [counter of the goals left][54 X], are also what a nested conjunction's
// frame keeps below its own args, and the record the continuation pushes for the next
// conjunct. (Cond -> Then ; Else) becomes
//   X.args-4  tag 51: Then
//   X.args-3  tag 51: Else
//   X.args-2  tag 52: the block
//   X.args-1  the barrier (cut_barrier)
// and (Cond -> Then) [Then][block][barrier] alike; \+ G keeps only the barrier. Each pushes
// [Cond or G][block] above X.args to run.
constexpr cell* owner_else(cell* a0) { return a0 - 5; }
constexpr cell* owner_barrier(cell* a0) { return a0 - 4; }
constexpr cell* owner_block(cell* a0) { return a0 - 3; }
constexpr cell* owner_rest(cell* a0) { return a0 - 2; }
constexpr cell* owner_ref(cell* a0) { return a0 - 1; }
constexpr cell* body_ite_then(cell* a0) { return a0 - 4; }
constexpr cell* body_ite_else(cell* a0) { return a0 - 3; }
constexpr cell* body_ite_block(cell* a0) { return a0 - 2; }

constexpr cell* owner_else(const frame* x) { return owner_else(x->args); }
constexpr cell* owner_barrier(const frame* x) { return owner_barrier(x->args); }
constexpr cell* owner_block(const frame* x) { return owner_block(x->args); }
constexpr cell* owner_rest(const frame* x) { return owner_rest(x->args); }
constexpr cell* owner_ref(const frame* x) { return owner_ref(x->args); }
constexpr cell* body_ite_then(const frame* x) { return body_ite_then(x->args); }
constexpr cell* body_ite_else(const frame* x) { return body_ite_else(x->args); }
constexpr cell* body_ite_block(const frame* x) { return body_ite_block(x->args); }
