// Runs every test on the engine thread, as the programs run Prolog code.
#include <gtest/gtest.h>

#include "engine_thread.h"

static int run_all(void*) { return RUN_ALL_TESTS(); }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return run_engine_thread(run_all, nullptr, argv[0]);
}
