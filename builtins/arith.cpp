// The evaluator, is/2, the numeric comparisons, the statistics atoms and the float boxes.
// Integers wrap at the word's width; all integer arithmetic is done on uword so that wrapping,
// the most negative value divided by -1 and shifts by any count are all defined.
#include "arith.h"

#include <climits>
#include <cmath>

#include "areas.h"
#include "atom_table.h"
#include "build.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "float_box.h"
#include "interpreter.h"
#include "platform.h"
#include "unify.h"

arith_result arith;
word break_level_count = 0;

constexpr unsigned WORD_BITS = sizeof(word) * CHAR_BIT;
constexpr word WORD_MIN = static_cast<word>(static_cast<uword>(1) << (WORD_BITS - 1));
// An integer power is kept as an integer only inside this range (inclusive).
constexpr double POWER_INT_LOW = -1.0;
constexpr double POWER_INT_HIGH = 2147483647.0;

// ---- conversions and floats ----------------------------------------------------------------
word truncate_to_word(double d) {
  const double limit = std::ldexp(1.0, WORD_BITS - 1);
  double t = std::trunc(d);
  if (t >= -limit && t < limit) return static_cast<word>(t);
  return WORD_MIN;  // NaN and out of range
}

void store_double(cell* two, double d) { fill_float_box(two, d); }
double float_value(cell c) { return float_of(c); }

static inline word wrap_add(word a, word b) { return static_cast<word>(static_cast<uword>(a) + static_cast<uword>(b)); }
static inline word wrap_sub(word a, word b) { return static_cast<word>(static_cast<uword>(a) - static_cast<uword>(b)); }
static inline word wrap_mul(word a, word b) { return static_cast<word>(static_cast<uword>(a) * static_cast<uword>(b)); }

// Truncating division and remainder; the caller has ruled out b == 0. The most negative value
// divided by -1 wraps to itself with remainder 0.
static inline word int_quotient(word a, word b) { return b == -1 ? wrap_sub(0, a) : a / b; }
static inline word int_remainder(word a, word b) { return b == -1 ? 0 : a % b; }

// ---- the statistics atoms ------------------------------------------------------------------
static uint64_t cputime_origin_ns = plat_now_ns();
void reset_cputime_clock() { cputime_origin_ns = plat_now_ns(); }

// For a statistics atom the value in `arith`: 1 an integer, -1 a float (cputime). 0 for any
// other atom.
static int eval_statistics_atom(word a) {
  word v;
  switch (a) {
    case ATOM_CPUTIME: {
      uint64_t ms = (plat_now_ns() - cputime_origin_ns) / 1000000u;
      arith.real = static_cast<double>(ms) / 1000.0;
      return -1;
    }
    case ATOM_BREAKLEVEL: v = break_level_count; break;
    case ATOM_HEAPUSED: v = static_cast<word>((heap_end - heap_base) - (heap_high_fill - heap_low_fill)); break;
    case ATOM_HEAPMAX: v = static_cast<word>(heap_end - heap_base); break;
    case ATOM_GLOBALUSED: v = static_cast<word>(global_top - global_base); break;
    case ATOM_GLOBALMAX: v = current_area_sizes.global; break;
    case ATOM_LOCALUSED: v = static_cast<word>(local_top - local_base); break;
    case ATOM_LOCALMAX: v = current_area_sizes.local; break;
    case ATOM_TRAILUSED: v = static_cast<word>(trail_top - trail_base); break;
    case ATOM_TRAILMAX: v = current_area_sizes.trail; break;
    case ATOM_ATOMUSED: v = atoms_in_use; break;
    case ATOM_ATOMMAX: v = static_cast<word>(atom_table_end - atom_table_base) - 1; break;
    case ATOM_LOOP: v = static_cast<word>(debugging.call_counter); break;
    default: return 0;
  }
  arith.integer = v;
  return 1;
}

// ---- one-argument functors -----------------------------------------------------------------
// The library function of a float-only functor, or null.
static double (*float_function(word name))(double) {
  switch (name) {
    case ATOM_EXP: return [](double x) { return std::exp(x); };
    case ATOM_LOG: return [](double x) { return std::log(x); };
    case ATOM_LOG10: return [](double x) { return std::log10(x); };
    case ATOM_SQRT: return [](double x) { return std::sqrt(x); };
    case ATOM_SIN: return [](double x) { return std::sin(x); };
    case ATOM_COS: return [](double x) { return std::cos(x); };
    case ATOM_TAN: return [](double x) { return std::tan(x); };
    case ATOM_ASIN: return [](double x) { return std::asin(x); };
    case ATOM_ACOS: return [](double x) { return std::acos(x); };
    case ATOM_ATAN: return [](double x) { return std::atan(x); };
    case ATOM_FLOOR: return [](double x) { return std::floor(x); };
    default: return nullptr;
  }
}

static int eval_unary(word name, const cell* x, int depth) {
  int is_integer = eval(x, depth + 1);
  switch (name) {
    case ATOM_MINUS:
      if (is_integer) arith.integer = wrap_sub(0, arith.integer);
      else arith.real = -arith.real;
      return is_integer;
    case ATOM_BACKSLASH:
      if (!is_integer) raise_error(ERR_NOT_EVALUABLE);
      arith.integer = static_cast<word>(~static_cast<uword>(arith.integer));
      return 1;
    case ATOM_INTEGER:
      if (!is_integer) arith.integer = truncate_to_word(arith.real);
      return 1;
    case ATOM_FLOAT:
      if (is_integer) arith.real = static_cast<double>(arith.integer);
      return 0;
    default: break;
  }
  double (*fn)(double) = float_function(name);
  if (!fn) raise_error(ERR_NOT_EVALUABLE);
  arith.real = fn(is_integer ? static_cast<double>(arith.integer) : arith.real);
  return 0;
}

// ---- two-argument functors -----------------------------------------------------------------
// Integer rule; the result in arith. Answers 1, or 0 for ^ when the power stays a float.
static int integer_binary(word name, word a, word b) {
  word r;
  switch (name) {
    case ATOM_PLUS: r = wrap_add(a, b); break;
    case ATOM_MINUS: r = wrap_sub(a, b); break;
    case ATOM_STAR: r = wrap_mul(a, b); break;
    case ATOM_SLASH:
      if (b == 0) raise_error(ERR_ZERO_DIVISOR);
      r = int_quotient(a, b);
      break;
    case ATOM_MOD:
      if (b == 0) raise_error(ERR_ZERO_DIVISOR);
      r = int_remainder(a, b);
      break;
    case ATOM_CARET: {
      double p = std::pow(static_cast<double>(a), static_cast<double>(b));
      if (!(p >= POWER_INT_LOW && p <= POWER_INT_HIGH)) {
        arith.real = p;
        return 0;
      }
      r = truncate_to_word(p);
      break;
    }
    case ATOM_BIT_AND: case ATOM_AND: r = a & b; break;
    case ATOM_BIT_OR: case ATOM_OR: r = a | b; break;
    case ATOM_SHIFT_LEFT:
      r = static_cast<word>(static_cast<uword>(a) << (static_cast<uword>(b) % WORD_BITS));
      break;
    case ATOM_SHIFT_RIGHT: r = a >> (static_cast<uword>(b) % WORD_BITS); break;
    default: raise_error(ERR_NOT_EVALUABLE);
  }
  arith.integer = r;
  return 1;
}

// Float rule; the result in arith.real. b_is_integer: the right operand was an integer (^
// takes only an integer exponent).
static void float_binary(word name, double a, double b, bool b_is_integer) {
  double r;
  switch (name) {
    case ATOM_PLUS: r = a + b; break;
    case ATOM_MINUS: r = a - b; break;
    case ATOM_STAR: r = a * b; break;
    case ATOM_SLASH:
      if (b == 0.0) raise_error(ERR_ZERO_DIVISOR);
      r = a / b;
      break;
    case ATOM_CARET:
      if (!b_is_integer) raise_error(ERR_NOT_EVALUABLE);
      r = std::pow(a, b);
      break;
    default: raise_error(ERR_NOT_EVALUABLE);
  }
  arith.real = r;
}

static bool is_binary_functor(word name) {
  switch (name) {
    case ATOM_PLUS: case ATOM_MINUS: case ATOM_STAR: case ATOM_SLASH: case ATOM_MOD:
    case ATOM_CARET: case ATOM_BIT_AND: case ATOM_AND: case ATOM_BIT_OR: case ATOM_OR:
    case ATOM_SHIFT_LEFT: case ATOM_SHIFT_RIGHT:
      return true;
    default: return false;
  }
}

// The right operand first, then the left.
static int eval_binary(word name, const cell* left, const cell* right, int depth) {
  if (!is_binary_functor(name)) raise_error(ERR_NOT_EVALUABLE);
  int right_int = eval(right, depth + 1);
  word ri = arith.integer;
  double rd = arith.real;
  int left_int = eval(left, depth + 1);
  if (right_int && left_int) return integer_binary(name, arith.integer, ri);
  double a = left_int ? static_cast<double>(arith.integer) : arith.real;
  double b = right_int ? static_cast<double>(ri) : rd;
  float_binary(name, a, b, right_int != 0);
  return 0;
}

// ---- eval ----------------------------------------------------------------------------------
// [X] with X an integer or a float, else error 26.
static int eval_singleton(cell list) {
  const cell* pair = ptr_of(list);
  cell tail = deref(pair[1]);
  cell x = deref(pair[0]);
  if (!is_atom(tail) || atom_of(tail) != ATOM_NIL) raise_error(ERR_NOT_EVALUABLE);
  if (is_int(x)) {
    arith.integer = int_of(x);
    return 1;
  }
  if (!is_float(x)) raise_error(ERR_NOT_EVALUABLE);
  arith.real = float_of(x);
  return 0;
}

int eval(const cell* t, int depth) {
  if (depth >= EVAL_DEPTH_LIMIT) raise_error(ERR_EXPRESSION_DEPTH);
  check_native_depth();
  cell c = deref(*t);
  if (is_int(c)) {
    arith.integer = int_of(c);
    return 1;
  }
  if (is_float(c)) {
    arith.real = float_of(c);
    return 0;
  }
  if (is_atom(c)) {
    int got = eval_statistics_atom(atom_of(c));
    if (got == 0) raise_error(ERR_NOT_EVALUABLE);
    return got > 0 ? 1 : 0;
  }
  if (is_list(c)) return eval_singleton(c);
  if (!is_struct(c)) raise_error(ERR_NOT_EVALUABLE);
  const cell* block = ptr_of(c);
  word name = atom_of(block[0]);
  if (arity_of(c) == 1) return eval_unary(name, block + 1, depth);
  if (arity_of(c) == 2) return eval_binary(name, block + 1, block + 2, depth);
  raise_error(ERR_NOT_EVALUABLE);
}

word eval_int(const cell* t) {
  if (eval(t, 0)) return arith.integer;
  return truncate_to_word(arith.real);
}

// ---- is/2 and the comparisons --------------------------------------------------------------
step bi_is_2(frame* f) {
  entry_check(f);
  cell* x = arg_cell(f, 2, 0);
  if (eval(arg_cell(f, 2, 1), 0)) return unify_integer(x, arith.integer) ? SUCCEED : FAIL;
  cell* v = new_float(f, arith.real);  // may collect; x is a local cell
  return unify(x, v) ? SUCCEED : FAIL;
}

// One operand of a comparison: an integer cell directly, anything else through eval.
static int compare_operand(const cell* t) {
  cell c = deref(*t);
  if (is_int(c)) {
    arith.integer = int_of(c);
    return 1;
  }
  return eval(t, 0);
}

template <class T>
static bool compare_values(T a, T b, int kind) {
  switch (kind) {
    case NUM_EQUAL: return a == b;
    case NUM_NOT_EQUAL: return a != b;
    case NUM_LESS: return a < b;
    case NUM_GREATER: return a > b;
    case NUM_LESS_EQUAL: return a <= b;
    case NUM_GREATER_EQUAL: return a >= b;
    default: return false;
  }
}

int num_compare(const cell* left, const cell* right, int kind) {
  int left_int = compare_operand(left);
  word li = arith.integer;
  double ld = arith.real;
  int right_int = compare_operand(right);
  if (left_int && right_int) return compare_values(li, arith.integer, kind);
  double a = left_int ? static_cast<double>(li) : ld;
  double b = right_int ? static_cast<double>(arith.integer) : arith.real;
  return compare_values(a, b, kind);
}

static step compare_entry(frame* f, int kind) {
  entry_check(f);
  return num_compare(arg_cell(f, 2, 0), arg_cell(f, 2, 1), kind) ? SUCCEED : FAIL;
}
step bi_arith_equal_2(frame* f) { return compare_entry(f, NUM_EQUAL); }
step bi_arith_not_equal_2(frame* f) { return compare_entry(f, NUM_NOT_EQUAL); }
step bi_less_2(frame* f) { return compare_entry(f, NUM_LESS); }
step bi_greater_2(frame* f) { return compare_entry(f, NUM_GREATER); }
step bi_less_equal_2(frame* f) { return compare_entry(f, NUM_LESS_EQUAL); }
step bi_greater_equal_2(frame* f) { return compare_entry(f, NUM_GREATER_EQUAL); }

// ---- routines for compiled code and byte code ----------------------------------------------
// An evaluated number, kept while other terms are evaluated.
struct number {
  int is_integer;  // 1: i holds the value, 0: d does
  word i;
  double d;
};
static number evaluated(const cell* t) {
  int k = eval(t, 0);
  return number{k, arith.integer, arith.real};
}
static number integer_number(word n) { return number{1, n, 0.0}; }
static double as_double(const number& x) { return x.is_integer ? static_cast<double>(x.i) : x.d; }

// a op b by the evaluator's rules for two evaluated operands.
static number combine(word name, const number& a, const number& b) {
  if (a.is_integer && b.is_integer) {
    int k = integer_binary(name, a.i, b.i);
    return number{k, arith.integer, arith.real};
  }
  float_binary(name, as_double(a), as_double(b), b.is_integer != 0);
  return number{0, 0, arith.real};
}

// Unifies dst with x: an integer through unify_integer, a float as a new float (may collect).
static int deliver(frame* f, cell* dst, const number& x) {
  if (x.is_integer) return unify_integer(dst, x.i);
  builder_inputs in{dst, nullptr, nullptr, 0, nullptr};
  cell* c = builder_alloc(f, 3, &in);  // may collect; in keeps dst
  fill_float_box(c + 1, x.d);
  c[0] = make_cell(TAG_FLOAT, word_of_ptr(c + 1));
  cell* target = in.dst;
  end_build(in);
  return unify(target, c);
}

// dst := x, written straight into dst (may collect).
static void store_number(frame* f, cell* dst, const number& x) {
  if (x.is_integer) *dst = int_cell(x.i);
  else build_float(f, x.d, dst);  // may collect
}

// An operand that is an integer cell is evaluated here, as eval would (the same checks first,
// the same result left in arith), without the general evaluation's calls.
static inline bool integer_operand(const cell* t, word* v) {
  cell c = deref(*t);
  if (!is_int(c)) return false;
  check_native_depth();
  *v = arith.integer = int_of(c);
  return true;
}

int add_one(frame* f, cell* dst, const cell* y) {
  word v;
  if (integer_operand(y, &v)) {
    *dst = int_cell(arith.integer = wrap_add(v, 1));
    return 1;
  }
  store_number(f, dst, combine(ATOM_PLUS, evaluated(y), integer_number(1)));
  return 1;
}
void eval_minus_one(frame* f, cell* dst, const cell* expr) {
  word v;
  if (integer_operand(expr, &v)) {
    *dst = int_cell(arith.integer = wrap_sub(v, 1));
    return;
  }
  store_number(f, dst, combine(ATOM_MINUS, evaluated(expr), integer_number(1)));
}
int add_int_const(frame* f, cell* dst, const cell* y, word n) {
  word v;
  if (integer_operand(y, &v)) return unify_integer(dst, arith.integer = wrap_add(v, n));
  return deliver(f, dst, combine(ATOM_PLUS, evaluated(y), integer_number(n)));
}
int sub_int_const(frame* f, cell* dst, const cell* y, word n) {
  word v;
  if (integer_operand(y, &v)) return unify_integer(dst, arith.integer = wrap_sub(v, n));
  return deliver(f, dst, combine(ATOM_MINUS, evaluated(y), integer_number(n)));
}
int mul_int_const(frame* f, cell* dst, const cell* y, word n) {
  word v;
  if (integer_operand(y, &v)) return unify_integer(dst, arith.integer = wrap_mul(v, n));
  return deliver(f, dst, combine(ATOM_STAR, evaluated(y), integer_number(n)));
}
int div_int_const(frame* f, cell* dst, const cell* y, word n) {
  return deliver(f, dst, combine(ATOM_SLASH, evaluated(y), integer_number(n)));
}
int subtract_term_from_const(frame* f, cell* dst, word n, const cell* y) {
  return deliver(f, dst, combine(ATOM_MINUS, integer_number(n), evaluated(y)));
}
int divide_const_by_term(frame* f, cell* dst, word n, const cell* y) {
  return deliver(f, dst, combine(ATOM_SLASH, integer_number(n), evaluated(y)));
}

// The several-term routines stand for a chain of one operator, ((T1 op T2) op T3) ..., or a
// sum or product grouped any way; the evaluator takes the right operand of each operator
// first, which for any grouping reaches the terms from the last to the first. So they are
// evaluated in that order, and the first error met is the one is/2 would raise; the values
// are then combined from the first term on. A term's value waits in its own native frame
// (plain data only: an error long-jumps out of these frames).

// Sums and products keep the integer part apart and fold it in at the end.
struct fold_state {
  bool product;
  bool any_float;
  word ipart;
  double fpart;
};
static void fold_back(fold_state* s, unsigned n, const cell* const* terms) {
  word v;
  number x = integer_operand(terms[n - 1], &v) ? integer_number(v) : evaluated(terms[n - 1]);
  if (n > 1) fold_back(s, n - 1, terms);
  if (x.is_integer) {
    s->ipart = s->product ? wrap_mul(s->ipart, x.i) : wrap_add(s->ipart, x.i);
  } else {
    s->fpart = s->product ? s->fpart * x.d : s->fpart + x.d;
    s->any_float = true;
  }
}
static int fold_terms(frame* f, cell* dst, unsigned n, const cell* const* terms, bool product) {
  fold_state s{product, false, product ? 1 : 0, product ? 1.0 : 0.0};
  fold_back(&s, n, terms);
  if (!s.any_float) return deliver(f, dst, integer_number(s.ipart));
  double whole = product ? s.fpart * static_cast<double>(s.ipart) : s.fpart + static_cast<double>(s.ipart);
  return deliver(f, dst, number{0, 0, whole});
}
int add_terms(frame* f, cell* dst, unsigned n, const cell* const* terms) {
  return fold_terms(f, dst, n, terms, false);
}
int multiply_terms(frame* f, cell* dst, unsigned n, const cell* const* terms) {
  return fold_terms(f, dst, n, terms, true);
}

// The first n terms chained by op: the last one evaluated, then the chain before it.
static number chain_back(word op, unsigned n, const cell* const* terms) {
  number last = evaluated(terms[n - 1]);
  if (n == 1) return last;
  number before = chain_back(op, n - 1, terms);
  return combine(op, before, last);
}
static int chain_terms(frame* f, cell* dst, unsigned n, const cell* const* terms, word op) {
  return deliver(f, dst, chain_back(op, n, terms));
}
int subtract_terms(frame* f, cell* dst, unsigned n, const cell* const* terms) {
  return chain_terms(f, dst, n, terms, ATOM_MINUS);
}
int divide_terms(frame* f, cell* dst, unsigned n, const cell* const* terms) {
  return chain_terms(f, dst, n, terms, ATOM_SLASH);
}

static void step_in_place(cell* c, word delta) {
  if (is_int(*c)) {
    c->value = wrap_add(c->value, delta);
    return;
  }
  if (!eval(c, 0)) raise_error(ERR_NOT_NUMBER);
  *c = int_cell(wrap_add(arith.integer, delta));
}
void increment_in_place(cell* c) { step_in_place(c, 1); }
void decrement_in_place(cell* c) { step_in_place(c, -1); }

bool value_equals(const cell* c, word n) { return deref(*c).value == n; }

bool compare_int_number(const cell* t, word n, int code) {
  static const int kinds[] = {-1, NUM_EQUAL, NUM_NOT_EQUAL, NUM_GREATER, NUM_LESS,
                              NUM_GREATER_EQUAL, NUM_LESS_EQUAL};
  if (code < 1 || code > 6) return false;
  number x = evaluated(t);
  if (x.is_integer) return compare_values(n, x.i, kinds[code]);
  return compare_values(static_cast<double>(n), x.d, kinds[code]);
}

// ---- random numbers ------------------------------------------------------------------------
// A linear congruential generator; the upper bits of its state give 15-bit values.
static uint32_t random_state = 1;
static word seed_parts[2];  // s_randomize/2's two seed parts, 0 at start

void seed_random(uint32_t seed) { random_state = seed; }
int next_random() {
  random_state = random_state * 1103515245u + 12345u;
  return static_cast<int>((random_state >> 16) & 0x7FFFu);
}

step bi_s_random_2(frame* f) {
  entry_check(f);
  uword n = static_cast<uword>(eval_int(arg_cell(f, 2, 0)));
  if (n == 0) raise_error(ERR_ZERO_DIVISOR);
  word r = static_cast<word>(static_cast<uword>(next_random()) % n);
  return unify_integer(arg_cell(f, 2, 1), r) ? SUCCEED : FAIL;
}

// One seed part: an unbound argument receives it, an integer replaces it.
static int seed_part(cell* t, int k) {
  cell c = deref(*t);
  if (is_unbound(c)) return unify_integer(t, seed_parts[k]);
  if (!is_int(c)) raise_type_error();
  seed_parts[k] = int_of(c);
  return 1;
}

step bi_s_randomize_2(frame* f) {
  entry_check(f);
  if (!seed_part(arg_cell(f, 2, 0), 0) || !seed_part(arg_cell(f, 2, 1), 1)) return FAIL;
  seed_random(static_cast<uint32_t>(seed_parts[0] | seed_parts[1]));
  return SUCCEED;
}
