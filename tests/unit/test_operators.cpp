// Operators and character conversion through their predicates: op/3, current_op/3,
// char_conversion/2 and current_char_conv/2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "drive.h"
#include "operators.h"
#include "read_write_support.h"

namespace {

// The fixture builds builtin arguments as cells on the global area, so each pointer stays valid
// after the helper that made it returns.
class OperatorTest : public ReadWriteTest {
 protected:
  cell* atom(const char* name) { return value(atom_cell(intern_atom(nullptr, name))); }
  // One global cell per value; a builtin gets its address, as it would get an argument cell.
  cell* value(cell c) {
    cell* p = global_alloc(nullptr, 1);
    *p = c;
    return p;
  }
  cell* var() { return value(unbound_cell()); }
  // Each call runs in a frame of its own, zeroed and passed through entry_check before the builtin
  // gets it.
  step op(cell* p, cell* t, cell* n) {
    frame f{};
    entry_check(&f);
    return call_builtin(&f, bi_op_3, {p, t, n});
  }
  // The code caught while op/3 runs, or 0 when it raises none.
  int op_error(cell* p, cell* t, cell* n) {
    return code_of([&] { op(p, t, n); });
  }
};

TEST_F(OperatorTest, OpDefinesReplacesAndRemoves) {
  // Before op/3 defines it, === is no operator, so the text does not read.
  EXPECT_EQ(rewritten("a === b."), "<syntax error>");
  EXPECT_EQ(op(value(int_cell(700)), atom("xfx"), atom("===")), SUCCEED);
  EXPECT_EQ(rewritten("a === b."), "a===b");
  EXPECT_EQ(rewritten("a === b.", DISPLAY_FLAGS), "===(a,b)");
  // Priority 0 removes the definition, and the text no longer reads.
  EXPECT_EQ(op(value(int_cell(0)), atom("xfx"), atom("===")), SUCCEED);
  EXPECT_EQ(rewritten("a === b."), "<syntax error>");
  // A new infix definition of - keeps the prefix one.
  EXPECT_EQ(op(value(int_cell(200)), atom("xfy"), atom("-")), SUCCEED);
  // With xfy the right side may hold the same priority, so a - b - c groups to the right.
  EXPECT_EQ(rewritten("a - b - c.", DISPLAY_FLAGS), "-(a,-(b,c))");
  EXPECT_EQ(rewritten("- a.", DISPLAY_FLAGS), "-(a)");
  EXPECT_EQ(op(value(int_cell(100)), atom("xf"), atom("##")), SUCCEED);
  EXPECT_EQ(rewritten("a ## .", DISPLAY_FLAGS), "##(a)");
  EXPECT_EQ(rewritten("a ## ."), "a##");
}

TEST_F(OperatorTest, OpRefusesBadArguments) {
  // A type atom that names no operator type fails; it raises no error.
  EXPECT_EQ(op(value(int_cell(700)), atom("foo"), atom("bar")), FAIL);
  EXPECT_EQ(op_error(atom("a"), atom("xfx"), atom("bar")), ERR_TYPE);
  EXPECT_EQ(op_error(value(int_cell(700)), var(), atom("bar")), ERR_TYPE);
  EXPECT_EQ(op_error(value(int_cell(700)), atom("xfx"), value(int_cell(1))), ERR_TYPE);
  // Priorities that do not fit the priority bits would change the type.
  EXPECT_EQ(op_error(value(int_cell(4096)), atom("xfx"), atom("bar")), ERR_TYPE);
  EXPECT_EQ(op_error(value(int_cell(-1)), atom("xfx"), atom("bar")), ERR_TYPE);
  // 4095 is accepted, and op_lookup gives it back unchanged along with the type.
  EXPECT_EQ(op_error(value(int_cell(4095)), atom("xfx"), atom("bar")), 0);
  op_info info;
  EXPECT_EQ(op_lookup(intern_atom(nullptr, "bar"), OP_INFIX, &info), 4095u);
  EXPECT_EQ(info.type, unsigned{OPT_XFX});
}

// current_op/3 solutions, each "priority type name".
std::vector<std::string>* found;
// found and answers are globals because a continuation gets only the two frames: the test points
// them at its vector and at the cells passed as arguments.
cell* answers;
// Writes one solution as "priority type name" and returns FAIL, so run_goal backtracks into
// current_op/3 for the next one; the goal fails once all of them are listed.
step collect(frame*, frame*) {
  std::string s = std::to_string(int_of(deref(answers[0]))) + " " +
                  atom_name(atom_of(deref(answers[1]))) + " " + atom_name(atom_of(deref(answers[2])));
  found->push_back(s);
  return FAIL;
}

step collect_pair(frame*, frame*) {
  found->push_back(std::string(atom_name(atom_of(deref(answers[0])))) + " " +
                   atom_name(atom_of(deref(answers[1]))));
  return FAIL;
}

TEST_F(OperatorTest, CurrentOpGoesByAtomThenKind) {
  std::vector<std::string> got;
  found = &got;
  // Three unbound cells, with a reference to each pushed as an argument of current_op/3; the three
  // are popped again at the end.
  answers = global_alloc(nullptr, 3);
  for (int i = 0; i < 3; i++) {
    answers[i] = unbound_cell();
    local_push(ref_cell(answers + i));
  }
  EXPECT_EQ(run_goal(bi_current_op_3, collect), FAIL);
  // With all three unbound, every defined operator is listed: 52 of them.
  ASSERT_EQ(got.size(), 52u);
  EXPECT_EQ(got[0], "1200 fx :-");  // :- is atom 3, the first with definitions
  EXPECT_EQ(got[1], "1200 xfx :-");
  local_top -= 3;

  got.clear();
  // With the name bound to -, only its two definitions come back, prefix first.
  answers[2] = atom_cell(ATOM_MINUS);
  for (int i = 0; i < 3; i++) local_push(ref_cell(answers + i));
  EXPECT_EQ(run_goal(bi_current_op_3, collect), FAIL);
  EXPECT_EQ(got, (std::vector<std::string>{"500 fx -", "500 yfx -"}));
  local_top -= 3;
}

TEST_F(OperatorTest, CharConversionPairs) {
  frame f{};
  entry_check(&f);
  EXPECT_EQ(call_builtin(&f, bi_char_conversion_2, {atom("a"), atom("b")}), SUCCEED);
  EXPECT_EQ(rewritten("a."), "b");
  // An integer code is taken as the character; mapping a to itself undoes the earlier a to b.
  EXPECT_EQ(call_builtin(&f, bi_char_conversion_2, {value(int_cell('a')), atom("a")}), SUCCEED);
  EXPECT_EQ(rewritten("a."), "a");
  // An unbound character raises a type error, and so does the empty atom below.
  EXPECT_EQ(code_of([&] { call_builtin(&f, bi_char_conversion_2, {var(), atom("a")}); }), ERR_TYPE);
  EXPECT_EQ(code_of([&] { call_builtin(&f, bi_char_conversion_2, {atom(""), atom("a")}); }), ERR_TYPE);
  EXPECT_EQ(call_builtin(&f, bi_char_conversion_2, {atom("\x82\xa0"), atom("x")}), SUCCEED);
  // The two-byte atom is converted as one code whose high byte is the first byte.
  EXPECT_EQ(convert_char(0x82a0), 'x');

  std::vector<std::string> got;
  found = &got;
  answers = global_alloc(nullptr, 2);
  for (int i = 0; i < 2; i++) {
    answers[i] = unbound_cell();
    local_push(ref_cell(answers + i));
  }
  // Only the two-byte pair is listed: the a to a mapping that undid a to b is not one.
  EXPECT_EQ(run_goal(bi_current_char_conv_2, collect_pair), FAIL);
  EXPECT_EQ(got, (std::vector<std::string>{"\x82\xa0 x"}));
  local_top -= 2;

  // 256 pairs fill the table: a new one fails, changing or removing one still works.
  clear_char_conversions();
  // Each of the CHAR_CONVERSION_PAIRS pairs is set straight, leaving the table full.
  for (int c = 1; c <= CHAR_CONVERSION_PAIRS; c++) ASSERT_EQ(set_char_conversion(c + 1000, c), 1);
  // A new pair through char_conversion/2 on a full table fails; it raises no error.
  EXPECT_EQ(call_builtin(&f, bi_char_conversion_2, {value(int_cell(300)), value(int_cell(301))}), FAIL);
  EXPECT_EQ(set_char_conversion(5, 5), 1);
  EXPECT_EQ(convert_char(5), 5);
  EXPECT_EQ(set_char_conversion(7, 300), 1);
}

}  // namespace
