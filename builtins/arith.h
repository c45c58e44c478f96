// The evaluator of arithmetic expressions and everything built on it: is/2, the numeric
// comparisons, float boxes, the random-number predicates and the routines that compiled
// modules and the byte-code machine call for arithmetic. Integers are `word`s and wrap;
// every integer operation is done on `uword` so that wrapping is defined.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cell.h"
#include "frame.h"

// The evaluator's two result registers: eval answers 1 when `integer` holds the result and
// 0 when `real` does.
struct arith_result {
  word integer;  // an integer result
  double real;   // a float result
};
extern arith_result arith;

// Nesting at or beyond this depth is error 23.
constexpr int EVAL_DEPTH_LIMIT = 255;

// Evaluates the term t (dereferenced here) at nesting depth `depth` (0 at the top). Errors:
// 26 for a term that is not evaluable or an operation not defined for floats, 22 for a zero
// divisor, 23 for nesting too deep.
int eval(const cell* t, int depth);
// The value of t as an integer; a float result is truncated toward zero.
word eval_int(const cell* t);

// A double truncated toward zero to a word. NaN and values outside the word's range give the
// most negative word (what the processor's conversion gives), never undefined behaviour.
word truncate_to_word(double d);

// ---- float boxes ---------------------------------------------------------------------------
// Writes d as two integer cells: two[0] the low 32 bits, two[1] the high 32 bits.
void store_double(cell* two, double d);
// The double of a float cell.
double float_value(cell c);

// ---- comparison ----------------------------------------------------------------------------
enum num_compare_kind : int {
  NUM_EQUAL = 0,          // =:=/2
  NUM_NOT_EQUAL = 1,      // =\=/2 and =/=/2
  NUM_LESS = 2,           // </2
  NUM_GREATER = 3,        // >/2
  NUM_LESS_EQUAL = 4,     // =</2
  NUM_GREATER_EQUAL = 5,  // >=/2
};
// Evaluates left, then right, and compares: integers as signed values, otherwise as doubles.
int num_compare(const cell* left, const cell* right, int kind);

// ---- routines for compiled code and byte code ----------------------------------------------
// Each evaluates its terms with eval. Unless said otherwise an integer result is unified with
// dst (unify_integer) and a float result is a new float (three global cells, dst kept for the
// collector meanwhile) unified with dst; the answer is the unification's 1 or 0. May collect.
// dst := Y + 1 written straight into dst (a float result makes dst a new float); always 1.
int add_one(frame* f, cell* dst, const cell* y);
int add_int_const(frame* f, cell* dst, const cell* y, word n);           // Y + N
int sub_int_const(frame* f, cell* dst, const cell* y, word n);           // Y - N
int mul_int_const(frame* f, cell* dst, const cell* y, word n);           // Y * N
int div_int_const(frame* f, cell* dst, const cell* y, word n);           // Y / N
int subtract_term_from_const(frame* f, cell* dst, word n, const cell* y);  // N - Y
int divide_const_by_term(frame* f, cell* dst, word n, const cell* y);      // N / Y
// The n terms (n >= 1) in order: their sum, product, the first minus each following one, the
// first divided by each following one. The terms are evaluated from the last to the first, as
// is/2 takes the right operand before the left one, so that both meet the same error first.
int add_terms(frame* f, cell* dst, unsigned n, const cell* const* terms);
int multiply_terms(frame* f, cell* dst, unsigned n, const cell* const* terms);
int subtract_terms(frame* f, cell* dst, unsigned n, const cell* const* terms);
int divide_terms(frame* f, cell* dst, unsigned n, const cell* const* terms);
// An integer cell changes by one in place; any other term is evaluated and c becomes the
// integer result +/- 1. A float result is error 100.
void increment_in_place(cell* c);
void decrement_in_place(cell* c);
// The dereferenced cell's value word equals n (the tag is not looked at).
bool value_equals(const cell* c, word n);
// Evaluates t and compares N with it. code: 1 equal, 2 not equal, 3 N greater, 4 N less,
// 5 N greater or equal, 6 N less or equal. Any other code answers false.
bool compare_int_number(const cell* t, word n, int code);
// dst := expr - 1: an integer written straight into dst, a float as a new float (may collect).
void eval_minus_one(frame* f, cell* dst, const cell* expr);

// ---- random numbers ------------------------------------------------------------------------
// The generator behind s_random/2: 0 to 32767 on every build.
void seed_random(uint32_t seed);
int next_random();

// ---- what the statistics atoms read that other subsystems keep -----------------------------
extern word break_level_count;      // the break level (0 at the top level)
// Restarts the clock that cputime reads (start-up calls it; it also starts at load time).
void reset_cputime_clock();
