// The standard-input terminal: the user stream over descriptors 0 and 1 with buffers of our
// own, prompts by input mode, the log copy, interrupts during a read, and the console device
// taking over at the end of standard input. Text passes as Shift JIS bytes unchanged.
#include "stdio_terminal.h"

#include <cstdio>
#include <cstring>

#include "adapters.h"
#include "builtin_table.h"
#include "errors.h"
#include "interrupt.h"
#include "platform.h"
#include "stream_kinds.h"
#include "user_output.h"

stdio_terminal_record stdio_terminal;

static int no_break_level() { return 0; }
static bool switch_off() { return false; }
static const char* fixed_prompt_text(word atom) { return atom == ATOM_READ_PROMPT ? "|: " : ""; }
static void no_interrupt_prompt(frame*) {}
// halt/0 as a call would run it (the library's body stops the children first); without a
// frame to run it in, the process ends at once.
static void run_halt(frame* f) {
  if (f) call_builtin(f, bi_halt_0, {});
  plat_exit(0);
}

const char* stdio_program_name = "orvel";
const char* stdio_console_path = "/dev/tty";
int stdio_input_fd = 0;
int stdio_output_fd = 1;
int (*stdio_break_level_hook)() = no_break_level;
bool (*stdio_system_mode_hook)() = switch_off;
bool (*stdio_debug_flag_hook)() = switch_off;
const char* (*stdio_atom_text_hook)(word atom) = fixed_prompt_text;
void (*stdio_interrupt_prompt_hook)(frame* f) = no_interrupt_prompt;
void (*stdio_halt_hook)(frame* f) = run_halt;
bool stdio_end_is_final = false;

// ---- standard output -------------------------------------------------------------------------
struct output_buffer {
  size_t fill;       // bytes waiting
  bool to_terminal;  // standard output is a terminal: each line goes out at its end
  char bytes[4096];
};
static output_buffer out;
// A write of standard output has failed: its bytes were lost and the failure reported.
static bool output_lost;
bool stdio_end_on_lost_output;

static void write_stderr_text(const char* t) { plat_write_stderr(t, std::strlen(t)); }

// "\a<program>: <what>: <reason>\n" on standard error, without any length limit.
static void report_failure(const char* what) {
  write_stderr_text("\a");
  write_stderr_text(stdio_program_name);
  write_stderr_text(": ");
  write_stderr_text(what);
  write_stderr_text(": ");
  write_stderr_text(plat_error_text());
  write_stderr_text("\n");
}

void stdio_flush() {
  size_t n = out.fill;
  out.fill = 0;
  if (n == 0 || plat_write_all(stdio_output_fd, out.bytes, n)) return;
  output_lost = true;
  if (!interrupt_pending) report_failure("stdout");  // the bytes are lost
}

void stdio_end_if_output_lost() {
  if (!output_lost || !stdio_end_on_lost_output) return;
  out.fill = 0;  // the failure is reported already: the flush at exit must not report again
  plat_exit(1);
}

void echo_to_log(int code, stdio_terminal_record* r) {
  stream_object* log = r->head.log;
  if (!log || code >= 256) return;
  if (log->put(code, log) != -1) return;
  if (!interrupt_pending) {
    report_failure("logfile");
    write_stderr_text("nolog'ed.\n");
  }
  r->head.log = nullptr;
  stream_close(log);
}

// The output column: bytes written since the last line end. A line read from a terminal was
// ended by the user's own Enter, so the cursor is at a line start again after it.
static int column;

int stdio_output_column() { return column; }

int stdio_put_char(int code, stream_object* s) {
  char byte = static_cast<char>(code == NEWLINE_CODE ? '\n' : code & 0xFF);
  column = byte == '\n' ? 0 : column + 1;
  out.bytes[out.fill++] = byte;
  if (out.fill == sizeof out.bytes || (byte == '\n' && out.to_terminal)) stdio_flush();
  echo_to_log(code, static_cast<stdio_terminal_record*>(s->data));
  return put_success(code);
}

// ---- standard input --------------------------------------------------------------------------
struct input_buffer {
  size_t start;  // next unread byte
  size_t fill;   // bytes read into bytes
  bool ended;    // the descriptor has reported its end: it is not read again
  bool reported; // that end was delivered as -1: the next read reopens the console
  char bytes[4096];
};
static input_buffer in;

constexpr int LINE_INTERRUPTED = -2;

// One line of at most 255 bytes from the input buffer, refilled with read(2): its length
// (0 at the end of input), or LINE_INTERRUPTED when an interrupt came before any byte.
// A CR that would be the 255th byte starts the next line instead, so that CR LF is never
// split between two lines.
static int take_line(unsigned char* line) {
  int n = 0;
  for (;;) {
    while (in.start < in.fill && n < STDIO_LINE_BYTES - 1) {
      char c = in.bytes[in.start];
      if (c == '\r' && n == STDIO_LINE_BYTES - 2) return n;
      line[n++] = static_cast<unsigned char>(c);
      in.start++;
      if (c == '\n') return n;
    }
    if (n == STDIO_LINE_BYTES - 1 || in.ended) return n;
    stdio_flush();  // the prompt must be seen before the wait
    stdio_end_if_output_lost();
    long r = plat_read_interruptible(stdio_input_fd, in.bytes, sizeof in.bytes,
                                    &interrupt_pending);
    if (r == -2) {
      if (!interrupt_pending) continue;  // another signal: read again
      return n > 0 ? n : LINE_INTERRUPTED;
    }
    if (r <= 0) {
      in.ended = true;
      return n;
    }
    in.start = 0;
    in.fill = static_cast<size_t>(r);
  }
}

// CR LF at the end of the line becomes one 31, as does a final LF; every other byte stays.
static int convert_line_end(unsigned char* line, int n) {
  if (n >= 2 && line[n - 1] == '\n' && line[n - 2] == '\r') {
    line[n - 2] = NEWLINE_CODE;
    return n - 1;
  }
  if (n >= 1 && line[n - 1] == '\n') line[n - 1] = NEWLINE_CODE;
  return n;
}

// After the end of standard input the console device is read instead; without one, halt.
static void reopen_console(frame* f, stdio_terminal_record* r) {
  if (!plat_reopen_on_device(stdio_input_fd, stdio_console_path)) stdio_halt_hook(f);
  in = input_buffer{};
  r->eof_code = EOF_CODE;
  r->interrupt_code = 3;
}

// What an interrupt during the read means in each input mode: 0 or -1 as stdio_read_line.
static int interrupted_read(frame* f, stdio_terminal_record* r, stream_object* s) {
  r->chars_left = 0;
  r->read_ptr = r->line;
  switch (r->input_mode) {
    case STDIO_MODE_QUERY:
      put_line(s, " ABORT");
      abort_input();
    case STDIO_MODE_READ:
      stdio_interrupt_prompt_hook(f);
      return 0;  // an empty line: the prompt is shown again
    case STDIO_MODE_ANSWER:
      stdio_interrupt_prompt_hook(f);
      return -1;
    default:
      r->line[0] = static_cast<unsigned char>(r->interrupt_code);
      r->chars_left = 1;
      return 0;
  }
}

int stdio_read_line(frame* f, stdio_terminal_record* r, stream_object* s) {
  // Once a child's standard output is lost its parent sees no reply: serving on would loop
  // for as long as the requests last (for ever where they never end), reporting each lost
  // buffer. So no line is taken, buffered or to be read.
  stdio_end_if_output_lost();
  r->read_ptr = r->line;
  if (in.reported) {
    if (stdio_end_is_final) {
      r->chars_left = 0;
      return -1;
    }
    reopen_console(f, r);
  }
  int n = take_line(r->line);
  if (n <= 0) {
    r->chars_left = 0;
    if (n == 0) in.reported = true;  // a last line without a line end came before
    if (!interrupt_pending) return -1;
    interrupt_pending = 0;
    return interrupted_read(f, r, s);
  }
  n = convert_line_end(r->line, n);
  r->chars_left = n;
  if (r->eof_code == EOF_CODE) column = 0;
  for (int i = 0; i < n; i++) echo_to_log(r->line[i], r);
  return 0;
}

static void show_prompt(stdio_terminal_record* r, stream_object* s) {
  switch (r->input_mode) {
    case STDIO_MODE_QUERY: {
      int level = stdio_break_level_hook();
      if (level != 0) put_line(s, "[%d]", level);
      char first = stdio_system_mode_hook() ? '!' : '|';
      char second = stdio_debug_flag_hook() ? first : ' ';
      put_format(s, "%c%c", first, second);
      break;
    }
    case STDIO_MODE_READ:
      put_format(s, "%s", stdio_atom_text_hook(r->head.prompt));
      break;
    default:
      break;
  }
}

int stdio_get_char(frame* f, stream_object* s) {
  stdio_terminal_record* r = static_cast<stdio_terminal_record*>(s->data);
  while (r->chars_left == 0) {
    show_prompt(r, s);
    if (stdio_read_line(f, r, s) == -1) return -1;
  }
  r->chars_left--;
  int c = *r->read_ptr++;
  return c == r->eof_code ? -1 : c;
}

// ---- the record ------------------------------------------------------------------------------
stream_object* create_stdio_user_stream() {
  static stream_object* user = nullptr;
  if (!user) {
    user = new_stream_with_data(&stdio_terminal, stdio_put_char, stdio_get_char,
                                stream_close_nothing, ATOM_USER, STREAM_USER);
    if (!user) {
      write_stderr_text("\a");
      write_stderr_text(stdio_program_name);
      write_stderr_text(": alloc: user stream\n");
      plat_exit(3);
    }
    plat_at_exit(stdio_flush);
  }
  stdio_terminal.head = terminal_header{user, ATOM_READ_PROMPT, nullptr};
  stdio_terminal.input_mode = STDIO_MODE_QUERY;
  stdio_terminal.chars_left = 0;
  stdio_terminal.read_ptr = stdio_terminal.line;
  in = input_buffer{};
  out.fill = 0;
  output_lost = false;
  out.to_terminal = plat_isatty(stdio_output_fd);
  current_terminal = &stdio_terminal.head;
  terminal_read_mode_hook = set_stdio_input_mode_read;
  terminal_query_mode_hook = set_stdio_input_mode_query;
  standard_output_flush_hook = stdio_flush;
  catch_interrupts();
  plat_ignore_sigpipe();
  plat_ignore_sigxfsz();
  return user;
}

void set_stdio_eof_codes() {
  bool terminal = plat_isatty(stdio_input_fd);
  stdio_terminal.eof_code = terminal ? EOF_CODE : -1;
  stdio_terminal.interrupt_code = terminal ? 3 : -1;
}

void set_stdio_input_mode_query() { stdio_terminal.input_mode = STDIO_MODE_QUERY; }
void set_stdio_input_mode_read() { stdio_terminal.input_mode = STDIO_MODE_READ; }
void set_stdio_input_mode_eof() { stdio_terminal.input_mode = STDIO_MODE_ANSWER; }
void set_stdio_input_mode_raw() { stdio_terminal.input_mode = STDIO_MODE_RAW; }

void clear_stdio_input_line() {
  stdio_terminal.chars_left = 0;
  if (stdio_terminal.head.user) drop_pushback(stdio_terminal.head.user);
}

void stdio_cursor_position(int* column, int* row) {
  *column = 0;
  *row = 0;
}

size_t stdio_read_bytes(char* buf, size_t n) {
  size_t got = 0;
  while (got < n && stdio_terminal.chars_left > 0) {
    buf[got++] = static_cast<char>(*stdio_terminal.read_ptr++);
    stdio_terminal.chars_left--;
  }
  while (got < n) {
    if (in.start < in.fill) {
      size_t take = in.fill - in.start;
      if (take > n - got) take = n - got;
      std::memcpy(buf + got, in.bytes + in.start, take);
      in.start += take;
      got += take;
      continue;
    }
    if (in.ended) break;
    long r = plat_read(stdio_input_fd, buf + got, n - got);
    if (r <= 0) {
      in.ended = true;
      break;
    }
    got += static_cast<size_t>(r);
  }
  return got;
}

long stdio_bytes_ready() {
  long waiting = plat_bytes_waiting(stdio_input_fd);
  return stdio_terminal.chars_left + static_cast<long>(in.fill - in.start) +
         (waiting > 0 ? waiting : 0);
}
