// The backtrace of error mode 2: the message, "     ---- Backtrace", then the goals the
// active interpreted calls were running, innermost first, with their clauses' variable names,
// unquoted and without operator syntax, as the bindings stood when the innermost goal began.
#include "builtin_table.h"
#include "drive.h"
#include "engine_modes.h"
#include "error_messages.h"
#include "interpreter.h"
#include "io_test_support.h"
#include "jump.h"
#include "modules.h"
#include "operators.h"
#include "reader.h"
#include "session_hooks.h"

namespace {

class BacktraceTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    connect_session_layer();  // the goals' writer
    define_initial_operators(nullptr);
    register_kernel_builtins(nullptr);
    record_startup_end();
    set_engine_mode(0);
    error_message_path = nullptr;  // the fallback text: these tests are about the layout
  }
  // The term of a text (its cell on the local stack).
  cell* term(const char* text) {
    string_stream_clear();
    string_stream_puts(text);
    string_stream_puts(" .");
    string_stream_rewind();
    frame r = child_of(&f_, nullptr, nullptr);
    EXPECT_EQ(read_term(&r, string_stream), READ_TERM) << text;
    return local_top - 1;
  }
  void assert_clause(const char* text) { ASSERT_EQ(call(bi_assert_1, {term(text)}), SUCCEED); }
  // Runs the goal of a text through call/1 to its first failure or error; the error code.
  int run(const char* text) {
    cell* goal = term(text);
    user_out().clear();
    return code_of([&] {
      local_push(*goal);
      run_goal(bi_call_1, [](frame*, frame*) -> step { return FAIL; });
    });
  }
};

// r's error(9) is its clause's last goal, run in place of r's call (no frame is left for r),
// so the innermost goal shown is q's r(B).
TEST_F(BacktraceTest, NestedCallsWriteTheirCurrentGoalsInnermostFirst) {
  assert_clause("p(X) :- q(X, Y), write(Y)");
  assert_clause("q(A, B) :- B = A, r(B), fail");
  assert_clause("r(Z) :- integer(Z), error(9)");
  modes.error_mode = 2;
  EXPECT_EQ(run("p(7)"), ERR_TYPE);
  EXPECT_EQ(user_out(), "ERROR NO.9     ---- Backtrace\x1f" "r(B) q(X,Y) \x1f");
}

TEST_F(BacktraceTest, ConsultingOrModeOneWriteNoBacktrace) {
  assert_clause("r :- error(9)");
  struct {
    int mode, consult;
  } rows[] = {{1, 0}, {2, 1}};
  for (const auto& r : rows) {
    modes.error_mode = r.mode;
    modes.consult_flag = r.consult;
    EXPECT_EQ(run("r"), ERR_TYPE);
    EXPECT_EQ(user_out(), "ERROR NO.9\x1f");
  }
  modes.consult_flag = 0;
}

}  // namespace
