// Output of the utility module: p_puts/2 writes a code list and a line end, write_list/1 and
// write_listnl/1 write the elements of a list one after the other.
//
// Their rules take [] first, so an unbound list or tail is bound to [] and ends the list; a
// tail that is neither [] nor a list makes them fail after writing the elements before it.
#include "areas.h"
#include "lib_adapters.h"
#include "term_access.h"
#include "unify.h"
#include "user_output.h"
#include "utility_module.h"
#include "utility_streams.h"

namespace {

step result(int ok) { return ok ? SUCCEED : FAIL; }

// The elements of the list in order through write/1. 1 when the list ended in [].
int write_elements(frame* f, const cell* list) {
  cell* rest = push_value(list);
  for (;;) {
    if (unify_nil(rest)) return 1;
    cell c = deref(*rest);
    if (!is_list(c)) return 0;
    cell* pair = ptr_of(c);
    cell* head = push_value(pair);
    *rest = slot_value(pair + 1);
    if (call_write(f, head) != SUCCEED) return 0;  // may collect
    local_top = head;
  }
}

}  // namespace

// Every code with put on Stream, then the line end 31 the same way (a newline on files, pipes
// and standard output).
step utility_p_puts_2(frame* f) {
  entry_check(f);
  cell* stream = arg_cell(f, 2, 0);
  cell* rest = push_value(arg_cell(f, 2, 1));
  for (;;) {
    if (unify_nil(rest)) {
      cell end = int_cell(NEWLINE_CODE);
      return result(write_code(f, stream, &end));
    }
    cell c = deref(*rest);
    if (!is_list(c)) return FAIL;
    cell* pair = ptr_of(c);
    cell* code = push_value(pair);
    *rest = slot_value(pair + 1);
    if (!write_code(f, stream, code)) return FAIL;  // may collect
    local_top = code;
  }
}

step utility_write_list_1(frame* f) {
  entry_check(f);
  return result(write_elements(f, arg_cell(f, 1, 0)));
}

step utility_write_listnl_1(frame* f) {
  entry_check(f);
  return result(write_elements(f, arg_cell(f, 1, 0)) && call_nl(f) == SUCCEED);
}
