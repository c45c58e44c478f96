// Entries of the predicates that manage streams and their switches: see/tell/tella with their
// /2 forms, seen/told, seeing/telling, kanji_mode, fileerrors/nofileerrors, the log
// predicates, echo, current_fp and seek. Each is a thin body over the stream layer, which
// applies the shared failure rule.
#include <limits>

#include "atom_table.h"
#include "builtin_table.h"
#include "arith.h"
#include "stream.h"
#include "stream_kinds.h"
#include "unify.h"

static step result(int ok) { return ok ? SUCCEED : FAIL; }

// The text of an atom argument (a file name); null for any other term, which the stream
// layer reports as a type error before it looks at the text.
static const char* path_of(const cell* c) {
  cell v = deref(*c);
  return is_atom(v) ? atom_name(atom_of(v)) : nullptr;
}

// ---- the stacks ------------------------------------------------------------------------------
static step push_entry(frame* f, int (*push)(cell name, const char* path)) {
  entry_check(f);
  cell* name = arg_cell(f, 1, 0);
  return result(push(*name, path_of(name)));
}

step bi_see_1(frame* f) { return push_entry(f, see_stream); }
step bi_tell_1(frame* f) { return push_entry(f, tell_stream); }
step bi_tella_1(frame* f) { return push_entry(f, tella_stream); }

step bi_seen_0(frame* f) {
  entry_check(f);
  seen_stream();
  return SUCCEED;
}

step bi_told_0(frame* f) {
  entry_check(f);
  told_stream();
  return SUCCEED;
}

step bi_seeing_1(frame* f) {
  entry_check(f);
  return result(unify_atom(arg_cell(f, 1, 0), stream_name(current_input())));
}

step bi_telling_1(frame* f) {
  entry_check(f);
  return result(unify_atom(arg_cell(f, 1, 0), stream_name(current_output())));
}

// ---- streams on no stack ---------------------------------------------------------------------
// see/2, tell/2, tella/2. A stream that cannot be handed out (Stream bound to something else)
// is closed again at once: nothing else could ever close it.
static step open_entry(frame* f, open_mode mode) {
  entry_check(f);
  cell* name = arg_cell(f, 2, 0);
  stream_object* s = open_stream(*name, path_of(name), mode);
  if (!s) return FAIL;
  if (unify_stream_term(arg_cell(f, 2, 1), s)) return SUCCEED;
  stream_close(s);
  return FAIL;
}

step bi_see_2(frame* f) { return open_entry(f, OPEN_READ); }
step bi_tell_2(frame* f) { return open_entry(f, OPEN_WRITE); }
step bi_tella_2(frame* f) { return open_entry(f, OPEN_APPEND); }

// seen/1 and told/1 (one entry for both rows).
step bi_seen_1(frame* f) {
  entry_check(f);
  return result(close_stream_term(*arg_cell(f, 1, 0)));
}

// ---- switches --------------------------------------------------------------------------------
// An (Old, New) switch: Old unified with the current atom, then New stored.
static step switch_entry(frame* f, word (*current)(), int (*set)(cell new_value)) {
  entry_check(f);
  if (!unify_atom(arg_cell(f, 2, 0), current())) return FAIL;
  return result(set(*arg_cell(f, 2, 1)));
}

step bi_kanji_mode_2(frame* f) { return switch_entry(f, kanji_mode_atom, set_kanji_mode); }
step bi_fileerrors_2(frame* f) { return switch_entry(f, file_errors_atom, set_file_errors); }
step bi_echo_2(frame* f) { return switch_entry(f, echo_atom, set_echo); }

step bi_fileerrors_0(frame* f) {
  entry_check(f);
  file_error_switch = 0;
  return SUCCEED;
}

step bi_nofileerrors_0(frame* f) {
  entry_check(f);
  file_error_switch = 1;
  return SUCCEED;
}

// ---- the log ---------------------------------------------------------------------------------
step bi_log_0(frame* f) {
  entry_check(f);
  return result(open_default_log());
}

step bi_log_1(frame* f) {
  entry_check(f);
  cell* name = arg_cell(f, 1, 0);
  return result(open_log(*name, path_of(name)));
}

step bi_nolog_0(frame* f) {
  entry_check(f);
  close_log();
  return SUCCEED;
}

step bi_logging_1(frame* f) {
  entry_check(f);
  return result(unify_atom(arg_cell(f, 1, 0), logging_name()));
}

// ---- file positions --------------------------------------------------------------------------
// current_fp/2: a position that an integer cannot hold counts as the runtime's -1 (failure).
step bi_current_fp_2(frame* f) {
  entry_check(f);
  int64_t at = 0;
  if (!stream_position(*arg_cell(f, 2, 0), &at)) return FAIL;
  if (static_cast<uint64_t>(at) > static_cast<uint64_t>(std::numeric_limits<word>::max())) return FAIL;
  return result(unify_integer(arg_cell(f, 2, 1), static_cast<word>(at)));
}

// seek/2: the file goes to its start before N is evaluated, then to byte N.
step bi_seek_2(frame* f) {
  entry_check(f);
  if (!stream_seek(*arg_cell(f, 2, 0), 0)) return FAIL;
  word n = eval_int(arg_cell(f, 2, 1));  // evaluation may collect: read Stream again
  return result(stream_seek(*arg_cell(f, 2, 0), n));
}
