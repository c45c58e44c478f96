// The screen-control predicates on the full-screen console: the bodies installed over the quiet
// ones when the program runs on its console.
//
// A key read waits with keyin_break in the break slot. A break while it waits (outside raw mode)
// runs the interrupt dialogue and then waits for the key again; the dialogue's abort and break
// answers leave by their own jumps, after the slot has its kept callback back. The bodies keep
// nothing with a destructor in their frames for that reason.
#include "screen_bodies.h"

#include <cstring>

#include "arith.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "gui_terminal.h"
#include "interrupt.h"
#include "screen_preds.h"
#include "unify.h"

static step result(int ok) { return ok ? SUCCEED : FAIL; }

// ---- the screen ------------------------------------------------------------------------------
static step console_clear(frame*, cell*) {
  open_console();
  terminal_record* t = &console_terminal;
  plat_term_clear(console_plat_term(), PLAT_CLEAR_ALL);
  plat_term_goto(console_plat_term(), 0, 0);
  t->column = t->row = 0;
  blank_shadow_screen();
  return SUCCEED;
}

// Blanks the shadow from the cursor to the end of its row and, when to_screen_end, every row
// below; the console likewise. The cursor stays.
static void clear_from_cursor(bool to_screen_end) {
  open_console();
  terminal_record* t = &console_terminal;
  std::memset(t->shadow[t->row] + t->column, ' ', size_t(t->width - t->column));
  if (to_screen_end)
    for (int r = t->row + 1; r < t->height; r++) std::memset(t->shadow[r], ' ', size_t(t->width));
  plat_term_goto(console_plat_term(), t->row, t->column);
  plat_term_clear(console_plat_term(), to_screen_end ? PLAT_CLEAR_SCREEN_END : PLAT_CLEAR_ROW_END);
}

static step console_cleol(frame*, cell*) {
  clear_from_cursor(false);
  return SUCCEED;
}

static step console_cleos(frame*, cell*) {
  clear_from_cursor(true);
  return SUCCEED;
}

static step console_redisp(frame*, cell*) {
  redisplay_screen();
  return SUCCEED;
}

static step console_pos(frame*, cell* args) {
  const terminal_record* t = &console_terminal;
  return result(unify_integer(&args[0], t->column + 1) && unify_integer(&args[1], t->row + 1));
}

static step console_screen(frame*, cell* args) {
  const terminal_record* t = &console_terminal;
  return result(unify_integer(&args[0], t->width) && unify_integer(&args[1], t->height));
}

// Opened first, so that the first row set lies within the console's rows.
static step console_scroll(frame*, cell* args) {
  open_console();
  terminal_record* t = &console_terminal;
  if (!unify_integer(&args[0], t->region_top + 1)) return FAIL;
  word first = eval_int(&args[1]);
  t->region_top = screen_index(first, t->height);
  return SUCCEED;
}

static step console_cursor_at(frame*, cell* args) {
  word x = eval_int(&args[0]);
  word y = eval_int(&args[1]);
  open_console();
  const terminal_record* t = &console_terminal;
  console_goto(screen_index(x, t->width) + 1, screen_index(y, t->height) + 1);
  return SUCCEED;
}

static step console_cursor(frame*, cell* args) {
  open_console();
  terminal_record* t = &console_terminal;
  switch (cursor_request_of(&args[0])) {
    case CURSOR_ASK:
      return result(unify_atom(&args[0], t->cursor_visible ? ATOM_ON : ATOM_OFF));
    case CURSOR_ON:
    case CURSOR_OFF: {
      int visible = cursor_request_of(&args[0]) == CURSOR_ON;
      plat_term_show_cursor(console_plat_term(), visible != 0);
      t->cursor_visible = visible;
      return SUCCEED;
    }
    default:
      raise_error(ERR_TYPE);
  }
  return FAIL;
}

// ---- keys ----------------------------------------------------------------------------------
// A byte from the console for a key read. Outside raw mode the stop key sets and the start key
// clears the pause (neither is a key) and a break answers KEY_INTERRUPTED; in raw mode the
// interrupt key is the key 3.
static int console_key_byte(terminal_record* t) {
  for (;;) {
    int c = read_console_byte();
    if (c == -1) return t->raw ? 3 : KEY_INTERRUPTED;
    if (!t->raw && c == t->stop_key) {
      t->paused = 1;
    } else if (!t->raw && c == t->start_key) {
      t->paused = 0;
    } else {
      return c;
    }
  }
}

// The next byte, consumed: the key-back stack, the type-ahead ring, then the console.
static int take_key_byte(terminal_record* t) {
  int waiting = take_waiting_key(t);
  return waiting >= 0 ? waiting : console_key_byte(t);
}

// The byte at depth (0: the next one to be read) of the keys waiting, not consumed: the
// key-back stack from its top, then the type-ahead ring from its oldest byte. When fewer wait,
// a byte is read from the console and appended to the ring, where it stays to be read.
static int look_at_key_byte(terminal_record* t, int depth) {
  if (depth < t->key_back_count) return t->key_back[t->key_back_count - 1 - depth];
  int i = depth - t->key_back_count;
  if (i < t->ahead_count) return t->ahead[(t->ahead_read + i) % CONSOLE_TYPE_AHEAD_BYTES];
  int c = console_key_byte(t);
  if (c != KEY_INTERRUPTED) append_type_ahead(t, c);
  return c;
}

// One key (a lead byte and its trail in kanji mode), taken or only looked at.
static int key_code(terminal_record* t, bool take) {
  int c = take ? take_key_byte(t) : look_at_key_byte(t, 0);
  if (c == KEY_INTERRUPTED || !kanji_mode_switch || !is_lead_byte(c)) return c;
  int trail = take ? take_key_byte(t) : look_at_key_byte(t, 1);
  if (trail == KEY_INTERRUPTED) return trail;
  return c * 256 + trail;
}

// Waits for a key with keyin_break in the break slot; a break runs the interrupt dialogue and
// the key is awaited anew (a lead byte taken before the break is lost with it).
static int wait_for_key(frame* f, bool take) {
  terminal_record* t = &console_terminal;
  for (;;) {
    key_wait_saved_callback = set_break_callback(0, keyin_break);
    int c = key_code(t, take);
    set_break_callback(0, key_wait_saved_callback);
    if (c != KEY_INTERRUPTED) return c;
    interrupt_pending = 0;
    int mode = t->input_mode;
    console_interrupt_prompt_hook(f);
    t->input_mode = mode;
  }
}

static step console_keyin(frame* f, cell* args) {
  return result(unify_integer(&args[0], wait_for_key(f, true)));
}

static step console_keypeek(frame* f, cell* args) {
  return result(unify_integer(&args[0], wait_for_key(f, false)));
}

// The key presses already waiting in the console move into the type-ahead ring (outside raw
// mode the stop and start keys act and are not kept, nor is a stray interrupt key).
static step console_keylength(frame*, cell* args) {
  terminal_record* t = &console_terminal;
  if (console_allocated()) {
    while (t->ahead_count < CONSOLE_TYPE_AHEAD_BYTES &&
           plat_term_peek_key(console_plat_term()) >= 0) {
      int c = read_console_byte();
      if (c == -1) {
        if (!t->raw) continue;
        c = 3;
      }
      if (c == 0) continue;
      if (!t->raw && c == t->stop_key) {
        t->paused = 1;
      } else if (!t->raw && c == t->start_key) {
        t->paused = 0;
      } else {
        append_type_ahead(t, c);
      }
    }
  }
  return result(unify_integer(&args[0], t->ahead_count + t->key_back_count));
}

static int push_one_key(word code) { return push_key_back(static_cast<int>(code)); }

static step console_keyback(frame*, cell* args) {
  word codes[KEY_BACK_LIST_MAX];
  int n = collect_key_codes(&args[0], codes);
  push_key_codes(codes, n, push_one_key);
  return SUCCEED;
}

void install_screen_bodies() {
  provide_screen_body(SCREEN_d_clear_0, console_clear);
  provide_screen_body(SCREEN_d_cleol_0, console_cleol);
  provide_screen_body(SCREEN_d_cleos_0, console_cleos);
  provide_screen_body(SCREEN_d_cursor_1, console_cursor);
  provide_screen_body(SCREEN_d_cursor_2, console_cursor_at);
  provide_screen_body(SCREEN_d_keyback_1, console_keyback);
  provide_screen_body(SCREEN_d_pos_2, console_pos);
  provide_screen_body(SCREEN_d_screen_2, console_screen);
  provide_screen_body(SCREEN_d_scroll_2, console_scroll);
  provide_screen_body(SCREEN_d_redisp_0, console_redisp);
  provide_screen_body(SCREEN_d_keyin_1, console_keyin);
  provide_screen_body(SCREEN_d_keylength_1, console_keylength);
  provide_screen_body(SCREEN_d_keypeek_1, console_keypeek);
}
