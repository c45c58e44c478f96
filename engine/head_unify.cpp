// Head unification, skeleton instantiation, body goals and the body control constructs of
// the clause interpreter (both families are instantiations of these templates).
#include "head_unify.h"

#include "areas.h"
#include "debug_ports.h"
#include "drive.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "float_box.h"
#include "frame_cells.h"
#include "interpreter.h"
#include "jump.h"
#include "unify.h"

// ---- instantiation -------------------------------------------------------------------------
template <class Fam> static cell copy_skeleton_cell(frame* f, cell s, const cell* vb);

// A block none of whose cells is a structure or list with variables: its copy allocates
// nothing below it, so nothing can collect while it is filled, and it needs no root cells.
static inline bool leaf_block(const cell* s, unsigned n) {
  for (unsigned i = 0; i < n; i++)
    if (s[i].tag == TAG_STRUCT || s[i].tag == TAG_LIST) return false;
  return true;
}

// What a copy holds for clause variable k: a reference to its cell while unbound, else its
// value.
template <class Fam> static inline cell var_slot_value(const cell* vb, unsigned k) {
  cell* v = block_var<Fam>(vb, k);
  return is_unbound(*v) ? ref_cell(v) : *v;
}

template <class Fam> static inline void fill_leaf_block(cell* blk, const cell* s, unsigned n,
                                                        const cell* vb) {
  for (unsigned i = 0; i < n; i++) {
    cell c = s[i];
    if (c.tag == TAG_VAR_SLOT) c = var_slot_value<Fam>(vb, c.small);
    else if (c.tag == TAG_VOID_VAR) c = unbound_cell();
    blk[i] = c;
  }
}

// A copy of the leaf block s of n cells (leaf_block holds): it allocates nothing below it, so
// the one allocation is its only chance to collect.
template <class Fam> static inline cell* copy_leaf_block(frame* f, const cell* s, unsigned n,
                                                        const cell* vb) {
  cell* blk = global_alloc(f, n);  // may collect: vb is read after it
  fill_leaf_block<Fam>(blk, s, n, vb);
  return blk;
}

// The block is filled through a tag-52 root cell, so a collection during the copy of a
// sub-term finds the half-filled block and the destination is re-read afterwards. A list's
// tail (the last cell of a block) continues in the same loop, under a second root cell.
template <class Fam>
cell* copy_skeleton_block(frame* f, const cell* s, unsigned n, const cell* vb) {
  if (leaf_block(s, n)) return copy_leaf_block<Fam>(f, s, n, vb);
  check_native_depth();
  if (local_top >= local_hard_limit - 2) local_stack_overflow();
  cell* blk = global_alloc(f, n);  // may collect
  for (unsigned i = 0; i < n; i++) blk[i] = unbound_cell();
  cell* first = local_push(var_block(blk, n));
  cell* cur = local_push(var_block(blk, n));
  for (;;) {
    for (unsigned i = 0; i + 1 < n; i++) {
      cell c = copy_skeleton_cell<Fam>(f, s[i], vb);  // may collect
      ptr_of(*cur)[i] = c;
    }
    cell last = s[n - 1];
    if (last.tag != TAG_LIST) {
      cell c = copy_skeleton_cell<Fam>(f, last, vb);  // may collect
      ptr_of(*cur)[n - 1] = c;
      break;
    }
    s = ptr_of(last);  // the tail is a list with variables: copy its pair here
    n = 2;
    cell* pair = global_alloc(f, 2);  // may collect
    bool leaf = leaf_block(s, 2);
    if (leaf) fill_leaf_block<Fam>(pair, s, 2, vb);  // the last pair: filled here
    else pair[0] = pair[1] = unbound_cell();
    ptr_of(*cur)[cur->small - 1] = list_cell(pair);
    if (leaf) break;
    *cur = var_block(pair, 2);
  }
  cell* result = ptr_of(*first);
  local_top = first;
  return result;
}

template <class Fam> static cell copy_skeleton_cell(frame* f, cell s, const cell* vb) {
  switch (s.tag) {
    case TAG_STRUCT:
      return struct_cell(copy_skeleton_block<Fam>(f, ptr_of(s), arity_of(s) + 1, vb),
                         arity_of(s));
    case TAG_LIST:
      if (leaf_block(ptr_of(s), 2))  // the commonest copy, without the block's frame
        return list_cell(copy_leaf_block<Fam>(f, ptr_of(s), 2, vb));
      return list_cell(copy_skeleton_block<Fam>(f, ptr_of(s), 2, vb));
    case TAG_VAR_SLOT:
      return var_slot_value<Fam>(vb, s.small);
    case TAG_VOID_VAR:
      return unbound_cell();
    default:
      return s;
  }
}

template <class Fam> void push_skeleton_term(frame* f, const cell* s, const cell* vb) {
  if (local_top >= local_hard_limit - 1) local_stack_overflow();
  switch (s->tag) {
    case TAG_VOID_VAR: {
      cell* v = global_alloc(f, 1);  // may collect
      *v = unbound_cell();
      local_push(ref_cell(v));
      return;
    }
    case TAG_VAR_SLOT:
      local_push(var_slot_value<Fam>(vb, s->small));
      return;
    case TAG_STRUCT:
    case TAG_LIST: {
      cell* d = local_push(unbound_cell());  // a root while the copy runs
      cell c = copy_skeleton_cell<Fam>(f, *s, vb);  // may collect
      *d = c;
      return;
    }
    default:
      local_push(*s);
  }
}

// ---- unifying a term with a stored head cell -----------------------------------------------
// A root cell for a block being walked: tag 52 for global cells, an integer outside them
// (the collector follows only the former).
static cell walk_root(cell* x, unsigned n) {
  if (x >= global_base && x < global_limit) return var_block(x, n);
  return make_cell(TAG_INT, word_of_ptr(x));
}

static bool same_functor(cell a, cell b) {
  return arity_of(a) == arity_of(b) && atom_of(*ptr_of(a)) == atom_of(*ptr_of(b));
}

// A clause variable's first occurrence v (unbound) against the dereferenced term t (t != v):
// two variables are joined by binding the younger to the older, anything else is stored in v.
static inline int bind_first_occurrence(cell* v, cell* t) {
  if (is_unbound(*t)) {
    if (v < t) bind_value(t, ref_cell(v));
    else bind_value(v, ref_cell(t));
  } else {
    if (t->tag > TAG_OBJECT) return 0;  // not a term
    bind_value(v, *t);
  }
  return 1;
}

template <class Fam>
[[gnu::noinline]] static int unify_head_argument_general(frame* f, cell* t, const cell* h,
                                                         const cell* vb);

// The term at t against the skeleton cell h whose variables are in block vb. t is a global
// cell or a cell inside a record (never bound there: a record holds no unbound cells).
// The commonest heads, a variable's first occurrence, an atom or an integer and the void
// variable, are decided here, inline at each caller; the rest in the general loop, whose
// frame costs more than these cases take.
template <class Fam>
[[gnu::always_inline]] static inline int unify_head_cell(frame* f, cell* t, const cell* h,
                                                     const cell* vb) {
  switch (h->tag) {
    case TAG_VAR_SLOT: {
      cell* v = block_var<Fam>(vb, h->small);
      if (!is_unbound(*v)) break;
      t = deref_ptr(t);
      if (v == t) break;
      return bind_first_occurrence(v, t);
    }
    case TAG_INT:
    case TAG_ATOM:
      t = deref_ptr(t);
      if (is_unbound(*t)) {
        bind_value(t, *h);
        return 1;
      }
      return t->tag == h->tag && t->value == h->value;
    case TAG_VOID_VAR:
      return 1;
    default:
      break;
  }
  return unify_head_argument_general<Fam>(f, t, h, vb);
}

// The unbound t bound to a copy of the head's leaf block y (n cells), made only from room
// already there; without it, the general loop copies under its root.
template <class Fam>
static inline int bind_to_leaf_copy(frame* f, cell* t, const cell* h, const cell* y, unsigned n,
                                    const cell* vb) {
  if (gc_stress || static_cast<uword>(global_limit - global_top) < n)
    return unify_head_argument_general<Fam>(f, t, h, vb);
  cell* blk = global_top;
  global_top += n;
  fill_leaf_block<Fam>(blk, y, n, vb);
  bind_value(t, h->tag == TAG_STRUCT ? struct_cell(blk, arity_of(*h)) : list_cell(blk));
  return 1;
}

// A list or structure in a head none of whose cells is a structure or list with variables
// ([H|T], f(X, a, Y)): the commonest compound heads, decided here without the general loop's
// root cells. Unifying those cells allocates nothing, and a variable takes its copy only
// from room already there (else the general loop copies it, under its root), so no
// collection can move t or its term meanwhile. Any other compound goes to the general loop.
// The pair has its own copy of the code, inline at each caller: a loop over its two cells
// cost it a tenth more, and a call of its own another twentieth.
template <class Fam>
[[gnu::always_inline]] static inline int unify_pair_head(frame* f, cell* t, const cell* h,
                                                         const cell* vb) {
  const cell* y = ptr_of(*h);
  if (!leaf_block(y, 2)) return unify_head_argument_general<Fam>(f, t, h, vb);
  t = deref_ptr(t);
  if (is_list(*t)) {
    cell* x = ptr_of(*t);
    return unify_head_cell<Fam>(f, x, y, vb) && unify_head_cell<Fam>(f, x + 1, y + 1, vb);
  }
  if (!is_unbound(*t)) return 0;
  return bind_to_leaf_copy<Fam>(f, t, h, y, 2, vb);
}

template <class Fam>
[[gnu::noinline]] static int unify_struct_head(frame* f, cell* t, const cell* h, const cell* vb) {
  const cell* y = ptr_of(*h);
  const unsigned n = arity_of(*h) + 1;
  if (!leaf_block(y + 1, n - 1)) return unify_head_argument_general<Fam>(f, t, h, vb);
  t = deref_ptr(t);
  if (is_struct(*t)) {
    if (!same_functor(*t, *h)) return 0;
    cell* x = ptr_of(*t);
    for (unsigned i = 1; i < n; i++)
      if (!unify_head_cell<Fam>(f, x + i, y + i, vb)) return 0;
    return 1;
  }
  if (!is_unbound(*t)) return 0;
  return bind_to_leaf_copy<Fam>(f, t, h, y, n, vb);
}

template <class Fam>
[[gnu::always_inline]] static inline int unify_head_argument(frame* f, cell* t, const cell* h,
                                                             const cell* vb) {
  if (h->tag == TAG_LIST) return unify_pair_head<Fam>(f, t, h, vb);
  if (h->tag == TAG_STRUCT) return unify_struct_head<Fam>(f, t, h, vb);
  return unify_head_cell<Fam>(f, t, h, vb);
}

template <class Fam>
static int unify_head_argument_general(frame* f, cell* t, const cell* h, const cell* vb) {
  for (;;) {
    t = deref_ptr(t);
    switch (h->tag) {
      case TAG_INT:
      case TAG_ATOM:
      case TAG_STREAM:
      case TAG_OBJECT:
        if (is_unbound(*t)) {
          bind_value(t, *h);
          return 1;
        }
        return t->tag == h->tag && t->value == h->value;
      case TAG_FLOAT:
        if (is_unbound(*t)) {
          bind_value(t, *h);
          return 1;
        }
        return is_float(*t) && same_float(*t, *h);
      case TAG_STATIC_STRUCT:
      case TAG_STATIC_LIST:
        return unify(t, const_cast<cell*>(h));
      case TAG_VAR_SLOT: {
        // The common case, a variable's first occurrence, binds without the general unify.
        cell* v = block_var<Fam>(vb, h->small);
        if (!is_unbound(*v) || v == t) return unify(t, v);
        return bind_first_occurrence(v, t);
      }
      case TAG_VOID_VAR:
        return 1;
      case TAG_STRUCT:
      case TAG_LIST: {
        if (is_unbound(*t)) {
          cell* keep = local_push(ref_cell(t));  // t stays reachable while the copy runs
          cell c = copy_skeleton_cell<Fam>(f, *h, vb);  // may collect
          t = deref_ptr(keep);
          local_top = keep;
          bind_value(t, c);
          return 1;
        }
        unsigned n;
        if (h->tag == TAG_STRUCT) {
          if (!is_struct(*t) || !same_functor(*t, *h)) return 0;
          n = arity_of(*h) + 1;
        } else {
          if (!is_list(*t)) return 0;
          n = 2;
        }
        cell* x = ptr_of(*t);
        const cell* y = ptr_of(*h);
        unsigned i = h->tag == TAG_STRUCT ? 1 : 0;
        if (n - i > 1) {
          // x is kept in a root cell: a copy inside one argument may move the term.
          cell* keep = local_push(walk_root(x, n));
          for (; i + 1 < n; i++) {
            check_native_depth();
            if (!unify_head_argument<Fam>(f, ptr_of(*keep) + i, y + i, vb)) return 0;
          }
          x = ptr_of(*keep);
          local_top = keep;
        }
        t = x + n - 1;  // the last argument or the tail: iterate
        h = y + n - 1;
        continue;
      }
      default:
        return 0;
    }
  }
}

template <class Fam>
int unify_head(frame* f, cell* goal_args, const cell* head, unsigned arity, const cell* vb) {
  cell* cursor = local_push(walk_root(goal_args, arity));
  for (unsigned i = 0; i < arity; i++) {
    if (!unify_head_argument<Fam>(f, ptr_of(*cursor) + i, head + i, vb)) return 0;
  }
  local_top = cursor;
  return 1;
}

// ---- unifying two stored cells in place ----------------------------------------------------
// g under the caller's block gb against h under the callee's block vb.
template <class Fam>
static int unify_skeletons(frame* f, const cell* g, const cell* gb, const cell* h, const cell* vb) {
  for (;;) {
    switch (g->tag) {
      case TAG_VOID_VAR:
        return 1;
      case TAG_VAR_SLOT:
        return unify_head_argument<Fam>(f, block_var<Fam>(gb, g->small), h, vb);
      case TAG_STRUCT:
      case TAG_LIST:
        break;
      default:  // atomic, a float or a ground compound: a term as it stands
        return unify_head_argument<Fam>(f, const_cast<cell*>(g), h, vb);
    }
    // g holds variables
    switch (h->tag) {
      case TAG_VOID_VAR:
        return 1;
      case TAG_VAR_SLOT: {
        cell* v = deref_ptr(block_var<Fam>(vb, h->small));
        if (!is_unbound(*v)) return unify_head_argument<Fam>(f, v, g, gb);
        cell* keep = local_push(ref_cell(v));
        cell c = copy_skeleton_cell<Fam>(f, *g, gb);  // may collect
        v = deref_ptr(keep);
        local_top = keep;
        bind_value(v, c);
        return 1;
      }
      case TAG_STATIC_STRUCT:
      case TAG_STATIC_LIST:
        return unify_head_argument<Fam>(f, const_cast<cell*>(h), g, gb);
      case TAG_STRUCT:
      case TAG_LIST:
        break;
      default:
        return 0;
    }
    if (g->tag != h->tag) return 0;
    unsigned n = 2, i = 0;
    if (g->tag == TAG_STRUCT) {
      if (!same_functor(*g, *h)) return 0;
      n = arity_of(*g) + 1;
      i = 1;
    }
    const cell* x = ptr_of(*g);
    const cell* y = ptr_of(*h);
    for (; i + 1 < n; i++) {
      check_native_depth();
      if (!unify_skeletons<Fam>(f, x + i, gb, y + i, vb)) return 0;
    }
    g = x + n - 1;
    h = y + n - 1;
  }
}

template <class Fam>
int unify_goal_with_head(frame* f, const cell* goal_args, const cell* gb, const cell* head,
                         unsigned arity, const cell* vb) {
  for (unsigned i = 0; i < arity; i++) {
    // Most goal arguments are variables: they skip a call level.
    const cell* g = goal_args + i;
    int ok;
    if (g->tag == TAG_VAR_SLOT)
      ok = unify_head_argument<Fam>(f, block_var<Fam>(gb, g->small), head + i, vb);
    else
      ok = unify_skeletons<Fam>(f, g, gb, head + i, vb);
    if (!ok) return 0;
  }
  return 1;
}

// ---- body goals ----------------------------------------------------------------------------
template <class Fam> static step body_conjunction(frame* x);
template <class Fam> static step body_disjunction(frame* x);
template <class Fam> static step body_if_then(frame* x);
template <class Fam> static step body_negation(frame* x);

// ---- the debug family's ports in bodies ----------------------------------------------------
// A cut the interpreter carries out shows a Try port for the goal !: f fails it (Fail port),
// j skips it (Succ port). Answers PORT_GO_ON when the cut is to be made.
static int cut_port(frame* f) {
  cell* goal = local_push(atom_cell(ATOM_CUT));
  int r = debugger.trace_port(f, PORT_TRY, nullptr, goal);
  if (r == PORT_FAIL_IT) {
    debugger.trace_port(f, PORT_FAIL, nullptr, goal);
  } else if (r == PORT_JUMP) {
    if (debugger.trace_port(f, PORT_SUCC, nullptr, goal) == PORT_ANOTHER) {
      debugger.trace_port(f, PORT_POP, nullptr, goal);
      r = PORT_FAIL_IT;
    }
  }
  local_top = goal;
  return r;
}

// A control construct of a body, run under its own ports (none of them marks): the
// construct itself is the [51][52] pair at x.args - 4, the handler's own pair above it.
static cell* construct_goal(const frame* x) { return x->args - 3; }

// Each solution of the construct passes its Succ port; backtracking into it, its Pop port.
static step construct_exit(frame* x, frame* callee) {
  if (debugger.trace_port(x, PORT_SUCC, nullptr, construct_goal(x)) != PORT_ANOTHER) {
    frame c = child_of(callee, nullptr, nullptr);
    c.cont_offset = x->cont_offset;
    cell* base = local_top;
    drive_steps(&c, x->cont(x->cont_frame, &c), base);
  }
  debugger.trace_port(x, PORT_POP, nullptr, construct_goal(x));
  return FAIL;
}

template <class Fam, step (*handler)(frame*)>
[[gnu::noinline]] static step debug_construct(frame* x) {
  frame_enter(x);
  frame_mark(x);
  cell* goal = construct_goal(x);
  int r = debugger.trace_port(x, PORT_TRY, nullptr, goal);
  step s = FAIL;
  if (r == PORT_JUMP) {
    s = SUCCEED;
  } else if (r != PORT_FAIL_IT) {
    frame c = child_of(x, construct_exit, x);
    s = run_to_result(&c, handler(&c));
  }
  if (s == SUCCEED) {
    if (debugger.trace_port(x, PORT_SUCC, nullptr, goal) != PORT_ANOTHER) return SUCCEED;
    debugger.trace_port(x, PORT_POP, nullptr, goal);
    return FAIL;
  }
  frame_undo(x);
  debugger.trace_port(x, PORT_FAIL, nullptr, goal);
  return FAIL;
}

template <class Fam> step run_body_goal(cell* n, frame* cf) {
  local_push(make_cell(TAG_TRAIL_MARK, word_of_ptr(trail_top)));
  const cell* g = ptr_of(*n);
  if (g->tag == TAG_ATOM) {
    if (atom_of(*g) == ATOM_CUT) {
      if constexpr (Fam::debug) {
        int r = cut_port(cf);
        if (r == PORT_FAIL_IT) return FAIL;
        if (r == PORT_JUMP) return SUCCEED;
      }
      cell next_goal = *n;
      advance_counter(&next_goal);
      *call_goal_counter(cf) = next_goal;
      jump_to_barrier(call_barrier(cf), 1);
    }
    local_push(*g);
    return next(solve_goal_t<Fam>);
  }
  if (is_struct(*g)) {
    word functor = atom_of(*ptr_of(*g));
    unsigned arity = arity_of(*g);
    pred_fn handler = nullptr;
    if constexpr (Fam::debug) {
      // call/1 is called as the predicate; the constructs run under their own ports.
      if (arity == 1 && functor == ATOM_NOT_PROVABLE)
        handler = debug_construct<Fam, body_negation<Fam>>;
      else if (arity == 2 && functor == ATOM_COMMA)
        handler = debug_construct<Fam, body_conjunction<Fam>>;
      else if (arity == 2 && functor == ATOM_SEMICOLON)
        handler = debug_construct<Fam, body_disjunction<Fam>>;
      else if (arity == 2 && functor == ATOM_ARROW)
        handler = debug_construct<Fam, body_if_then<Fam>>;
      if (handler) {
        local_push(goal_counter(g, 1));
        local_push(var_block(cf->global_mark, static_cast<unsigned>(cf->cells)));
      }
    } else {
      if (arity == 1 && functor == ATOM_CALL) handler = continue_body_t<Fam>;
      else if (arity == 1 && functor == ATOM_NOT_PROVABLE) handler = body_negation<Fam>;
      else if (arity == 2 && functor == ATOM_COMMA) handler = body_conjunction<Fam>;
      else if (arity == 2 && functor == ATOM_SEMICOLON) handler = body_disjunction<Fam>;
      else if (arity == 2 && functor == ATOM_ARROW) handler = body_if_then<Fam>;
    }
    if (handler) {
      local_push(goal_counter(ptr_of(*g) + 1, arity));
      local_push(var_block(cf->global_mark, static_cast<unsigned>(cf->cells)));
      return next(handler);
    }
  }
  local_push(goal_counter(g, 1));
  local_push(var_block(cf->global_mark, static_cast<unsigned>(cf->cells)));
  return next(continue_body_t<Fam>);
}

// The last goal of a body that keeps alternatives: every solution goes on through the
// child's continuation, here in this native frame; the count drops to 0 once it succeeded.
step drive_last_goal(frame* c, step a, cell* counter, cell* base) {
  for (;;) {
    a = run_to_result(c, a);
    if (a == FAIL) return FAIL;
    local_top = base;
    counter->small = 0;
    a = c->cont(c->cont_frame, c);
    if (a == FAIL) return FAIL;
  }
}

template <class Fam> step continue_rest_of_body(frame* continued, frame* callee) {
  cell rest = *call_goal_counter(continued);
  advance_counter(&rest);
  local_push(rest);
  local_push(make_cell(TAG_CALL_FRAME, call_marker(continued)->value));
  if constexpr (Fam::debug) {
    // Continued from the call itself: the rest's last goal leaves through its Succ port.
    if (marker_frame(call_marker(continued)) == continued) {
      callee->cont = debug_call_exit;
      callee->cont_frame = continued;
      callee->cont_offset = continued->cont_offset;
      return next(rest_of_body<Fam>);
    }
  }
  callee->cont = continued->cont;
  callee->cont_frame = continued->cont_frame;
  callee->cont_offset = continued->cont_offset;
  return next(rest_of_body<Fam>);
}

template <class Fam> step rest_of_body(frame* k) {
  frame_enter(k);
  frame_mark(k);
  cell* counter = call_goal_counter(k);
  frame* cf = marker_frame(call_marker(k));
  frame c = child_of(k, continue_rest_of_body<Fam>, k);
  while (counter->small > 1) {
    if (run_to_result(&c, run_body_goal<Fam>(counter, cf)) == FAIL) return FAIL;
    local_top = k->args;
    advance_counter(counter);
  }
  c.cont = k->cont;
  c.cont_frame = k->cont_frame;
  c.cont_offset = k->cont_offset;
  return drive_last_goal(&c, run_body_goal<Fam>(counter, cf), counter, k->args);
}

// ---- body control constructs ---------------------------------------------------------------
// Each handler finds on top [tag 51: the construct's first argument, arity][tag 52 block].
// The cells it keeps below its frame's args (X.args) are drawn in frame_cells.h.

template <class Fam> static step conj_rest(frame* k);

// The continuation after the first part of a body conjunction (or of a nested one):
// continued has [.. counter of the rest][tag 54 owner] just under its args.
template <class Fam> static step conj_continue(frame* continued, frame* callee) {
  local_push(*owner_rest(continued));
  local_push(*owner_ref(continued));
  callee->cont = continued->cont;
  callee->cont_frame = continued->cont_frame;
  callee->cont_offset = continued->cont_offset;
  return next(conj_rest<Fam>);
}

template <class Fam> static step conj_nested(frame* k);

// Top: [counter R][54 owner]. R is the rest of a conjunction, run as the callee's last call.
template <class Fam> static step conj_rest(frame*) {
  cell* r = owner_rest(local_top);
  frame* x = frame_ref_of(*owner_ref(local_top));
  const cell* g = ptr_of(*r);
  if (is_atom(*g) && atom_of(*g) == ATOM_CUT) {
    if constexpr (Fam::debug) {
      int a = cut_port(x);
      if (a == PORT_FAIL_IT) return FAIL;
      if (a == PORT_JUMP) return SUCCEED;
    }
    jump_to_barrier(owner_barrier(x), 1);
  }
  if (is_struct(*g) && arity_of(*g) == 2 && atom_of(*ptr_of(*g)) == ATOM_COMMA) {
    *r = goal_counter(ptr_of(*g) + 1, 2);
    return next(conj_nested<Fam>);
  }
  if (!(is_atom(*g) || is_struct(*g) || g->tag == TAG_VAR_SLOT)) raise_error(ERR_NOT_CALLABLE);
  r->small = 1;
  *owner_ref(local_top) = *owner_block(x);  // [counter R][block]
  return next(continue_body_t<Fam>);
}

// Top: [counter (B1, B2)][54 owner].
template <class Fam> static step conj_nested(frame* k) {
  take_marks(k);
  cell* kept = owner_rest(k);
  frame* x = frame_ref_of(*owner_ref(k));
  const cell* b1 = ptr_of(*kept);
  kept->value = word_of_ptr(b1 + 1);
  kept->small = 1;
  if (is_atom(*b1) && atom_of(*b1) == ATOM_CUT) {
    if constexpr (Fam::debug) {
      int a = cut_port(x);
      if (a == PORT_FAIL_IT) return FAIL;
      if (a == PORT_JUMP) return next(conj_rest<Fam>);
    }
    *owner_rest(x) = *kept;
    jump_to_barrier(owner_barrier(x), 2);
  }
  local_push(goal_counter(b1, 1));
  local_push(*owner_block(x));
  frame c = child_of(k, conj_continue<Fam>, k);
  if (run_to_result(&c, continue_body_t<Fam>(&c)) == FAIL) return FAIL;
  local_top = k->args;
  return next(conj_rest<Fam>);
}

// After a jump to the owner's barrier with 2 (a cut inside the rest), or a deterministic
// first part: the rest in the owner's counter runs as the owner's last call.
static step owner_last_call(frame* x, pred_fn body) {
  cell* a0 = x->args;
  *owner_barrier(a0) = *owner_rest(a0);  // [rest][block]: the block is already in place
  local_top = owner_block(a0) + 1;
  return next(body);
}

// [barrier][block][counter B][54 X] X.args, then [counter A][block] to run A.
template <class Fam> static step conj_first(frame* x) {
  cell* a0 = x->args;
  cell* rest = owner_rest(a0);
  local_push(make_cell(TAG_GOAL_COUNT, rest->value, 1));  // A: rest still names (A, B)
  local_push(*owner_block(a0));
  *rest = goal_counter(ptr_of(*rest) + 1, 1);
  frame c = child_of(x, conj_continue<Fam>, x);
  if (run_to_result(&c, continue_body_t<Fam>(&c)) == FAIL) return FAIL;
  return owner_last_call(x, continue_body_t<Fam>);
}

template <class Fam> static step body_conjunction(frame* x) {
  barrier b;
  cell* p = local_top - 2;
  cell counter = p[0];
  p[0] = barrier_cell(&b);
  local_push(counter);
  local_push(make_cell(TAG_FRAME_REF, word_of_ptr(x)));
  take_marks(x);
  // [barrier][block][counter (A, B)][54 X]
  switch (BARRIER_SET(&b)) {
    case 0:
      return conj_first<Fam>(x);
    case 1:
      return SUCCEED;
    case 2:
      return owner_last_call(x, continue_body_t<Fam>);
    default:
      return FAIL;
  }
}

// A: every solution goes on with the owner's continuation.
template <class Fam> static step disj_first(frame* x) {
  local_push(*owner_rest(x));
  local_push(*owner_ref(x));
  frame c = child_of(x, x->cont, x->cont_frame);
  drive_steps(&c, conj_rest<Fam>(&c), x->args);
  frame_undo(x);
  cell* a0 = x->args;
  *owner_barrier(a0) = *owner_block(a0);  // [counter B][block]
  local_top = owner_barrier(a0) + 1;
  return next(continue_body_t<Fam>);
}

template <class Fam> static step body_if_then_else(frame* x, cell* p);

template <class Fam> static step body_disjunction(frame* x) {
  cell* p = local_top - 2;  // [counter (A, B)][block]
  const cell* a = ptr_of(p[0]);
  if (is_struct(*a) && arity_of(*a) == 2 && atom_of(*ptr_of(*a)) == ATOM_ARROW)
    return body_if_then_else<Fam>(x, p);
  barrier b;
  cell block = p[1];
  cell counter_a = goal_counter(a, 1);
  p[0] = goal_counter(a + 1, 1);  // B
  p[1] = barrier_cell(&b);
  local_push(block);
  local_push(counter_a);
  local_push(make_cell(TAG_FRAME_REF, word_of_ptr(x)));
  take_marks(x);
  // [counter B][barrier][block][counter A][54 X]
  switch (BARRIER_SET(&b)) {
    case 0:
      return disj_first<Fam>(x);
    case 1:
      return SUCCEED;
    case 2:
      return owner_last_call(x, continue_body_t<Fam>);
    default:
      return FAIL;
  }
}

template <class Fam> static step run_condition(frame* x) {
  frame c = child_of(x, cut_to_barrier, x);
  return drive_steps(&c, continue_body_t<Fam>(&c), x->args);
}

// p: [counter (Cond -> Then, Else)][block]. Becomes [Then][Else][block][barrier] X.args,
// with [Cond][block] pushed to run the condition.
template <class Fam> static step body_if_then_else(frame* x, cell* p) {
  barrier b;
  const cell* arrow = ptr_of(p[0]);
  const cell* cond = ptr_of(*arrow) + 1;
  cell block = p[1];
  p[1] = goal_counter(ptr_of(p[0]) + 1, 1);  // Else
  p[0] = goal_counter(cond + 1, 1);           // Then
  local_push(block);
  local_push(barrier_cell(&b));
  take_marks(x);
  local_push(goal_counter(cond, 1));
  local_push(block);
  if (BARRIER_SET(&b)) {
    cell* a0 = x->args;
    *body_ite_else(a0) = *body_ite_block(a0);  // [Then][block]
    local_top = body_ite_else(a0) + 1;
    return next(continue_body_t<Fam>);
  }
  run_condition<Fam>(x);
  frame_undo(x);
  cell* a0 = x->args;
  *body_ite_then(a0) = *body_ite_else(a0);  // [Else][block]
  *body_ite_else(a0) = *body_ite_block(a0);
  local_top = body_ite_else(a0) + 1;
  return next(continue_body_t<Fam>);
}

// [counter (Cond, Then)][block] becomes [Then][block][barrier] X.args.
template <class Fam> static step body_if_then(frame* x) {
  barrier b;
  cell* p = local_top - 2;
  const cell* cond = ptr_of(p[0]);
  p[0] = goal_counter(cond + 1, 1);
  local_push(barrier_cell(&b));
  take_marks(x);
  local_push(goal_counter(cond, 1));
  local_push(p[1]);
  if (BARRIER_SET(&b)) {
    local_top = cut_barrier(x);  // the barrier popped: [Then][block]
    return next(continue_body_t<Fam>);
  }
  run_condition<Fam>(x);
  return FAIL;
}

// [counter G][block] becomes [barrier] X.args [counter G][block].
template <class Fam> static step body_negation(frame* x) {
  barrier b;
  cell* p = local_top - 2;
  cell counter = p[0], block = p[1];
  p[0] = barrier_cell(&b);
  local_top = p + 1;
  take_marks(x);
  local_push(counter);
  local_push(block);
  if (BARRIER_SET(&b)) {
    frame_undo(x);
    return FAIL;
  }
  run_condition<Fam>(x);
  frame_undo(x);
  return SUCCEED;
}

// ---- the normal family ---------------------------------------------------------------------
template cell* copy_skeleton_block<normal_family>(frame*, const cell*, unsigned, const cell*);
template void push_skeleton_term<normal_family>(frame*, const cell*, const cell*);
template int unify_head<normal_family>(frame*, cell*, const cell*, unsigned, const cell*);
template int unify_goal_with_head<normal_family>(frame*, const cell*, const cell*, const cell*,
                                                 unsigned, const cell*);
template step run_body_goal<normal_family>(cell*, frame*);
template step continue_rest_of_body<normal_family>(frame*, frame*);
template step rest_of_body<normal_family>(frame*);

// ---- the debug family ----------------------------------------------------------------------
template cell* copy_skeleton_block<debug_family>(frame*, const cell*, unsigned, const cell*);
template void push_skeleton_term<debug_family>(frame*, const cell*, const cell*);
template int unify_head<debug_family>(frame*, cell*, const cell*, unsigned, const cell*);
template int unify_goal_with_head<debug_family>(frame*, const cell*, const cell*, const cell*,
                                                unsigned, const cell*);
template step run_body_goal<debug_family>(cell*, frame*);
template step continue_rest_of_body<debug_family>(frame*, frame*);
template step rest_of_body<debug_family>(frame*);
