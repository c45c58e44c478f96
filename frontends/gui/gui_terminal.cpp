// The full-screen console: the record, set-up and modes, output with the shadow screen,
// scrolling with the stop/start pause, the key sources and the break callbacks. Every wait
// for a key ends in read_console_byte; a break while waiting injects key 3 (or, with the
// plain interrupt callback, only wakes the read), which the waiting operation turns into
// its own answer. Nothing here jumps: an interrupt reaches the line editor as
// KEY_INTERRUPTED, and a waiting scroll poll answers -1.
#include "gui_terminal.h"

#include <cstdlib>
#include <cstring>

#include "atom_table.h"
#include "engine_modes.h"
#include "errors.h"
#include "interpreter.h"
#include "interrupt.h"
#include "plat_exit.h"
#include "platform.h"
#include "startup.h"
#include "top_level.h"
#include "user_output.h"

terminal_record console_terminal;

volatile int break_seen;
volatile int editor_break_flag;

static plat_term* term;          // the console, once given
static bool allocated;           // opened: program mode, the break handler
static bool setup_requested;
static unsigned char* shadow_block;
static break_callback_fn volatile break_callback;
static break_callback_fn scroll_saved_callback;  // kept by a waiting scroll poll
break_callback_fn key_wait_saved_callback;       // kept by keyin_break's installer

static void report_lost_terminal() {
  if (term) plat_term_restore(term);
  const char* name = program_name ? program_name : "prolog";
  plat_write_stderr("\a", 1);
  plat_write_stderr(name, std::strlen(name));
  plat_write_stderr(": no terminal\n", 14);
  plat_exit(3);
}
void (*console_lost_hook)() = report_lost_terminal;
void (*console_interrupt_prompt_hook)(frame* f) = interrupt_prompt_holding;

void ignore_break_event(int, int) {}

// The real terminal's SIGINT handler (or a fake script's break) lands here.
static void terminal_break(void*) { console_ctrl_handler(0); }

void use_console_terminal(plat_term* t) {
  term = t;
  allocated = false;
  if (t) plat_term_set_break(t, terminal_break, nullptr);
}

plat_term* console_plat_term() { return term; }

static const int EDITING_KEYS[EDITING_KEY_COUNT] = {6, 1, 5, 17, 23, 21, 14, 20, 24};

static void set_control_keys(terminal_record* t) {
  t->interrupt_key = 3;
  t->stop_key = 19;
  t->start_key = 17;
  t->eof_key = EOF_CODE;
  t->erase_key = 8;
}

// ---- set-up and modes ----------------------------------------------------------------------
int init_user_terminal() {
  static stream_object* user = nullptr;
  terminal_record* t = &console_terminal;
  if (!user) {
    user = new_stream_with_data(t, user_put, user_get, stream_close_nothing, ATOM_USER,
                                STREAM_USER);
    if (!user) raise_error(ERR_MEMORY);
  }
  std::free(t->shadow);
  std::free(shadow_block);
  shadow_block = nullptr;
  std::memset(t, 0, sizeof *t);
  t->head = terminal_header{user, ATOM_READ_PROMPT, nullptr};
  t->cursor_visible = 1;
  t->read_ptr = t->line;
  std::memcpy(t->editing_keys, EDITING_KEYS, sizeof EDITING_KEYS);
  set_control_keys(t);
  current_terminal = &t->head;
  return 1;
}

void request_console_init() { setup_requested = true; }

bool console_allocated() { return allocated; }

static void set_up_console(terminal_record* t) {
  setup_requested = false;
  set_control_keys(t);
  int rows, cols;
  plat_term_size(term, &rows, &cols);
  unsigned char** rows_of = static_cast<unsigned char**>(std::malloc(sizeof(char*) * rows));
  unsigned char* block = static_cast<unsigned char*>(std::malloc(size_t(rows) * size_t(cols)));
  if (!rows_of || !block) {  // no shadow, no console: as a terminal that cannot be used
    std::free(rows_of);
    std::free(block);
    console_lost_hook();
    return;
  }
  std::free(t->shadow);
  std::free(shadow_block);
  t->shadow = rows_of;
  shadow_block = block;
  t->width = cols;
  t->height = rows;
  for (int r = 0; r < rows; r++) t->shadow[r] = block + size_t(r) * size_t(cols);
  blank_shadow_screen();
  plat_term_clear(term, PLAT_CLEAR_ALL);
  plat_term_goto(term, 0, 0);
}

void open_console() {
  if (!term) {
    console_lost_hook();
    return;
  }
  if (!allocated) {
    allocated = true;
    if (!plat_term_program_mode(term)) console_lost_hook();
  }
  if (setup_requested) set_up_console(&console_terminal);
}

void console_cooked_mode() {
  if (allocated) plat_term_cooked_mode(term);
}

// A command run while the console was cooked wrote on the terminal and moved its cursor:
// without a repaint, what this console writes next goes on below that output, not over it.
// The shadow does not hold that output (a repaint drops it).
static void take_terminal_cursor(terminal_record* t) {
  if (!plat_term_learn_cursor(term)) return;
  plat_term_cursor(term, &t->row, &t->column);
}

void console_program_mode(int repaint) {
  if (!allocated) return;
  if (!plat_term_program_mode(term)) console_lost_hook();
  if (repaint)
    redisplay_screen();
  else
    take_terminal_cursor(&console_terminal);
}

void set_raw_mode(int flag) { console_terminal.raw = flag; }
void clear_output_pause() { console_terminal.paused = 0; }
void set_input_mode_query() { console_terminal.input_mode = CONSOLE_MODE_QUERY; }
void set_input_mode_read() { console_terminal.input_mode = CONSOLE_MODE_READ; }
void set_input_mode_answer() { console_terminal.input_mode = CONSOLE_MODE_ANSWER; }
void set_input_mode_key() { console_terminal.input_mode = CONSOLE_MODE_KEY; }

// ---- output --------------------------------------------------------------------------------
// The console's cursor where the record's is.
static void sync_cursor(terminal_record* t) {
  int r, c;
  plat_term_cursor(term, &r, &c);
  if (r != t->row || c != t->column) plat_term_goto(term, t->row, t->column);
}

// One byte into the cell at the cursor, shadow and console, with the wrap and the scroll.
// The byte is drawn before the scroll that its wrap causes, so that the second byte of a
// pair ending the bottom row completes its character where the first one was drawn; the
// scroll then carries both up (the console's last row does not wrap by itself).
static void put_cell_byte(terminal_record* t, int byte, int poll) {
  sync_cursor(t);
  t->shadow[t->row][t->column] = static_cast<unsigned char>(byte);
  char b = static_cast<char>(byte);
  plat_term_write(term, &b, 1);
  if (++t->column >= t->width) {
    t->column = 0;
    if (++t->row >= t->height) scroll_up(t, poll);
  }
}

void console_echo_char(terminal_record* t, int byte) {
  open_console();
  put_cell_byte(t, byte, 0);
}

static void line_end(terminal_record* t) {
  sync_cursor(t);
  t->column = 0;
  plat_term_write(term, "\r", 1);
  if (++t->row >= t->height)
    scroll_up(t, 1);
  else
    plat_term_write(term, "\n", 1);
}

// A failed log put drops the log without a word, unless an interrupt caused it.
static void log_code(terminal_record* t, int code) {
  stream_object* log = t->head.log;
  if (!log) return;
  if (log->put(code, log) != -1 || interrupt_pending) return;
  t->head.log = nullptr;
  stream_close(log);
}

int user_put(int code, stream_object* s) {
  open_console();
  terminal_record* t = static_cast<terminal_record*>(s->data);
  switch (code) {
    case 7:
      plat_term_bell(term);
      break;
    case 8:
      if (t->column > 0) {
        t->column--;
      } else if (t->row > 0) {
        t->row--;
        t->column = t->width - 1;
      }
      plat_term_goto(term, t->row, t->column);
      break;
    case 9:
      do put_cell_byte(t, ' ', 1);
      while (t->column % 8 != 0);
      break;
    case 10:
    case NEWLINE_CODE:
      line_end(t);
      break;
    case 11:
      if (++t->row >= t->height)
        scroll_up(t, 1);
      else
        plat_term_goto(term, t->row, t->column);
      break;
    case 12:
      plat_term_clear(term, PLAT_CLEAR_ALL);
      plat_term_goto(term, 0, 0);
      t->column = t->row = 0;
      blank_shadow_screen();
      break;
    case 13:
      t->column = 0;
      plat_term_goto(term, t->row, 0);
      break;
    case EOF_CODE:
      break;
    default:
      put_cell_byte(t, code & 0xFF, 1);
      break;
  }
  if (code < 256) log_code(t, code);
  return put_success(code);
}

void scroll_up(terminal_record* t, int poll) {
  open_console();
  t->row = t->height - 1;
  if (poll) {
    int c = poll_scroll_key(t, 0);
    if (!t->paused && c == t->stop_key) {
      t->paused = 1;
      c = poll_scroll_key(t, 0);
    }
    while (t->paused) {
      if (c == t->start_key) {
        t->paused = 0;
        break;
      }
      if (c == t->stop_key) break;  // still paused: one more line goes out
      c = poll_scroll_key(t, 1);
      // A waiting poll answers -1 only for an interrupt, which ends the pause whichever
      // callback took it: the default one clears the flag, the line editor's leaves it set.
      if (c == -1) t->paused = 0;
    }
  }
  int top = t->region_top;
  if (top < 0) top = 0;
  if (top > t->height - 1) top = t->height - 1;
  unsigned char* first = t->shadow[top];
  std::memset(first, ' ', size_t(t->width));
  for (int r = top; r < t->height - 1; r++) t->shadow[r] = t->shadow[r + 1];
  t->shadow[t->height - 1] = first;
  plat_term_scroll_up(term, top, t->height - 1);
  plat_term_goto(term, t->height - 1, t->column);
}

void append_type_ahead(terminal_record* t, int c) {
  if (t->ahead_count >= CONSOLE_TYPE_AHEAD_BYTES) return;
  t->ahead[(t->ahead_read + t->ahead_count) % CONSOLE_TYPE_AHEAD_BYTES] =
      static_cast<unsigned char>(c);
  t->ahead_count++;
}

int poll_scroll_key(terminal_record* t, int wait) {
  if (!wait && !allocated) return -1;
  open_console();
  if (!wait && plat_term_peek_key(term) < 0) return -1;
  scroll_saved_callback = set_break_callback(0, scroll_poll_break);
  int c = read_console_byte();
  break_callback = scroll_saved_callback;
  if (c == -1) return -1;
  if (c != t->stop_key && c != t->start_key) append_type_ahead(t, c);
  return c;
}

void fresh_line() {
  if (console_terminal.column != 0) stream_put(NEWLINE_CODE, console_terminal.head.user);
}

static int clamp_to(int v, int high) { return v < 1 ? 0 : (v > high ? high - 1 : v - 1); }

void console_goto(int column, int row) {
  open_console();
  terminal_record* t = &console_terminal;
  t->column = clamp_to(column, t->width);
  t->row = clamp_to(row, t->height);
  plat_term_goto(term, t->row, t->column);
}

void console_write_byte(int byte) {
  open_console();
  char b = static_cast<char>(byte);
  plat_term_write(term, &b, 1);
}

void console_backspace() {
  open_console();
  terminal_record* t = &console_terminal;
  if (t->column == 0 && t->row == 0) {
    t->shadow[0][0] = ' ';
    return;
  }
  if (t->column > 0) {
    t->column--;
  } else {
    t->row--;
    t->column = t->width - 1;
  }
  t->shadow[t->row][t->column] = ' ';
  plat_term_goto(term, t->row, t->column);
  plat_term_write(term, " ", 1);
  plat_term_goto(term, t->row, t->column);
}

void console_bell() {
  open_console();
  plat_term_bell(term);
}

void redisplay_screen() {
  open_console();
  terminal_record* t = &console_terminal;
  for (int r = 0; r < t->height; r++) {
    plat_term_goto(term, r, 0);
    plat_term_write(term, reinterpret_cast<const char*>(t->shadow[r]), size_t(t->width));
  }
  plat_term_goto(term, t->row, t->column);
}

void blank_shadow_screen() {
  terminal_record* t = &console_terminal;
  for (int r = 0; r < t->height; r++) std::memset(t->shadow[r], ' ', size_t(t->width));
}

void get_screen_size(int* width, int* height) {
  *width = console_terminal.width;
  *height = console_terminal.height;
}

int console_column() { return console_terminal.column; }

// ---- input ---------------------------------------------------------------------------------
static void show_prompt(terminal_record* t, stream_object* s) {
  switch (t->input_mode) {
    case CONSOLE_MODE_QUERY: {
      if (break_level != 0) put_line(s, "[%d]", break_level);
      char first = modes.system_mode ? '!' : '|';
      char second = debugging.debug_flag ? first : ' ';
      put_format(s, "%c%c", first, second);
      break;
    }
    case CONSOLE_MODE_READ:
      put_format(s, "%s", atom_name(t->head.prompt));
      break;
    default:
      break;
  }
}

int user_get(frame* f, stream_object* s) {
  terminal_record* t = static_cast<terminal_record*>(s->data);
  while (t->line_count == 0) {
    show_prompt(t, s);
    edit_line(f, t, s);
  }
  t->line_count--;
  int c = *t->read_ptr++;
  return c == t->eof_key ? -1 : c;
}

int read_console_byte() {
  open_console();
  for (;;) {
    break_seen = 0;
    int k = plat_term_read_key(term);
    if (k >= 0) return k == 3 ? -1 : k;
    if (plat_term_lost(term)) console_lost_hook();
    if (break_seen || interrupt_pending) return -1;
    // a wake left over from a break that was handled before this read: wait again
  }
}

int take_waiting_key(terminal_record* t) {
  if (t->key_back_count > 0) return t->key_back[--t->key_back_count];
  if (t->ahead_count > 0) {
    int c = t->ahead[t->ahead_read];
    t->ahead_read = (t->ahead_read + 1) % CONSOLE_TYPE_AHEAD_BYTES;
    t->ahead_count--;
    return c;
  }
  return -1;
}

int next_key(terminal_record* t, stream_object*) {
  int waiting = take_waiting_key(t);
  if (waiting >= 0) return waiting;
  for (;;) {
    int c = read_console_byte();
    if (c == -1) {
      if (!t->raw) {
        finish_line_editor_break();
        return KEY_INTERRUPTED;
      }
      c = 3;
    }
    int flow = console_flow_key(t, c);
    if (flow == KEY_INTERRUPTED) return KEY_INTERRUPTED;
    if (!flow) return c;
  }
}

static bool is_editing_key(const terminal_record* t, int c) {
  for (int k : t->editing_keys)
    if (k == c) return true;
  return false;
}

// 1 when the key was a flow key and is consumed; KEY_INTERRUPTED for the interrupt key.
int console_flow_key(terminal_record* t, int c) {
  if (t->raw) return 0;
  if (t->input_mode == CONSOLE_MODE_QUERY && is_editing_key(t, c)) return 0;
  if (c == t->interrupt_key) {
    log_line_buffer(t);
    echo_key(c, t->head.user);
    return KEY_INTERRUPTED;
  }
  if (c == t->stop_key) {
    t->paused = 1;
    return 1;
  }
  if (c == t->start_key) {
    t->paused = 0;
    return 1;
  }
  return 0;
}

static void push_byte(terminal_record* t, int b) {
  t->key_back[t->key_back_count++] = static_cast<unsigned char>(b);
}

int push_key_back(int code) {
  terminal_record* t = &console_terminal;
  if (code > 255 && kanji_mode_switch) {
    if (t->key_back_count + 2 > CONSOLE_KEY_BACK_BYTES) return 0;
    push_byte(t, code & 0xFF);
    push_byte(t, (code >> 8) & 0xFF);
    return 1;
  }
  if (t->key_back_count >= CONSOLE_KEY_BACK_BYTES) return 0;
  push_byte(t, code & 0xFF);
  return 1;
}

void flush_type_ahead(int also_key_back) {
  console_terminal.ahead_count = 0;
  console_terminal.ahead_read = 0;
  if (also_key_back) console_terminal.key_back_count = 0;
}

void discard_input_line() {
  console_terminal.line_count = 0;
  if (console_terminal.head.user) drop_pushback(console_terminal.head.user);
}

int poll_console_keys() {
  if (!allocated) return 0;
  open_console();
  if (plat_term_peek_key(term) < 0) return 0;
  terminal_record* t = &console_terminal;
  int c = read_console_byte();
  if (!t->raw) {
    if (c == -1) return 0;
    if (c == t->stop_key) {
      t->paused = 1;
      return 0;
    }
    if (c == t->start_key) {
      t->paused = 0;
      return 0;
    }
  } else {
    if (c == -1) c = 3;
    if (c == 7) editor_break_flag = 1;
  }
  append_type_ahead(t, c);
  return 1;
}

// ---- breaks --------------------------------------------------------------------------------
// No callback at all: the break ends the process, as an unhandled one would.
int console_ctrl_handler(int event) {
  if (event != 0 && event != 1) return 0;
  break_callback_fn cb = break_callback;
  if (!cb) plat_exit_now(130);
  if (cb != ignore_break_event) cb(event, 0);
  return 1;
}

break_callback_fn set_break_callback(int, break_callback_fn callback) {
  break_callback_fn previous = break_callback;
  break_callback = callback;
  return previous;
}

void on_interrupt_signal(int, int) {
  interrupt_pending = 1;
  console_terminal.paused = 0;
  break_callback = on_interrupt_signal;
}

static void inject_break_key(int event) {
  if (allocated && event == 0) plat_term_inject_key(term, 3);
}

void keyin_break(int event, int) {
  break_seen = 1;
  break_callback = key_wait_saved_callback;
  inject_break_key(event);
}

void scroll_poll_break(int event, int flag) {
  break_callback_fn saved = scroll_saved_callback;
  if (saved && saved != ignore_break_event) saved(event, flag);
  inject_break_key(event);
}
