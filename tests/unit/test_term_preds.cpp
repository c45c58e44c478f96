// The standard order and the comparison predicates; functor/3, arg/3, =../2, length/2;
// name/2, atom/2, atom_append/3, s_atom/2 and s_divide_float/3.
#include <string>

#include "adapters.h"
#include "arith.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "compare.h"
#include "startup_registration.h"
#include "stream.h"
#include "term_builder.h"
#include "test_support.h"

namespace {

// TermPredTest runs builtins against the frame f, which its setup prepares with entry_check.
class TermPredTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The fixed atoms such as [], user and end_of_file are interned first, since the cases compare
    // against their numbers.
    intern_fixed_atoms(nullptr);
    entry_check(&f);
    kanji_mode_switch = 1;
  }
  void TearDown() override {
    // NameBothWays and AtomPredicates turn kanji mode off, so it is set back on to keep the next
    // test from seeing that.
    kanji_mode_switch = 1;
    EngineTest::TearDown();
  }
  // One frame is shared by every builtin call that run makes in a test.
  frame f{};

  // Runs a builtin: 1 success, 0 failure, else err(the error code).
  int run(pred_fn entry, std::initializer_list<cell*> args) {
    // got keeps -1 only when the builtin raises, and then code decides the result.
    int got = -1;
    // local_top is put back after every call, whether the builtin succeeded, failed or raised, so
    // one call's local-stack use never reaches the next.
    cell* saved = local_top;
    int code = code_of([&] { got = call_builtin(&f, entry, args) == SUCCEED; });
    local_top = saved;
    // Error codes are moved up by 1000 so they cannot be mistaken for success or failure: error 9
    // becomes 1009.
    return code ? err(code) : got;
  }
  static constexpr int err(int code) { return 1000 + code; }
};

word A(const char* s) { return intern_atom(nullptr, s); }
cell* at(const char* s) { return new_atom(A(s)); }
cell* I(word n) { return new_int(n); }
cell* D(double d) { return new_float_cell(d); }
cell* V() { return new_var(); }
cell* S(const char* name, std::initializer_list<cell*> args) { return new_struct(A(name), args); }
cell* L(std::initializer_list<cell*> elems, cell* tail = nullptr) { return new_list(elems, tail); }
// The code list is built from the last byte back. For "ab", [] becomes [98] and then [97,98].
cell* codes(const std::string& s) {
  cell* t = new_atom(ATOM_NIL);
  // The unsigned char cast keeps bytes above 127 positive, so 0x82 gives 130 rather than -126.
  for (size_t i = s.size(); i-- > 0;) t = new_list({I(static_cast<unsigned char>(s[i]))}, t);
  return t;
}

// A term as text: variables as _, floats with %g, lists in brackets.
void show(cell c, std::string* out) {
  c = deref(c);
  char buf[64];
  if (is_unbound(c)) *out += "_";
  else if (is_int(c)) *out += std::to_string(int_of(c));
  else if (is_atom(c)) *out += atom_name(atom_of(c));
  else if (is_float(c)) {
    // The f suffix tells a float from an integer, so 2.5 is shown as "2.5f" and 1 as "1".
    std::snprintf(buf, sizeof buf, "%gf", float_value(c));
    *out += buf;
  } else if (is_list(c)) {
    *out += "[";
    // Element by element: the head is ptr_of(c)[0] and the tail ptr_of(c)[1]. The loop stops at
    // the first tail that is not a list cell, and any end other than [] is shown after a bar, as
    // in [1|a].
    for (;;) {
      show(ptr_of(c)[0], out);
      c = deref(ptr_of(c)[1]);
      if (!is_list(c)) break;
      *out += ",";
    }
    if (!(is_atom(c) && atom_of(c) == ATOM_NIL)) {
      *out += "|";
      show(c, out);
    }
    *out += "]";
  } else if (is_struct(c)) {
    *out += atom_name(atom_of(*ptr_of(c)));
    *out += "(";
    // Slot 0 of a structure holds the functor atom, so the arguments are slots 1 to arity.
    for (unsigned i = 1; i <= arity_of(c); i++) {
      if (i > 1) *out += ",";
      show(ptr_of(c)[i], out);
    }
    *out += ")";
  }
}
std::string text(const cell* t) {
  std::string s;
  show(*t, &s);
  return s;
}

// The rows set out the standard order this compare_terms keeps. Integers sort before floats
// whatever their values, variables before integers, and floats before atoms. Atoms compare as
// unsigned bytes, with a prefix first. Structures compare by arity, then name, then arguments.
// Lists come after the 4-argument z/4, and the atom [] before f(a).
TEST_F(TermPredTest, StandardOrder) {
  cell* v1 = V();
  cell* v2 = V();
  // The functor and its two arguments are laid out in a plain C array, and a TAG_STATIC_STRUCT
  // cell pointing at it with arity 2 must compare equal to the same term built on the heap.
  cell st[3] = {atom_cell(A("f")), int_cell(1), int_cell(2)};  // f(1, 2) as static data
  cell* static_f = new_cell(make_cell(TAG_STATIC_STRUCT, word_of_ptr(st), 2));
  struct row {
    const char* what;
    cell* a;
    cell* b;
    int expect;
  } rows[] = {
      {"1 vs 1.0", I(1), D(1.0), ORDER_LESS},
      {"2 vs 1.0", I(2), D(1.0), ORDER_LESS},
      {"-1 vs 1", I(-1), I(1), ORDER_LESS},
      {"1.5 vs 0.5", D(1.5), D(0.5), ORDER_GREATER},
      {"older var first", v1, v2, ORDER_LESS},
      {"var vs int", v2, I(0), ORDER_LESS},
      {"float vs atom", D(9.0), at("a"), ORDER_LESS},
      {"ab vs abc", at("ab"), at("abc"), ORDER_LESS},
      {"b vs a\\x80 (unsigned bytes)", at("b"), at("a\x80"), ORDER_GREATER},
      {"\\x80 vs z", at("\x80"), at("z"), ORDER_GREATER},
      {"f(b) vs g(a)", S("f", {at("b")}), S("g", {at("a")}), ORDER_LESS},
      {"f(a,b) vs g(a)", S("f", {at("a"), at("b")}), S("g", {at("a")}), ORDER_GREATER},
      {"f(1,3) vs f(1,2)", S("f", {I(1), I(3)}), S("f", {I(1), I(2)}), ORDER_GREATER},
      {"static f(1,2) vs f(1,2)", static_f, S("f", {I(1), I(2)}), ORDER_EQUAL},
      {"z(1,2,3,4) vs [a]", S("z", {I(1), I(2), I(3), I(4)}), L({at("a")}), ORDER_LESS},
      {"atom [] vs f(a)", new_atom(ATOM_NIL), S("f", {at("a")}), ORDER_LESS},
      {"[1] vs [1,2]", L({I(1)}), L({I(1), I(2)}), ORDER_LESS},
      {"[1|a] vs [1|b]", L({I(1)}, at("a")), L({I(1)}, at("b")), ORDER_LESS},
      {"[1,2] vs [1|z]", L({I(1), I(2)}), L({I(1)}, at("z")), ORDER_GREATER},
      {"[2] vs [1,5]", L({I(2)}), L({I(1), I(5)}), ORDER_GREATER},
      {"f(X) vs f(X)", S("f", {v1}), S("f", {v1}), ORDER_EQUAL},
  };
  for (const row& r : rows) {
    EXPECT_EQ(compare_terms(0, r.a, r.b), r.expect) << r.what;
    // Swapping the two sides must mirror the result: LESS and GREATER trade places and EQUAL
    // stays.
    int swapped = r.expect == ORDER_EQUAL ? ORDER_EQUAL : r.expect == ORDER_LESS ? ORDER_GREATER : ORDER_LESS;
    EXPECT_EQ(compare_terms(0, r.b, r.a), swapped) << r.what << ", swapped";
  }
  // Comparing two stream cells raises 9. A stream against an integer is settled by kind alone,
  // with the stream ordering greater.
  cell* s = new_cell(make_cell(TAG_STREAM, 0));
  EXPECT_EQ(code_of([&] { compare_terms(0, s, s); }), 9);
  EXPECT_EQ(compare_terms(0, s, I(1)), ORDER_GREATER) << "kinds still order";
}

// Nesting s/1 300 deep exceeds the recursion limit and raises 7. Two 5000-element lists compare
// equal, so walking along a list tail does not add depth.
TEST_F(TermPredTest, DeepTermsRaiseSevenAndLongListsDoNot) {
  cell* a = I(0);
  cell* b = I(0);
  for (int i = 0; i < 300; i++) {
    a = S("s", {a});
    b = S("s", {b});
  }
  EXPECT_EQ(code_of([&] { compare_terms(0, a, b); }), 7);
  cell* x = new_atom(ATOM_NIL);
  cell* y = new_atom(ATOM_NIL);
  for (int i = 0; i < 5000; i++) {
    x = L({I(i)}, x);
    y = L({I(i)}, y);
  }
  EXPECT_EQ(compare_terms(0, x, y), ORDER_EQUAL);
}

// compare/3 binds its first argument to <, = or >, and it fails when that argument is already a
// different atom: > against 1 vs 2 gives 0.
TEST_F(TermPredTest, ComparisonPredicates) {
  cell* o = V();
  EXPECT_EQ(run(bi_compare_3, {o, I(1), D(1.0)}), 1);
  EXPECT_EQ(text(o), "<");
  o = V();
  EXPECT_EQ(run(bi_compare_3, {o, I(2), D(1.0)}), 1);
  EXPECT_EQ(text(o), "<");
  o = V();
  EXPECT_EQ(run(bi_compare_3, {o, S("f", {I(1)}), S("f", {I(1)})}), 1);
  EXPECT_EQ(text(o), "=");
  EXPECT_EQ(run(bi_compare_3, {at(">"), I(1), I(2)}), 0);
  // == follows the standard order, so 1 and 1.0 are not identical even though they are equal
  // numbers.
  EXPECT_EQ(run(bi_identical_2, {I(1), D(1.0)}), 0);
  EXPECT_EQ(run(bi_identical_2, {D(1.0), D(1.0)}), 1);
  EXPECT_EQ(run(bi_not_identical_2, {I(1), D(1.0)}), 1);
  EXPECT_EQ(run(bi_term_less_2, {S("f", {at("b")}), S("g", {at("a")})}), 1);
  EXPECT_EQ(run(bi_term_greater_2, {L({I(1)}), S("f", {at("a")})}), 1);
  EXPECT_EQ(run(bi_term_less_equal_2, {at("a"), at("a")}), 1);
  // 1 @>= 0.5 fails because every integer sorts before every float.
  EXPECT_EQ(run(bi_term_greater_equal_2, {I(1), D(0.5)}), 0);
}

TEST_F(TermPredTest, FunctorArgUnivLength) {
  cell* t = V();
  ASSERT_EQ(run(bi_functor_3, {t, at("foo"), I(3)}), 1);
  EXPECT_EQ(text(t), "foo(_,_,_)");
  // a1 points at argument 1 of the new foo/3, and argument 2 is the next cell.
  cell* a1 = ptr_of(*deref_ptr(t)) + 1;
  EXPECT_NE(deref_ptr(a1), deref_ptr(a1 + 1)) << "fresh distinct variables";
  // functor/3 marks its fresh argument variables as named.
  EXPECT_EQ(deref_ptr(a1)->named, 1) << "named variables";
  EXPECT_EQ(text(deref_ptr(a1) + 1), "_");
  t = V();
  // The name '.' with arity 2 builds a list pair, shown as [_|_].
  ASSERT_EQ(run(bi_functor_3, {t, at("."), I(2)}), 1);
  EXPECT_EQ(text(t), "[_|_]");
  t = V();
  // An atomic name with arity 0 gives that constant itself, so 1 and 0 give 1.
  ASSERT_EQ(run(bi_functor_3, {t, I(1), I(0)}), 1);
  EXPECT_EQ(text(t), "1");
  cell *n = V(), *ar = V();
  // Decomposing reports a list as ./2 and a float as the float itself with arity 0.
  ASSERT_EQ(run(bi_functor_3, {L({I(1)}), n, ar}), 1);
  EXPECT_EQ(text(n) + "/" + text(ar), "./2");
  n = V(), ar = V();
  ASSERT_EQ(run(bi_functor_3, {D(2.5), n, ar}), 1);
  EXPECT_EQ(text(n) + "/" + text(ar), "2.5f/0");
  // Each of these raises 9: an integer name with arity above 0, arity 256 (over the 255 limit), a
  // negative arity, an unbound name and a non-integer arity.
  EXPECT_EQ(run(bi_functor_3, {V(), I(1), I(1)}), err(9));
  EXPECT_EQ(run(bi_functor_3, {V(), at("foo"), I(256)}), err(9));
  EXPECT_EQ(run(bi_functor_3, {V(), at("foo"), I(-1)}), err(9));
  EXPECT_EQ(run(bi_functor_3, {V(), V(), I(1)}), err(9));
  EXPECT_EQ(run(bi_functor_3, {V(), at("foo"), at("x")}), err(9));

  cell* x = V();
  // arg/3 fails, without raising, on an index of 0, past the arity or negative. Argument 2 of a
  // list pair is its tail, [b].
  EXPECT_EQ(run(bi_arg_3, {I(0), S("f", {at("a")}), x}), 0);
  EXPECT_EQ(run(bi_arg_3, {I(3), S("f", {at("a"), at("b")}), x}), 0);
  EXPECT_EQ(run(bi_arg_3, {I(-1), S("f", {at("a")}), x}), 0);
  EXPECT_EQ(run(bi_arg_3, {I(2), L({at("a"), at("b")}), x}), 1);
  EXPECT_EQ(text(x), "[b]");
  EXPECT_EQ(run(bi_arg_3, {at("x"), S("f", {at("a")}), V()}), err(9));
  EXPECT_EQ(run(bi_arg_3, {I(1), at("f"), V()}), err(9));

  cell* l = V();
  // =.. on a list gives the '.' functor followed by the head and the tail: [.,a,[b]].
  ASSERT_EQ(run(bi_univ_2, {L({at("a"), at("b")}), l}), 1);
  EXPECT_EQ(text(l), "[.,a,[b]]");
  l = V();
  ASSERT_EQ(run(bi_univ_2, {S("f", {I(1), V()}), l}), 1);
  EXPECT_EQ(text(l), "[f,1,_]");
  l = V();
  ASSERT_EQ(run(bi_univ_2, {D(1.5), l}), 1);
  EXPECT_EQ(text(l), "[1.5f]");
  struct build_row {
    cell* list;
    const char* expect;
  } builds[] = {
      {L({at("foo")}), "foo"},
      {L({S("f", {at("a")})}), "f(a)"},
      {L({at("."), I(1), at("[]")}), "[1]"},
      {L({at("g"), I(1), V()}), "g(1,_)"},
  };
  for (const build_row& r : builds) {
    t = V();
    ASSERT_EQ(run(bi_univ_2, {t, r.list}), 1) << r.expect;
    EXPECT_EQ(text(t), r.expect);
  }
  cell* shared = V();
  t = V();
  ASSERT_EQ(run(bi_univ_2, {t, L({at("h"), shared})}), 1);
  // The structure's argument is the given unbound variable itself, not a fresh copy.
  EXPECT_EQ(deref_ptr(ptr_of(*deref_ptr(t)) + 1), shared) << "an unbound element is referenced";
  // Building raises 9 on an integer functor with arguments, a list with an unbound tail, the empty
  // list, or 256 arguments after f.
  EXPECT_EQ(run(bi_univ_2, {V(), L({I(1), I(2)})}), err(9));
  EXPECT_EQ(run(bi_univ_2, {V(), L({at("f")}, V())}), err(9));
  EXPECT_EQ(run(bi_univ_2, {V(), new_atom(ATOM_NIL)}), err(9));
  cell* big = new_atom(ATOM_NIL);
  for (int i = 0; i < 256; i++) big = L({I(i)}, big);
  big = L({at("f")}, big);  // f and 256 arguments
  EXPECT_EQ(run(bi_univ_2, {V(), big}), err(9));

  cell* len = V();
  ASSERT_EQ(run(bi_length_2, {L({I(1), I(2), I(3)}), len}), 1);
  EXPECT_EQ(text(len), "3");
  EXPECT_EQ(run(bi_length_2, {new_atom(ATOM_NIL), I(0)}), 1);
  // length/2 raises 9 rather than building a list when the list is unbound. It also raises 9 on a
  // partial list or on a list ending in a non-[] atom.
  EXPECT_EQ(run(bi_length_2, {V(), I(3)}), err(9));
  EXPECT_EQ(run(bi_length_2, {L({I(1)}, V()), V()}), err(9));
  EXPECT_EQ(run(bi_length_2, {L({I(1)}, at("a")), V()}), err(9));
  // The tail of the pair holding 2 is set to the first pair, making [1,2,1,2,...]. length/2 must
  // detect the cycle and raise 9 instead of looping.
  cell* cyclic = L({I(1), I(2), I(3)});
  cell* second = ptr_of(ptr_of(*cyclic)[1]);  // the pair of the element 2
  second[1] = *cyclic;                         // [1,2,1,2,...]
  EXPECT_EQ(run(bi_length_2, {cyclic, V()}), err(9));
}

// Each row must round-trip: name/2 writes the value as codes, and reading those codes back gives a
// term equal in standard order. Floats keep a decimal part, as in 100.0 and 1.0e+20.
TEST_F(TermPredTest, NameBothWays) {
  struct row {
    cell* x;
    const char* text;
  } rows[] = {
      {I(-12), "-12"}, {D(1.5), "1.5"}, {D(100.0), "100.0"}, {D(1.0e20), "1.0e+20"},
      {D(-0.25), "-0.25"}, {at("abc"), "abc"}, {new_atom(ATOM_NIL), "[]"},
  };
  for (const row& r : rows) {
    cell* l = V();
    ASSERT_EQ(run(bi_name_2, {r.x, l}), 1) << r.text;
    EXPECT_EQ(text(l), text(codes(r.text))) << r.text;
    cell* back = V();
    ASSERT_EQ(run(bi_name_2, {back, codes(r.text)}), 1) << r.text;
    EXPECT_EQ(compare_terms(0, back, r.x), ORDER_EQUAL) << r.text;
  }
  struct parse_row {
    const char* text;
    const char* kind;  // "i", "f" or "a"
  } parses[] = {
      {"42", "i"}, {"-7", "i"}, {"1.", "a"}, {"1.x", "a"}, {"-", "a"}, {".5", "a"},
      {"1.5e", "f"}, {"1.5e+", "f"}, {"2.0E-3", "f"}, {"1.5e3x", "a"}, {"12a", "a"},
  };
  for (const parse_row& p : parses) {
    cell* x = V();
    ASSERT_EQ(run(bi_name_2, {x, codes(p.text)}), 1) << p.text;
    cell c = deref(*x);
    const char* kind = is_int(c) ? "i" : is_float(c) ? "f" : "a";
    EXPECT_STREQ(kind, p.kind) << p.text;
    if (is_atom(c)) {
      EXPECT_STREQ(atom_name(atom_of(c)), p.text);
    }
  }
  cell* e = V();
  // The empty list gives the empty atom, and the empty atom gives [].
  ASSERT_EQ(run(bi_name_2, {e, new_atom(ATOM_NIL)}), 1);
  EXPECT_STREQ(atom_name(atom_of(deref(*e))), "");
  cell* l = V();
  ASSERT_EQ(run(bi_name_2, {new_atom(A("")), l}), 1);
  EXPECT_EQ(text(l), "[]");
  // name/2 raises 9 on a non-integer element, on an unbound tail and on 256 codes, one more than
  // an atom can hold.
  EXPECT_EQ(run(bi_name_2, {V(), L({at("a")})}), err(9));
  EXPECT_EQ(run(bi_name_2, {V(), L({I(97)}, V())}), err(9));
  EXPECT_EQ(run(bi_name_2, {V(), codes(std::string(256, 'x'))}), err(9));

  // Kanji mode: one code per double-byte character, both ways.
  const char* kanji = "\x82\xa0\x82\xa2";  // two Shift JIS characters
  // In kanji mode a two-byte pair is one code, the lead byte times 256 plus the trail:
  // 0x82*256+0xA0 = 130*256+160 = 33440.
  l = V();
  ASSERT_EQ(run(bi_name_2, {at(kanji), l}), 1);
  EXPECT_EQ(text(l), "[33440,33442]");
  cell* k = V();
  ASSERT_EQ(run(bi_name_2, {k, L({I(33440), I(33442)})}), 1);
  EXPECT_STREQ(atom_name(atom_of(deref(*k))), kanji);
  // With kanji mode off, every byte is its own code.
  kanji_mode_switch = 0;
  l = V();
  ASSERT_EQ(run(bi_name_2, {at(kanji), l}), 1);
  EXPECT_EQ(text(l), "[130,160,130,162]");
}

TEST_F(TermPredTest, AtomPredicates) {
  const char* kanji = "\x82\xa0\x82\xa2";
  cell* n = V();
  // atom/2 gives the length in characters: the two pairs count as 2 in kanji mode and as 4 bytes
  // without it.
  ASSERT_EQ(run(bi_atom_2, {at("abc"), n}), 1);
  EXPECT_EQ(text(n), "3");
  n = V();
  ASSERT_EQ(run(bi_atom_2, {at(kanji), n}), 1);
  EXPECT_EQ(text(n), "2");
  kanji_mode_switch = 0;
  n = V();
  ASSERT_EQ(run(bi_atom_2, {at(kanji), n}), 1);
  EXPECT_EQ(text(n), "4");
  EXPECT_EQ(run(bi_atom_2, {I(1), V()}), err(9));

  cell* r = V();
  // "[]" given as an atom name is joined as plain text.
  ASSERT_EQ(run(bi_atom_append_3, {at("ab"), at("[]"), r}), 1);
  EXPECT_STREQ(atom_name(atom_of(deref(*r))), "ab[]");
  // 128+127 = 255 bytes fits, while 128+128 = 256 raises 1.
  std::string half(128, 'x');
  r = V();
  EXPECT_EQ(run(bi_atom_append_3, {at(half.c_str()), at(std::string(127, 'y').c_str()), r}), 1);
  EXPECT_EQ(atom_length(atom_of(deref(*r))), 255u);
  EXPECT_EQ(run(bi_atom_append_3, {at(half.c_str()), at(half.c_str()), V()}), err(1));
  EXPECT_EQ(run(bi_atom_append_3, {at("a"), I(1), V()}), err(9));

  cell* num = V();
  // s_atom/2 maps between an atom and its number: [] is 1, and ATOM_USER maps back to user. Number
  // 0 and any number past highest_atom fail, and two unbound arguments raise 9.
  ASSERT_EQ(run(bi_s_atom_2, {new_atom(ATOM_NIL), num}), 1);
  EXPECT_EQ(text(num), "1");
  cell* a = V();
  ASSERT_EQ(run(bi_s_atom_2, {a, I(ATOM_USER)}), 1);
  EXPECT_EQ(text(a), "user");
  EXPECT_EQ(run(bi_s_atom_2, {V(), I(0)}), 0);
  EXPECT_EQ(run(bi_s_atom_2, {V(), I(highest_atom + 1)}), 0);
  EXPECT_EQ(run(bi_s_atom_2, {V(), V()}), err(9));

  cell *lo = V(), *hi = V();
  // The float is split into two 32-bit words of its bits. For 1.0 the low word is 0 and the high
  // word is 1072693248, which is 0x3FF00000, the upper half of the IEEE 754 double 1.0.
  ASSERT_EQ(run(bi_s_divide_float_3, {D(1.0), lo, hi}), 1);
  EXPECT_EQ(text(lo) + " " + text(hi), "0 1072693248");
  EXPECT_EQ(run(bi_s_divide_float_3, {I(1), V(), V()}), err(9));
}

}  // namespace
