// Entries of the term I/O predicates on streams: read/1 on the current input, read/2 on a
// stream argument, write/2 and writeq/2, and listing/2. The reader, the writer and the
// database's listing code do the work; this file holds their exhaustion, read-mode and
// failure rules.
#include "builtin_table.h"
#include "database.h"
#include "errors.h"
#include "reader.h"
#include "stream.h"
#include "unify.h"
#include "writer.h"

static step result(int ok) { return ok ? SUCCEED : FAIL; }

// ---- reading terms ---------------------------------------------------------------------------
// One term from s into T (argument `t` of f): end_of_file at the end of the input. A syntax
// error is error 1; read/2 lets the file-error switch turn it into a failure, read/1 does not.
static step read_into(frame* f, stream_object* s, cell* t, bool syntax_error_fails) {
  terminal_read_mode_hook();
  switch (read_term(f, s)) {  // may collect; t is an argument cell on the local stack
    case READ_EOF:
      return result(unify_atom(t, ATOM_END_OF_FILE));
    case READ_SYNTAX_ERROR:
      if (syntax_error_fails) return result(file_failure(ERR_TEXT));
      raise_error(ERR_TEXT);
    default:
      return result(unify(t, local_top - 1));
  }
}

// read/1: the exhaustion test first, so that a second read at the end is error 4.
step bi_read_1(frame* f) {
  entry_check(f);
  stream_object* s = current_input();
  if (input_exhausted(s) && !file_failure(ERR_END_OF_FILE)) return FAIL;
  return read_into(f, s, arg_cell(f, 1, 0), false);
}

// read/2: no exhaustion test; an exhausted stream keeps giving end_of_file.
step bi_read_2(frame* f) {
  entry_check(f);
  stream_object* s = stream_argument(*arg_cell(f, 2, 0));
  if (!s) return FAIL;
  return read_into(f, s, arg_cell(f, 2, 1), true);
}

// ---- writing terms ---------------------------------------------------------------------------
static step write_on_argument(frame* f, unsigned flags) {
  entry_check(f);
  stream_object* s = stream_argument(*arg_cell(f, 2, 0));
  if (!s) return FAIL;
  write_term(f, s, arg_cell(f, 2, 1), 0, WC_NOTHING, flags, nullptr, 0);
  return SUCCEED;
}

step bi_write_2(frame* f) { return write_on_argument(f, WRITE_FLAGS); }
step bi_writeq_2(frame* f) { return write_on_argument(f, WRITEQ_FLAGS); }

step bi_listing_2(frame* f) {
  entry_check(f);
  stream_object* s = stream_argument(*arg_cell(f, 2, 0));
  if (!s) return FAIL;
  return result(list_spec_on(f, s, arg_cell(f, 2, 1)));
}
