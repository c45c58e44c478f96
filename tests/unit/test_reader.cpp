// The reader: numbers, names, strings, comments, operators and lists as the dialect has them,
// the limits of one term, variable naming, what stays unread, and a read that runs out of
// global stack.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "atom_table.h"
#include "float_box.h"
#include "operators.h"
#include "read_write_support.h"
#include "reader.h"
#include "stream.h"
#include "startup_registration.h"
#include "stream_kinds.h"

namespace {

class ReaderTest : public ReadWriteTest {};

// What rewritten gives for a text that raises a syntax error; "<end>" in the rows marks a text
// that ends before its term does.
const char* const SYNTAX = "<syntax error>";

// Each text read and shown canonically (display), which makes every structure visible.
TEST_F(ReaderTest, TextToTerm) {
  struct row {
    const char* text;
    const char* shown;
  };
  const row rows[] = {
      {"0'1f.", "31"},          {"0'a.", "10"},           {"0'17.", "23"},
      {"8'17.", "15"},          {"2'101.", "5"},          {"2'12.", SYNTAX},
      {"1'0.", SYNTAX},         {"0'ag.", SYNTAX},        {"2'.", "0"},
      {"2e3.", "2000.00000000000"},                       {"2.5e-3.", "0.00250000000000000"},
      {"1.e5.", SYNTAX},        {"2e.", SYNTAX},          {"2e+.", SYNTAX},
      {"1.5.", "1.50000000000000"},                       {"1.a.", SYNTAX},
      {"f(1.).", SYNTAX},       {"12 .", "12"},
      {"- 1.", "-1"},           {"-1.", "-1"},            {"- 1.5.", "-1.50000000000000"},
      {"-(1).", "-(1)"},        {"- (1).", "-(1)"},       {"-2^2.", "^(-2,2)"},
      {"- a.", "-(a)"},         {"+ 1.", "+(1)"},
      {"- .", "-"},             {"f(-).", "f(-)"},        {"f(- , a).", "f(-,a)"},
      {"[-|a].", "[-|a]"},      {"(-).", "-"},            {"f(:-).", "f(:-)"},
      {"foo (a).", SYNTAX},     {"foo(a).", "foo(a)"},
      {"[a,..b].", "[a|b]"},    {"[a|b].", "[a|b]"},      {"[a,b,..[c]].", "[a,b,c]"},
      {"[ ].", "[]"},           {"{ }.", "{}"},           {"{a,b}.", "{(a,b)}"},
      {"'it''s'.", "'it''s'"},  {"'a\\b'.", "'a\\b'"},    {"\"\".", "[]"},
      {"\"ab\".", "[97,98]"},   {"\"a\"\"b\".", "[97,34,98]"},
      {"foo.%c", SYNTAX},       {"a=/*c*/b.", SYNTAX},    {"f(=/*).", "f(=/*)"},
      {"/* c */ a. ", "a"},     {"a % c\n.", "a"},        {"'.'(a,b).", "[a|b]"},
      {"a:-b,c;d.", ":-(a,;((b,c),d))"},                  {"X = a:b.", SYNTAX},
      {"a mod b mod c.", SYNTAX},                         {"f(a:-b).", SYNTAX},
      {"f((a:-b)).", "f(:-(a,b))"},                       {"1-2-3.", "-(-(1,2),3)"},
      {"2^3^4.", "^(2,^(3,4))"},                          {"\\+a.", "\\+(a)"},
      {"(a | b).", SYNTAX},     {"X is \\ 5.", SYNTAX},   {"f(a,).", SYNTAX},
      {"f(a", "<end>"},         {"/* open", "<end>"},     {"% only", "<end>"},
      {"", "<end>"},            {"a", SYNTAX},
  };
  for (const row& r : rows) EXPECT_EQ(rewritten(r.text, DISPLAY_FLAGS), r.shown) << r.text;
}

TEST_F(ReaderTest, NumbersKeepTheirType) {
  // With a space between them the minus still joins the number, which stays an integer rather than
  // -(1).
  cell t = deref(*read_text("- 1."));
  EXPECT_TRUE(is_int(t));
  EXPECT_EQ(int_of(t), -1);
  t = deref(*read_text("-0.0."));
  ASSERT_TRUE(is_float(t));
  EXPECT_TRUE(std::signbit(float_of(t)));
  t = deref(*read_text("'it''s'."));
  ASSERT_TRUE(is_atom(t));
  EXPECT_STREQ(atom_name(atom_of(t)), "it's");
}

TEST_F(ReaderTest, DoubleByteCharacters) {
  cell t = deref(*read_text("'\x82\xa0'."));
  ASSERT_TRUE(is_atom(t));
  EXPECT_STREQ(atom_name(atom_of(t)), "\x82\xa0");
  t = deref(*read_text("\x82\xa0x."));  // a name that starts with one is an atom
  ASSERT_TRUE(is_atom(t));
  EXPECT_STREQ(atom_name(atom_of(t)), "\x82\xa0x");
  // With kanji_mode_switch at its starting value the two bytes inside a string make one code, high
  // byte first: 130 * 256 + 160 = 33440; switched off, each byte is its own code.
  EXPECT_EQ(rewritten("\"\x82\xa0\"."), "[33440]");
  kanji_mode_switch = 0;
  EXPECT_EQ(rewritten("\"\x82\xa0\"."), "[130,160]");
  EXPECT_EQ(rewritten("a\x82"), SYNTAX);  // a lead byte cut off by the end
}

TEST_F(ReaderTest, TermsFollowEachOtherAndLineEndsReadAsLayout) {
  begin_text("a. b.\r\nc.\nd. ");
  for (const char* name : {"a", "b", "c", "d"}) {
    cell* t = read_next();
    ASSERT_NE(t, nullptr) << name;
    EXPECT_STREQ(atom_name(atom_of(deref(*t))), name);
  }
  int result = 1;
  // At the end of the text read_next returns null and sets the result to -1, unlike the 0 of a
  // syntax error.
  EXPECT_EQ(read_next(&result), nullptr);
  EXPECT_EQ(result, -1);
}

// "1." before a CR and another byte needs three codes held back: the dot, the CR and the
// byte after it. None may be lost.
TEST_F(ReaderTest, NumberBeforeALoneCarriageReturnLosesNoCode) {
  begin_text("1.\rx.");
  cell* t = read_next();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(int_of(deref(*t)), 1);
  // The x must still arrive, so the codes held back after the 1 were handed on in order.
  t = read_next();
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(atom_name(atom_of(deref(*t))), "x");
}

// A syntax error drops the stream's pushback and skips nothing else.
TEST_F(ReaderTest, AfterASyntaxErrorTheRestIsReadAsTheNextTerm) {
  begin_text("a b. c.");
  int result = 1;
  EXPECT_EQ(read_next(&result), nullptr);
  EXPECT_EQ(result, 0);
  // The next read starts after the dot that ended the refused term.
  cell* t = read_next();
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(atom_name(atom_of(deref(*t))), "c");
}

TEST_F(ReaderTest, VariablesBecomeNamedVariablesCountedBelowTheTerm) {
  cell* t = read_text("f(X, Y, X, _, _).");
  ASSERT_NE(t, nullptr);
  // The cell just below the term holds the count of distinct variables; X counts once however
  // often it occurs.
  EXPECT_EQ(int_of(t[-1]), 4);  // X, Y and two anonymous ones
  const cell* args = ptr_of(deref(*t)) + 1;
  cell* x1 = deref_ptr(const_cast<cell*>(&args[0]));
  cell* x2 = deref_ptr(const_cast<cell*>(&args[2]));
  cell* a1 = deref_ptr(const_cast<cell*>(&args[3]));
  cell* a2 = deref_ptr(const_cast<cell*>(&args[4]));
  EXPECT_EQ(x1, x2);
  EXPECT_NE(a1, a2);
  // A named variable is an unbound cell with the named flag set, and the cell after it holds its
  // name atom; each _ is its own variable, yet both carry the name _.
  ASSERT_TRUE(is_unbound(*x1) && x1->named);
  EXPECT_STREQ(atom_name(atom_of(x1[1])), "X");
  EXPECT_STREQ(atom_name(atom_of(a1[1])), "_");
  // The read's frame counts every cell the read put on the global stack since its mark.
  EXPECT_EQ(last_read_frame().cells, global_top - last_read_frame().global_mark);

  cell* v = read_text("Whole.");
  ASSERT_NE(v, nullptr);
  cell* w = deref_ptr(v);
  ASSERT_TRUE(is_unbound(*w) && w->named);
  EXPECT_STREQ(atom_name(atom_of(w[1])), "Whole");
}

// Joins n copies of part with sep between them: repeated("a", 3, ",") gives a,a,a.
std::string repeated(const char* part, unsigned n, const char* sep = "") {
  std::string s;
  for (unsigned i = 0; i < n; i++) s += (i ? sep : "") + std::string(part);
  return s;
}

std::string variables(unsigned n) {
  std::string s = "[";
  for (unsigned i = 0; i < n; i++) s += (i ? ",V" : "V") + std::to_string(i);
  return s + "].";
}

// Arguments left pending by `levels` nested argument lists of 200 each.
std::string pending(unsigned levels) {
  std::string s;
  // Each level opens f( and 200 arguments before the nested one, so x is read with 200 * levels
  // arguments pending; READ_MAX_PENDING / 200 + 1 levels is more than READ_MAX_PENDING.
  for (unsigned i = 0; i < levels; i++) s += "f(" + repeated("a", 200, ",") + ",";
  return s + "x" + std::string(levels, ')') + ".";
}

// Each limit is tried at its largest accepted value and one past it: 255 arguments, 255 nested
// calls and 255-byte names pass, one more of each is refused, and too many variables or pending
// arguments raise ERR_TOO_DEEP.
TEST_F(ReaderTest, LimitsOfOneTerm) {
  EXPECT_EQ(read_error(variables(READ_MAX_VARIABLES).c_str()), 0);
  EXPECT_EQ(read_error(variables(READ_MAX_VARIABLES + 1).c_str()), ERR_TOO_DEEP);
  EXPECT_EQ(read_error(("f(" + repeated("a", 255, ",") + ").").c_str()), 0);
  EXPECT_EQ(read_error(("f(" + repeated("a", 256, ",") + ").").c_str()), ERR_TEXT);
  EXPECT_EQ(read_error((repeated("f(", 255) + "a" + std::string(255, ')') + ".").c_str()), 0);
  EXPECT_EQ(read_error((repeated("f(", 256) + "a" + std::string(256, ')') + ".").c_str()),
            ERR_BAD_CLAUSE);
  EXPECT_EQ(read_error(pending(READ_MAX_PENDING / 200 + 1).c_str()), ERR_TOO_DEEP);
  EXPECT_EQ(rewritten(("'" + std::string(255, 'q') + "'.").c_str()), std::string(255, 'q'));
  EXPECT_EQ(rewritten(("'" + std::string(256, 'q') + "'.").c_str()), SYNTAX);
  EXPECT_EQ(rewritten((std::string(256, 'q') + ".").c_str()), SYNTAX);
  EXPECT_EQ(rewritten((std::string(256, '1') + ".").c_str()), SYNTAX);
}

TEST_F(ReaderTest, CharacterConversionAppliesOutsideQuotes) {
  // As the expected text shows, after this call an unquoted a reads as b while the quoted 'a' is
  // left alone; mapping a to itself afterwards undoes it.
  set_char_conversion('b', 'a');
  EXPECT_EQ(rewritten("f(a, 'a')."), "f(b,a)");
  set_char_conversion('a', 'a');
  EXPECT_EQ(rewritten("f(a)."), "f(a)");
}

// A read that finds the global stack full collects: the garbage below is reclaimed, and
// everything the read built is a root linked by offsets from the frame's mark, so the whole
// term arrives.
TEST_F(ReaderTest, AReadThatFillsTheGlobalStack) {
  // A 400-cell global stack; with 300 cells of garbage allocated before each read, each read
  // starts with only 100 cells above the garbage.
  area_sizes s = default_area_sizes;
  s.global = 400;
  allocate(s);
  // Atoms and operators are set up again on the new areas before any read.
  intern_fixed_atoms(nullptr);
  define_initial_operators(nullptr);
  const std::string list = "[" + repeated("1", 60, ",") + "|T].";
  const std::string text = "\"" + std::string(60, 'x') + "\".";
  for (const std::string& t : {list, text}) {
    cell* garbage = global_alloc(nullptr, 300);
    for (int i = 0; i < 300; i++) garbage[i] = int_cell(i);
    cell* local = local_top;
    cell* term = nullptr;
    int code = code_of([&] { term = read_text(t.c_str()); });
    ASSERT_EQ(code, 0) << t;
    ASSERT_NE(term, nullptr);
    std::string got = written(term);
    // The string reads as 60 codes of x, each 120; the list's tail T is written as T_ followed by
    // a number, so only the text before it is compared.
    if (t[0] == '"')
      EXPECT_EQ(got, "[" + repeated("120", 60, ",") + "]");
    else
    {
      std::string prefix = "[" + repeated("1", 60, ",") + "|T_";
      EXPECT_EQ(got.substr(0, prefix.size()), prefix);
    }
    EXPECT_LE(global_top, global_limit);
    // Both stacks are put back, so the second text meets the same 300 cells of garbage and the
    // same free space.
    local_top = local;
    global_top = global_base;
  }
  EXPECT_EQ(rewritten("[a,b]."), "[a,b]");
}

}  // namespace
