// The low-memory allocator: in the 32-bit cell model every address a cell can hold lies below
// 4 GiB, inside an x86-64 process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "areas.h"
#include "plat_low_memory.h"
#include "stream.h"

namespace {

// Turns a pointer into an integer so that the tests can add sizes to it and check its alignment.
uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

bool below_ceiling(const void* p, uint64_t bytes) {
  // True when the whole block, up to its last byte, ends at or below the ceiling; with a size of 0
  // only the address itself is checked.
  return addr(p) + bytes <= plat_low_ceiling();
}

size_t mapping_count() {
  // Each line of /proc/self/maps is one mapping, so the count shows whether allocations are
  // creating new mappings.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  size_t n = 0;
  while (std::getline(maps, line)) n++;
  return n;
}

TEST(LowMemoryTest, CellReachableMemoryLiesBelowTheCeiling) {
  int on_engine_stack = 0;
  EXPECT_TRUE(below_ceiling(&on_engine_stack, sizeof on_engine_stack)) << "engine thread stack";
  EXPECT_TRUE(below_ceiling(global_base, 0));
  // Checked with one cell's size, so that a cell stored at the limit also fits below the ceiling.
  EXPECT_TRUE(below_ceiling(local_hard_limit, sizeof(cell)));
  EXPECT_TRUE(below_ceiling(trail_end, 0));
  EXPECT_TRUE(below_ceiling(heap_end, 0));
  stream_object* s = new_stream(stream_refuse_put, stream_refuse_get, stream_close_nothing, 0,
                                STREAM_STRING);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(below_ceiling(s, sizeof *s));
  EXPECT_EQ(stream_of(stream_cell(s)), s) << "a stream's address survives the trip through a cell";
  retire_stream(s);
#if !ORVEL_WIDE_CELLS
  // With 32-bit cells the ceiling itself must fit in 32 bits, so no bit above bit 31 may be set.
  EXPECT_EQ(plat_low_ceiling() >> 32, 0u);
#endif
}

TEST(LowMemoryTest, ObjectsAreZeroedAlignedCountedAndReused) {
  uint64_t before = plat_low_bytes_in_use();
  // Sizes across the small classes, the largest small size and a large object of its own.
  const size_t sizes[] = {1, 16, 17, 100, 4096, 65536 - 16, 65536, 300000};
  std::vector<void*> got;
  for (size_t n : sizes) {
    char* p = static_cast<char*>(plat_low_alloc(n));
    ASSERT_NE(p, nullptr) << n;
    // Every size, even 1 byte, must come back 16-byte aligned.
    EXPECT_EQ(addr(p) % 16, 0u) << n;
    EXPECT_TRUE(below_ceiling(p, n)) << n;
    for (size_t i = 0; i < n; i++) ASSERT_EQ(p[i], 0) << n;
    // Filling each block with a pattern means that later zero checks show the allocator clears
    // reused blocks, not just fresh pages.
    std::memset(p, 0xA5, n);
    got.push_back(p);
  }
  EXPECT_GT(plat_low_bytes_in_use(), before);
  for (void* p : got) plat_low_free(p);
  EXPECT_EQ(plat_low_bytes_in_use(), before) << "every byte handed out came back";
  // A freed block is handed out again, zeroed.
  char* again = static_cast<char*>(plat_low_alloc(100));
  for (int i = 0; i < 100; i++) ASSERT_EQ(again[i], 0);
  plat_low_free(again);
  // Freeing a null pointer must be accepted.
  plat_low_free(nullptr);
}

TEST(LowMemoryTest, SmallObjectsShareArenas) {
  uint64_t before = plat_low_bytes_in_use();
  size_t maps_before = mapping_count();
  std::vector<void*> got;
  // 20000 blocks of 48 bytes come to 960000 bytes; fewer than 20 new mappings for them shows that
  // they share arenas.
  for (int i = 0; i < 20000; i++) {
    got.push_back(plat_low_alloc(48));
    ASSERT_NE(got.back(), nullptr);
  }
  EXPECT_LT(mapping_count(), maps_before + 20)
      << "one mapping per object would exhaust the kernel's limit";
  for (void* p : got) plat_low_free(p);
  EXPECT_EQ(plat_low_bytes_in_use(), before);
}

#if !defined(__SANITIZE_ADDRESS__)
// More than MAP_32BIT's window between 1 and 2 GiB can hold, in one mapping.
TEST(LowMemoryTest, AMappingLargerThanOneGibibyteIsPlacedLow) {
  const char* why = "";
  // 1 GiB plus 256 MiB is 1342177280 bytes.
  uint64_t bytes = (uint64_t{1} << 30) + (uint64_t{256} << 20);
  char* p = static_cast<char*>(plat_alloc_guarded(bytes, &why));
  ASSERT_NE(p, nullptr) << why;
  EXPECT_TRUE(below_ceiling(p, bytes));
  // Writing the first and last byte shows that the whole range is mapped and writable.
  p[0] = 1;
  p[bytes - 1] = 2;
  plat_free_guarded(p, bytes);
}
#endif

TEST(LowMemoryTest, SizesThatCannotBePlacedFailWithAReason) {
  const char* why = "";
  // A size this close to the 64-bit limit cannot be placed, so the call must return null and set a
  // reason.
  EXPECT_EQ(plat_alloc_guarded(UINT64_MAX - 1, &why), nullptr);
  EXPECT_STRNE(why, "");
#if !ORVEL_WIDE_CELLS
  why = "";
  // 5 GiB is 5368709120 bytes.
  EXPECT_EQ(plat_alloc_guarded(uint64_t{5} << 30, &why), nullptr) << "more than lies below 4 GiB";
  EXPECT_STRNE(why, "");
  EXPECT_EQ(plat_low_alloc(size_t{5} << 30), nullptr);
#endif
}

}  // namespace
