// term_atom/2: terms to atoms through writeq and back through the reader.
#include "adapters.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "read_write_support.h"
#include "term_builder.h"

namespace {

// TermAtomTest adds no members to ReadWriteTest, so every case here runs on the ReadWriteTest
// setup.
class TermAtomTest : public ReadWriteTest {};

// Each row turns an atom's text into a term. code_of catches a raise, so got is either the writeq
// form of the bound variable or "<error N>": for "a. b" the builtin raises 1 and got becomes
// "<error 1>".
TEST_F(TermAtomTest, TextToTerm) {
  struct {
    const char* text;
    const char* written;  // writeq of T, or the error code as "<error N>"
  } rows[] = {
      {"f(x)", "f(x)"},
      {"[a,..T]", "[a|T_{VAR}]"},
      {"1 + 2", "1+2"},
      {"f('it''s", "<error 1>"},  // an unclosed quote: never leftover bytes
      {"a. b", "<error 1>"},       // more than one term
      {"", "<error 1>"},
  };
  for (const auto& r : rows) {
    frame f{};
    entry_check(&f);
    cell* t = new_var();
    cell* a = new_atom(intern_atom(nullptr, r.text));
    // The EXPECT inside the lambda only runs when the builtin returns; a raise skips it and leaves
    // a nonzero code.
    int code = code_of([&] { EXPECT_EQ(call_builtin(&f, bi_term_atom_2, {t, a}), SUCCEED); });
    std::string got = code ? "<error " + std::to_string(code) + ">" : written(t);
    std::string want = r.written;
    // A variable read from text is written with a generated suffix after its name, so for the
    // "[a,..T]" row only the prefix "[a|T_" can be compared; the {VAR} marker in the expected text
    // selects that case.
    if (want.find("{VAR}") != std::string::npos) {
      EXPECT_EQ(got.substr(0, 5), "[a|T_") << r.text << " keeps the tail's name";
    } else {
      EXPECT_EQ(got, want) << r.text;
    }
  }
}

// The reader must give each named variable its own cell. After deref, argument 1 at ptr_of(s)+1
// and argument 2 at +2 must be unbound and at different addresses.
TEST_F(TermAtomTest, TwoVariablesStayDistinct) {
  frame f{};
  entry_check(&f);
  cell* t = new_var();
  ASSERT_EQ(call_builtin(&f, bi_term_atom_2, {t, new_atom(intern_atom(nullptr, "f(X, Y)"))}), SUCCEED);
  cell s = deref(*t);
  ASSERT_TRUE(is_struct(s));
  cell* x = deref_ptr(ptr_of(s) + 1);
  cell* y = deref_ptr(ptr_of(s) + 2);
  EXPECT_TRUE(is_unbound(*x) && is_unbound(*y));
  EXPECT_NE(x, y);
}

// In the other direction a bound first argument is written with writeq into a new atom, but an
// atom is passed through as it is, so "A b" gets no quotes.
TEST_F(TermAtomTest, TermToText) {
  frame f{};
  entry_check(&f);
  cell* a = new_var();
  ASSERT_EQ(call_builtin(&f, bi_term_atom_2, {new_struct(intern_atom(nullptr, "f"), {new_atom(intern_atom(nullptr, "x"))}), a}), SUCCEED);
  EXPECT_STREQ(atom_name(atom_of(deref(*a))), "f(x)");
  cell* b = new_var();
  ASSERT_EQ(call_builtin(&f, bi_term_atom_2, {new_atom(intern_atom(nullptr, "A b")), b}), SUCCEED);
  EXPECT_STREQ(atom_name(atom_of(deref(*b))), "A b") << "an atom is taken as it is";
  // A 300-byte atom inside f(...) makes the written text too long, and the builtin raises
  // ERR_TEXT.
  std::string long_name(300, 'a');
  EXPECT_EQ(code_of([&] {
              call_builtin(&f, bi_term_atom_2,
                           {new_struct(intern_atom(nullptr, "f"), {new_atom(intern_atom(nullptr, long_name.c_str()))}), new_var()});
            }),
            ERR_TEXT);
  // An unbound term with an integer where the atom belongs makes term_atom/2 fail without raising.
  EXPECT_EQ(call_builtin(&f, bi_term_atom_2, {new_var(), new_int(3)}), FAIL);
}

}  // namespace
