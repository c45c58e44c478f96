// The rows of the kernel builtin table, expanded from the one list.
#include "builtin_table.h"

#include "drive.h"

builtin_row kernel_builtin_rows[BUILTIN_ROW_COUNT + 1] = {
#define BUILTIN(row, name, arity, entry) {name, 0, arity, entry},
#include "builtin_table.def"
#undef BUILTIN
    {nullptr, 0, 0, nullptr},
};

builtin_row* builtin_table = kernel_builtin_rows;

// The list is in row order with no gap: each row's number is its position.
static constexpr int rows_in_order() {
  int expected = 0;
  bool ok = true;
#define BUILTIN(row, name, arity, entry) ok = ok && (row == expected++);
#include "builtin_table.def"
#undef BUILTIN
  return ok ? expected : -1;
}
static_assert(rows_in_order() == BUILTIN_ROW_COUNT, "builtin rows must be 0..308 in order");
