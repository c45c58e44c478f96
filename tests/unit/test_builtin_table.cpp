// The kernel builtin table's fixed rows and shared entries.
#include <cstring>

#include "builtin_table.h"
#include "drive.h"
#include "statistics.h"
#include "test_support.h"

namespace {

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
  EXPECT_EQ(kernel_builtin_rows[BUILTIN_ROW_COUNT].name, nullptr);
}

TEST(BuiltinTable, SharedEntries) {
  const int pairs[][2] = {{1, 2}, {37, 38}, {194, 195}, {77, 78}, {234, 238}};
  for (const auto& p : pairs)
    EXPECT_EQ(kernel_builtin_rows[p[0]].entry, kernel_builtin_rows[p[1]].entry)
        << "rows " << p[0] << " and " << p[1];
  EXPECT_NE(kernel_builtin_rows[46].entry, kernel_builtin_rows[47].entry);
  EXPECT_EQ(kernel_builtin_rows[238].entry, true_0);
  EXPECT_EQ(kernel_builtin_rows[260].entry, bi_statistics_0);
}

class PendingBuiltinTest : public EngineTest {};

TEST_F(PendingBuiltinTest, AnEntryNotBuiltYetRaisesError15) {
  ::testing::internal::CaptureStderr();
  int code = code_of([] { run_goal(kernel_builtin_rows[202].entry, nullptr); });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, ERR_UNDEFINED);
  EXPECT_EQ(err, "sh/0 is not available yet\n");
}

}  // namespace
