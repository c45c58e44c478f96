// SQL text from a template and parameters, driven from Prolog text through a test predicate:
// the Part's texts where values need no change, and the values that would change what the
// statement does refused with error 9.
#include <string>

#include "builtin_table.h"
#include "foreign.h"
#include "io_test_support.h"
#include "modules.h"
#include "odbc_sql_build.h"
#include "operators.h"

namespace {

// sql_text(Template, Params, Codes).
step sql_text_3(frame* f) {
  // Template is argument 0 and Params argument 1 of the three this call gets, and arg_cell picks
  // each by the arity 3 and its index.
  entry_check(f);
  // The built text is written into this pushed cell, which starts as the empty-list atom; unifying
  // it with Codes then decides between SUCCEED and FAIL.
  cell* text = local_push(atom_cell(ATOM_NIL));
  build_sql_text(f, arg_cell(f, 3, 0), arg_cell(f, 3, 1), text);
  return unify(arg_cell(f, 3, 2), text) ? SUCCEED : FAIL;
}

// The only predicate of the test module: sql_text/3, served by sql_text_3.
const module_pred preds[] = {{"sql_text", 3, sql_text_3}};
// Every slot but the predicate table and its count of 1 is null or zero; run_module_init in SetUp
// registers it by this descriptor.
const module_desc sql_text_module = {"sql_text", nullptr, 0, nullptr, nullptr, 0, nullptr, 0,
                                     preds,      1,       nullptr};

class SqlBuildTest : public IoTest {
 protected:
  // Operators come first because consult_capture reads the directives, and t/2 itself, with :-, ->
  // and ;. The module is registered after the kernel builtins that t/2 calls (errorset, name,
  // write).
  void SetUp() override {
    IoTest::SetUp();
    define_initial_operators(nullptr);
    register_kernel_builtins(nullptr);
    run_module_init(nullptr, &sql_text_module);
    record_startup_end();
    set_engine_mode(0);
  }
  // Each program gets t/2 put in front, so its directives can call it.
  std::string run(const std::string& program) {
    return consult_capture(common + program);
  }
  // t(Template, Params) writes the text, or the error code.
  const std::string common =
      "t(T, P) :- errorset(sql_text(T, P, C), S), ( S == succ -> name(A, C), write(A) ; "
      "write(error(S)) ), nl.\n";
};

// Traced from the expectations: [2024, 5, 7] goes in as '2024/5/7' and [2024, 13, 7] is error 9; a
// variable with no value left writes nothing ("y = "); values beyond the variables are dropped;
// nested code lists are flattened, so [42] writes *; "codes" and '' go in as their text.
TEST_F(SqlBuildTest, ValuesThatNeedNoChangeGiveThePartsText) {
  EXPECT_EQ(run(":- t(['SELECT id, name FROM t WHERE id > ', X], [10]).\n"
                ":- t(['INSERT INTO u VALUES (', A, ', ''', B, ''', ', C, ')'], "
                "[[2024, 5, 7], ab, 12]).\n"
                ":- t(['d = ', X], [[2024, 13, 7]]).\n"
                ":- t(['x = ', X, ' AND y = ', Y], [1.5]).\n"
                ":- t(['x = ', X], [1, 2, 3]).\n"
                ":- t([[[83, 69], 'LECT'], ' ', X, [42]], [abc_1]).\n"
                ":- t(['n = ''', X, ''''], ['a b']).\n"
                ":- t(['n = ''', X, ''''], [\"codes\"]).\n"
                ":- t(['id = ', X], [-5]).\n"
                ":- t(['id = ', X], ['']).\n"),
            "SELECT id, name FROM t WHERE id > 10\n"
            "INSERT INTO u VALUES ('2024/5/7', 'ab', 12)\n"
            "error(9)\n"
            "x = 1.5 AND y = \n"
            "x = 1\n"
            "SELECT abc_1*\n"
            "n = 'a b'\n"
            "n = 'codes'\n"
            "id = -5\n"
            "id = \n");
}

// Inside quotes only the quote is doubled, so 'O''Brien' stays one value. Every other row is
// refused: a lead byte before a quote, a text with spaces or punctuation outside quotes, a number
// written right after a minus, a value inside a comment, a compound as a value and a compound in
// the template.
TEST_F(SqlBuildTest, ValuesThatWouldChangeTheStatementAreRefusedOrEscaped) {
  EXPECT_EQ(run(":- t(['n = ''', X, ''''], ['x'' OR ''1''=''1']).\n"
                ":- t(['n = ''', X, ''''], ['O''Brien']).\n"
                ":- t(['n = ''', X, ''''], [[129, 39, 32, 79, 82]]).\n"
                ":- t(['id = ', X], ['1 OR 1=1']).\n"
                ":- t(['id = 0 -', X], [-5]).\n"
                ":- t(['id = ', X], ['1); DROP TABLE t; --']).\n"
                ":- t(['id = 1 -- ', X], [2]).\n"
                ":- t(['x = ', X], [f(1)]).\n"
                ":- t([f(1)], []).\n"),
            "n = 'x'' OR ''1''=''1'\n"
            "n = 'O''Brien'\n"
            "error(9)\n"
            "error(9)\n"
            "error(9)\n"
            "error(9)\n"
            "error(9)\n"
            "error(9)\n"
            "error(9)\n");
}

}  // namespace
