// Work areas: sizes, allocation failure, the overflow checks and statistics/0.
#include <climits>
#include <cstring>

#include "atom_table.h"
#include "drive.h"
#include "platform.h"
#include "proc_table.h"
#include "statistics.h"
#include "test_support.h"

namespace {

class AreasTest : public EngineTest {};

// The defaults after derivation, and the areas the fixture allocated from them: each pair of area
// pointers spans exactly the derived count.
TEST_F(AreasTest, DefaultSizesAndDerivedSizes) {
  area_sizes s = default_area_sizes;
  derive_area_sizes(&s);
  EXPECT_EQ(s.atoms, 32769);
  EXPECT_EQ(s.procs, 32768);
  EXPECT_EQ(s.heap, 393216);
  EXPECT_EQ(s.local, 65536);
  EXPECT_EQ(s.global, 393216);
  EXPECT_EQ(s.trail, 393216);
  EXPECT_EQ(atom_table_end - atom_table_base, 32769);
  EXPECT_EQ(proc_table_end - proc_table_base, 32768);
  EXPECT_EQ(heap_end - heap_base, 393216);
  EXPECT_EQ(global_limit - global_base, 393216);
  // local_hard_limit is the last usable local cell, so the area's span is the hard limit plus one
  // minus the base.
  EXPECT_EQ(local_hard_limit + 1 - local_base, 65536);
  EXPECT_EQ(trail_end - trail_base, 393216);
  // Allocation of process entries starts at base plus one, not at the base.
  EXPECT_EQ(next_free_proc(), proc_table_base + 1);
}

TEST_F(AreasTest, RegisterInvariantsAfterAllocation) {
  EXPECT_EQ(global_top, global_base);
  EXPECT_EQ(global_limit, local_base);
  EXPECT_EQ(local_top, local_base);
  // The soft limit lies LOCAL_SOFT_MARGIN - 1 cells below the hard limit.
  EXPECT_EQ(local_hard_limit - local_soft_limit, LOCAL_SOFT_MARGIN - 1);
  EXPECT_LT(global_base, local_base) << "global cells must lie below local cells";
  EXPECT_EQ(heap_low_fill, heap_base);
  EXPECT_EQ(heap_high_fill, heap_end);
  // Fresh global cells read with tag 0.
  for (cell* c = global_base; c < global_base + 64; c++) EXPECT_EQ(c->tag, 0);
}

// Sizes that cannot be had fail cleanly and leave the running areas untouched.
TEST_F(AreasTest, ImpossibleSizesFailWithoutTouchingTheAreas) {
  // g records the global base before any attempt; each failed attempt must leave global_base equal
  // to it.
  cell* g = global_base;
  area_sizes cases[] = {
      {1025, 1024, 1024, 1024, -1, 1024},        // negative count
      {1025, 1024, INT_MAX, 1024, 1024, 1024},   // heap of 2^31 cells
      {1025, 1024, 1024, INT_MAX, INT_MAX, 1024},
  };
  for (const area_sizes& s : cases) {
    const char* why = "";
    bool ok = try_allocate_work_areas(s, &why);
    // When the huge request is granted, the areas are released and rebuilt with the default sizes,
    // and g is re-read because global_base has then moved.
    if (ok) {  // a 64-bit machine may grant 32 GiB of untouched address space
      ASSERT_EQ(sizeof(void*), 8u);
      release_work_areas();
      allocate(default_area_sizes);
      g = global_base;
      continue;
    }
    // A failed attempt reports the ENOMEM message through why.
    EXPECT_STREQ(why, strerror(ENOMEM));
    EXPECT_EQ(global_base, g);
  }
}

// The message is one line: a bell, the program name, "alloc:" and the ENOMEM text; the process
// exits with status 3.
TEST(AreasDeathTest, AllocationFailureMessageAndExitCode3) {
  area_sizes s = {1025, 1024, 1024, 1024, -1, 1024};
  EXPECT_EXIT(allocate_work_areas(s, "prolog"), ::testing::ExitedWithCode(3),
              "^\aprolog: alloc: Cannot allocate memory\n$");
}

TEST_F(AreasTest, GlobalOptionOfOneGivesTheTrailTheSameSize) {
  // The trail count is 0 here, so the trail takes the global count, 1024.
  allocate({32 * 1024, 0, 1024, 1024, 1024, 0});
  EXPECT_EQ(global_limit - global_base, 1024);
  EXPECT_EQ(trail_end - trail_base, 1024);
}

TEST_F(AreasTest, EntryExactlyAtTheSoftLimitRaisesError19) {
  cell* block_end = local_hard_limit + 1;
  frame f{};
  // With local_top 301 cells below the block end entry_check passes; one cell higher, 300 below,
  // it raises ERR_LOCAL_OVERFLOW, and run_goal raises the same at that top.
  local_top = block_end - 301;
  EXPECT_EQ(code_of([&] { entry_check(&f); }), 0);
  local_top = block_end - 300;
  EXPECT_EQ(code_of([&] { entry_check(&f); }), ERR_LOCAL_OVERFLOW);
  EXPECT_EQ(code_of([&] { run_goal(true_0, nullptr); }), ERR_LOCAL_OVERFLOW);
}

TEST_F(AreasTest, PushesStopBelowTheHardLimit) {
  // From hard_limit - 2 the first push fits and leaves the top at hard_limit - 1; the second push
  // raises instead, and the top stays below the hard limit.
  local_top = local_hard_limit - 2;
  EXPECT_EQ(code_of([] { local_push(int_cell(1)); }), 0);
  EXPECT_EQ(code_of([] { local_push(int_cell(2)); }), ERR_LOCAL_OVERFLOW);
  EXPECT_LT(local_top, local_hard_limit);
}

TEST_F(AreasTest, FullGlobalStackAtEntryOrAllocationIsError18) {
  // Every global cell belongs to the caller's frame, so a collection frees nothing.
  frame owner{};
  // owner spans every global cell from the base, so a collection run by global_alloc or
  // entry_check has nothing to free.
  owner.global_mark = global_base;
  owner.cells = static_cast<int32_t>(global_limit - global_base);
  frame f{};
  f.parent = &owner;
  global_top = global_limit - 4;
  // Four cells fill the stack exactly up to global_limit, after which entry_check finds no room;
  // five cells from the same top overflow at once.
  EXPECT_EQ(code_of([&] { global_alloc(&f, 4); }), 0);
  EXPECT_EQ(code_of([&] { entry_check(&f); }), ERR_GLOBAL_OVERFLOW);
  global_top = global_limit - 4;
  EXPECT_EQ(code_of([&] { global_alloc(&f, 5); }), ERR_GLOBAL_OVERFLOW);
}

TEST_F(AreasTest, TrailPushPastTheEndIsError18) {
  // Each bind_value here pushes a trail entry: after 1024 bindings the trail is full, so binding
  // v[1024] raises ERR_GLOBAL_OVERFLOW.
  allocate({1024, 0, 1024, 4096, 1024, 0});  // 1024 global cells, 1024 trail entries
  cell* v = local_base;
  int code = code_of([&] {
    for (int i = 0; i < 2048; i++) {
      v[i] = unbound_cell();
      bind_value(&v[i], int_cell(i));
    }
  });
  EXPECT_EQ(code, ERR_GLOBAL_OVERFLOW);
  EXPECT_EQ(trail_top, trail_end);
  EXPECT_TRUE(is_unbound(v[1024])) << "the failed binding must not be made";
}

TEST(AreasDeathTest, GuardPageAfterTheTrailFaults) {
  area_sizes s = {1024, 0, 1024, 1, 1, 0};
  derive_area_sizes(&s);
  const char* why = "";
  ASSERT_TRUE(try_allocate_work_areas(s, &why));
  // past is the first 4096-byte boundary at or after trail_end; a write there must kill the
  // process.
  uintptr_t end = reinterpret_cast<uintptr_t>(trail_end);
  uintptr_t page = 4096;
  volatile char* past = reinterpret_cast<volatile char*>((end + page - 1) / page * page);
  EXPECT_DEATH(*past = 1, "");
  release_work_areas();
}

class StatisticsTest : public EngineTest {};

// Rejects every solution, so run_goal answers FAIL once the statistics builtin has printed.
step reject(frame*, frame*) { return FAIL; }

// Splits the text at NEWLINE_CODE; any text after the last newline is dropped.
std::vector<std::string> stat_lines(const std::string& out) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < out.size(); i++)
    if (out[i] == NEWLINE_CODE) {
      lines.push_back(out.substr(start, i - start));
      start = i + 1;
    }
  return lines;
}

TEST_F(StatisticsTest, MaxEqualsCurrentUseRightAfterReset) {
  // 1000 global and 40 local cells are in use when the reset happens, so each maximum equals the
  // current use; 65236 is the local size 65536 less the same 300 cells at which the entry check
  // overflows.
  global_top += 1000;
  held_cells_top = global_top;  // in use: no collection frees them
  for (int i = 0; i < 40; i++) local_push(int_cell(i));
  CapturedOutput out;
  EXPECT_EQ(run_goal(bi_reset_statistics_0, reject), FAIL);
  EXPECT_EQ(run_goal(bi_statistics_0, reject), FAIL);
  std::vector<std::string> lines = stat_lines(CapturedOutput::text());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "HEAP   (cell)\t393216\tUSED: 0");
  EXPECT_EQ(lines[2], "ATOM   (cell)\t32768\tUSED: 0");
  EXPECT_EQ(lines[3], "ARITY  (cell)\t32768\tUSED: 1");
  EXPECT_EQ(lines[4], "LSTACK (cell)\t65236\t MAX: 40");
  EXPECT_EQ(lines[5], "GSTACK (cell)\t393216\t MAX: 1000");
}

TEST_F(StatisticsTest, HighWaterMarksKeepTheHighestUseUntilReset) {
  EXPECT_EQ(run_goal(bi_reset_statistics_0, reject), FAIL);
  // 500 cells are written one at a time; lowering global_top afterwards leaves the mark at 500.
  for (int i = 0; i < 500; i++) *held_global_alloc(1) = int_cell(i);
  global_top = global_base + 10;  // popped, but the mark stays at 500
  EXPECT_EQ(global_high_water(), 500u);
  // After a reset the mark starts again from the current top of 10.
  EXPECT_EQ(run_goal(bi_reset_statistics_0, reject), FAIL);
  EXPECT_EQ(global_high_water(), 10u) << "a reset re-arms from the current top";
}

}  // namespace

namespace {

// The marks over many pages, where a reset gives the pages above the tops back instead of
// filling them: the numbers must be those of a stack filled with the never-used tag.
TEST_F(StatisticsTest, HighWaterMarksAcrossPagesGivenBack) {
  EXPECT_EQ(run_goal(bi_reset_statistics_0, reject), FAIL);
  cell* first = local_top;
  // 5000 local and 20000 global cells reach over many pages.
  for (int i = 0; i < 5000; i++) local_push(int_cell(i));
  for (int i = 0; i < 20000; i++) *held_global_alloc(1) = int_cell(i);
  EXPECT_EQ(local_high_water(), static_cast<unsigned long>(local_top - local_base));
  // The tops are dropped to 7 and 3 cells before the reset, and the marks must then equal the
  // tops, as if the cells above had never been written.
  local_top = first + 7;
  global_top = global_base + 3;
  held_cells_top = global_top;
  EXPECT_EQ(run_goal(bi_reset_statistics_0, reject), FAIL);
  EXPECT_EQ(local_high_water(), static_cast<unsigned long>(local_top - local_base));
  EXPECT_EQ(global_high_water(), 3u) << "cells written before the reset count as never used";

  // Cells taken but never written stop the count, on a page given back as anywhere else.
  cell* taken = held_global_alloc(9000);
  // Cell 6000 is left unwritten, and the count stops there: 3 + 6000 = 6003; once that cell is
  // written the count runs to 3 + 9000 = 9003.
  for (int i = 0; i < 9000; i++)
    if (i != 6000) taken[i] = int_cell(i);
  EXPECT_EQ(global_high_water(), 6003u);
  taken[6000] = atom_cell(1);
  EXPECT_EQ(global_high_water(), 9003u);

  // A reset below cells it did not reach keeps no stale cell above the top.
  global_top = global_base + 5000;
  held_cells_top = global_top;
  EXPECT_EQ(run_goal(bi_reset_statistics_0, reject), FAIL);
  EXPECT_EQ(global_high_water(), 5000u);
  for (int i = 0; i < 100; i++) *held_global_alloc(1) = int_cell(i);
  EXPECT_EQ(global_high_water(), 5100u);
}

}  // namespace
