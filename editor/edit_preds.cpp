// The edit-buffer predicates that draw nothing, and their connection to the kernel rows and
// the edit stream. Numeric arguments are arithmetic expressions used as 32-bit integers.
#include "edit_preds.h"

#include <cstdlib>
#include <cstring>

#include "areas.h"
#include "arith.h"
#include "builtin_table.h"
#include "edit_buffer.h"
#include "edit_console.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "stream.h"
#include "stream_kinds.h"
#include "unify.h"

static int32_t int_arg(cell* a) { return static_cast<int32_t>(eval_int(a)); }
static step result(bool ok) { return ok ? SUCCEED : FAIL; }
static bool is_nil_cell(cell c) { return is_atom(c) && atom_of(c) == ATOM_NIL; }

// The gap and row fields of an empty buffer, its store kept.
static void make_empty(edit_buffer* b) {
  // An empty buffer's gap covers the whole store: nothing lies before it (gap_start 0) and nothing
  // after it (gap_end at store_end), and the mark sits at the end of the text. The window top, the
  // redisplay start and the row bookkeeping all go back to zero, and the cursor goes to column 1,
  // row 1.
  b->gap_start = b->row_start = b->rows_before = 0;
  b->window_top = b->redisplay_from = 0;
  b->gap_end = b->mark = b->store_end;
  b->cursor_column = 1;
  b->cursor_row = 1;
  editor.redisplay_flag = 1;
}

// ---- buffers and settings ----------------------------------------------------------------------
step e_edit_0(frame*, cell*) {
  init_edit_buffers();
  // Succeeds only when the current buffer has a store after the buffers are set up.
  return result(current_edit_buffer()->store.slot != nullptr);
}

step e_edit_2(frame*, cell* a) {
  // Old is unified before New is checked, so a failing Old leaves the buffer choice unchanged. New
  // must lie in 0 .. EDIT_BUFFER_COUNT-1.
  if (!unify_integer(&a[0], editor.current_buffer)) return FAIL;
  int32_t n = int_arg(&a[1]);
  if (n < 0 || n >= EDIT_BUFFER_COUNT) return FAIL;
  if (n != editor.current_buffer) {
    editor.echo_pending = 0;
    // This runs before current_buffer changes, so it resets the echo column of the buffer being
    // left.
    current_edit_buffer()->echo_column = 1;
    editor.redisplay_flag = 1;
    editor.current_buffer = n;
  }
  return SUCCEED;
}

step e_create_1(frame*, cell* a) {
  int32_t n = int_arg(&a[0]);
  edit_buffer* b = current_edit_buffer();
  // A buffer that already has a store, or a size below 1, fails without allocating.
  if (b->store.slot || n < 1) return FAIL;
  uint16_t* slots = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(n), sizeof(uint16_t)));
  if (!slots) return FAIL;
  b->store = edit_text_store{slots, static_cast<uint32_t>(n)};
  // The last slot index is store_end, one below the slot count; for example, n = 100 gives
  // store_end 99.
  b->store_end = static_cast<uint32_t>(n) - 1;
  make_empty(b);
  editor.echo_pending = 0;
  b->echo_column = 1;
  return SUCCEED;
}

step e_free_0(frame*, cell*) {
  edit_buffer* b = current_edit_buffer();
  if (!b->store.slot) return FAIL;
  std::free(b->store.slot);
  b->store = edit_text_store{};
  // With store_end 0, make_empty also puts gap_end and the mark at 0.
  b->store_end = 0;
  make_empty(b);
  return SUCCEED;
}

step e_new_0(frame*, cell*) {
  make_empty(current_edit_buffer());
  return SUCCEED;
}

step e_init_0(frame*, cell*) {
  edit_console.set_raw_mode(1);
  current_edit_buffer()->echo_row = 1;
  return SUCCEED;
}

step e_dline_1(frame*, cell* a) { return unify_integer(&a[0], current_edit_buffer()->window_height); }

step e_end_0(frame*, cell*) {
  edit_console.set_raw_mode(0);
  return SUCCEED;
}

// New of an (Old, New) switch: `on` 1, `off` 0, anything else error 9.
static int switch_argument(cell* v) {
  cell c = deref(*v);
  if (is_atom(c) && atom_of(c) == ATOM_ON) return 1;
  if (is_atom(c) && atom_of(c) == ATOM_OFF) return 0;
  raise_error(ERR_TYPE);
}

step e_bell_2(frame*, cell* a) {
  // Old is bound before New is checked, so a New other than on or off raises with Old already
  // unified; the same order holds in e_change_2 and e_bothcase_2.
  if (!unify_on_off(&a[0], (editor.editor_flags & EDIT_BELL_BIT) != 0)) return FAIL;
  if (switch_argument(&a[1]))
    editor.editor_flags |= EDIT_BELL_BIT;
  else
    editor.editor_flags &= ~EDIT_BELL_BIT;
  return SUCCEED;
}

step e_change_2(frame*, cell* a) {
  edit_buffer* b = current_edit_buffer();
  if (!unify_on_off(&a[0], b->change_flag)) return FAIL;
  b->change_flag = static_cast<uint8_t>(switch_argument(&a[1]));
  return SUCCEED;
}

step e_bothcase_2(frame*, cell* a) {
  if (!unify_on_off(&a[0], editor.case_fold_switch)) return FAIL;
  editor.case_fold_switch = switch_argument(&a[1]);
  return SUCCEED;
}

// ---- motion and positions -----------------------------------------------------------------------
// A forward step that fails: error 28 when it found no room, else failure at the end.
static step forward_failed() {
  if (editor.pending_edit_error == ERR_EDIT_FULL) raise_error(ERR_EDIT_FULL);
  return FAIL;
}

step e_pos_1(frame*, cell* a) {
  poll_edit_interrupt();
  return unify_integer(&a[0], cursor_offset(current_edit_buffer()));
}

step e_pos_2(frame*, cell* a) {
  poll_edit_interrupt();
  edit_buffer* b = current_edit_buffer();
  return result(unify_integer(&a[0], b->cursor_column) && unify_integer(&a[1], b->cursor_row));
}

step e_char_1(frame*, cell* a) {
  poll_edit_interrupt();
  edit_buffer* b = current_edit_buffer();
  // The code just after the cursor is the slot at gap_end; at the end of the text there is none.
  if (b->gap_end >= b->store_end) return FAIL;
  return unify_integer(&a[0], b->store.slot[b->gap_end]);
}

step e_forward_1(frame*, cell* a) {
  int32_t n = int_arg(&a[0]);
  // A count of zero or below runs no steps and succeeds.
  for (int32_t i = 0; i < n; i++) {
    poll_edit_interrupt();
    if (!step_cursor_forward()) return forward_failed();
  }
  return SUCCEED;
}

step e_backward_1(frame*, cell* a) {
  int32_t n = int_arg(&a[0]);
  for (int32_t i = 0; i < n; i++) {
    poll_edit_interrupt();
    if (!step_cursor_back()) return FAIL;
  }
  return SUCCEED;
}

step e_jump_1(frame*, cell* a) {
  // The loop moves one code at a time toward the target and checks the offset before each step. A
  // target past the end stops through forward_failed when a forward step fails. A negative target
  // steps back until the start makes step_cursor_back fail.
  int64_t target = int_arg(&a[0]);
  edit_buffer* b = current_edit_buffer();
  for (;;) {
    poll_edit_interrupt();
    int64_t at = cursor_offset(b);
    if (at == target) return SUCCEED;
    if (at < target) {
      if (!step_cursor_forward()) return forward_failed();
    } else if (!step_cursor_back()) {
      return FAIL;
    }
  }
}

step e_bob_0(frame*, cell*) {
  poll_edit_interrupt();
  // Text before the gap holds codes and row length words, so an empty prefix (gap_start 0) is the
  // only state at the start of the text.
  return result(current_edit_buffer()->gap_start == 0);
}

step e_eob_0(frame*, cell*) {
  poll_edit_interrupt();
  edit_buffer* b = current_edit_buffer();
  return result(b->gap_end >= b->store_end);
}

step e_eob_1(frame*, cell* a) {
  poll_edit_interrupt();
  return unify_integer(&a[0], text_length(current_edit_buffer()));
}

// Whether the display row that ends at row start r (r > 0) ends with a line end.
static bool row_ends_line(const edit_buffer* b, uint32_t r) {
  // Slot r-1 is the length word of the row that ends at r, and slot r-2 is that row's last code. A
  // row of length 0 never counts as ending a line.
  uint16_t length = b->store.slot[r - 1];
  return length > 0 && b->store.slot[r - 2] == EDIT_LINE_END;
}

step e_bol_0(frame*, cell*) {
  poll_edit_interrupt();
  edit_buffer* b = current_edit_buffer();
  // The cursor must stand at the start of its display row, and that row must be the first or
  // follow a row that ended with a line end rather than a wrapped one.
  if (b->gap_start != b->row_start) return FAIL;
  return result(b->row_start == 0 || row_ends_line(b, b->row_start));
}

step e_eol_0(frame*, cell*) {
  poll_edit_interrupt();
  edit_buffer* b = current_edit_buffer();
  return result(b->gap_end >= b->store_end || b->store.slot[b->gap_end] == EDIT_LINE_END);
}

uint32_t line_start_offset(const edit_buffer* b) {
  // Walks back over wrapped rows until it reaches a row that begins a line, counting off one
  // length word per row crossed. The slot index minus the length words before it is the text
  // offset. Example: "ab" plus a line end in slots 0-2 and length word 3 in slot 3 give row_start
  // 4 and rows_before 1. Slot 2 is the line end, so the result is 4 - 1 = 3. Had slot 2 not been a
  // line end, r would become 4 - 1 - 3 = 0 with 0 words, giving 0.
  uint32_t r = b->row_start;
  uint32_t words = b->rows_before;
  while (r > 0 && !row_ends_line(b, r)) {
    r = r - 1 - b->store.slot[r - 1];
    words--;
  }
  return r - words;
}

uint32_t line_end_offset(const edit_buffer* b) {
  // After the gap there are no length words, so slots count one-for-one as codes past the cursor
  // offset.
  uint32_t s = b->gap_end;
  while (s < b->store_end && b->store.slot[s] != EDIT_LINE_END) s++;
  return cursor_offset(b) + (s - b->gap_end);
}

step e_bol_1(frame*, cell* a) {
  poll_edit_interrupt();
  return unify_integer(&a[0], line_start_offset(current_edit_buffer()));
}

step e_eol_1(frame*, cell* a) {
  poll_edit_interrupt();
  return unify_integer(&a[0], line_end_offset(current_edit_buffer()));
}

step e_nword_1(frame*, cell* a) {
  poll_edit_interrupt();
  edit_buffer* b = current_edit_buffer();
  // The first loop skips non-word codes and the second skips a run of word codes. The result is
  // the offset just past the next word, and the cursor does not move.
  uint32_t s = b->gap_end;
  while (s < b->store_end && !is_word_code(b->store.slot[s])) s++;
  while (s < b->store_end && is_word_code(b->store.slot[s])) s++;
  return unify_integer(&a[0], cursor_offset(b) + (s - b->gap_end));
}

// A backward walk over the text before the gap, crossing display rows by their length words.
struct back_scan {
  const edit_buffer* b;
  uint32_t pos;        // slot after the next code to look at
  uint32_t row_start;  // first slot of the row pos lies in
  uint32_t offset;     // offset of the code at pos
};

// The code before the scan position, or -1 at the start of the text.
static int scan_peek(back_scan* s) {
  // At a row start, slot pos-1 is the previous row's length word, so the code to look at is one
  // slot further back.
  if (s->pos == 0) return -1;
  if (s->pos == s->row_start) return s->b->store.slot[s->pos - 2];  // the last code of the row before
  return s->b->store.slot[s->pos - 1];
}

static void scan_back(back_scan* s) {
  // Crossing into the row before first steps onto its length word and finds that row's start from
  // the length. For example, pos = row_start = 4 with slot 3 holding 3 gives pos 3 and row_start
  // 0, then pos 2. The offset drops by one only, because the length word is not text.
  if (s->pos == s->row_start) {
    s->pos--;
    s->row_start = s->pos - s->b->store.slot[s->pos];
  }
  s->pos--;
  s->offset--;
}

step e_pword_1(frame*, cell* a) {
  poll_edit_interrupt();
  edit_buffer* b = current_edit_buffer();
  // The scan starts at the cursor. It skips non-word codes backward, then word codes, and yields
  // the offset of the previous word's start without moving the cursor.
  back_scan s{b, b->gap_start, b->row_start, cursor_offset(b)};
  int c;
  while ((c = scan_peek(&s)) >= 0 && !is_word_code(c)) scan_back(&s);
  while ((c = scan_peek(&s)) >= 0 && is_word_code(c)) scan_back(&s);
  return unify_integer(&a[0], s.offset);
}

// ---- marks, editing, kill buffer ----------------------------------------------------------------
step e_mark_0(frame*, cell*) {
  poll_edit_interrupt();
  edit_buffer* b = current_edit_buffer();
  // The mark is kept as a slot index after the gap, the code just after the cursor; e_mark_1 turns
  // it into an offset through slot_offset.
  b->mark = b->gap_end;
  return SUCCEED;
}

step e_markend_0(frame*, cell*) {
  poll_edit_interrupt();
  edit_buffer* b = current_edit_buffer();
  b->mark = b->store_end;
  return SUCCEED;
}

step e_mark_1(frame*, cell* a) {
  poll_edit_interrupt();
  edit_buffer* b = current_edit_buffer();
  return unify_integer(&a[0], slot_offset(b, b->mark));
}

// A list inserts its elements, a lead byte below 256 joined with the trail byte after it; a
// tail other than [] is one more code; anything else is one code.
step e_insert_1(frame*, cell* a) {
  poll_edit_interrupt();
  cell* x = &a[0];
  cell c = deref(*x);
  while (is_list(c)) {
    cell* pair = ptr_of(c);
    int32_t code = int_arg(&pair[0]);
    x = &pair[1];
    c = deref(*x);
    // A lead byte takes the next element as its trail and forms one 16-bit code; for example, 136
    // followed by 159 gives 136 * 256 + 159 = 34975. A lead byte with no element after it, or a
    // trail outside 0-255 or not a trail byte, raises ERR_EDIT_BAD_CODE.
    if (code >= 0 && code < 256 && is_lead_byte(code)) {
      if (!is_list(c)) raise_error(ERR_EDIT_BAD_CODE);
      cell* next = ptr_of(c);
      int32_t trail = int_arg(&next[0]);
      if (trail < 0 || trail >= 256 || !is_trail_byte(trail)) raise_error(ERR_EDIT_BAD_CODE);
      code = code * 256 + trail;
      x = &next[1];
      c = deref(*x);
    }
    insert_code(code);
  }
  // Here x is the list's tail cell. A non-list argument, such as the integer 65, is evaluated and
  // inserted as one code.
  if (!is_nil_cell(c)) insert_code(int_arg(x));
  return SUCCEED;
}

// A negative count fails like a count past the end: nothing is deleted.
step e_delete_1(frame*, cell* a) {
  poll_edit_interrupt();
  int32_t n = int_arg(&a[0]);
  edit_buffer* b = current_edit_buffer();
  // The subtraction is unsigned and counts the codes after the cursor; deleting widens the gap
  // over them, so nothing is copied.
  if (n < 0 || b->store_end - b->gap_end < static_cast<uint32_t>(n)) return FAIL;
  uint32_t cursor = b->gap_end;
  b->gap_end += static_cast<uint32_t>(n);
  editor.redisplay_flag = 1;
  if (b->mark >= cursor) b->mark = b->gap_end;
  return SUCCEED;
}

// Appends the n codes after the cursor. Errors are raised before the count changes.
step e_kill_1(frame*, cell* a) {
  poll_edit_interrupt();
  int32_t n = int_arg(&a[0]);
  edit_buffer* b = current_edit_buffer();
  if (n < 0) return FAIL;
  // Unlike a negative count, a count past the end raises rather than fails. The buffer is
  // allocated on first use with KILL_BUFFER_FIRST slots.
  if (b->store_end - b->gap_end < static_cast<uint32_t>(n)) raise_error(ERR_KILL_SHORT);
  if (!edit_kill.code) {
    edit_kill.code = static_cast<uint16_t*>(std::malloc(KILL_BUFFER_FIRST * sizeof(uint16_t)));
    if (!edit_kill.code) raise_error(ERR_KILL_FULL);
    edit_kill.capacity = KILL_BUFFER_FIRST;
  }
  uint32_t need = edit_kill.count + static_cast<uint32_t>(n);
  if (need > edit_kill.capacity) {
    // The room needed is rounded up to a multiple of KILL_BUFFER_STEP; with a step of 512, for
    // example, 1030 becomes 1536. If realloc fails, the old buffer and its count stay as they
    // were.
    uint32_t room = (need + KILL_BUFFER_STEP - 1) / KILL_BUFFER_STEP * KILL_BUFFER_STEP;
    if (room >= KILL_BUFFER_LIMIT) raise_error(ERR_KILL_FULL);
    void* grown = std::realloc(edit_kill.code, room * sizeof(uint16_t));
    if (!grown) raise_error(ERR_KILL_FULL);
    edit_kill.code = static_cast<uint16_t*>(grown);
    edit_kill.capacity = room;
  }
  // The codes are copied, not removed: the buffer text and the cursor stay unchanged, and only the
  // kill buffer grows.
  if (n > 0) std::memcpy(edit_kill.code + edit_kill.count, b->store.slot + b->gap_end, n * sizeof(uint16_t));
  edit_kill.count = need;
  return SUCCEED;
}

step e_kill_0(frame*, cell*) {
  poll_edit_interrupt();
  // The allocation is kept; later kills append from slot 0.
  edit_kill.count = 0;
  return SUCCEED;
}

step e_yank_0(frame*, cell*) {
  // Each kept code goes through insert_code, so the codes land before the cursor in kill order.
  for (uint32_t i = 0; i < edit_kill.count; i++) insert_code(edit_kill.code[i]);
  return SUCCEED;
}

// ---- code classes --------------------------------------------------------------------------------
static bool is_upper(int32_t c) { return c >= 'A' && c <= 'Z'; }
static bool is_lower(int32_t c) { return c >= 'a' && c <= 'z'; }
static bool is_byte(int32_t c) { return c >= 0 && c < 256; }

step e_alpha_1(frame*, cell* a) {
  int32_t c = int_arg(&a[0]);
  return result(is_upper(c) || is_lower(c));
}
step e_digit_1(frame*, cell* a) {
  int32_t c = int_arg(&a[0]);
  return result(c >= '0' && c <= '9');
}
step e_space_1(frame*, cell* a) {
  int32_t c = int_arg(&a[0]);
  // Only control codes 0-31 and 127 count here; the space code 32 does not.
  return result((c >= 0 && c < 32) || c == 127);
}
step e_upper_1(frame*, cell* a) { return result(is_upper(int_arg(&a[0]))); }
step e_lower_1(frame*, cell* a) { return result(is_lower(int_arg(&a[0]))); }
step e_kanji_1(frame*, cell* a) { return result(is_double_byte_code(int_arg(&a[0]))); }
step e_kanji1_1(frame*, cell* a) {
  int32_t c = int_arg(&a[0]);
  return result(is_byte(c) && is_lead_byte(c));
}
step e_kanji2_1(frame*, cell* a) {
  int32_t c = int_arg(&a[0]);
  return result(is_byte(c) && is_trail_byte(c));
}
step e_kana_1(frame*, cell* a) { return result(is_half_width_kana(int_arg(&a[0]))); }

step e_upper_2(frame*, cell* a) {
  int32_t c = int_arg(&a[0]);
  // Only ASCII letters change; every other code comes back as it was.
  return unify_integer(&a[1], is_lower(c) ? c - 'a' + 'A' : c);
}
step e_lower_2(frame*, cell* a) {
  int32_t c = int_arg(&a[0]);
  return unify_integer(&a[1], is_upper(c) ? c - 'A' + 'a' : c);
}

// ---- connection -----------------------------------------------------------------------------------
#define EDIT_PRED(row, entry, arity, body) \
  static step entry(frame* f) {            \
    entry_check(f);                        \
    return body(f, arg_cell(f, arity, 0)); \
  }
#include "edit_preds.def"
#undef EDIT_PRED

// Adapters that give the edit stream its insert and read operations on the current buffer.
static int insert_into_edit_buffer(int code) { return insert_code(code); }
static int read_from_edit_buffer() { return read_edit_char(); }

void connect_editor_layer() {
// Each row in edit_preds.def gets the entry generated above, which checks the frame and passes the
// argument cells to the body.
#define EDIT_PRED(row, entry, arity, body) provide_builtin_entry(ROW_##entry##_##row, entry);
#include "edit_preds.def"
#undef EDIT_PRED
  edit_insert_hook = insert_into_edit_buffer;
  edit_read_hook = read_from_edit_buffer;
}
