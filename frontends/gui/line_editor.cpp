// The console's line editor: echo, the erase key, the history of query lines and, in query
// mode, template editing, where the previous line (or a history line) is copied, skipped or
// overtyped a character at a time. What an interrupt means while a line is typed depends on
// the input mode. A double-byte character always counts as one: erasing, copying, skipping
// and moving the template go by whole characters, found by walking from the line's start.
#include <cstring>

#include "errors.h"
#include "gui_terminal.h"
#include "interrupt.h"
#include "user_output.h"

// Kept for line_editor_break, which runs inside the signal handler.
static terminal_record* kept_terminal;
static stream_object* kept_stream;
static break_callback_fn kept_callback;
static volatile int break_echo_due;  // the ^C of a break is still to be written

struct edit_state {
  const char* tmpl;  // a history line (NUL-ended)
  int pos;           // byte index into it
  int insert;        // typing does not move the position
  int browse;        // 0: the newest history line
  int first_browse;
  int pending;       // the lead byte of a typed pair moved the position already
};

// Bytes of the character that starts at p (a NUL-ended text).
static int char_bytes(const char* p) { return p[0] && is_double_byte_at(p) ? 2 : 1; }

// The start of the character that ends at byte end of text.
static int char_start_before(const unsigned char* text, int end) {
  int i = 0, start = 0;
  while (i < end) {
    start = i;
    i += i + 1 < end && is_lead_byte(text[i]) && is_trail_byte(text[i + 1]) ? 2 : 1;
  }
  return start;
}

static const char* history_line(terminal_record* t, int browse) {
  return t->history[(t->history_newest + browse) % HISTORY_LINES];
}

static void ring(terminal_record*) { console_bell(); }

static void append_echoed(terminal_record* t, int byte) {
  t->line[t->line_count++] = static_cast<unsigned char>(byte);
  console_echo_char(t, byte);
}

enum copy_result { COPIED, AT_END, NO_ROOM };

static copy_result copy_one(terminal_record* t, edit_state* e) {
  const char* p = e->tmpl + e->pos;
  if (!*p) return AT_END;
  int n = char_bytes(p);
  if (t->line_count + n >= CONSOLE_LINE_BYTES) return NO_ROOM;
  for (int i = 0; i < n; i++) append_echoed(t, static_cast<unsigned char>(p[i]));
  e->pos += n;
  return COPIED;
}

static void copy_rest(terminal_record* t, edit_state* e) {
  for (;;) {
    copy_result r = copy_one(t, e);
    if (r == AT_END) return;
    if (r == NO_ROOM) {
      ring(t);
      return;
    }
  }
}

static void erase_echoed_line(terminal_record* t) {
  for (int i = 0; i < t->line_count; i++) console_backspace();
  t->line_count = 0;
}

static void load_history_line(terminal_record* t, edit_state* e) {
  e->tmpl = history_line(t, e->browse);
  erase_echoed_line(t);
  e->pos = 0;
  copy_rest(t, e);
}

static void template_back(edit_state* e) {
  e->pos = char_start_before(reinterpret_cast<const unsigned char*>(e->tmpl), e->pos);
}

// The break callback kept before the editor waited is put back.
static void reinstate() { set_break_callback(0, kept_callback); }

// The line is ready: the count is its length and the read pointer at its start.
static void deliver(terminal_record* t) {
  reinstate();
  t->read_ptr = t->line;
}

// A line end, the end-of-file key or a full line: the history, the log, the visible end.
static void finish_line(terminal_record* t, stream_object* s, int last) {
  if (t->input_mode == CONSOLE_MODE_QUERY) save_history_line(t);
  log_line_buffer(t);
  if (last >= 0) t->line[t->line_count++] = static_cast<unsigned char>(last);
  if (last == EOF_CODE) echo_key(EOF_CODE, s);
  stream_put(NEWLINE_CODE, s);
  deliver(t);
}

// An interrupt while the line was typed, by the input mode.
// The interrupt is used up here, also one that the plain callback flagged just before the
// editor began to wait.
static void interrupted(frame* f, terminal_record* t, stream_object* s) {
  reinstate();
  interrupt_pending = 0;
  t->line_count = 0;
  t->read_ptr = t->line;
  switch (t->input_mode) {
    case CONSOLE_MODE_QUERY:
      flush_type_ahead(1);
      put_line(s, " ABORT");
      abort_input();
    case CONSOLE_MODE_READ:
      console_interrupt_prompt_hook(f);
      t->line_count = 0;
      t->read_ptr = t->line;
      t->input_mode = CONSOLE_MODE_READ;
      return;
    case CONSOLE_MODE_ANSWER:
      console_interrupt_prompt_hook(f);
      t->line[0] = EOF_CODE;
      t->line_count = 1;
      t->read_ptr = t->line;
      t->input_mode = CONSOLE_MODE_ANSWER;
      return;
    default:
      flush_type_ahead(1);
      t->line[0] = static_cast<unsigned char>(t->interrupt_key);
      t->line_count = 1;
      return;
  }
}

static int editing_key_of(const terminal_record* t, int c) {
  for (int i = 0; i < EDITING_KEY_COUNT; i++)
    if (t->editing_keys[i] == c) return i;
  return -1;
}

// One editing key of query mode.
static void edit_with_key(terminal_record* t, stream_object* s, edit_state* e, int key) {
  e->pending = 0;
  if (key != EDIT_INSERT && key != EDIT_SAVE && key != EDIT_LIST) e->insert = 0;
  switch (key) {
    case EDIT_COPY_ONE:
      if (copy_one(t, e) != COPIED) ring(t);
      break;
    case EDIT_COPY_REST:
      copy_rest(t, e);
      break;
    case EDIT_SKIP_ONE:
      if (!e->tmpl[e->pos])
        ring(t);
      else
        e->pos += char_bytes(e->tmpl + e->pos);
      break;
    case EDIT_ERASE_LINE:
      erase_echoed_line(t);
      e->pos = 0;
      break;
    case EDIT_INSERT:
      e->insert = !e->insert;
      break;
    case EDIT_PREVIOUS:
      if (e->first_browse) {
        if (!history_line(t, 0)[0]) {
          ring(t);
          break;
        }
        e->browse = 0;
        e->first_browse = 0;
      } else if (e->browse + 1 >= HISTORY_LINES || !history_line(t, e->browse + 1)[0]) {
        ring(t);  // past the oldest line: that line is loaded again, whatever was typed since
      } else {
        e->browse++;
      }
      load_history_line(t, e);
      break;
    case EDIT_NEXT:
      if (e->browse == 0) {
        ring(t);
        break;
      }
      e->browse--;
      load_history_line(t, e);
      break;
    case EDIT_SAVE: {
      save_history_line(t);
      e->browse = 0;
      e->tmpl = history_line(t, 0);
      int length = static_cast<int>(std::strlen(e->tmpl));
      e->pos = t->line_count < length ? t->line_count : length;
      break;
    }
    case EDIT_LIST:
      if (!history_line(t, 0)[0]) {
        ring(t);
        break;
      }
      list_history(t, s);
      t->line_count = 0;
      if (break_echo_due) {
        // Interrupted, perhaps in a pause the listing waited in: the key line_editor_break
        // queued is still there (such a wait took the scroll poll's own), and next_key turns
        // it into the editor's interrupt, ^C and " ABORT". Keys typed meanwhile go with it.
        flush_type_ahead(1);
        break;
      }
      reinstate();
      abort_input();
  }
}

static void erase_last(terminal_record* t, edit_state* e) {
  bool query = t->input_mode == CONSOLE_MODE_QUERY;
  if (t->line_count == 0) {
    if (query && e->pos > 0)
      template_back(e);
    else
      ring(t);
    return;
  }
  int start = char_start_before(t->line, t->line_count);
  while (t->line_count > start) {
    t->line_count--;
    console_backspace();
  }
  if (query && e->pos > 0) template_back(e);
}

// A printable byte (or one of 128 and above) typed: appended, echoed, and in query mode the
// template moves on by a character (once for a typed pair).
static void typed(terminal_record* t, edit_state* e, int c) {
  append_echoed(t, c);
  if (t->input_mode != CONSOLE_MODE_QUERY || e->insert || !e->tmpl[e->pos]) return;
  if (e->pending && t->line_count >= 2 &&
      is_double_byte_at(reinterpret_cast<const char*>(t->line + t->line_count - 2))) {
    e->pending = 0;
    return;
  }
  e->pos += char_bytes(e->tmpl + e->pos);
  e->pending = 1;
}

void edit_line(frame* f, terminal_record* t, stream_object* s) {
  t->line_count = 0;
  t->read_ptr = t->line;
  edit_state state = {history_line(t, 0), 0, 0, 0, 1, 0};
  edit_state* e = &state;
  kept_terminal = t;
  kept_stream = s;
  break_echo_due = 0;
  kept_callback = set_break_callback(0, line_editor_break);
  for (;;) {
    int c = next_key(t, s);
    if (c == KEY_INTERRUPTED) return interrupted(f, t, s);
    if (t->input_mode == CONSOLE_MODE_QUERY) {
      int key = editing_key_of(t, c);
      if (key >= 0) {
        edit_with_key(t, s, e, key);
        continue;
      }
    }
    if (c == t->erase_key) {
      erase_last(t, e);
    } else if (c == 10 || c == 13) {
      return finish_line(t, s, NEWLINE_CODE);
    } else if (c == t->eof_key) {
      return finish_line(t, s, EOF_CODE);
    } else if (c < 32 || c == 127) {
      ring(t);
      e->pending = 0;
    } else {
      typed(t, e, c);
      if (t->line_count == CONSOLE_LINE_BYTES) return finish_line(t, s, -1);
    }
  }
}

void save_history_line(terminal_record* t) {
  int n = t->line_count;
  const char* line = reinterpret_cast<const char*>(t->line);
  if (n == 0 || (n == 1 && line[0] == '?') || (n == 2 && line[0] == '?' && line[1] == '-'))
    return;
  t->history_newest = (t->history_newest + HISTORY_LINES - 1) % HISTORY_LINES;
  char* slot = t->history[t->history_newest];
  std::memcpy(slot, line, size_t(n));
  slot[n] = 0;
}

void list_history(terminal_record* t, stream_object* s) {
  log_line_buffer(t);
  echo_key(t->editing_keys[EDIT_LIST], s);
  stream_put(NEWLINE_CODE, s);
  if (break_echo_due) return;  // an interrupt ends the listing
  put_line(s, "  HISTORY");
  for (int i = 0; i < HISTORY_LINES && history_line(t, i)[0] && !break_echo_due; i++) {
    put_format(s, "%2d: ", i + 1);
    for (const char* p = history_line(t, i); *p; p++)
      stream_put(static_cast<unsigned char>(*p), s);
    stream_put(NEWLINE_CODE, s);
  }
}

void log_line_buffer(terminal_record* t) {
  stream_object* log = t->head.log;
  if (!log) return;
  for (int i = 0; i < t->line_count; i++) {
    if (log->put(t->line[i], log) != -1 || interrupt_pending) continue;
    t->head.log = nullptr;
    stream_close(log);
    return;
  }
}

void echo_key(int code, stream_object* s) {
  if (code == 127)
    put_format(s, "^?");
  else if (code > 32 && code < 127)
    put_format(s, "%c", code);
  else if (code >= 0 && code < 32)
    put_format(s, "^%c", code + 64);
  else
    put_format(s, "^%o", static_cast<unsigned>(code));
}

// Inside the signal handler: flags, the slot and the injected key only. The rest waits for
// the engine thread (finish_line_editor_break), where the woken read returns.
void line_editor_break(int event, int) {
  break_seen = 1;
  break_echo_due = 1;
  set_break_callback(0, kept_callback);
  if (console_allocated() && event == 0) plat_term_inject_key(console_plat_term(), 3);
}

void finish_line_editor_break() {
  if (!break_echo_due) return;
  break_echo_due = 0;
  log_line_buffer(kept_terminal);
  echo_key(kept_terminal->interrupt_key, kept_stream);
}
