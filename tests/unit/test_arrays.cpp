// Array element buffers come from the low-memory allocator, where the sanitizers do not look:
// arrays that nothing reaches any more give theirs back at the next heap collection, and a
// creation that fails for a full heap gives back the buffer it had already taken.
#include <string>

#include "builtin_table.h"
#include "consult.h"
#include "drive.h"
#include "heap_gc.h"
#include "interpreter.h"
#include "io_test_support.h"
#include "modules.h"
#include "operators.h"
#include "plat_low_memory.h"

namespace {

class ArrayMemoryTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    start();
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
    ASSERT_EQ(call(bi_consult_1, {file_atom("arrays.pl", program().c_str())}), SUCCEED);
  }
  // make/1 makes arrays of every kind, with stored terms, and drops them at once; chain/1
  // keeps every array it makes (each holds the one before) until the heap is full.
  static std::string program() {
    return "make(0).\n"
           "make(N) :- N > 0, create_array(3, A), set_array(A, 1, f(N, _, 2.5)),\n"
           "    create_array(1, 5, B), set_array(B, 4, N), create_array(4, 0, _),\n"
           "    N1 is N - 1, make(N1).\n"
           "warm :- make(10).\n"
           "go :- make(" + std::to_string(stress_sized(100000, 300)) + ").\n"
           "chain(P) :- create_array(2, A), set_array(A, 0, P), chain(A).\n"
           "fill :- chain(0).\n";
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

TEST_F(ArrayMemoryTest, DroppedArraysGiveBackTheirBuffers) {
  // The first run makes the atoms and index nodes that every later run finds made.
  ASSERT_EQ(run("warm"), 0);
  uint64_t start = low_bytes_after_collection();
  unsigned long collections = heap_collections;
  ASSERT_EQ(run("go"), 0);
  EXPECT_GT(heap_collections, collections + 1)
      << "the heap must fill up and be collected while the arrays are made";
  EXPECT_EQ(low_bytes_after_collection(), start);
}

TEST_F(ArrayMemoryTest, ACreationRefusedForAFullHeapLeaksNothing) {
  area_sizes small = default_area_sizes;
  small.heap = 16384;  // a few thousand arrays: quick to fill, also when every step collects
  allocate(small);
  start();
  ASSERT_EQ(run("warm"), 0);
  uint64_t start = low_bytes_after_collection();
  EXPECT_EQ(run("fill"), ERR_MEMORY);
  EXPECT_EQ(low_bytes_after_collection(), start);
}

}  // namespace
