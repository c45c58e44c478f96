// rexpl from native code: the subject conversion and the compiler's entries, driven from
// Prolog text through a small test module whose predicates call them.
#include <string>

#include "builtin_table.h"
#include "fixed_atoms.h"
#include "interpreter.h"
#include "io_test_support.h"
#include "modules.h"
#include "operators.h"
#include "rexpl.h"
#include "utility_module.h"

namespace {

// rexpl_subject_codes(Subject, Codes).
step test_subject_codes_2(frame* f) {
  entry_check(f);
  cell* codes = local_push(atom_cell(ATOM_NIL));
  if (!rexpl_subject_codes(f, arg_cell(f, 2, 0), codes)) return FAIL;
  return unify(arg_cell(f, 2, 1), codes) ? SUCCEED : FAIL;
}

// first_match(Codes, Pattern, Match, After, Before, Groups): the pattern text compiled, then
// the first answer from the native entry, its terms unified afterwards.
step test_first_match_6(frame* f) {
  entry_check(f);
  cell* compiled = local_push(atom_cell(ATOM_NIL));
  if (!rexpl_compile(f, arg_cell(f, 6, 1), compiled)) return FAIL;
  cell* out = local_top;
  for (int i = 0; i < 4; i++) local_push(atom_cell(ATOM_NIL));
  if (!rexpl_search_first(f, arg_cell(f, 6, 0), compiled, out, out + 1, out + 2, out + 3))
    return FAIL;
  for (unsigned i = 0; i < 4; i++)
    if (!unify(arg_cell(f, 6, 2 + i), out + i)) return FAIL;
  return SUCCEED;
}

const module_pred test_preds[] = {{"subject_codes", 2, test_subject_codes_2},
                                  {"first_match", 6, test_first_match_6}};
const module_desc rexpl_test_module = {
    "rexpl_test", nullptr, 0, nullptr, nullptr, 0, nullptr, 0, test_preds, 2, nullptr,
};

class RexplTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    define_initial_operators(nullptr);
    register_kernel_builtins(nullptr);
    run_module_init(nullptr, &utility_module);
    run_module_init(nullptr, &rexpl_test_module);
    record_startup_end();
    reset_debug_switches();
    set_engine_mode(0);
  }
  // Consults the program (its directives write what they find) and answers what was written,
  // line ends shown as "\n".
  std::string run(const std::string& program) {
    return consult_capture(":- errormode(_, 0).\n" + program);
  }
};

TEST_F(RexplTest, SubjectConversionTakesTheFirstRuleThatApplies) {
  EXPECT_EQ(run("s(S) :- subject_codes(S, C) -> write(C), nl ; write(fails), nl.\n"
                ":- s(f(x)), s('A b'), s(12), s(X is 1+2), s(call(Z, Z = abc)).\n"
                ":- s(call(X, (X = [], Y = 1))), s(call(X, fail)), s(call(_, true)).\n"
                ":- s([]), s(_), s(''), s([a, f(b)|c]), s(call(X, X = (Y is 2*3))).\n"
                ":- s('[]'), s(\"\"), s(-7).\n"),
            "[102,40,120,41]\n[65,32,98]\n[49,50]\n[51]\n[97,98,99]\n"
            "fails\nfails\nfails\n"
            "fails\nfails\n[]\n[a,f(b)|c]\n[54]\n"
            "fails\nfails\n[45,55]\n");
}

TEST_F(RexplTest, SubjectConversionPassesTheErrorsOfItsSteps) {
  EXPECT_EQ(run("e(S) :- errorset(subject_codes(S, _), E), write(E), nl.\n"
                ":- e(X is foo + 1), e(call(_, error(7))), e(X is 1 / 0).\n"),
            "26\n7\n22\n");
}

// The search from native code, as the CGI module separates a request's parts: the first
// answer only, Before from the subject's start, the subject's cells shared by After.
TEST_F(RexplTest, FirstMatchFromNativeCode) {
  EXPECT_EQ(run(R"P(f(S, P) :- first_match(S, P, M, A, B, G) -> write(M/A/B/G), nl ; write(none), nl.
:- f([45,45,115,31,110,45,45,115,45,45], '--s'), f("a=""v""", '="(.*?)"').
:- f("abc", x), f("ab", '^b'), f([97,31,98], '^b'), f([120,13,10], 'x$').
:- S = "xyz", first_match(S, y, _, A, _, _), S = [_, _|T], T == A, write(shared), nl.
)P"),
            "[45,45,115]/[31,110,45,45,115,45,45]/[]/[]\n"
            "[61,34,118,34]/[]/[97]/[[118]]\n"
            "none\nnone\n[98]/[]/[97]/[]\n[120]/[31]/[]/[]\n"
            "shared\n");
}

}  // namespace
