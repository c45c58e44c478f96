// Handlers on error_chain, barriers, and the native depth limit of the engine thread.
#include "drive.h"
#include "test_support.h"

namespace {

class JumpTest : public EngineTest {};

TEST_F(JumpTest, InnermostHandlerCatchesAndTheChainIsRestored) {
  handler* before = error_chain;
  int inner = -1;
  int outer = code_of([&] {
    inner = code_of([] { raise_error(ERR_TYPE); });
    raise_error(JMP_ABORT);
  });
  EXPECT_EQ(inner, ERR_TYPE);
  EXPECT_EQ(outer, JMP_ABORT);
  EXPECT_EQ(error_chain, before);
  EXPECT_EQ(code_of([] { jump_to_handler(0); }), 1) << "code 0 arrives as 1";
}

TEST_F(JumpTest, HandlerPassesACodeOnToThePreviousOne) {
  int seen_inner = 0;
  int outer = code_of([&] {
    handler h;
    push_handler(&h);
    if (HANDLER_SET(&h)) {
      seen_inner = h.code;
      jump_to_handler(h.code);  // not ours: pass it on
    }
    raise_error(ERR_ZERO_DIVISOR);
  });
  EXPECT_EQ(seen_inner, ERR_ZERO_DIVISOR);
  EXPECT_EQ(outer, ERR_ZERO_DIVISOR);
}

TEST_F(JumpTest, InitHookRunsOnceOnTheFirstError) {
  static int calls;
  calls = 0;
  init_error_hook = [] { calls++; };
  EXPECT_EQ(code_of([] { raise_error(ERR_INPUT); }), ERR_INPUT);
  EXPECT_EQ(code_of([] { raise_error(ERR_INPUT); }), ERR_INPUT);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(init_error_hook, nullptr);
}

TEST(ErrorNames, ComeFromTheOneList) {
  EXPECT_STREQ(error_name(9), "ERR_TYPE");
  EXPECT_STREQ(error_name(19), "ERR_LOCAL_OVERFLOW");
  EXPECT_STREQ(error_name(255), "JMP_ABORT");
  EXPECT_EQ(error_name(5), nullptr);
}

// A cut that discards handlers pushed after the barrier puts both chains back.
TEST_F(JumpTest, BarrierJumpRestoresTheChainsOfItsTime) {
  handler* before = error_chain;
  barrier b;
  cell* bc = push_barrier(&b, 7);
  volatile int landed = 0;
  if (BARRIER_SET(&b)) {
    landed = 1;
  } else {
    handler h;
    push_handler(&h);
    catch_chain = local_push(atom_cell(3));
    jump_to_barrier(bc, bc->small);
  }
  EXPECT_EQ(landed, 1);
  EXPECT_EQ(error_chain, before);
  EXPECT_EQ(catch_chain, nullptr);
}

// Recursion without a Prolog stack: only the native depth check can stop it.
long depth_reached;
// Ends only through the depth check.
#pragma GCC diagnostic ignored "-Winfinite-recursion"
void recurse(long depth) {
  check_native_depth();
  depth_reached = depth;
  volatile char pad[64];
  pad[0] = static_cast<char>(depth);
  recurse(depth + 1);
  (void)pad[0];
}

TEST_F(JumpTest, DeepNativeRecursionRaisesError19AndTheEngineGoesOn) {
  ASSERT_NE(native_stack_floor, nullptr) << "tests must run on the engine thread";
  EXPECT_EQ(code_of([] { recurse(0); }), ERR_LOCAL_OVERFLOW);
  EXPECT_GT(depth_reached, 10000);
  EXPECT_EQ(code_of([] { recurse(0); }), ERR_LOCAL_OVERFLOW) << "and again";
  EXPECT_EQ(run_goal(true_0, [](frame*, frame*) -> step { return FAIL; }), FAIL);
}

}  // namespace
