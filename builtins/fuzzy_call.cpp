// fuzzy_call/2: weighted evidence over db/2. It behaves as
//   fuzzy_call([Threshold | Items], Percent) :-
//       evidence(Items, 0, Score, 0, Total), Score >= Threshold,
//       Percent is Score * 100 / Total.
//   evidence([], Score, Score, Total, Total).
//   evidence([[X, Y, W] | Rest], S0, S, T0, T) :-
//       ( db(X, Y) -> S1 is S0 + W ; S1 = S0 ),
//       ( W > 0 -> T1 is T0 + W ; T1 = T0 ),
//       evidence(Rest, S1, S, T1, T).
// with the arithmetic of compiled code: integers stay integers (and wrap), a float anywhere
// makes the result a float, and an integer division truncates.
#include "arith.h"
#include "areas.h"
#include "build.h"
#include "drive.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "jump.h"
#include "interpreter.h"
#include "term_access.h"
#include "unify.h"

namespace {

// An evaluated number.
struct number {
  bool is_integer;
  word i;
  double d;
};

number evaluated(const cell* t) {
  bool k = eval(t, 0) != 0;
  return number{k, arith.integer, arith.real};
}

double as_double(const number& x) { return x.is_integer ? static_cast<double>(x.i) : x.d; }

number sum(const number& a, const number& b) {
  if (a.is_integer && b.is_integer)
    return number{true, static_cast<word>(static_cast<uword>(a.i) + static_cast<uword>(b.i)), 0.0};
  return number{false, 0, as_double(a) + as_double(b)};
}

bool greater_or_equal(const number& a, const number& b) {
  if (a.is_integer && b.is_integer) return a.i >= b.i;
  return as_double(a) >= as_double(b);
}

bool positive(const number& x) { return x.is_integer ? x.i > 0 : x.d > 0.0; }

// a * 100 / b, one operation at a time as compiled code does it; a zero divisor is error 22.
number percent_of(const number& a, const number& b) {
  number scaled = a.is_integer
                      ? number{true, static_cast<word>(static_cast<uword>(a.i) * 100u), 0.0}
                      : number{false, 0, a.d * 100.0};
  if (scaled.is_integer && b.is_integer) {
    if (b.i == 0) raise_error(ERR_ZERO_DIVISOR);
    word q = b.i == -1 ? static_cast<word>(0u - static_cast<uword>(scaled.i)) : scaled.i / b.i;
    return number{true, q, 0.0};
  }
  double divisor = as_double(b);
  if (divisor == 0.0) raise_error(ERR_ZERO_DIVISOR);
  return number{false, 0, as_double(scaled) / divisor};
}

// Runs the goal pushed above g's args through call/1; its first solution's continuation
// jumps to the barrier just below them.
[[gnu::noinline]] void drive_first_solution(frame* g) {
  frame c = child_of(g, cut_to_barrier, g);
  drive_steps(&c, bi_call_1(&c), g->args);
}

// Runs goal (a local cell) through call/1 in a frame of its own, entered just above a cut
// barrier: the first solution jumps back to the barrier, keeping its bindings; when there is
// none, everything the goal did is undone. Out of line, so that the caller's state never lives
// in the frame the jump lands in.
[[gnu::noinline]] bool first_solution(frame* f, const cell* goal) {
  barrier b;
  cell* base = local_top;
  push_barrier(&b, 1);
  frame g = child_of(f, nullptr, nullptr);
  frame_enter(&g);
  frame_mark(&g);
  if (BARRIER_SET(&b)) {
    local_top = base;
    return true;
  }
  local_push(*goal);
  drive_first_solution(&g);
  frame_undo(&g);
  local_top = base;
  return false;
}

// Collects for f when fewer than n global cells are free, so that the get family, which takes
// cells without collecting, has them (may collect).
void keep_free(frame* f, uword n) {
  if (gc_stress || global_collect_mark - global_top <= static_cast<ptrdiff_t>(n) ||
      trail_top >= trail_collect_mark)
    global_gc(f, n);
}

}  // namespace

// Every term is held in a local cell, which the collectors and the called goals keep
// up to date; only numbers live in native variables.
step bi_fuzzy_call_2(frame* f) {
  entry_check(f);
  cell* threshold = local_push(int_cell(0));
  cell* rest = local_push(int_cell(0));
  cell* item = local_push(int_cell(0));
  cell* x = local_push(int_cell(0));
  cell* y = local_push(int_cell(0));
  cell* w = local_push(int_cell(0));
  cell* goal = local_push(int_cell(0));
  keep_free(f, 2);  // may collect
  if (!get_list(arg_cell(f, 2, 0), threshold, rest)) return FAIL;
  number score{true, 0, 0.0}, total{true, 0, 0.0};
  for (;;) {
    keep_free(f, 6);  // may collect
    cell c = deref(*rest);  // an unbound rest ends the items, as the definition's first clause
    if (is_unbound(c) || (is_atom(c) && atom_of(c) == ATOM_NIL)) {
      if (!get_nil(rest)) return FAIL;
      break;
    }
    if (!get_head_step_tail(rest, item)) return FAIL;
    if (!get_closed_list(item, {x, y, w})) return FAIL;
    build_struct(f, goal, ATOM_DB, {x, y});  // may collect
    bool holds = first_solution(f, goal);    // runs Prolog: may collect
    number weight = evaluated(w);
    if (holds) score = sum(score, weight);
    if (positive(weight)) total = sum(total, weight);
  }
  if (!greater_or_equal(score, evaluated(threshold))) return FAIL;
  number p = percent_of(score, total);
  cell* out = arg_cell(f, 2, 1);
  if (p.is_integer) return unify_integer(out, p.i) ? SUCCEED : FAIL;
  return unify_float(f, out, p.d) ? SUCCEED : FAIL;  // may collect
}
