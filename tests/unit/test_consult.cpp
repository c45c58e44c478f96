// Consulting through its entries: clauses added or replaced, syntax and assert errors reported
// once without a backtrace while the load goes on, the file-error rule, the state a consult
// leaves behind, and the interpreter's list goals.
#include <string>

#include "builtin_table.h"
#include "consult.h"
#include "drive.h"
#include "error_messages.h"
#include "errors.h"
#include "interpreter.h"
#include "io_test_support.h"
#include "operators.h"
#include "modules.h"
#include "proc_table.h"

namespace {

class ConsultTest : public KernelProgramTest {
 protected:
  // Runs the goal through call/1 to its end (every solution rejected).
  int run(cell* goal) {
    cell* base = local_top;
    push_value(goal);
    int code = code_of([] { run_goal(bi_call_1, [](frame*, frame*) -> step { return FAIL; }); });
    local_top = base;
    return code;
  }
  // The message of code and the newline that ends it when no backtrace follows.
  static std::string message_line(int code) {
    char text[8193];
    std::string m = read_error_message(code, text, sizeof text)
                        ? std::string(text)
                        : "ERROR NO." + std::to_string(code);
    return m + "\x1f";
  }
  static unsigned clauses(const char* name, unsigned arity) {
    return count_clauses(intern_atom(nullptr, name), arity);
  }
  // The consult left nothing behind: no mode, no marks, the input stack as it was.
  void expect_clean(int input_index) {
    EXPECT_EQ(modes.consult_mode, 0);
    EXPECT_EQ(modes.consult_flag, 0);
    EXPECT_EQ(input_stack_index, input_index);
    for (proc_node* p = proc_table_base + 1; p < next_free_proc(); p++)
      EXPECT_FALSE(p->flags & PROC_RECONSULT);
  }
};

TEST_F(ConsultTest, ConsultAddsReconsultReplaces) {
  cell* ab = file_atom("ab.pl", "a(1).\na(2).\n");
  ASSERT_EQ(call(bi_consult_1, {ab}), SUCCEED);
  ASSERT_EQ(call(bi_consult_1, {ab}), SUCCEED);
  EXPECT_EQ(clauses("a", 1), 4u);
  expect_clean(0);
  ASSERT_EQ(call(bi_reconsult_1, {ab}), SUCCEED);
  ASSERT_EQ(call(bi_reconsult_1, {ab}), SUCCEED);
  EXPECT_EQ(clauses("a", 1), 2u);
  expect_clean(0);
  // p/0 defined by hand, then by a file of two clauses: both replace it.
  ASSERT_EQ(call(bi_consult_1, {file_atom("p0.pl", "p.\nq.\n")}), SUCCEED);
  ASSERT_EQ(call(bi_reconsult_1, {file_atom("p1.pl", "p :- a(1).\np :- a(2).\nend_of_file.\n")}),
            SUCCEED);
  EXPECT_EQ(clauses("p", 0), 2u);
  EXPECT_EQ(clauses("q", 0), 1u) << "a predicate the file does not define stays";
  EXPECT_EQ(clauses("end_of_file", 0), 1u) << "the atom end_of_file is an ordinary fact";
}

// One message per bad term, without a backtrace even in the backtrace error mode; the terms
// around it are loaded.
TEST_F(ConsultTest, ErrorsAreReportedOnceAndTheLoadGoesOn) {
  modes.error_mode = 2;
  CapturedOutput out;
  struct row {
    const char* what;
    const char* text;
    int code;  // the one error reported
  } rows[] = {
      {"syntax error inside", "b(1).\nb(2 3, x).\nb(3).\n", ERR_TEXT},
      {"syntax error at the stop", "b(1).\nb(2, .\nb(3).\n", ERR_TEXT},
      {"quoted text in the bad term", "b(1).\nb(2 'x. y'). b(3).\n", ERR_TEXT},
      {"a number as a clause", "b(1).\n7.\nb(3).\n", ERR_BAD_CLAUSE},
  };
  int n = 0;
  for (const row& r : rows) {
    CapturedOutput::text().clear();
    ASSERT_EQ(call(bi_reconsult_1, {file_atom("e" + std::to_string(n++), r.text)}), SUCCEED)
        << r.what;
    EXPECT_EQ(CapturedOutput::text(), message_line(r.code)) << r.what;
    EXPECT_EQ(clauses("b", 1), 2u) << r.what;
    expect_clean(0);
  }
}

TEST_F(ConsultTest, FileErrorRule) {
  for (int sw : {0, 1}) {
    file_error_switch = sw;
    EXPECT_EQ(error_of(bi_consult_1, {new_int(1)}), ERR_TYPE) << "whatever the switch";
    EXPECT_EQ(error_of(bi_reconsult_1, {new_var()}), ERR_TYPE);
    step answer = SUCCEED;
    int code = error_of(bi_consult_1, {file_atom("nofile")}, &answer);
    if (sw == 0) EXPECT_EQ(code, ERR_INPUT);
    else EXPECT_TRUE(code == 0 && answer == FAIL);
    expect_clean(0);
  }
}

// A consult reads on from a file already on the input stack, and pops it at the end.
TEST_F(ConsultTest, FileAlreadyOnTheInputStackIsReadOnAndClosed) {
  cell* f = file_atom("half.pl", "c(1).\nc(2).\n");
  ASSERT_EQ(call(bi_see_1, {f}), SUCCEED);
  cell* t = new_var();
  ASSERT_EQ(call(bi_read_1, {t}), SUCCEED);
  cell* other = file_atom("other", "");
  ASSERT_EQ(call(bi_see_1, {other}), SUCCEED);
  ASSERT_EQ(input_stack_index, 2);
  ASSERT_EQ(call(bi_consult_1, {f}), SUCCEED);
  EXPECT_EQ(clauses("c", 1), 1u);
  EXPECT_EQ(input_stack_index, 1);
  EXPECT_EQ(stream_name(current_input()), atom_value(other));
}

TEST_F(ConsultTest, EditStreamIsEmptyForNow) {
  cell* before = local_top;
  EXPECT_EQ(call(bi_e_consult_0, {}), SUCCEED);
  EXPECT_EQ(call(bi_e_reconsult_0, {}), SUCCEED);
  EXPECT_EQ(local_top, before);
  expect_clean(0);
}

TEST_F(ConsultTest, ListGoalsConsultAndReconsult) {
  cell* a = file_atom("la.pl", "d(1).\n");
  cell* b = file_atom("lb.pl", "d(2).\n");
  ASSERT_EQ(call(bi_consult_1, {a}), SUCCEED);
  cell* list = new_list({a, new_struct(ATOM_MINUS, {b}), a});
  ASSERT_EQ(call(consult_goal_list, {list}), SUCCEED);
  EXPECT_EQ(clauses("d", 1), 2u) << "d(2) replaced d/1, then d(1) was added";
  EXPECT_EQ(call(consult_goal_list, {new_atom(ATOM_NIL)}), SUCCEED);
  EXPECT_EQ(error_of(consult_goal_list, {new_list({new_int(1)})}), ERR_TYPE);
  EXPECT_EQ(error_of(consult_goal_list, {new_list({a}, new_atom(ATOM_USER))}), ERR_TYPE)
      << "an improper tail";
  expect_clean(0);
}

// Directives run silently to their first success on clean stacks; an error or abort inside
// one ends only that directive; a directive may switch the input the consult reads.
TEST_F(ConsultTest, DirectivesRunToTheirFirstSuccess) {
  file_atom("more.pl", "m(1).\n");
  std::string text =
      ":- fail.\n"
      "?- write(1), nl.\n"
      ":- (X = a ; X = b), write(X), nl, assert(e(X)).\n"
      ":- X = bound.\n"
      ":- write(X), nl.\n"
      ":- abort.\n"
      ":- X is foo + 1.\n"
      ":- write(after), nl.\n"
      ":- see('" + path("more.pl") + "').\n"
      "never(read).\n";
  ASSERT_EQ(call(bi_consult_1, {file_atom("d.pl", text.c_str())}), SUCCEED);
  std::string out = user_out();
  EXPECT_EQ(out.substr(0, 4), "1\x1f" "a\x1f");
  EXPECT_EQ(out.find("bound"), std::string::npos) << "a binding of an earlier directive survived";
  EXPECT_EQ(out.substr(out.size() - 6), "after\x1f");
  EXPECT_EQ(clauses("e", 1), 1u);
  EXPECT_EQ(clauses("m", 1), 1u) << "the consult reads on from the file the directive saw";
  EXPECT_EQ(clauses("never", 1), 0u);
  EXPECT_EQ(modes.consult_mode, 0);
}

// A throw inside a directive passes through the consult, which closes its file first.
TEST_F(ConsultTest, ThrowPassesThroughAndClosesTheFile) {
  cell* f = file_atom("t.pl", ":- throw(oops).\nd(1).\n");
  cell* caught = new_struct(intern_atom(nullptr, "catch"),
                            {new_atom(intern_atom(nullptr, "oops")),
                             new_struct(intern_atom(nullptr, "consult"), {f})});
  EXPECT_EQ(run(caught), 0);
  EXPECT_EQ(clauses("d", 1), 0u);
  expect_clean(0);
}

}  // namespace
