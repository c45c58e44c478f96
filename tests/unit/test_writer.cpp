// The writer: spacing, quoting, operators, lists with their limits and loop guards, the
// depth limit, floats, and that writeq's text reads back as the same term.
#include <gtest/gtest.h>

#include <string>

#include "areas.h"
#include "atom_table.h"
#include "build.h"
#include "read_write_support.h"
#include "stream.h"
#include "stream_kinds.h"
#include "writer.h"

namespace {

class WriterTest : public ReadWriteTest {};

// Each text read, then written by write, writeq and display. Every writeq text must read
// back to a term that writeq writes the same way.
TEST_F(WriterTest, TermToText) {
  struct row {
    const char* text;
    const char* write;
    const char* writeq;
    const char* display;
  };
  const row rows[] = {
      {"1-(-1).", "1- -1", "1- -1", "-(1,-1)"},
      {"-(1).", "-1", "-1", "-(1)"},
      {"-(-(a)).", "-(-a)", "-(-a)", "-(-(a))"},
      {"-((a,b)).", "- (a,b)", "- (a,b)", "-((a,b))"},
      {"1+2.", "1+2", "1+2", "+(1,2)"},
      {"(a,b).", "a,b", "a,b", "(a,b)"},
      {"f(x) mod 2.", "f(x)mod 2", "f(x)mod 2", "mod(f(x),2)"},
      {"'A'.", "A", "'A'", "'A'"},
      {"''.", "", "''", "''"},
      {"[a|b].", "[a|b]", "[a|b]", "[a|b]"},
      {"[1,2,3].", "[1,2,3]", "[1,2,3]", "[1,2,3]"},
      {"'a b'.", "a b", "'a b'", "'a b'"},
      {"[].", "[]", "[]", "[]"},
      {"{}.", "{}", "{}", "{}"},
      {"','.", ",", "','", "','"},
      {"'don''t'.", "don't", "'don''t'", "'don''t'"},
      {"'%'.", "%", "'%'", "'%'"},
      {"'/*'.", "/*", "'/*'", "'/*'"},
      {"f(;, !, '|').", "f(;,!,|)", "f(;,!,|)", "f(;,!,|)"},
      {"a:-b,c;d->e.", "a:-b,c;d->e", "a:-b,c;d->e", ":-(a,;((b,c),->(d,e)))"},
      {"f((a:-b)).", "f((a:-b))", "f((a:-b))", "f(:-(a,b))"},
      {"1-(2-3).", "1-(2-3)", "1-(2-3)", "-(1,-(2,3))"},
      {"(2^3)^4.", "(2^3)^4", "(2^3)^4", "^(^(2,3),4)"},
      {"- a.", "-a", "-a", "-(a)"},
      {"a = -b.", "a= -b", "a= -b", "=(a,-(b))"},
      {"1 + -2.", "1+ -2", "1+ -2", "+(1,-2)"},
      {"{a,b}.", "{a,b}", "{a,b}", "{(a,b)}"},
      {"'A'(x).", "A(x)", "'A'(x)", "'A'(x)"},
      {"a is b mod c.", "a is b mod c", "a is b mod c", "is(a,mod(b,c))"},
      {"\"ab\".", "[97,98]", "[97,98]", "[97,98]"},
      {"1.0.", "1.00000000000000", "1.00000000000000", "1.00000000000000"},
      {"1.0e20.", "1.00000000000000e+20", "1.00000000000000e+20", "1.00000000000000e+20"},
      {"1.0e-5.", "1.00000000000000e-05", "1.00000000000000e-05", "1.00000000000000e-05"},
      {"-0.0.", "-0.00000000000000", "-0.00000000000000", "-0.00000000000000"},
      {"\\+a.", "\\+a", "\\+a", "\\+(a)"},
      {"f(- , a).", "f(-,a)", "f(-,a)", "f(-,a)"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(rewritten(r.text, WRITE_FLAGS), r.write) << r.text;
    EXPECT_EQ(rewritten(r.text, WRITEQ_FLAGS), r.writeq) << r.text;
    EXPECT_EQ(rewritten(r.text, DISPLAY_FLAGS), r.display) << r.text;
    std::string again = std::string(r.writeq) + " .";
    EXPECT_EQ(rewritten(again.c_str()), r.writeq) << "read back: " << again;
  }
}

TEST_F(WriterTest, VariablesShowTheirNameAndPlace) {
  cell* t = read_text("f(X, _, X).");
  ASSERT_NE(t, nullptr);
  const cell* args = ptr_of(deref(*t)) + 1;
  std::string x = std::to_string(deref_ptr(const_cast<cell*>(&args[0])) - global_base);
  std::string anon = std::to_string(deref_ptr(const_cast<cell*>(&args[1])) - global_base);
  EXPECT_EQ(written(t), "f(X_" + x + ",__" + anon + ",X_" + x + ")");
  cell* v = global_alloc(nullptr, 1);
  *v = unbound_cell();
  EXPECT_EQ(written(v), "_" + std::to_string(v - global_base));
}

// A list [1..n] on the global stack.
cell* numbers(word n) {
  cell* pairs = global_alloc(nullptr, 2 * static_cast<uword>(n));
  for (word i = 0; i < n; i++) {
    pairs[2 * i] = int_cell(i + 1);
    pairs[2 * i + 1] = i + 1 < n ? list_cell(pairs + 2 * i + 2) : atom_cell(ATOM_NIL);
  }
  cell* c = global_alloc(nullptr, 1);
  *c = list_cell(pairs);
  return c;
}

TEST_F(WriterTest, ListLengthLimitAndLoops) {
  write_list_length = 2;
  EXPECT_EQ(written(numbers(2)), "[1,2]");
  EXPECT_EQ(written(numbers(3)), "[1,2|~]");
  write_list_length = 3000;
  cell* pair = global_alloc(nullptr, 3);
  pair[0] = atom_cell(ATOM_TRUE);
  pair[1] = list_cell(pair);  // X = [true|X]
  pair[2] = list_cell(pair);
  EXPECT_EQ(written(&pair[2]), "[true|<LOOP>]");
  pair[0] = list_cell(pair);  // the head points back as well
  pair[1] = atom_cell(ATOM_NIL);
  EXPECT_EQ(written(&pair[2]), "[<LOOP>]");
}

TEST_F(WriterTest, DeepTermsEndInATilde) {
  word f = intern_atom(nullptr, "f");
  cell* inner = global_alloc(nullptr, 1);
  *inner = atom_cell(ATOM_TRUE);
  for (int i = 0; i < 300; i++) {
    cell* block = global_alloc(nullptr, 2);
    block[0] = atom_cell(f);
    block[1] = *inner;
    *inner = struct_cell(block, 1);
  }
  std::string out = written(inner);
  EXPECT_EQ(out, std::string(127 * 2, ' ').replace(0, 254, [] {
              std::string s;
              for (int i = 0; i < 127; i++) s += "f(";
              return s;
            }()) + "~" + std::string(127, ')'));
}

TEST_F(WriterTest, LongAtomsAreWrittenWhole) {
  std::string name(300, 'q');
  name[150] = '\'';
  cell* a = global_alloc(nullptr, 1);
  *a = atom_cell(intern_atom(nullptr, name.c_str()));
  std::string doubled = name;
  doubled.insert(150, "'");
  EXPECT_EQ(written(a, WRITE_FLAGS), name);
  EXPECT_EQ(written(a), "'" + doubled + "'");
}

TEST_F(WriterTest, StreamsAndSlots) {
  cell c[3] = {stream_cell(string_stream), make_cell(TAG_VAR_SLOT, 0, 1), int_cell(7)};
  std::string fp = written(&c[0]);
  EXPECT_EQ(fp.substr(0, 3), "fp_");
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef", 3), std::string::npos) << fp;
  EXPECT_EQ(written(&c[1]), "_1");
  std::string out;
  // With a variable area, slot 1 is the cell one stride (2) in.
  const cell area[4] = {int_cell(0), int_cell(0), int_cell(42), int_cell(0)};
  stream_object* s = string_stream;
  string_stream_clear();
  write_term(nullptr, s, &c[1], 0, WC_NOTHING, WRITEQ_FLAGS, area, 2);
  EXPECT_EQ(std::string(string_stream_text(), string_stream_length()), "42");
}

}  // namespace
