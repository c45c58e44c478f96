// Filled in by its own change.
#include <gtest/gtest.h>

#include "win_layouts.h"
#include "wincore_heap.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
