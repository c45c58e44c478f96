// The commands after ESC: words, case, clauses, the mark, replacing and the window. Each is
// built from the edit-buffer predicates' bodies, so that it fails or raises exactly as they
// do; every one runs under the command loop's guard.
#include <cstdint>

#include "builtin_table.h"
#include "edit_buffer.h"
#include "edit_commands.h"
#include "edit_keys.h"
#include "edit_preds.h"
#include "errors.h"
#include "foreign.h"
#include "lib_calls.h"
#include "lib_terms.h"
#include "registers.h"

namespace {

constexpr int KEY_KILL = 11;  // the key register's value while kills accumulate
constexpr int FULL_STOP = 46;

// The integer an edit-buffer body gives through its one argument; false when it fails.
bool int_from(frame* f, step (*body)(frame*, cell*), int64_t* out) {
  cell* top = local_top;
  cell* v = push_fresh_variable(f);
  bool got = ok(body(f, v));
  if (got) {
    cell c = deref(*v);
    got = is_int(c);
    if (got) *out = int_of(c);
  }
  local_top = top;
  return got;
}

// A code changed by a two-argument body (e_upper/2, e_lower/2).
int64_t converted(frame* f, step (*body)(frame*, cell*), int64_t code) {
  cell* top = local_top;
  cell* v = push_fresh_variable(f);
  cell args[2] = {int_cell(static_cast<word>(code)), *v};
  int64_t out = code;
  if (ok(body(f, args))) {
    cell c = deref(*v);
    if (is_int(c)) out = int_of(c);
  }
  local_top = top;
  return out;
}

bool is_code(frame* f, step (*test)(frame*, cell*), int64_t code) { return ok(with_int(f, test, code)); }

// The code after the cursor; false at the end of the text.
bool code_after_cursor(frame* f, int64_t* code) { return int_from(f, e_char_1, code); }

bool control_code_after_cursor(frame* f) {
  int64_t c;
  return code_after_cursor(f, &c) && is_code(f, e_space_1, c);
}

int64_t cursor_at() { return cursor_offset(current_edit_buffer()); }

// A list of codes, each a byte (a double-byte code as its two bytes, as the edit-buffer
// predicates join them again), into a fresh local-stack cell.
cell* push_code_list(frame* f, const word* codes, size_t n) {
  word bytes[2 * ECHO_TEXT_MAX];
  size_t k = 0;
  for (size_t i = 0; i < n && k + 2 <= sizeof bytes / sizeof bytes[0]; i++) {
    if (codes[i] > 255) bytes[k++] = codes[i] >> 8;
    bytes[k++] = codes[i] & 0xFF;
  }
  cell* list = local_push(unbound_cell());
  make_code_list(f, bytes, k, list);
  return list;
}

// e_fsearch/1 or e_bsearch/1 of the clause end, a full stop and a line end.
step search_clause_end(frame* f, step (*search)(frame*, cell*)) {
  cell* top = local_top;
  const word end[] = {FULL_STOP, EDIT_LINE_END};
  cell* list = push_code_list(f, end, 2);
  step found = search(f, list);
  local_top = top;
  return found;
}

// The message on a cleared echo line.
bool echo_message(frame* f, const char* text) {
  without_args(f, e_echo_0);
  return echo_text(f, text);
}

// ---- words ----------------------------------------------------------------------------------------
// The codes from the cursor to the end of the next word.
bool codes_to_word_end(frame* f, int64_t* n) {
  int64_t end;
  if (!int_from(f, e_nword_1, &end)) return false;
  *n = end - cursor_at();
  return true;
}

// n codes after the cursor each replaced by its form under body (changed or not); the cursor
// ends after them.
step convert_codes(frame* f, step (*body)(frame*, cell*), int64_t n) {
  for (int64_t i = 0; i < n; i++) {
    int64_t c;
    if (!code_after_cursor(f, &c)) return FAIL;
    int64_t to = converted(f, body, c);
    if (!ok(with_int(f, e_delete_1, 1))) return FAIL;
    if (!ok(with_int(f, e_insert_1, to))) return FAIL;
  }
  return SUCCEED;
}

step convert_word(frame* f, step (*body)(frame*, cell*)) {
  int64_t n;
  if (!codes_to_word_end(f, &n)) return FAIL;
  return convert_codes(f, body, n);
}

// The codes before the word's first letter are stepped over; that letter goes upper case,
// the rest of the word lower case.
step capitalise_word(frame* f) {
  int64_t n;
  if (!codes_to_word_end(f, &n)) return FAIL;
  int64_t c;
  while (n > 0 && code_after_cursor(f, &c) && !is_code(f, e_alpha_1, c)) {
    if (!ok(with_int(f, e_forward_1, 1))) return FAIL;
    n--;
  }
  if (n == 0) return SUCCEED;
  if (!ok(convert_codes(f, e_upper_2, 1))) return FAIL;
  return convert_codes(f, e_lower_2, n - 1);
}

// ESC D, like C-K and C-W, adds to the kill buffer while the key before was a kill too.
step kill_word(frame* f) {
  integer_registers[0] = KEY_KILL;
  if (integer_registers[1] != KEY_KILL) without_args(f, e_kill_0);
  int64_t n;
  if (!codes_to_word_end(f, &n)) return FAIL;
  if (!ok(with_int(f, e_kill_1, n))) return FAIL;
  return with_int(f, e_delete_1, n);
}

// ESC BS: the word before the cursor goes, not into the kill buffer.
step delete_word_before(frame* f) {
  int64_t start;
  if (!int_from(f, e_pword_1, &start)) return FAIL;
  int64_t n = cursor_at() - start;
  if (!ok(with_int(f, e_backward_1, n))) return FAIL;
  return with_int(f, e_delete_1, n);
}

step jump_to(frame* f, step (*where)(frame*, cell*)) {
  int64_t p;
  if (!int_from(f, where, &p)) return FAIL;
  return with_int(f, e_jump_1, p);
}

// ---- clauses, the mark ----------------------------------------------------------------------------
// ESC A: back over the line ends and blanks before the cursor, back to the full stop that
// ends the clause before, and past it to the clause's first code. With no such full stop the
// search leaves the cursor at the start of the text and the command fails.
step clause_start(frame* f) {
  if (ok(with_int(f, e_backward_1, 1)))
    while (control_code_after_cursor(f) && ok(with_int(f, e_backward_1, 1))) {
    }
  if (!ok(search_clause_end(f, e_bsearch_1))) return FAIL;
  if (!ok(with_int(f, e_forward_1, 2))) return FAIL;
  while (control_code_after_cursor(f))
    if (!ok(with_int(f, e_forward_1, 1))) return FAIL;
  return SUCCEED;
}

step show_mark(frame* f) {
  int64_t p = cursor_at(), m;
  if (!int_from(f, e_mark_1, &m)) return FAIL;
  if (!ok(with_int(f, e_jump_1, m))) return FAIL;
  without_args(f, e_disp_0);
  if (!echo_message(f, "Hit Any key")) return FAIL;
  without_args(f, e_disp_0);
  read_key(f);
  return with_int(f, e_jump_1, p);
}

// The mark where the cursor is, then the cursor to an end of the text.
step mark_and_go(frame* f, bool to_end) {
  without_args(f, e_mark_0);
  int64_t to = 0;
  if (to_end && !int_from(f, e_eob_1, &to)) return FAIL;
  return with_int(f, e_jump_1, to);
}

// ---- the window -----------------------------------------------------------------------------------
int64_t window_height() {
  return current_edit_buffer()->window_height;
}

// ESC -: one row less (a window of one row keeps its height), and the two console rows below
// the window as it was are blanked: the title and echo lines moved up off them.
step shrink_window(frame* f) {
  int64_t h = window_height();
  if (!ok(with_int(f, e_init_1, h - 1))) return FAIL;
  for (int64_t row = h + 1; row <= h + 2; row++) {
    cell column = int_cell(1), r = int_cell(static_cast<word>(row));
    call_once_entry(f, kernel_builtin_rows[ROW_bi_d_cursor_2_224].entry, {&column, &r});
    call_once_entry(f, kernel_builtin_rows[ROW_bi_d_cleol_0_221].entry, {});
  }
  return SUCCEED;
}

// ESC W: the whole console but the title and echo lines.
step widen_window(frame* f) {
  cell* top = local_top;
  cell* width = push_fresh_variable(f);
  cell* height = push_fresh_variable(f);
  int got = call_once_entry(f, kernel_builtin_rows[ROW_bi_d_screen_2_227].entry, {width, height});
  cell h = deref(*height);
  local_top = top;
  if (!got || !is_int(h)) return FAIL;
  return with_int(f, e_init_1, int_of(h) - 2);
}

// ---- replacing ------------------------------------------------------------------------------------
constexpr int KEY_REPLACE = 32;       // blank: replace this match
constexpr int KEY_SKIP = 8;           // BS: leave it
constexpr int KEY_REPLACE_ALL = 33;   // !: replace it and every later one without asking

// The match just found (its n codes end at the cursor) becomes the replacement.
step replace_match(frame* f, int64_t n, cell* replacement) {
  if (!ok(with_int(f, e_backward_1, n))) return FAIL;
  if (!ok(with_int(f, e_delete_1, n))) return FAIL;
  return e_insert_1(f, replacement);
}

// ESC Q and ESC R: the pattern and its replacement are typed on the echo line, each ended by
// ESC; every match after the cursor is replaced, asking first in the mode `yes` (blank
// replaces, BS leaves it, ! replaces it and the rest; any other key ends the command and is
// left for the loop to run). The cursor goes back where it was. An empty pattern would match
// at the cursor for ever: it ends the command at once with the bell.
step query_replace(frame* f, const char* prompt, bool ask) {
  if (!echo_message(f, prompt)) return FAIL;
  word pattern[ECHO_TEXT_MAX], replacement[ECHO_TEXT_MAX];
  size_t np = 0, nr = 0;
  if (!read_echo_line(f, KEY_ESC, pattern, &np)) return FAIL;
  if (np == 0) {
    ring_bell(f);
    return FAIL;
  }
  if (!echo_text(f, "$")) return FAIL;
  if (!read_echo_line(f, KEY_ESC, replacement, &nr)) return FAIL;
  if (!echo_text(f, "$")) return FAIL;
  int64_t from = cursor_at();
  cell* top = local_top;
  cell* pattern_list = push_code_list(f, pattern, np);
  cell* replacement_list = push_code_list(f, replacement, nr);
  while (ok(e_fsearch_1(f, pattern_list))) {
    if (ask) {
      without_args(f, e_disp_0);
      ring_bell(f);
      int key = peek_key(f);
      if (key != KEY_REPLACE && key != KEY_SKIP && key != KEY_REPLACE_ALL) break;
      read_key(f);
      if (key == KEY_SKIP) continue;
      if (key == KEY_REPLACE_ALL) ask = false;
    }
    if (!ok(replace_match(f, static_cast<int64_t>(np), replacement_list))) {
      local_top = top;
      return FAIL;
    }
  }
  local_top = top;
  if (!ok(with_int(f, e_jump_1, from))) return FAIL;
  without_args(f, e_echo_0);
  return SUCCEED;
}

}  // namespace

// The commands after ESC, by the key upper-cased.
step dispatch_meta_key(frame* f, int key) {
  switch (key) {
    case 8: return delete_word_before(f);
    case ' ': return without_args(f, e_mark_0);
    case '+': return with_int(f, e_init_1, window_height() + 1);
    case '-': return shrink_window(f);
    case '<': return mark_and_go(f, false);
    case '>': return mark_and_go(f, true);
    case 'A': return clause_start(f);
    case 'B': return jump_to(f, e_pword_1);
    case 'C': return capitalise_word(f);
    case 'D': return kill_word(f);
    case 'E': return search_clause_end(f, e_fsearch_1);
    case 'F': return jump_to(f, e_nword_1);
    case 'L': return convert_word(f, e_lower_2);
    case 'M': return show_mark(f);
    case 'N':
      if (!ok(without_args(f, e_next_0))) return FAIL;
      return echo_message(f, "Next") ? SUCCEED : FAIL;
    case 'Q': return query_replace(f, "Query replace$", true);
    case 'R': return query_replace(f, "Replace$", false);
    case 'T':
      if (!ok(without_args(f, e_previous_0))) return FAIL;
      return echo_message(f, "Previous") ? SUCCEED : FAIL;
    case 'U': return convert_word(f, e_upper_2);
    case 'V': return with_int(f, e_delete_1, 1);
    case 'W': return widen_window(f);
    default: break;
  }
  raise_error(EDITOR_UNDEFINED_COMMAND);
}
