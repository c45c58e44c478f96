// Entries of the character I/O predicates: get0/get/get1 and skip on the current input or a
// stream argument, put/nl/tab on the current output or a stream argument, their tty forms on
// the user stream, copy0/copy1, s_flush and the readiness tests s_can_read/1,2.
// Codes are those of the character layer: a line end reads as 31, the end as 26.
#include <limits>

#include "builtin_table.h"
#include "errors.h"
#include "arith.h"
#include "stream.h"
#include "stream_kinds.h"
#include "unify.h"
#include "user_output.h"

static step result(int ok) { return ok ? SUCCEED : FAIL; }

// ---- common steps ----------------------------------------------------------------------------
// The exhaustion test: error 4, or failure under nofileerrors.
static bool exhausted(stream_object* s) {
  return input_exhausted(s) && !file_failure(ERR_END_OF_FILE);
}

// Codes until one above 32 (compared unsigned) or the end, 26, which is returned. A
// double-byte code never counts as layout.
static int next_non_layout(frame* f, stream_object* s) {
  for (;;) {
    int c = get_char_code(f, s);
    if (static_cast<unsigned>(c) > 32 || c == EOF_CODE) return c;
  }
}

// A code written with put_char_code: a failed put is error 3, or failure.
static step put_code(stream_object* s, word code) {
  if (put_char_code(static_cast<int>(code), s, 0) != -1) return SUCCEED;
  return result(file_failure(ERR_OUTPUT));
}

// The line end through the put method.
static step put_newline(stream_object* s) {
  if (stream_put(NEWLINE_CODE, s) != -1) return SUCCEED;
  return result(file_failure(ERR_OUTPUT));
}

// n spaces; the put results are not looked at, and a negative n writes nothing.
static void put_spaces(stream_object* s, word n) {
  for (word i = 0; i < n; i++) put_char_code(' ', s, 0);
}

// ---- reading codes ---------------------------------------------------------------------------
enum read_kind { READ_CODE, READ_NON_LAYOUT, READ_CHAR };

// The reading of get0, get and get1 on s, Code being argument `code_arg` of n: exhaustion
// test, read mode, one code, Code unified with it.
static step read_into(frame* f, stream_object* s, read_kind kind, unsigned n, unsigned code_arg) {
  if (exhausted(s)) return FAIL;
  terminal_read_mode_hook();
  int c = kind == READ_CODE ? get_char_code(f, s)
          : kind == READ_CHAR ? next_char(f, s)
                              : next_non_layout(f, s);
  return result(unify_integer(arg_cell(f, n, code_arg), c));
}

static step read_current(frame* f, read_kind kind) {
  entry_check(f);
  return read_into(f, current_input(), kind, 1, 0);
}

static step read_stream(frame* f, read_kind kind) {
  entry_check(f);
  stream_object* s = stream_argument(*arg_cell(f, 2, 0));
  if (!s) return FAIL;
  return read_into(f, s, kind, 2, 1);
}

step bi_get0_1(frame* f) { return read_current(f, READ_CODE); }
step bi_get_1(frame* f) { return read_current(f, READ_NON_LAYOUT); }
step bi_get1_1(frame* f) { return read_current(f, READ_CHAR); }
step bi_get0_2(frame* f) { return read_stream(f, READ_CODE); }
step bi_get_2(frame* f) { return read_stream(f, READ_NON_LAYOUT); }
step bi_get1_2(frame* f) { return read_stream(f, READ_CHAR); }

// ttyget0/1 and ttyget/1: the user stream, without the exhaustion test.
step bi_ttyget0_1(frame* f) {
  entry_check(f);
  terminal_read_mode_hook();
  return result(unify_integer(arg_cell(f, 1, 0), get_char_code(f, user_stream())));
}

step bi_ttyget_1(frame* f) {
  entry_check(f);
  terminal_read_mode_hook();
  return result(unify_integer(arg_cell(f, 1, 0), next_non_layout(f, user_stream())));
}

// skip/1 and ttyskip/1: codes until one equals Code, compared before the end is looked at,
// so skip(26) succeeds at the end. skip/1 takes the current input afresh for every code.
static step skip_to(frame* f, stream_object* (*source)()) {
  entry_check(f);
  word code = eval_int(arg_cell(f, 1, 0));
  terminal_read_mode_hook();
  for (;;) {
    int c = get_char_code(f, source());
    if (c == code) return SUCCEED;
    if (c == EOF_CODE) return result(file_failure(ERR_END_OF_FILE));
  }
}

step bi_skip_1(frame* f) { return skip_to(f, current_input); }
step bi_ttyskip_1(frame* f) { return skip_to(f, user_stream); }

// ---- writing ---------------------------------------------------------------------------------
step bi_put_1(frame* f) {
  entry_check(f);
  return put_code(current_output(), eval_int(arg_cell(f, 1, 0)));
}

step bi_put_2(frame* f) {
  entry_check(f);
  stream_object* s = stream_argument(*arg_cell(f, 2, 0));
  if (!s) return FAIL;
  return put_code(s, eval_int(arg_cell(f, 2, 1)));
}

step bi_ttyput_1(frame* f) {
  entry_check(f);
  return put_code(user_stream(), eval_int(arg_cell(f, 1, 0)));
}

step bi_nl_0(frame* f) {
  entry_check(f);
  return put_newline(current_output());
}

step bi_nl_1(frame* f) {
  entry_check(f);
  stream_object* s = stream_argument(*arg_cell(f, 1, 0));
  if (!s) return FAIL;
  return put_newline(s);
}

// ttynl/0 always succeeds, whatever the put answers.
step bi_ttynl_0(frame* f) {
  entry_check(f);
  stream_object* u = user_stream();
  stream_put(NEWLINE_CODE, u);
  return SUCCEED;
}

step bi_tab_1(frame* f) {
  entry_check(f);
  put_spaces(current_output(), eval_int(arg_cell(f, 1, 0)));
  return SUCCEED;
}

step bi_tab_2(frame* f) {
  entry_check(f);
  stream_object* s = stream_argument(*arg_cell(f, 2, 0));
  if (!s) return FAIL;
  put_spaces(s, eval_int(arg_cell(f, 2, 1)));
  return SUCCEED;
}

// ---- copying ---------------------------------------------------------------------------------
// copy0/0 copies codes (CR LF in becomes 31, written as a line end again); copy1/0 copies
// bytes as they are: chars without the line-end rule, each put raw so that no put method
// translates it. Both end at 26.
static step copy_input(frame* f, int raw) {
  entry_check(f);
  stream_object* in = current_input();
  stream_object* out = current_output();
  for (;;) {
    int c = raw ? next_char(f, in) : get_char_code(f, in);
    if (c == EOF_CODE) return SUCCEED;
    if (put_char_code(c, out, raw) == -1) return result(file_failure(ERR_OUTPUT));
  }
}

step bi_copy0_0(frame* f) { return copy_input(f, 0); }
step bi_copy1_0(frame* f) { return copy_input(f, 1); }

// ---- standard output and readiness -----------------------------------------------------------
step bi_s_flush_0(frame* f) {
  entry_check(f);
  standard_output_flush_hook();
  return SUCCEED;
}

// Bytes readable from the stream of a stream term without waiting: error 9 for anything else
// whatever the switch; -1 for a stream that is no file or pipe (no test is possible).
static long bytes_ready_argument(const cell* c) {
  cell v = deref(*c);
  if (!is_stream(v)) raise_error(ERR_TYPE);
  return stream_bytes_ready(stream_of(v));
}

step bi_s_can_read_1(frame* f) {
  entry_check(f);
  return result(bytes_ready_argument(arg_cell(f, 1, 0)) > 0);
}

step bi_s_can_read_2(frame* f) {
  entry_check(f);
  long n = bytes_ready_argument(arg_cell(f, 2, 0));
  if (n <= 0 || static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<word>::max()))
    return FAIL;
  return result(unify_integer(arg_cell(f, 2, 1), static_cast<word>(n)));
}
