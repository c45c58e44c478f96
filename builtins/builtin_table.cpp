// The rows of the kernel builtin table, expanded from the one list.
#include "builtin_table.h"

#include <initializer_list>

#include "atom_table.h"
#include "debugger.h"
#include "drive.h"
#include "heap_gc.h"
#include "interpreter.h"
#include "modules.h"
#include "object_records.h"
#include "registers.h"
#include "unify.h"

// The stand-ins of the rows a layer above provides (see provide_builtin_entry).
#define BUILTIN(row, name, arity, entry)
#define ABOVE(row, name, arity, entry) \
  static step not_provided_##entry(frame*) { builtin_not_available(name "/" #arity); }
#include "builtin_table.def"
#undef ABOVE
#undef BUILTIN

builtin_row kernel_builtin_rows[BUILTIN_ROW_COUNT + 1] = {
#define BUILTIN(row, name, arity, entry) {name, 0, arity, entry},
#define ABOVE(row, name, arity, entry) {name, 0, arity, not_provided_##entry},
#include "builtin_table.def"
#undef ABOVE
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

// ---- rows that call their continuation -------------------------------------------------------
namespace {

struct row_signature {
  const char* name;
  int32_t arity;
};
constexpr row_signature row_signatures[] = {
#define BUILTIN(row, name, arity, entry) {name, arity},
#include "builtin_table.def"
#undef BUILTIN
};

constexpr bool same_text(const char* a, const char* b) {
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

// Each mark names its row as the table does, and the marks go up in row order.
constexpr bool continuation_marks_match() {
  int previous = -1;
  bool ok = true;
#define CONTINUES(r, n, a)                                                                    \
  ok = ok && r > previous && r < BUILTIN_ROW_COUNT && same_text(row_signatures[r].name, n) && \
       row_signatures[r].arity == a;                                                          \
  previous = r;
#include "builtin_continuations.def"
#undef CONTINUES
  return ok;
}
static_assert(continuation_marks_match(), "builtin_continuations.def must name rows as the table does");

constexpr bool continues_at(int row) {
#define CONTINUES(r, n, a) \
  if (row == r) return true;
#include "builtin_continuations.def"
#undef CONTINUES
  return false;
}

}  // namespace

bool builtin_row_continues(int row) { return continues_at(row); }

void provide_builtin_entry(int row, pred_fn entry) {
  ORVEL_ASSERT(row >= 0 && row < BUILTIN_ROW_COUNT);
  kernel_builtin_rows[row].entry = entry;
}

void connect_kernel_layer() {
  list_goal_consult = bi_consult_1;
  list_goal_reconsult = bi_reconsult_1;
  connect_debugger();
  release_object_record = release_object;
  connect_registers();
  for (pred_fn e : {bi_is_2, bi_arith_equal_2, bi_arith_not_equal_2, bi_less_2, bi_greater_2,
                    bi_less_equal_2, bi_greater_equal_2})
    note_arith_goal_entry(e);
}

void register_kernel_builtins(frame* f) {
  connect_kernel_layer();
  builtin_table = kernel_builtin_rows;
  for (builtin_row* r = builtin_table; r->name; r++) {
    if (r->arity != INTERNAL_ARITY) register_predicate(f, r->name, static_cast<unsigned>(r->arity), r->entry);  // may collect
    r->atom = intern_atom(f, r->name);  // may collect
  }
}

// get_builtin(Name, Arity, Row): every row whose name, number and (unless internal) arity
// unify, in row order; each row's bindings are undone before the next.
step bi_get_builtin_3(frame* f) {
  entry_check(f);
  for (int row = 0; builtin_table[row].name; row++) {
    const builtin_row& r = builtin_table[row];
    if (unify_atom(arg_cell(f, 3, 0), r.atom) && unify_integer(arg_cell(f, 3, 2), row) &&
        (r.arity == INTERNAL_ARITY || unify_integer(arg_cell(f, 3, 1), r.arity)))
      run_continuation(f);
    frame_undo(f);
  }
  return FAIL;
}
