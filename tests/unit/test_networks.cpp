// Networks keep their record and every buffer in the low-memory allocator, where the
// sanitizers do not look: networks that nothing reaches any more give all of it back at the
// next heap collection (example arrays included, also after they were enlarged), and a
// creation refused for a full heap or for memory that cannot be had gives back what it had
// already taken. Training looks at the interrupt flag between passes.
#include <string>

#include "builtin_table.h"
#include "consult.h"
#include "drive.h"
#include "heap_gc.h"
#include "interpreter.h"
#include "interrupt.h"
#include "io_test_support.h"
#include "modules.h"
#include "operators.h"
#include "plat_low_memory.h"

namespace {

class NetworkMemoryTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    start();
  }
  void TearDown() override {
    interrupt_pending = 0;
    IoTest::TearDown();
  }
  // Start-up in the work areas as they are now, then the program.
  void start() {
    f_ = frame{};
    entry_check(&f_);
    intern_fixed_atoms(nullptr);
    define_initial_operators(nullptr);
    register_kernel_builtins(nullptr);
    record_startup_end();
    reset_debug_switches();
    set_engine_mode(0);
    ASSERT_EQ(call(bi_consult_1, {file_atom("networks.pl", program().c_str())}), SUCCEED);
  }
  // make/1 makes networks and drops them at once; every tenth is trained on one example and
  // then on four, so that its example arrays are taken and then enlarged. chain/1 keeps every
  // network it makes until the heap is full. xor/0 trains for ever.
  static std::string program() {
    return "p([0.0, 0.0], [0]).\n"
           "p([0.0, 1.0], [1]).\n"
           "p([1.0, 0.0], [1]).\n"
           "p([1.0, 1.0], [0]).\n"
           "one([1.0, 1.0], [1]).\n"
           "train(N) :-\n"
           "    ( learn_neuron(N, one, 2, 1, 2, 1) ; learn_neuron(N, p, 2, 1, 2, 1) ; true ).\n"
           "make(0).\n"
           "make(N) :- N > 0, create_neuron(2, 3, 1, A), ( N mod 10 =:= 0 -> train(A) ; true ),\n"
           "    N1 is N - 1, make(N1).\n"
           "warm :- make(10).\n"
           "go :- make(" + std::to_string(stress_sized(20000, 200)) + ").\n"
           "chain(L) :- create_neuron(1, 2, 1, N), chain([N | L]).\n"
           "fill :- chain([]).\n"
           "huge :- create_neuron(2147483647, 1048576, 1, _).\n"
           "xor :- create_neuron(2, 2, 1, N), learn_neuron(N, p, 2, 1, 2, _).\n";
  }
  // Runs the atom goal through call/1; the error code it raised, or 0. The stacks go back to
  // where they were, so nothing the goal made stays reached from them.
  int run(const char* goal) {
    cell* base = local_top;
    cell* global = global_top;
    cell** trail = trail_top;
    push_value(new_atom(intern_atom(nullptr, goal)));
    int code = code_of([] { run_goal(bi_call_1, [](frame*, frame*) -> step { return FAIL; }); });
    local_top = base;
    global_top = global;
    trail_top = trail;
    return code;
  }
  // What the low-memory allocator has handed out once the heap collector has run.
  static uint64_t low_bytes_after_collection() {
    s_reclaim(nullptr);
    return plat_low_bytes_in_use();
  }
};

TEST_F(NetworkMemoryTest, DroppedNetworksGiveBackEverything) {
  area_sizes small = default_area_sizes;
  small.heap = 16384;  // a few thousand networks fill it
  allocate(small);
  start();
  // The first run makes the atoms and index nodes that every later run finds made.
  ASSERT_EQ(run("warm"), 0);
  uint64_t start = low_bytes_after_collection();
  unsigned long collections = heap_collections;
  ASSERT_EQ(run("go"), 0);
  EXPECT_GT(heap_collections, collections + 1)
      << "the heap must fill up and be collected while the networks are made";
  EXPECT_EQ(low_bytes_after_collection(), start);
}

TEST_F(NetworkMemoryTest, ACreationRefusedForAFullHeapLeaksNothing) {
  area_sizes small = default_area_sizes;
  small.heap = 16384;  // quick to fill, also when every step collects
  allocate(small);
  start();
  ASSERT_EQ(run("warm"), 0);
  uint64_t start = low_bytes_after_collection();
  EXPECT_EQ(run("fill"), ERR_MEMORY);
  EXPECT_EQ(low_bytes_after_collection(), start);
}

// The hidden and delta buffers are small and found; the weights (petabytes) are not.
TEST_F(NetworkMemoryTest, BuffersThatCannotBeHadLeakNothing) {
  ASSERT_EQ(run("warm"), 0);
  uint64_t start = low_bytes_after_collection();
  EXPECT_EQ(run("huge"), ERR_MEMORY);
  EXPECT_EQ(plat_low_bytes_in_use(), start) << "no collection needed to get it back";
}

// The interrupt comes while the first epoch's line is written (exclusive or with two hidden
// units never reaches the 5 % an unbounded training waits for).
TEST_F(NetworkMemoryTest, AnInterruptEndsTrainingAfterThePassUnderWay) {
  stream_object* user = user_stream();
  stream_put_fn put = user->put;
  user->put = [](int code, stream_object* s) {
    if (code == '\n') interrupt_pending = 1;
    return user_put(code, s);
  };
  // Answered as a: the dialogue would read the test's standard input.
  void (*dialogue)(frame*) = interrupt_dialogue_hook;
  interrupt_dialogue_hook = interrupt_abort;
  int code = run("xor");
  interrupt_dialogue_hook = dialogue;
  user->put = put;
  EXPECT_EQ(code, JMP_ABORT);
  EXPECT_EQ(user_out(), "epsilon = 0.500000 learn_count = 1\n");
  EXPECT_EQ(interrupt_pending, 0);
}

}  // namespace
