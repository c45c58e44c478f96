// The kernel builtin table's fixed rows and shared entries.
#include <cstring>

#include "builtin_table.h"
#include "drive.h"
#include "statistics.h"
#include "test_support.h"

namespace {

// Each case ties a row index to the name and arity stored there; the two S2_ rows carry arity 999
// rather than a real argument count.
TEST(BuiltinTable, RowsKeepTheirNumbersNamesAndArities) {
  struct {
    int row;
    const char* name;
    int arity;
  } cases[] = {
      {0, "halt", 0},        {35, "is", 2},          {37, "=\\=", 2},     {38, "=/=", 2},
      {164, ",", 2},         {195, "/==", 2},        {233, "=", 2},       {237, "errorset", 2},
      {306, "get_builtin", 3}, {307, "S2_errorset", 999}, {308, "S2_catch", 999},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(kernel_builtin_rows[c.row].name, c.name) << "row " << c.row;
    EXPECT_EQ(kernel_builtin_rows[c.row].arity, c.arity) << "row " << c.row;
  }
  // The row at BUILTIN_ROW_COUNT has a null name and ends the table, so rows 0 to
  // BUILTIN_ROW_COUNT - 1 are the real ones.
  EXPECT_EQ(kernel_builtin_rows[BUILTIN_ROW_COUNT].name, nullptr);
}

TEST(BuiltinTable, SharedEntries) {
  // Each pair of rows must point at one entry function, so the two names run the same code; rows
  // 46 and 47, by contrast, must not share one.
  const int pairs[][2] = {{1, 2}, {37, 38}, {194, 195}, {77, 78}, {234, 238}};
  for (const auto& p : pairs)
    EXPECT_EQ(kernel_builtin_rows[p[0]].entry, kernel_builtin_rows[p[1]].entry)
        << "rows " << p[0] << " and " << p[1];
  EXPECT_NE(kernel_builtin_rows[46].entry, kernel_builtin_rows[47].entry);
  EXPECT_EQ(kernel_builtin_rows[238].entry, true_0);
  EXPECT_EQ(kernel_builtin_rows[260].entry, bi_statistics_0);
}

class PendingBuiltinTest : public EngineTest {};

// The 64-bit programs have no API worker: its rows stay not available there.
#if ORVEL_WIDE_CELLS
TEST_F(PendingBuiltinTest, AnEntryNotBuiltYetRaisesError15) {
  ::testing::internal::CaptureStderr();
  // Row 277's entry runs with no continuation; code_of catches the error it raises, and the
  // message it writes to stderr is captured for the check below.
  int code = code_of([] { run_goal(kernel_builtin_rows[277].entry, nullptr); });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, ERR_UNDEFINED);
  EXPECT_EQ(err, "winLoadLibrary/2 is not available yet\n");
}
#endif

}  // namespace

// ---- the registered table --------------------------------------------------------------
#include <functional>

#include "adapters.h"
#include "atom_table.h"
#include "engine_modes.h"
#include "proc_table.h"
#include "startup_order.h"
#include "startup_registration.h"
#include "term_builder.h"

namespace {

class KernelTableTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Every test here starts after the registration run for the conrun program, so the table's
    // rows have been turned into atoms and predicates.
    run_startup_registration(PROGRAM_CONRUN, "conrun");
  }
};

// Runs a nondeterministic entry on the given argument cells and calls `each` per solution.
std::function<void()>* each_solution;
// Returning FAIL after each solution makes run_goal backtrack into the entry for the next one,
// until none is left; each_solution points at solve's local callback only while run_goal runs.
step on_solution(frame*, frame*) {
  (*each_solution)();
  return FAIL;
}
void solve(pred_fn entry, std::initializer_list<cell*> args, std::function<void()> each) {
  each_solution = &each;
  // An unbound argument is pushed as a reference to its cell, so a binding the entry makes can be
  // read back through that same cell; a bound one goes by value.
  for (cell* a : args) local_push(is_unbound(*a) ? ref_cell(a) : *a);
  run_goal(entry, on_solution);
}

std::string atom_text_of(const cell* c) {
  cell d = deref(*c);
  return is_atom(d) ? atom_name(atom_of(d)) : "?";
}

TEST_F(KernelTableTest, EveryRowButTheInternalOnesIsAPredicate) {
  for (int row = 0; row < BUILTIN_ROW_COUNT; row++) {
    const builtin_row& r = builtin_table[row];
    EXPECT_STREQ(atom_name(r.atom), r.name) << "row " << row;
    void* def = find_predicate(r.atom, r.arity, nullptr);
    // Rows with INTERNAL_ARITY must have no predicate at all; every other row's predicate is its
    // entry, except halt/0, whose predicate is the hook when one is set.
    if (r.arity == INTERNAL_ARITY)
      EXPECT_EQ(def, nullptr) << r.name;
    else if (row == ROW_bi_halt_0_0)  // defined again by the library, the row runs its body
      EXPECT_EQ(def, reinterpret_cast<void*>(halt_body_hook ? halt_body_hook : r.entry));
    else
      EXPECT_EQ(def, reinterpret_cast<void*>(r.entry)) << r.name << "/" << r.arity;
  }
}

TEST_F(KernelTableTest, GetBuiltinFindsRowsByNameRowOrNothing) {
  cell *name = new_atom(intern_atom(nullptr, "errorset")), *arity = new_var(), *row = new_var();
  std::vector<std::pair<word, word>> found;
  // Only row 237 matches errorset: S2_errorset is a different name, so just one solution, with
  // arity 2 and row 237.
  solve(bi_get_builtin_3, {name, arity, row}, [&] {
    found.push_back({int_of(deref(ref_cell(arity))), int_of(deref(ref_cell(row)))});
  });
  EXPECT_EQ(found, (std::vector<std::pair<word, word>>{{2, 237}}));
  EXPECT_TRUE(is_unbound(*arity)) << "bindings undone after the last row";

  cell *n2 = new_var(), *a2 = new_var();
  int count = 0;
  // With the row bound to 307, exactly one solution names S2_errorset and leaves the arity
  // variable unbound.
  solve(bi_get_builtin_3, {n2, a2, new_int(307)}, [&] {
    count++;
    EXPECT_EQ(atom_text_of(n2), "S2_errorset");
    EXPECT_TRUE(is_unbound(*a2)) << "an internal row leaves the arity alone";
  });
  EXPECT_EQ(count, 1);

  cell *n3 = new_var(), *a3 = new_var(), *r3 = new_var();
  std::vector<word> rows;
  // With all three unbound, every row 0 to 308 comes back once, in row order: 309 solutions.
  solve(bi_get_builtin_3, {n3, a3, r3}, [&] { rows.push_back(int_of(deref(ref_cell(r3)))); });
  ASSERT_EQ(rows.size(), 309u);
  for (word i = 0; i < 309; i++) EXPECT_EQ(rows[i], i);
}

TEST_F(KernelTableTest, ErrorModeAndUnknownSwitches) {
  frame f{};
  entry_check(&f);
  cell* old = new_var();
  // errormode(Old, New) unifies Old with the current mode, 0 here, then sets 1; New 4 raises error
  // 9, and Old 3 against mode 1 fails without changing the mode.
  EXPECT_EQ(call_builtin(&f, bi_errormode_2, {old, new_int(1)}), SUCCEED);
  EXPECT_EQ(int_of(deref(ref_cell(old))), 0) << "the fixture runs in mode 0";
  EXPECT_EQ(modes.error_mode, 1);
  EXPECT_EQ(code_of([&] { call_builtin(&f, bi_errormode_2, {new_var(), new_int(4)}); }), ERR_TYPE);
  EXPECT_EQ(call_builtin(&f, bi_errormode_2, {new_int(3), new_int(0)}), FAIL) << "Old must unify";
  EXPECT_EQ(modes.error_mode, 1) << "and nothing changes when it does not";
  EXPECT_EQ(call_builtin(&f, bi_errormode_2, {new_var(), new_struct(ATOM_PLUS, {new_int(1), new_int(1)})}), SUCCEED);
  EXPECT_EQ(modes.error_mode, 2) << "New is evaluated";
  modes.error_mode = 0;

  struct {
    const char* mode;
    int expected;
  } cases[] = {{"trace", 1}, {"error", 2}, {"fail", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(call_builtin(&f, bi_unknown_2, {new_var(), new_atom(intern_atom(nullptr, c.mode))}), SUCCEED);
    EXPECT_EQ(modes.unknown_mode, c.expected) << c.mode;
  }
  cell* was = new_var();
  EXPECT_EQ(call_builtin(&f, bi_unknown_2, {was, new_atom(ATOM_FAIL)}), SUCCEED);
  EXPECT_EQ(atom_text_of(was), "fail");
  EXPECT_EQ(code_of([&] { call_builtin(&f, bi_unknown_2, {new_var(), new_atom(intern_atom(nullptr, "maybe"))}); }), ERR_TYPE);
  EXPECT_EQ(code_of([&] { call_builtin(&f, bi_unknown_2, {new_var(), new_int(1)}); }), ERR_TYPE);
}

TEST_F(KernelTableTest, ErrorAndAbortRaiseTheirCodes) {
  frame f{};
  entry_check(&f);
  struct {
    word n;
    int code;
  } cases[] = {{9, 9}, {0, 1}, {199, 199}, {200, 200}, {-1, 200}, {5000, 200}};
  for (const auto& c : cases)
    EXPECT_EQ(code_of([&] { call_builtin(&f, bi_error_1, {new_int(c.n)}); }), c.code) << c.n;
  EXPECT_EQ(code_of([&] { call_builtin(&f, bi_error_1, {new_atom(ATOM_FAIL)}); }), ERR_TYPE);
  // abort/0 leaves through JMP_ABORT, while fail/0 just returns FAIL with no jump.
  EXPECT_EQ(code_of([&] { call_builtin(&f, bi_abort_0, {}); }), JMP_ABORT);
  EXPECT_EQ(call_builtin(&f, bi_fail_0, {}), FAIL);
}

}  // namespace
