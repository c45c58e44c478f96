// The full-screen terminal: rendering shared by both terminals, the fake's grid and script,
// and the real terminal (/dev/tty, its modes, the key reader and the restore on every exit).
#include "plat_term.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plat_exit.h"

namespace {

constexpr int OUT_CAPACITY = 4096;
constexpr int KEY_CAPACITY = 256;
// What a byte without a glyph is drawn as: one cell, inert on every terminal.
constexpr char PLACEHOLDER = '?';

// Sent by the restore, also from signal handlers: region reset, autowrap on, cursor shown,
// the alternate screen left.
const char RESTORE_SEQ[] = "\x1b[r\x1b[?7h\x1b[?25h\x1b[?1049l";
const char PROGRAM_SEQ[] = "\x1b[?1049h\x1b[?7l";
const char COOKED_SEQ[] = "\x1b[?25h\x1b[?7h\x1b[r";

}  // namespace

struct plat_term {
  bool fake;
  int rows, cols;
  int row, col;            // the console's cursor
  int term_row, term_col;  // where the terminal's cursor is, or -1 when not known
  int lead_row, lead_col;  // the cell of a lead byte waiting in the encoder
  plat_text_encoder encoder;
  bool program;
  bool cursor_visible;

  // Output: buffered, flushed to fd (the fake only counts it).
  char out[OUT_CAPACITY];
  int out_len;
  long out_total;

  // The key queue, a ring; injected keys may arrive from a signal handler.
  int keys[KEY_CAPACITY];
  std::atomic<int> key_head, key_tail;
  plat_key_decoder decoder;
  void (*break_fn)(void*);
  void* break_arg;

  // The real terminal.
  int fd;
  int wake[2];  // the pipe an injected key wakes a read through
  struct termios saved;
  bool saved_valid;
  std::atomic<bool> restored;
  bool lost;    // hung up or failing: see plat_term_lost
  bool no_cursor_report;  // asked once for the cursor and got no answer

  // The fake.
  std::vector<unsigned char> grid;
  std::vector<int> script;
  size_t script_pos;
  std::string log;
  std::string sent;  // every byte the real terminal would have been sent
};

// ---- output buffer ---------------------------------------------------------------------------

static void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return;  // a terminal gone away: output is lost, nothing else can be done
    p += k;
    n -= static_cast<size_t>(k);
  }
}

void plat_term_flush(plat_term* t) {
  if (!t->fake && t->out_len > 0) write_all(t->fd, t->out, static_cast<size_t>(t->out_len));
  t->out_len = 0;
}

static void emit(plat_term* t, const char* p, size_t n) {
  t->out_total += static_cast<long>(n);
  if (t->fake) t->sent.append(p, n);
  while (n > 0) {
    if (t->out_len == OUT_CAPACITY) plat_term_flush(t);
    size_t k = OUT_CAPACITY - static_cast<size_t>(t->out_len);
    if (k > n) k = n;
    memcpy(t->out + t->out_len, p, k);
    t->out_len += static_cast<int>(k);
    p += k;
    n -= k;
  }
}

static void emit_str(plat_term* t, const char* s) { emit(t, s, strlen(s)); }

static void log_op(plat_term* t, const char* op) {
  if (!t->fake) return;
  t->log += op;
  t->log += '\n';
}

// Moves the terminal's cursor to the console's.
static void place_cursor(plat_term* t) {
  if (t->term_row == t->row && t->term_col == t->col) return;
  char seq[32];
  int n = snprintf(seq, sizeof seq, "\x1b[%d;%dH", t->row + 1, t->col + 1);
  emit(t, seq, static_cast<size_t>(n));
  t->term_row = t->row;
  t->term_col = t->col;
}

static unsigned char* cell(plat_term* t, int row, int col) {
  return &t->grid[static_cast<size_t>(row) * static_cast<size_t>(t->cols) +
                  static_cast<size_t>(col)];
}

static void clear_cells(plat_term* t, int row, int col, int end_row) {
  if (!t->fake) return;
  for (int r = row; r <= end_row; r++)
    for (int c = (r == row ? col : 0); c < t->cols; c++) *cell(t, r, c) = ' ';
}

// ---- output operations -----------------------------------------------------------------------

static void clamp(const plat_term* t, int* row, int* col) {
  if (*row < 0) *row = 0;
  if (*row >= t->rows) *row = t->rows - 1;
  if (*col < 0) *col = 0;
  if (*col >= t->cols) *col = t->cols - 1;
}

void plat_term_goto(plat_term* t, int row, int col) {
  clamp(t, &row, &col);
  plat_text_piece piece;
  // a lead byte left waiting at the old place is drawn there as what it is: lone
  if (plat_text_flush(&t->encoder, &piece)) {
    int r = t->row, c = t->col;
    t->row = t->lead_row;
    t->col = t->lead_col;
    place_cursor(t);
    emit(t, &PLACEHOLDER, 1);
    t->term_col = -1;
    t->row = r;
    t->col = c;
  }
  t->row = row;
  t->col = col;
  if (t->fake) {
    char op[48];
    snprintf(op, sizeof op, "goto %d %d", row, col);
    log_op(t, op);
  }
  place_cursor(t);
}

void plat_term_clear(plat_term* t, plat_term_clear_kind kind) {
  place_cursor(t);
  switch (kind) {
    case PLAT_CLEAR_ROW_END:
      emit_str(t, "\x1b[K");
      clear_cells(t, t->row, t->col, t->row);
      log_op(t, "clear row");
      break;
    case PLAT_CLEAR_SCREEN_END:
      emit_str(t, "\x1b[J");
      clear_cells(t, t->row, t->col, t->rows - 1);
      log_op(t, "clear end");
      break;
    case PLAT_CLEAR_ALL:
      emit_str(t, "\x1b[2J");
      clear_cells(t, 0, 0, t->rows - 1);
      log_op(t, "clear all");
      break;
  }
}

void plat_term_scroll_up(plat_term* t, int top, int bottom) {
  int c0 = 0;
  clamp(t, &top, &c0);
  clamp(t, &bottom, &c0);
  if (bottom < top) return;
  if (t->fake) {
    char op[48];
    snprintf(op, sizeof op, "scroll %d %d", top, bottom);
    log_op(t, op);
    for (int r = top; r < bottom; r++)
      memcpy(cell(t, r, 0), cell(t, r + 1, 0), static_cast<size_t>(t->cols));
    clear_cells(t, bottom, 0, bottom);
  }
  char seq[64];
  int n;
  if (top == bottom)
    n = snprintf(seq, sizeof seq, "\x1b[%d;1H\x1b[K", top + 1);
  else  // the region, one scroll, the region reset (which homes the terminal's cursor)
    n = snprintf(seq, sizeof seq, "\x1b[%d;%dr\x1b[S\x1b[r", top + 1, bottom + 1);
  emit(t, seq, static_cast<size_t>(n));
  t->term_row = -1;
  place_cursor(t);
}

void plat_term_show_cursor(plat_term* t, bool visible) {
  emit_str(t, visible ? "\x1b[?25h" : "\x1b[?25l");
  t->cursor_visible = visible;
  log_op(t, visible ? "cursor 1" : "cursor 0");
}

void plat_term_bell(plat_term* t) {
  emit(t, "\a", 1);
  log_op(t, "bell");
}

void plat_term_cursor(const plat_term* t, int* row, int* col) {
  *row = t->row;
  *col = t->col;
}

void plat_term_size(const plat_term* t, int* rows, int* cols) {
  *rows = t->rows;
  *cols = t->cols;
}

// The console's cursor moves one cell on; after the last column, to the next row's start.
static void advance(plat_term* t) {
  if (++t->col < t->cols) return;
  t->col = 0;
  if (t->row < t->rows - 1) t->row++;
}

// Draws a finished piece from (row, col) and puts the terminal's cursor where the console's
// is, so a character the terminal draws narrower or wider never shifts what follows.
static void draw_piece(plat_term* t, const plat_text_piece& piece, int row, int col) {
  int r = t->row, c = t->col;
  t->row = row;
  t->col = col;
  place_cursor(t);
  t->row = r;
  t->col = c;
  if (piece.placeholder) {
    for (int i = 0; i < piece.cells; i++) emit(t, &PLACEHOLDER, 1);
  } else {
    emit(t, piece.bytes, static_cast<size_t>(piece.length));
  }
  t->term_col = piece.cells == 1 && t->term_col >= 0 && t->term_col + 1 < t->cols
                    ? t->term_col + 1
                    : -1;
  if (piece.cells != 1 || t->term_col < 0) t->term_row = -1;
}

static void write_byte(plat_term* t, unsigned char b) {
  plat_text_piece pieces[PLAT_PIECES_PER_BYTE];
  if (b == '\r' || b == '\n' || b == '\a') {
    // a lead byte cut off by a line end is lone
    if (plat_text_flush(&t->encoder, pieces)) draw_piece(t, pieces[0], t->lead_row, t->lead_col);
    if (b == '\a') {
      emit(t, "\a", 1);
      log_op(t, "bell");
      return;
    }
    if (b == '\r') t->col = 0;
    else if (t->row < t->rows - 1) t->row++;  // never scrolls: the console scrolls for itself
    place_cursor(t);
    plat_term_flush(t);
    return;
  }
  int row = t->row, col = t->col;
  if (t->fake) *cell(t, row, col) = b;
  advance(t);
  int n = plat_text_feed(&t->encoder, b, pieces);
  if (n == 0) {  // a lead byte: wait for its trail, unless the row ends here
    t->lead_row = row;
    t->lead_col = col;
    if (t->col == 0 && plat_text_flush(&t->encoder, pieces)) draw_piece(t, pieces[0], row, col);
    return;
  }
  if (n == 2) {  // a lead byte that turned out lone, then this byte's own piece
    draw_piece(t, pieces[0], t->lead_row, t->lead_col);
    draw_piece(t, pieces[1], row, col);
  } else if (pieces[0].cells == 2) {
    draw_piece(t, pieces[0], t->lead_row, t->lead_col);
  } else {
    draw_piece(t, pieces[0], row, col);
  }
}

void plat_term_write(plat_term* t, const char* bytes, size_t n) {
  for (size_t i = 0; i < n; i++) write_byte(t, static_cast<unsigned char>(bytes[i]));
  place_cursor(t);
}

// ---- keys ------------------------------------------------------------------------------------

// Queues a key without waking the reader: for the reader itself, whose own wake byte would
// otherwise break its next wait with nothing to read.
static void queue_key(plat_term* t, int key) {
  int tail = t->key_tail.load();
  int next = (tail + 1) % KEY_CAPACITY;
  if (next == t->key_head.load()) return;  // full: the key is lost, as on a console
  t->keys[tail] = key;
  t->key_tail.store(next);
}

void plat_term_inject_key(plat_term* t, int key) {
  queue_key(t, key);
  if (!t->fake) {
    char b = 0;
    ssize_t r = write(t->wake[1], &b, 1);  // full pipe: a wake is pending anyway
    (void)r;
  }
}

static int take_key(plat_term* t) {
  int head = t->key_head.load();
  if (head == t->key_tail.load()) return -1;
  int key = t->keys[head];
  t->key_head.store((head + 1) % KEY_CAPACITY);
  return key;
}

void plat_term_set_break(plat_term* t, void (*fn)(void*), void* arg) {
  t->break_fn = nullptr;
  t->break_arg = arg;
  t->break_fn = fn;
}

// Reads what the tty has (waiting at most timeout_ms, -1 for ever) and decodes it into the
// queue. False when the wait ended without bytes (a timeout, a signal, a wake).
static bool fill_from_tty(plat_term* t, int timeout_ms) {
  struct pollfd fds[2] = {{t->fd, POLLIN, 0}, {t->wake[0], POLLIN, 0}};
  int ready = poll(fds, 2, timeout_ms);
  // A wait broken by the break key has taken its wake: the byte the handler wrote must not
  // break the next wait as well. The pipe is non-blocking, so draining never waits.
  if (ready < 0 || (fds[1].revents & POLLIN)) {
    char drain[64];
    ssize_t r = read(t->wake[0], drain, sizeof drain);
    (void)r;
  }
  if (ready <= 0) return false;
  if (fds[0].revents & POLLNVAL) {
    t->lost = true;
    return false;
  }
  if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return false;
  unsigned char buf[256];
  ssize_t n = read(t->fd, buf, sizeof buf);
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) t->lost = true;
  if (n <= 0) return false;
  int keys[PLAT_KEYS_PER_BYTE];
  for (ssize_t i = 0; i < n; i++) {
    int k = plat_key_feed(&t->decoder, buf[i], keys);
    for (int j = 0; j < k; j++) queue_key(t, keys[j]);
  }
  return true;
}

// Takes in whatever the tty has now, and a lone ESC whose wait has run out.
static void poll_tty(plat_term* t, int timeout_ms) {
  while (fill_from_tty(t, timeout_ms)) timeout_ms = 0;
  if (plat_key_escape_waiting(&t->decoder)) {
    if (fill_from_tty(t, PLAT_ESCAPE_WAIT_MS)) return poll_tty(t, 0);
    int keys[PLAT_KEYS_PER_BYTE];
    int k = plat_key_escape_timeout(&t->decoder, keys);
    for (int j = 0; j < k; j++) queue_key(t, keys[j]);
  }
}

// The fake takes its script up to the next key, running the breaks on the way.
static void fake_fill(plat_term* t) {
  while (t->key_head.load() == t->key_tail.load() && t->script_pos < t->script.size()) {
    int key = t->script[t->script_pos++];
    if (key == PLAT_FAKE_BREAK) {
      if (t->break_fn) t->break_fn(t->break_arg);
      log_op(t, "break");
      return;  // a read broken by the break answers what the callback queued, or -1
    }
    plat_term_inject_key(t, key);
  }
}

int plat_term_read_key(plat_term* t) {
  plat_term_flush(t);
  int key = take_key(t);
  if (key >= 0) return key;
  if (t->fake) {
    fake_fill(t);
    return take_key(t);
  }
  poll_tty(t, -1);
  return take_key(t);
}

// How long a terminal may take to say where its cursor is.
constexpr int CURSOR_REPORT_WAIT_MS = 1000;

static long long monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool plat_term_learn_cursor(plat_term* t) {
  if (t->fake || t->lost || t->no_cursor_report) return false;
  // What was typed before the question is keys, even bytes that look like a report (Ctrl-F3
  // is ESC [1;5R): it is queued first, so that only a report decoded after the question is
  // taken as the answer.
  poll_tty(t, 0);
  t->decoder.report_seen = false;
  emit_str(t, "\x1b[6n");
  plat_term_flush(t);
  long long deadline = monotonic_ms() + CURSOR_REPORT_WAIT_MS;
  while (!t->decoder.report_seen) {
    long long left = deadline - monotonic_ms();
    if (t->lost) return false;
    if (left <= 0) {
      t->no_cursor_report = true;
      return false;
    }
    fill_from_tty(t, static_cast<int>(left));
  }
  t->row = t->decoder.report_row - 1;
  t->col = t->decoder.report_col - 1;
  clamp(t, &t->row, &t->col);
  t->term_row = t->row;
  t->term_col = t->col;
  return true;
}

bool plat_term_lost(plat_term* t) {
  if (t->key_head.load() != t->key_tail.load()) return false;
  if (t->fake) return t->script_pos >= t->script.size();
  return t->lost;
}

int plat_term_peek_key(plat_term* t) {
  plat_term_flush(t);
  if (t->key_head.load() == t->key_tail.load()) {
    if (t->fake) {
      // a peek never runs a break: only keys before the next break are seen
      while (t->script_pos < t->script.size() && t->script[t->script_pos] != PLAT_FAKE_BREAK &&
             t->key_head.load() == t->key_tail.load())
        plat_term_inject_key(t, t->script[t->script_pos++]);
    } else {
      poll_tty(t, 0);
    }
  }
  int head = t->key_head.load();
  return head == t->key_tail.load() ? -1 : t->keys[head];
}

int plat_term_key_count(plat_term* t) {
  plat_term_flush(t);
  if (t->fake) {
    while (t->script_pos < t->script.size() && t->script[t->script_pos] != PLAT_FAKE_BREAK)
      plat_term_inject_key(t, t->script[t->script_pos++]);
  } else {
    poll_tty(t, 0);
  }
  return (t->key_tail.load() - t->key_head.load() + KEY_CAPACITY) % KEY_CAPACITY;
}

// ---- opening and modes -----------------------------------------------------------------------

static plat_term* new_term(bool fake, int rows, int cols, plat_charset charset) {
  plat_term* t = new plat_term();
  t->fake = fake;
  t->rows = rows;
  t->cols = cols;
  t->term_row = t->term_col = -1;
  t->lead_row = t->lead_col = 0;
  plat_text_encoder_init(&t->encoder, charset);
  plat_key_decoder_init(&t->decoder, charset);
  t->cursor_visible = true;
  t->key_head.store(0);
  t->key_tail.store(0);
  t->fd = -1;
  t->wake[0] = t->wake[1] = -1;
  t->restored.store(true);
  t->script_pos = 0;
  if (fake) t->grid.assign(static_cast<size_t>(rows) * static_cast<size_t>(cols), ' ');
  return t;
}

plat_term* plat_term_fake_open(int rows, int cols, plat_charset charset) {
  if (rows < 1) rows = 1;
  if (cols < 2) cols = 2;
  return new_term(true, rows, cols, charset);
}

// The open real terminal, for the exit hook and the signal handlers.
static std::atomic<plat_term*> the_tty{nullptr};

// Async-signal-safe: tcsetattr and write only.
static void restore_tty(plat_term* t) {
  if (t->restored.exchange(true)) return;
  write_all(t->fd, RESTORE_SEQ, sizeof RESTORE_SEQ - 1);
  if (t->saved_valid) tcsetattr(t->fd, TCSADRAIN, &t->saved);
}

void plat_term_restore(plat_term* t) {
  if (t->fake) {
    if (t->restored.exchange(true)) return;
    emit(t, RESTORE_SEQ, sizeof RESTORE_SEQ - 1);
    t->program = false;
    t->cursor_visible = true;
    log_op(t, "restore");
    return;
  }
  plat_term_flush(t);
  restore_tty(t);
}

bool plat_term_program_mode(plat_term* t) {
  t->restored.store(false);  // from here on, every exit path restores
  emit(t, PROGRAM_SEQ, sizeof PROGRAM_SEQ - 1);
  t->term_row = -1;
  t->program = true;
  if (t->fake) {
    log_op(t, "program");
    return true;
  }
  plat_term_flush(t);
  struct termios m = t->saved;
  m.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  m.c_lflag |= ISIG | NOFLSH;
  m.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
  m.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  m.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  m.c_cflag |= CS8;
  m.c_cc[VMIN] = 1;
  m.c_cc[VTIME] = 0;
  m.c_cc[VINTR] = 3;  // Ctrl-C: the break key
  m.c_cc[VQUIT] = _POSIX_VDISABLE;
  m.c_cc[VSUSP] = _POSIX_VDISABLE;
  return tcsetattr(t->fd, TCSADRAIN, &m) == 0;
}

bool plat_term_cooked_mode(plat_term* t) {
  emit(t, COOKED_SEQ, sizeof COOKED_SEQ - 1);
  // The region reset homes the terminal's cursor: what the terminal echoes from here on
  // must appear where the console's cursor is.
  t->term_row = -1;
  place_cursor(t);
  t->cursor_visible = true;
  t->program = false;
  if (t->fake) {
    log_op(t, "cooked");
    return true;
  }
  plat_term_flush(t);
  return tcsetattr(t->fd, TCSADRAIN, &t->saved) == 0;
}

static void restore_at_exit() {
  plat_term* t = the_tty.load();
  if (t) {
    plat_term_flush(t);
    restore_tty(t);
  }
}

static const int FATAL_SIGNALS[] = {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                    SIGBUS,  SIGILL, SIGFPE,  SIGABRT};

// Restores the terminal, then lets the signal do what it would have done.
static void on_fatal_signal(int sig) {
  plat_term* t = the_tty.load();
  if (t) restore_tty(t);
  signal(sig, SIG_DFL);
  raise(sig);
}

static void on_interrupt(int) {
  int saved_errno = errno;
  plat_term* t = the_tty.load();
  if (t && t->break_fn) t->break_fn(t->break_arg);
  if (t) {
    char b = 0;
    ssize_t r = write(t->wake[1], &b, 1);  // the read returns
    (void)r;
  }
  errno = saved_errno;
}

static void install_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  plat_add_exit_hook(restore_at_exit);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_fatal_signal;
  for (int sig : FATAL_SIGNALS) sigaction(sig, &sa, nullptr);
  sa.sa_handler = on_interrupt;  // no SA_RESTART: a blocked read returns
  sigaction(SIGINT, &sa, nullptr);
}

// The character set the environment's locale names for the terminal (LC_ALL, LC_CTYPE, LANG),
// read without changing the program's own locale, which stays "C" for everything else.
static plat_charset environment_charset() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return plat_charset_of(nl_langinfo(CODESET));
  plat_charset charset = plat_charset_of(nl_langinfo_l(CODESET, loc));
  freelocale(loc);
  return charset;
}

plat_term* plat_term_open(const char** error) {
  *error = nullptr;
  if (the_tty.load()) {
    *error = "the terminal is already open";
    return nullptr;
  }
  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = strerror(errno);
    return nullptr;
  }
  struct termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    *error = strerror(errno);
    close(fd);
    return nullptr;
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = strerror(errno);
    close(fd);
    return nullptr;
  }
  struct winsize ws;
  memset(&ws, 0, sizeof ws);
  ioctl(fd, TIOCGWINSZ, &ws);
  int rows = ws.ws_row ? ws.ws_row : 24;
  int cols = ws.ws_col ? ws.ws_col : 80;
  plat_term* t = new_term(false, rows, cols, environment_charset());
  t->fd = fd;
  t->wake[0] = wake[0];
  t->wake[1] = wake[1];
  t->saved = saved;
  t->saved_valid = true;
  the_tty.store(t);
  install_handlers();
  return t;
}

void plat_term_close(plat_term* t) {
  if (!t) return;
  plat_term_restore(t);
  if (!t->fake) {
    the_tty.store(nullptr);
    close(t->fd);
    close(t->wake[0]);
    close(t->wake[1]);
  }
  delete t;
}

// ---- the fake's own view ---------------------------------------------------------------------

void plat_term_fake_script(plat_term* t, const int* keys, int n) {
  t->script.insert(t->script.end(), keys, keys + n);
}

unsigned char plat_term_fake_cell(const plat_term* t, int row, int col) {
  return t->grid[static_cast<size_t>(row) * static_cast<size_t>(t->cols) +
                 static_cast<size_t>(col)];
}

int plat_term_fake_row(const plat_term* t, int row, char* out) {
  int n = 0;
  for (int c = 0; c < t->cols; c++) {
    out[c] = static_cast<char>(plat_term_fake_cell(t, row, c));
    if (out[c] != ' ') n = c + 1;
  }
  out[n] = 0;
  return n;
}

bool plat_term_fake_cursor_visible(const plat_term* t) { return t->cursor_visible; }
bool plat_term_fake_program_mode(const plat_term* t) { return t->program; }
const char* plat_term_fake_log(const plat_term* t) { return t->log.c_str(); }
void plat_term_fake_clear_log(plat_term* t) { t->log.clear(); }
long plat_term_fake_bytes(const plat_term* t) { return t->out_total; }
const char* plat_term_fake_sent(const plat_term* t, size_t* n) {
  *n = t->sent.size();
  return t->sent.data();
}
