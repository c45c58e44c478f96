// The trivial control builtins: fail/0, error/1 and abort/0 (true/0 and !/0 share true_0).
#include "areas.h"
#include "errors.h"
#include "foreign.h"

step bi_fail_0(frame*) { return FAIL; }

// error(N): codes 0-199 as given; anything else, negative included (compared unsigned),
// is the user error 200.
step bi_error_1(frame* f) {
  entry_check(f);
  word n = expect_integer(arg_cell(f, 1, 0));
  raise_error(static_cast<uword>(n) < 200 ? static_cast<int>(n) : ERR_USER);
}

step bi_abort_0(frame* f) {
  entry_check(f);
  raise_error(JMP_ABORT);
}
