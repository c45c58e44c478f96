// The CaboCha glue against a test double of the library (cabocha_double.cpp), opened by the
// same loader from a directory named by Orvel-Prolog: option vectors as the library receives
// them, token and chunk terms from canned trees, and the walks that must fail.
#include <cstdlib>
#include <string>

#include "builtin_table.h"
#include "cabocha_glue.h"
#include "interpreter.h"
#include "io_test_support.h"
#include "modules.h"
#include "operators.h"
#include "test_paths.h"

#if !ORVEL_WIDE_CELLS
namespace {

class CabochaGlueTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    define_initial_operators(nullptr);
    register_kernel_builtins(nullptr);
    run_module_init(nullptr, &cabocha_glue_module);
    record_startup_end();
    reset_debug_switches();
    set_engine_mode(0);
  }
  // Consults the program with the double's folder as the installation directory (the glue
  // loads the library on its first use) and answers what its directives wrote.
  std::string run(const std::string& program) {
    setenv("Orvel-Prolog", test_paths::cabocha_double, 1);
    std::string out = consult_capture(common + program);
    unsetenv("Orvel-Prolog");
    return out;
  }
  const std::string common =
      "t(G) :- ( G -> write(succ) ; write(fail) ), nl.\n"
      "tree(Text, T) :- cabocha_new(P, x), cabocha_sparse_totree(P, Text, T).\n"
      "len([], 0).\nlen([_|L], N) :- len(L, M), N is M + 1.\n";
};

TEST_F(CabochaGlueTest, OptionVectorsKeepNonEmptyNamesAndEndWithNull) {
  EXPECT_EQ(run(":- cabocha_new(_, []), cabocha_strerror(0, M), writeq(M), nl.\n"
                ":- cabocha_new(_, ['', x]), cabocha_strerror(0, M), writeq(M), nl.\n"
                ":- cabocha_new(_, [prog, '-d', dir]), cabocha_strerror(0, M), writeq(M), nl.\n"
                ":- t(cabocha_new(_, fail)), cabocha_strerror(0, M), writeq(M), nl.\n"
                ":- cabocha_new(P, x), cabocha_strerror(P, M), writeq(M), nl.\n"),
            "'1:[]'\n'1:x'\n'3:prog|-d|dir'\nfail\n'1:fail'\ndouble\n");
}

TEST_F(CabochaGlueTest, ChunkTermsCarryTheirTokensAfterSixItems) {
  EXPECT_EQ(run(":- tree(skip, T), cabocha_tree_get_chunk_list(T, L), writeq(L), nl.\n"
                ":- tree(three, T), cabocha_tree_get_chunk_list(T, [C]), len(C, N),\n"
                "   C = [_, _, _, _, _, _, [S1|_], [S2|_], [S3|_]], write(N/S1/S2/S3), nl.\n"
                ":- tree(three, T), cabocha_tree_size(T, N), write(N), nl.\n"),
            "[[2,1,2,abc,0.500000000000000,[f1,f2],[a,'A,x',na,['A',x],ta,tb,tc,td,0],"
            "[c,'C',nc,['C'],*,*,*,*,2]]]\n"
            "9/a/b/c\n3\n");
}

TEST_F(CabochaGlueTest, EmptyTextsAreStarsAndMissingRecordsFail) {
  EXPECT_EQ(run(":- tree(empty, T), cabocha_tree_get_token(T, 0, X), writeq(X), nl,\n"
                "   cabocha_tree_get_chunk_list(T, [[_, _, _, I, _, F|_]]), writeq([I, F]), nl.\n"
                ":- tree(null, T), t(cabocha_tree_get_token(T, 0, _)),\n"
                "   t(cabocha_tree_get_token(T, 1, _)), t(cabocha_tree_get_chunk_list(T, _)).\n"
                ":- tree(three, T), t(cabocha_tree_get_token(T, 3, _)),\n"
                "   t(cabocha_tree_get_token(T, -1, _)).\n"
                ":- tree(nochunk, T), t(cabocha_tree_get_chunk_list(T, _)).\n"
                ":- t(tree(other, _)).\n"
                ":- cabocha_new(P, x), cabocha_sparse_tostr(P, [104, 105], R), writeq(R), nl.\n"),
            "[e,'E',ne,[],*,*,*,*,7]\n[*,[]]\nsucc\nfail\nfail\nfail\nfail\nfail\nfail\n"
            "[112,97,114,115,101,100,58,104,105,10]\n");
}

}  // namespace
#endif
