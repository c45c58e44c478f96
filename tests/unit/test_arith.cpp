// The evaluator through is/2 (results, wrapping, errors and the order operands are evaluated
// in), the numeric comparisons, the routines of compiled code and the random predicates.
#include <cmath>
#include <limits>

#include "adapters.h"
#include "arith.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "startup_registration.h"
#include "term_builder.h"
#include "test_support.h"

namespace {

// Each test interns the fixed atoms and passes an entry check on its own frame f before any
// builtin is called.
class ArithTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    intern_fixed_atoms(nullptr);
    entry_check(&f);
  }
  frame f{};
};

constexpr word WMAX = std::numeric_limits<word>::max();
constexpr word WMIN = std::numeric_limits<word>::min();

cell* I(word n) { return new_int(n); }
cell* D(double d) { return new_float_cell(d); }
cell* op(word name, cell* a, cell* b) { return new_struct(name, {a, b}); }
cell* op(word name, cell* a) { return new_struct(name, {a}); }
cell* atom(const char* s) { return new_atom(intern_atom(nullptr, s)); }

// What is/2 gave: an error code, or the value.
struct outcome {
  // Nonzero when is/2 raised an error; value is compared only when error is 0.
  int error;
  cell value;
};
// The result goes into a fresh variable, and local_top is restored afterwards so that row after
// row runs without growing the local stack; an error is caught by code_of and answered rather than
// stopping the test.
outcome run_is(frame* f, cell* expr) {
  cell* x = new_var();
  cell* saved = local_top;
  int code = code_of([&] { EXPECT_EQ(call_builtin(f, bi_is_2, {x, expr}), SUCCEED); });
  local_top = saved;
  return {code, deref(*x)};
}

// When error is 0, is_float decides whether integer or real is the expected value.
struct is_row {
  const char* what;
  cell* expr;
  int error;       // expected error, or 0
  bool is_float;   // expected kind when no error
  word integer;
  double real;
};
is_row ok(const char* w, cell* e, word n) { return {w, e, 0, false, n, 0}; }
is_row okf(const char* w, cell* e, double d) { return {w, e, 0, true, 0, d}; }
is_row err(const char* w, cell* e, int code) { return {w, e, code, false, 0, 0}; }

// Wraps 1 in the given number of unary minuses; an even count such as 254 evaluates back to 1.
cell* nested(int levels) {
  cell* t = I(1);
  for (int i = 0; i < levels; i++) t = op(ATOM_MINUS, t);
  return t;
}

TEST_F(ArithTest, IsTable) {
  // m is the smallest word: negating it, or dividing it by -1, gives m back.
  cell* m = I(WMIN);
  // Integer division and mod truncate toward zero (-7/2 is -3, -7 mod 2 is -1); 2^10 stays an
  // integer while (-2)^3 and 2^31 give floats; shift counts wrap with the width, so on narrow
  // cells 1<<33 is 1<<1 = 2; a one-element list evaluates to its element; in "foo + 1/0" the right
  // operand is evaluated first, so 1/0 raises before foo does.
  is_row rows[] = {
      ok("7/2", op(ATOM_SLASH, I(7), I(2)), 3),
      ok("-7/2", op(ATOM_SLASH, I(-7), I(2)), -3),
      ok("-7 mod 2", op(ATOM_MOD, I(-7), I(2)), -1),
      ok("2^10", op(ATOM_CARET, I(2), I(10)), 1024),
      ok("2^(-1)", op(ATOM_CARET, I(2), I(-1)), 0),
      okf("(-2)^3", op(ATOM_CARET, I(-2), I(3)), -8.0),
      okf("2^31", op(ATOM_CARET, I(2), I(31)), 2147483648.0),
      okf("2.0^2", op(ATOM_CARET, D(2.0), I(2)), 4.0),
#if ORVEL_WIDE_CELLS
      ok("1<<33", op(ATOM_SHIFT_LEFT, I(1), I(33)), word{1} << 33),
      ok("1<<65", op(ATOM_SHIFT_LEFT, I(1), I(65)), 2),
      ok("2147483647+1", op(ATOM_PLUS, I(2147483647), I(1)), 2147483648),
#else
      ok("1<<33", op(ATOM_SHIFT_LEFT, I(1), I(33)), 2),
      ok("2147483647+1", op(ATOM_PLUS, I(2147483647), I(1)), -2147483647 - 1),
#endif
      ok("-8>>1", op(ATOM_SHIFT_RIGHT, I(-8), I(1)), -4),
      ok("max+1 wraps", op(ATOM_PLUS, I(WMAX), I(1)), WMIN),
      ok("max*2 wraps", op(ATOM_STAR, I(WMAX), I(2)), -2),
      ok("-(min) wraps", op(ATOM_MINUS, m), WMIN),
      ok("min / -1", op(ATOM_SLASH, m, I(-1)), WMIN),
      ok("min mod -1", op(ATOM_MOD, m, I(-1)), 0),
      ok("\\5", op(ATOM_BACKSLASH, I(5)), -6),
      ok("6 and 3", op(ATOM_AND, I(6), I(3)), 2),
      ok("6 \\/ 3", op(ATOM_BIT_OR, I(6), I(3)), 7),
      ok("integer(-2.7)", op(ATOM_INTEGER, D(-2.7)), -2),
      ok("integer(1.0e30) is defined", op(ATOM_INTEGER, D(1.0e30)), WMIN),
      ok("integer(nan) is defined", op(ATOM_INTEGER, op(ATOM_SQRT, I(-1))), WMIN),
      okf("floor(2.5)", op(ATOM_FLOOR, D(2.5)), 2.0),
      okf("float(3)", op(ATOM_FLOAT, I(3)), 3.0),
      okf("1 + 2.0", op(ATOM_PLUS, I(1), D(2.0)), 3.0),
      okf("-(1.5)", op(ATOM_MINUS, D(1.5)), -1.5),
      ok("[5]", new_list({I(5)}), 5),
      ok("\"a\"", new_list({I(97)}), 97),
      okf("[2.5]", new_list({D(2.5)}), 2.5),
      err("foo", atom("foo"), 26),
      err("unbound", new_var(), 26),
      err("1.5 mod 2", op(ATOM_MOD, D(1.5), I(2)), 26),
      err("2^0.5", op(ATOM_CARET, I(2), D(0.5)), 26),
      err("7//2", op(intern_atom(nullptr, "//"), I(7), I(2)), 26),
      err("\\(1.0)", op(ATOM_BACKSLASH, D(1.0)), 26),
      err("f(1,2,3)", new_struct(ATOM_PLUS, {I(1), I(2), I(3)}), 26),
      err("[1,2]", new_list({I(1), I(2)}), 26),
      err("[1+1]", new_list({op(ATOM_PLUS, I(1), I(1))}), 26),
      err("1/0", op(ATOM_SLASH, I(1), I(0)), 22),
      err("1 mod 0", op(ATOM_MOD, I(1), I(0)), 22),
      err("1.0/0.0", op(ATOM_SLASH, D(1.0), D(0.0)), 22),
      err("foo + 1/0: right first", op(ATOM_PLUS, atom("foo"), op(ATOM_SLASH, I(1), I(0))), 22),
      err("300 deep", nested(300), 23),
      ok("254 deep", nested(254), 1),
  };
  // A row that raised is not checked further; a wrong result kind stops the whole test through
  // ASSERT.
  for (const is_row& r : rows) {
    outcome o = run_is(&f, r.expr);
    EXPECT_EQ(o.error, r.error) << r.what;
    if (r.error || o.error) continue;
    if (r.is_float) {
      ASSERT_TRUE(is_float(o.value)) << r.what;
      EXPECT_EQ(float_value(o.value), r.real) << r.what;
    } else {
      ASSERT_TRUE(is_int(o.value)) << r.what;
      EXPECT_EQ(int_of(o.value), r.integer) << r.what;
    }
  }
}

TEST_F(ArithTest, StatisticsAtomsAndIsUnifiesWithABoundLeftSide) {
  // Atoms with statistics names evaluate to current figures: global use, the configured global
  // size, the atoms in use, and CPU time as a float.
  outcome used = run_is(&f, new_atom(ATOM_GLOBALUSED));
  ASSERT_TRUE(is_int(used.value));
  EXPECT_GT(int_of(used.value), 0);
  EXPECT_EQ(int_of(run_is(&f, new_atom(ATOM_GLOBALMAX)).value), current_area_sizes.global);
  EXPECT_EQ(int_of(run_is(&f, new_atom(ATOM_ATOMUSED)).value), atoms_in_use);
  outcome t = run_is(&f, new_atom(ATOM_CPUTIME));
  ASSERT_TRUE(is_float(t.value));
  EXPECT_GE(float_value(t.value), 0.0);

  // With a bound left side is/2 unifies: integer 3 and float 3.0 do not unify, so 3.0 is 1+2 fails
  // while 3.0 is 1.0+2 succeeds.
  EXPECT_EQ(call_builtin(&f, bi_is_2, {I(3), op(ATOM_PLUS, I(1), I(2))}), SUCCEED);
  EXPECT_EQ(call_builtin(&f, bi_is_2, {D(3.0), op(ATOM_PLUS, I(1), I(2))}), FAIL);
  EXPECT_EQ(call_builtin(&f, bi_is_2, {D(3.0), op(ATOM_PLUS, D(1.0), I(2))}), SUCCEED);
}

// Unlike is/2 on an operator term, the comparisons evaluate the left operand first: foo < 1/0
// raises foo's error 26, while 1/0 < foo raises 22.
TEST_F(ArithTest, ComparisonsEvaluateTheLeftOperandFirst) {
  struct row {
    const char* what;
    pred_fn entry;
    cell* a;
    cell* b;
    int expect;  // 1 succeed, 0 fail, else the error
  } rows[] = {
      {"1 =:= 1.0", bi_arith_equal_2, I(1), D(1.0), 1},
      {"2 > 1", bi_greater_2, I(2), I(1), 1},
      {"1 =\\= 1", bi_arith_not_equal_2, I(1), I(1), 0},
      {"-1 < 0.5", bi_less_2, I(-1), D(0.5), 1},
      {"min =< max", bi_less_equal_2, I(WMIN), I(WMAX), 1},
      {"1+1 >= 2", bi_greater_equal_2, op(ATOM_PLUS, I(1), I(1)), I(2), 1},
      {"foo < 1/0", bi_less_2, atom("foo"), op(ATOM_SLASH, I(1), I(0)), 26},
      {"1/0 < foo", bi_less_2, op(ATOM_SLASH, I(1), I(0)), atom("foo"), 22},
  };
  // got is 1 when the comparison succeeds and 0 when it fails; a raised code takes its place, so a
  // single number is compared with expect.
  for (const row& r : rows) {
    int got = -1;
    cell* saved = local_top;
    int code = code_of([&] { got = call_builtin(&f, r.entry, {r.a, r.b}) == SUCCEED; });
    local_top = saved;
    EXPECT_EQ(code ? code : got, r.expect) << r.what;
  }
}

TEST_F(ArithTest, CompiledCodeRoutines) {
  cell* d = new_var();
  // The routines answer 1 on success and bind the destination; -7 divided by 2 truncates to -3.
  ASSERT_EQ(div_int_const(&f, d, I(-7), 2), 1);
  EXPECT_EQ(int_of(deref(*d)), -3) << "truncates as is/2 does";

  // -1 + 0.5 is a float, -0.5.
  const cell* sum[] = {I(-1), D(0.5)};
  d = new_var();
  ASSERT_EQ(add_terms(&f, d, 2, sum), 1);
  EXPECT_EQ(float_value(deref(*d)), -0.5);

  const cell* prod[] = {I(3), D(0.5), I(4)};
  d = new_var();
  // 3 * 0.5 * 4 = 6.0; the result is a float once any term is.
  ASSERT_EQ(multiply_terms(&f, d, 3, prod), 1);
  EXPECT_EQ(float_value(deref(*d)), 6.0);

  const cell* diff[] = {I(10), I(3), D(0.5)};
  d = new_var();
  // Taken left to right: 10 - 3 - 0.5 = 6.5.
  ASSERT_EQ(subtract_terms(&f, d, 3, diff), 1);
  EXPECT_EQ(float_value(deref(*d)), 6.5);

  const cell* quot[] = {I(100), I(7), I(2)};
  d = new_var();
  // Left to right with truncation: 100 / 7 = 14, then 14 / 2 = 7.
  ASSERT_EQ(divide_terms(&f, d, 3, quot), 1);
  EXPECT_EQ(int_of(deref(*d)), 7);
  const cell* by_zero[] = {I(1), I(0)};
  EXPECT_EQ(code_of([&] { divide_terms(&f, new_var(), 2, by_zero); }), 22);
  EXPECT_EQ(code_of([&] { divide_const_by_term(&f, new_var(), 5, I(0)); }), 22);

  d = new_var();
  // The constant minus the term: 10 - 3 = 7.
  ASSERT_EQ(subtract_term_from_const(&f, d, 10, I(3)), 1);
  EXPECT_EQ(int_of(deref(*d)), 7);
  // The destination 5 is bound, so the result is unified with it: 2 + 3 matches and answers 1,
  // while 2 - 3 = -1 does not and answers 0.
  EXPECT_EQ(add_int_const(&f, I(5), I(2), 3), 1) << "unifies with a bound destination";
  EXPECT_EQ(sub_int_const(&f, I(5), I(2), 3), 0);
  d = new_var();
  // WMAX * 2 wraps to -2, as it does in the is/2 table.
  ASSERT_EQ(mul_int_const(&f, d, I(WMAX), 2), 1);
  EXPECT_EQ(int_of(deref(*d)), -2);

  cell* c = I(WMAX);
  // add_one overwrites the destination cell: WMAX + 1 wraps to WMIN, and a float source 1.5 turns
  // the same cell into the float 2.5.
  add_one(&f, c, c);
  EXPECT_EQ(int_of(*c), WMIN) << "written in place, wrapping";
  add_one(&f, c, D(1.5));
  EXPECT_EQ(float_value(*c), 2.5);
  eval_minus_one(&f, c, I(5));
  EXPECT_EQ(int_of(*c), 4);
  eval_minus_one(&f, c, D(0.5));
  EXPECT_EQ(float_value(*c), -0.5);

  // These evaluate the cell's own term and overwrite it: 41 becomes 42, and the structure 1+2
  // becomes the integer 2; a float raises 100.
  cell* k = I(41);
  increment_in_place(k);
  EXPECT_EQ(int_of(*k), 42);
  cell* e = op(ATOM_PLUS, I(1), I(2));
  decrement_in_place(e);
  EXPECT_EQ(int_of(*e), 2);
  EXPECT_EQ(code_of([&] { increment_in_place(D(1.0)); }), 100);

  // value_equals follows the reference to 7; the third argument of compare_int_number selects the
  // comparison, and 3 against 2 is true for 4 and 6 and false for 5 and 7.
  EXPECT_TRUE(value_equals(new_cell(ref_cell(I(7))), 7));
  EXPECT_TRUE(compare_int_number(op(ATOM_PLUS, I(1), I(1)), 2, 1));
  EXPECT_TRUE(compare_int_number(D(1.5), 2, 3));
  EXPECT_TRUE(compare_int_number(I(3), 2, 4));
  EXPECT_FALSE(compare_int_number(I(3), 2, 5));
  EXPECT_TRUE(compare_int_number(I(3), 2, 6));
  EXPECT_FALSE(compare_int_number(I(3), 2, 7));
}

// The several-term routines stand for a chain ((T1 op T2) op T3): with two faulty terms they
// meet the error is/2 meets on that chain, which takes the right operand first and combines
// only after both operands are evaluated.
TEST_F(ArithTest, SeveralTermRoutinesMeetTheErrorIsMeets) {
  using routine = int (*)(frame*, cell*, unsigned, const cell* const*);
  struct row {
    const char* what;
    routine fn;
    word name;
    unsigned n;
    cell* terms[3];
    int error;
  };
  // Makes a fresh 1/0 term for each use.
  auto by_zero = [] { return op(ATOM_SLASH, I(1), I(0)); };
  row rows[] = {
      {"1/0 + a", add_terms, ATOM_PLUS, 2, {by_zero(), atom("a")}, 26},
      {"1/0 - a", subtract_terms, ATOM_MINUS, 2, {by_zero(), atom("a")}, 26},
      {"1/0 * a", multiply_terms, ATOM_STAR, 2, {by_zero(), atom("a")}, 26},
      {"1/0 / a", divide_terms, ATOM_SLASH, 2, {by_zero(), atom("a")}, 26},
      {"a * 1/0", multiply_terms, ATOM_STAR, 2, {atom("a"), by_zero()}, 22},
      {"a + 1/0 + 3", add_terms, ATOM_PLUS, 3, {atom("a"), by_zero(), I(3)}, 22},
      {"a - 1/0 - 0", subtract_terms, ATOM_MINUS, 3, {atom("a"), by_zero(), I(0)}, 22},
      {"1 / 0 / a", divide_terms, ATOM_SLASH, 3, {I(1), I(0), atom("a")}, 26},
  };
  for (const row& r : rows) {
    // The terms are nested to the left for is/2: 1/0 + a meets a first (26), a * 1/0 meets 1/0
    // first (22), and 1/0/a meets a first (26); each routine must raise the same code when given
    // the flat array.
    cell* chain = op(r.name, r.terms[0], r.terms[1]);
    if (r.n == 3) chain = op(r.name, chain, r.terms[2]);
    EXPECT_EQ(run_is(&f, chain).error, r.error) << r.what << " by is/2";
    EXPECT_EQ(code_of([&] { r.fn(&f, new_var(), r.n, r.terms); }), r.error) << r.what;
  }
}

TEST_F(ArithTest, RandomNumbers) {
  cell* x = new_var();
  // A range of 0 raises 22, and a seed part that is not an integer raises 9.
  EXPECT_EQ(code_of([&] { call_builtin(&f, bi_s_random_2, {I(0), x}); }), 22);
  EXPECT_EQ(code_of([&] { call_builtin(&f, bi_s_randomize_2, {atom("a"), I(1)}); }), 9);

  cell* a = new_var();
  cell* b = new_var();
  // Unbound arguments receive the current seed parts instead of setting them.
  ASSERT_EQ(call_builtin(&f, bi_s_randomize_2, {a, b}), SUCCEED);
  EXPECT_EQ(int_of(deref(*a)), 0) << "both parts 0 at start";
  auto draw = [&](word n) {
    cell* r = new_var();
    EXPECT_EQ(call_builtin(&f, bi_s_random_2, {I(n), r}), SUCCEED);
    return int_of(deref(*r));
  };
  // Eight draws below 10 are recorded under seed parts 12 and 3, then replayed after the generator
  // is seeded again with 15 and 0.
  ASSERT_EQ(call_builtin(&f, bi_s_randomize_2, {I(12), I(3)}), SUCCEED);
  word first[8];
  for (word& v : first) {
    v = draw(10);
    EXPECT_TRUE(v >= 0 && v < 10);
  }
  ASSERT_EQ(call_builtin(&f, bi_s_randomize_2, {I(15), I(0)}), SUCCEED);  // 12 \/ 3 = 15
  for (word v : first) EXPECT_EQ(draw(10), v) << "the seed decides the sequence";
  for (int i = 0; i < 1000; i++) {
    word v = draw(-1);  // -1 taken as unsigned: the raw 15-bit value
    EXPECT_TRUE(v >= 0 && v <= 32767);
  }
}

}  // namespace
