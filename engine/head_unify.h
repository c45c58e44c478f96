// Inside one stored clause: unifying goals with stored heads (goals on the global stack, and
// goals still inside another clause's record, in place), instantiating skeletons, running a
// body goal, the rest of a body after a goal that left alternatives, and the control
// constructs written in bodies with their cut scopes.
//
// A variable block is named by a tag-52 local cell (value: the first variable cell, small:
// the cells); code reads variables through that cell so that a collection can move them.
#pragma once
#include "cell.h"
#include "clause_heap.h"
#include "frame.h"
#include "solver_family.h"

// ---- the first-argument test -------------------------------------------------------------
// Every clause head is unified in full, but a head whose first argument cannot match the
// goal's is refused before anything is made for it: no variable cells, no bindings, no copies.
// The refusal decides only what the unification would have decided (it fails on the first
// argument, before any other), so the clauses tried, their order and the alternatives kept
// stay as they are. What a goal's first argument offers to the test, taken once per call:
// it holds no address, so a collection between two clause trials leaves it valid.
struct first_arg_key {
  unsigned tag;     // TAG_UNBOUND: refuses nothing; else TAG_INT, TAG_ATOM, TAG_FLOAT,
                    // TAG_STREAM, TAG_OBJECT, TAG_STRUCT or TAG_LIST
  unsigned arity;   // a structure's arity
  word value;       // an integer's or an atom's value, a structure's functor atom
};
constexpr first_arg_key any_first_arg = {TAG_UNBOUND, 0, 0};

// The key of a term (its first cell after dereferencing).
inline first_arg_key term_first_arg_key(cell t) {
  switch (t.tag) {
    case TAG_INT:
    case TAG_ATOM:
      return {t.tag, 0, t.value};
    case TAG_FLOAT:
    case TAG_STREAM:
    case TAG_OBJECT:  // their values are addresses, which a collection may change
      return {t.tag, 0, 0};
    case TAG_STRUCT:
    case TAG_STATIC_STRUCT:
      return {TAG_STRUCT, arity_of(t), atom_of(*ptr_of(t))};
    case TAG_LIST:
    case TAG_STATIC_LIST:
      return {TAG_LIST, 0, 0};
    default:
      return any_first_arg;
  }
}

inline bool head_is_variable(const cell* h) {
  return h->tag == TAG_VAR_SLOT || h->tag == TAG_VOID_VAR;
}

// Whether the head whose first argument cell is h may unify with a goal of key k. The
// unifier fails on any other head cell, whatever its tag.
inline bool head_admits(const cell* h, first_arg_key k) {
  switch (k.tag) {
    case TAG_UNBOUND:
      return true;
    case TAG_INT:
    case TAG_ATOM:
      return (h->value == k.value && h->tag == k.tag) || head_is_variable(h);
    case TAG_STRUCT:
      if (h->tag == TAG_STRUCT || h->tag == TAG_STATIC_STRUCT)
        return arity_of(*h) == k.arity && atom_of(*ptr_of(*h)) == k.value;
      return head_is_variable(h);
    case TAG_LIST:
      return h->tag == TAG_LIST || h->tag == TAG_STATIC_LIST || head_is_variable(h);
    default:  // a float, stream or object: by its tag alone
      return h->tag == k.tag || head_is_variable(h);
  }
}
inline bool head_refuses(const cell* h, first_arg_key k) { return !head_admits(h, k); }

// The first clause from q on whose head admits k, or null. One loop per kind of key, so that
// passing over a refused clause costs a few instructions. With prev, the clause passed last
// before the answer is left there (*prev unchanged when q itself is the answer).
template <class Admits>
inline const cell* first_admitted_by(const cell* q, Admits admits, const cell** prev) {
  const cell* p = prev ? *prev : nullptr;
  for (; q; p = q, q = clause_next(q))
    if (admits(record_head(q))) {
      if (prev) *prev = p;
      return q;
    }
  return nullptr;
}

// The same for an integer, atom or structure key and no prev, where a long walk may be
// answered by an index of the chain from its start (clause_index.cpp): the first clauses are
// walked, then the rest goes out of line.
constexpr int SHORT_WALK = 8;
const cell* first_admitted_beyond(const cell* start, const cell* q, first_arg_key k);
template <class Admits>
inline const cell* first_admitted_indexed(const cell* q, first_arg_key k, Admits admits) {
  const cell* start = q;
  for (int n = 0; n < SHORT_WALK; n++, q = clause_next(q)) {
    if (!q) return nullptr;
    if (admits(record_head(q))) return q;
  }
  return q ? first_admitted_beyond(start, q, k) : nullptr;
}

// Whether the index of the chain from start (asked as a walk in vain, so that a chain asked
// about twice at one version gets one) says that no clause there admits the integer, atom or
// structure key k. False when there is no index to say so.
bool clause_key_absent(const cell* start, first_arg_key k);
// The same index's whole answer: the first clause of the chain from start that admits k
// (*found, null when none does) and the clause before it (*prev, null when it starts the
// chain), so that a retract unlinks it without a walk. False when there is no index.
bool clause_index_first(const cell* start, first_arg_key k, const cell** found, const cell** prev);

// Where a call whose goal has the key k goes after r, the first clause of the chain from start
// with that key, failed: the index of that chain, when it is built and current, may know that
// r is the key's only clause, and so the answer (*found: the first variable head after r, or
// null when none is left) without a walk over the rest of the chain. False when it cannot
// tell; it is never built or counted for this.
bool clause_index_after_built(const cell* start, const cell* r, first_arg_key k, const cell** found);
extern unsigned clause_indexes_built;  // indexes built (some perhaps stale): none, none to ask
inline bool clause_index_after(const cell* start, const cell* r, first_arg_key k, const cell** found) {
  return clause_indexes_built && clause_index_after_built(start, r, k, found);
}

// The same with the clause passed last (retract's hint for unlinking): after the first
// clauses, an index of the chain may give the clause with its predecessor, or tell that no
// clause has the key (a retract of a key that is gone); otherwise the walk goes on and finds
// the clause with its predecessor.
template <class Admits>
inline const cell* first_admitted_indexed(const cell* q, first_arg_key k, Admits admits,
                                          const cell** prev) {
  const cell* start = q;
  const cell* p = *prev;
  for (int n = 0; n < SHORT_WALK; n++, p = q, q = clause_next(q)) {
    if (!q) return nullptr;
    if (admits(record_head(q))) {
      *prev = p;
      return q;
    }
  }
  if (!q) return nullptr;
  const cell* found;
  const cell* before;
  if (clause_index_first(start, k, &found, &before)) {
    if (found) *prev = before;
    return found;
  }
  *prev = p;
  return first_admitted_by(q, admits, prev);
}

inline const cell* first_admitted(const cell* q, first_arg_key k, const cell** prev = nullptr) {
  switch (k.tag) {
    case TAG_UNBOUND:
      return q;
    case TAG_INT:
    case TAG_ATOM: {
      auto admits = [k](const cell* h) {
        return (h->value == k.value && h->tag == k.tag) || head_is_variable(h);
      };
      return prev ? first_admitted_indexed(q, k, admits, prev) : first_admitted_indexed(q, k, admits);
    }
    case TAG_STRUCT: {
      auto admits = [k](const cell* h) { return head_admits(h, k); };
      return prev ? first_admitted_indexed(q, k, admits, prev) : first_admitted_indexed(q, k, admits);
    }
    case TAG_LIST:
      return first_admitted_by(q, [](const cell* h) {
        return h->tag == TAG_LIST || h->tag == TAG_STATIC_LIST || head_is_variable(h);
      }, prev);
    default:
      return first_admitted_by(q, [k](const cell* h) { return h->tag == k.tag || head_is_variable(h); }, prev);
  }
}

// n new global cells holding an instance of the skeleton cells s (may collect).
template <class Fam> cell* copy_skeleton_block(frame* f, const cell* s, unsigned n, const cell* vb);
// Pushes one instantiated argument (may collect). A variable's value and an atom or integer
// are pushed here, inline; the rest by push_skeleton_term.
template <class Fam> void push_skeleton_term(frame* f, const cell* s, const cell* vb);
template <class Fam> inline void push_skeleton_argument(frame* f, const cell* s, const cell* vb) {
  switch (s->tag) {
    case TAG_VAR_SLOT: {
      cell* v = block_var<Fam>(vb, s->small);
      local_push(is_unbound(*v) ? ref_cell(v) : *v);
      return;
    }
    case TAG_INT:
    case TAG_ATOM:
      local_push(*s);
      return;
    default:
      push_skeleton_term<Fam>(f, s, vb);
  }
}
// The goal arguments (global cells) against the head cells of a record; vb names the
// callee's variables. 1 or 0 (bindings left for the caller to undo). May collect.
template <class Fam>
int unify_head(frame* f, cell* goal_args, const cell* head, unsigned arity, const cell* vb);
// A stored goal's arguments (read under the caller's block gb) against a stored head.
template <class Fam>
int unify_goal_with_head(frame* f, const cell* goal_args, const cell* gb, const cell* head,
                         unsigned arity, const cell* vb);

// The function that runs the body goal named by the counter n of the clause frame cf.
template <class Fam> step run_body_goal(cell* n, frame* cf);
// The continuation of every body goal but the last, and the function it hands on to.
template <class Fam> step continue_rest_of_body(frame* continued, frame* callee);
template <class Fam> step rest_of_body(frame* k);

// Drives the last goal of a body that keeps alternatives (first step a, child c): each
// success resets the local top to base, sets the counter's goals left to 0 and runs c's
// continuation. Answers FAIL once everything is exhausted.
step drive_last_goal(frame* c, step a, cell* counter, cell* base);
