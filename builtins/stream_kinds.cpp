// File, save and pipe streams over raw descriptors with buffers of our own, the string stream,
// the edit stream's hooks, con and nul, the log stream, current_fp and seek. A file stream's
// close flushes, closes the descriptor, frees the buffer and retires the record.
#include "stream_kinds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "areas.h"
#include "errors.h"
#include "interpreter.h"
#include "interrupt.h"
#include "jump.h"
#include "plat_files.h"
#include "plat_save.h"
#include "platform.h"
#include "user_output.h"

stream_object* string_stream = nullptr;
stream_object* edit_stream = nullptr;
stream_object* con_stream = nullptr;
stream_object* nul_stream = nullptr;

// ---- files and pipes -------------------------------------------------------------------------
constexpr size_t FILE_BUFFER_BYTES = 4096;

struct file_data {
  int fd;              // the descriptor, owned by the stream
  bool unbuffered;     // pipe output: every put is written at once
  bool held;           // pipe output collecting a request (hold_pipe_output)
  bool broken;         // a wait on fd was abandoned: reads raise error 2, writes fail
  int waits_answered;  // flushes of this stream in their interrupt dialogue, under a break
                       // level that may close the stream
  size_t start;        // input: next unread byte of buf
  size_t fill;         // input: bytes in buf; output: bytes waiting to be written
  char buf[FILE_BUFFER_BYTES];
};

static file_data* file_of(stream_object* s) { return static_cast<file_data*>(s->data); }

static bool is_file_kind(const stream_object* s) {
  return s->kind == STREAM_FILE_INPUT || s->kind == STREAM_FILE_OUTPUT ||
         s->kind == STREAM_PIPE_INPUT || s->kind == STREAM_PIPE_OUTPUT;
}
static bool is_output_kind(const stream_object* s) {
  return s->kind == STREAM_FILE_OUTPUT || s->kind == STREAM_PIPE_OUTPUT;
}

// A read or write that waits (on a pipe, or a FIFO) answers an interrupt with the interrupt
// dialogue, as the terminal's reads do, and goes on waiting when it returns. The reader or
// writer above the stream may then be inside a term, with part of a request in the pipe or
// part of a reply taken: a stream whose dialogue is left by a jump (an abort) is broken for
// good, so that neither end takes what follows for a whole term. Its buffered bytes are
// dropped, its reads raise error 2 and its writes fail (error 3); it still closes.
static void break_stream(stream_object* s) {
  file_data* d = file_of(s);
  d->broken = true;
  d->waits_answered = 0;  // the jump leaves them; a broken stream writes nothing
  d->start = d->fill = 0;
  drop_pushback(s);
}

// Answers whether the wait goes on: false when the stream was closed meanwhile (from a break
// level), and its record is then all that is left of it. Without a frame (a put method has
// none) the dialogue runs in one made here; a break level from it runs with the collectors
// held, so no frame below needs to be reached.
static bool answer_interrupted_wait(frame* f, stream_object* s) {
  if (!interrupt_pending) return true;  // another signal
  interrupt_pending = 0;
  handler h;
  push_handler(&h);
  if (HANDLER_SET(&h)) {
    if (is_file_kind(s)) break_stream(s);
    jump_to_handler(h.code);
  }
  frame here{};
  here.args = local_top;
  frame_mark(&here);
  interrupt_prompt_holding(f ? f : &here);
  pop_handler(&h);
  return is_file_kind(s);
}

// An open for reading that waits (a FIFO without a writer) answers an interrupt as the reads
// do; the platform has closed what it opened, so a jump from the dialogue leaves nothing
// behind, and after C the open starts again. The path stays put: the dialogue holds the
// collectors.
static int open_for_reading(const char* path) {
  int fd;
  while ((fd = plat_open_read_interruptible(path, &interrupt_pending)) == -2) {
    interrupt_pending = 0;
    frame here{};
    here.args = local_top;
    frame_mark(&here);
    interrupt_prompt_holding(&here);
  }
  return fd;
}

bool stream_is_broken(const stream_object* s) {
  return is_file_kind(s) && static_cast<const file_data*>(s->data)->broken;
}

bool flush_stream(stream_object* s) {
  if (!is_output_kind(s)) return true;
  file_data* d = file_of(s);
  while (d->fill > 0) {
    long w = d->broken ? -1 : plat_write_interruptible(d->fd, d->buf, d->fill, &interrupt_pending);
    if (w == -2) {
      d->waits_answered++;
      if (!answer_interrupted_wait(nullptr, s)) return false;  // the record is all that is left
      d->waits_answered--;
      continue;
    }
    if (w < 0) {
      d->fill = 0;  // the bytes are lost
      return false;
    }
    d->fill -= static_cast<size_t>(w);
    std::memmove(d->buf, d->buf + w, d->fill);
  }
  return true;
}

static int file_stream_get(frame* f, stream_object* s) {
  file_data* d = file_of(s);
  while (d->start == d->fill) {
    if (d->broken) raise_error(ERR_INPUT);
    long n = plat_read_interruptible(d->fd, d->buf, FILE_BUFFER_BYTES, &interrupt_pending);
    if (n == -2) {
      if (!answer_interrupted_wait(f, s)) return -1;
      continue;
    }
    if (n <= 0) {
      s->at_end = 1;  // stays set for the life of the stream
      return -1;
    }
    d->start = 0;
    d->fill = static_cast<size_t>(n);
  }
  int b = static_cast<unsigned char>(d->buf[d->start++]);
  if (echo_switch == 1 && user_stream()) put_char_checked(b, user_stream());
  return b;
}

// 31 is the line end and goes out as LF; a value of 256 or more goes out as its low byte.
static int file_stream_put(int code, stream_object* s) {
  file_data* d = file_of(s);
  if (d->broken) return -1;
  char byte = static_cast<char>(code == NEWLINE_CODE ? '\n' : code & 0xFF);
  if (d->fill == FILE_BUFFER_BYTES && !flush_stream(s)) return -1;
  d->buf[d->fill++] = byte;
  if (d->unbuffered && !flush_stream(s)) return -1;
  return put_success(code);
}

// Bytes that a close does not wait to write: those of a write that is itself stopped under the
// caller, which can only be a break level's (or an abort's) caller. Either a flush of this
// stream waits in its interrupt dialogue, for room that a reader which does not read never
// makes, or a request being collected for a child was interrupted, and a request cut short is
// never sent. Every other close writes out what the stream holds, waiting as long as it takes
// (and answering an interrupt while it waits).
static bool write_stopped_below(const stream_object* s) {
  const file_data* d = static_cast<const file_data*>(s->data);
  return d->waits_answered > 0 || (s->kind == STREAM_PIPE_OUTPUT && d->held);
}

static int file_stream_close(stream_object* s) {
  if (write_stopped_below(s)) file_of(s)->fill = 0;
  int rc = flush_stream(s) ? 0 : -1;
  if (!is_file_kind(s)) return -1;  // closed from a break level while the flush waited
  file_data* d = file_of(s);
  if (plat_close(d->fd) != 0) rc = -1;
  std::free(d);
  retire_stream(s);
  return rc;
}

static stream_object* new_file_stream(int fd, stream_kind kind, word name, bool unbuffered) {
  file_data* d = static_cast<file_data*>(std::malloc(sizeof(file_data)));
  bool input = kind == STREAM_FILE_INPUT || kind == STREAM_PIPE_INPUT;
  stream_object* s = nullptr;
  if (d) {
    s = new_stream_with_data(d, input ? stream_refuse_put : file_stream_put,
                             input ? file_stream_get : stream_refuse_get, file_stream_close,
                             name, kind);
  }
  if (!s) {
    std::free(d);
    plat_close(fd);
    return nullptr;
  }
  d->fd = fd;
  d->unbuffered = unbuffered;
  d->broken = false;
  d->waits_answered = 0;
  d->held = false;
  d->start = d->fill = 0;
  s->at_end = input ? 0 : 1;  // reading an output stream counts as exhausted
  return s;
}

// lst, prn and aux are devices this system does not have: they never open.
static bool is_missing_device(word name) {
  return name == ATOM_LST || name == ATOM_PRN || name == ATOM_AUX;
}

static stream_object* open_file(word name, const char* path, plat_open_mode mode) {
  if (is_missing_device(name) || !path) return nullptr;
  int fd = mode == PLAT_OPEN_READ ? open_for_reading(path) : plat_open(path, mode);
  if (fd < 0) return nullptr;
  // A folder opens for reading here but not on Windows, where a see/1 of one fails; reading
  // it would give end_of_file at once, as an empty file would. It fails here too.
  if (mode == PLAT_OPEN_READ && plat_fd_is_folder(fd)) {
    plat_file_close(fd);
    return nullptr;
  }
  stream_kind kind = mode == PLAT_OPEN_READ ? STREAM_FILE_INPUT : STREAM_FILE_OUTPUT;
  return new_file_stream(fd, kind, name, false);
}

stream_object* open_input_file(word name, const char* path) {
  return open_file(name, path, PLAT_OPEN_READ);
}
stream_object* open_output_file(word name, const char* path) {
  return open_file(name, path, PLAT_OPEN_WRITE);
}
stream_object* open_append_file(word name, const char* path) {
  return open_file(name, path, PLAT_OPEN_APPEND);
}
stream_object* new_pipe_input_stream(int fd) {
  return new_file_stream(fd, STREAM_PIPE_INPUT, ATOM_PIPE, false);
}
stream_object* new_pipe_output_stream(int fd) {
  return new_file_stream(fd, STREAM_PIPE_OUTPUT, ATOM_PIPE, true);
}

// The byte position the program sees: the descriptor's, less what is buffered unread,
// plus what is buffered unwritten.
static int64_t file_position(stream_object* s) {
  file_data* d = file_of(s);
  int64_t at = plat_seek(d->fd, -1);
  if (at < 0) return -1;
  if (is_output_kind(s)) return at + static_cast<int64_t>(d->fill);
  return at - static_cast<int64_t>(d->fill - d->start);
}

static bool file_reposition(stream_object* s, int64_t n) {
  file_data* d = file_of(s);
  if (!flush_stream(s)) return false;
  d->start = d->fill = 0;  // the read buffer no longer matches the position
  return plat_seek(d->fd, n) >= 0;
}

int stream_position(cell stream_term, int64_t* position) {
  stream_object* s = stream_argument(stream_term);
  if (!s || !is_file_kind(s)) return 0;
  int64_t at = file_position(s);
  if (at < 0) return 0;
  *position = at;
  return 1;
}

// Codes pushed back before the seek belong to the old position: a read that ended in an
// error can leave one behind.
int stream_seek(cell stream_term, int64_t n) {
  stream_object* s = stream_argument(stream_term);
  if (!s || !is_file_kind(s) || n < 0) return 0;
  drop_pushback(s);
  if (!file_reposition(s, 0)) return 0;
  return file_reposition(s, n);
}

int stream_descriptor(stream_object* s) { return is_file_kind(s) ? file_of(s)->fd : -1; }

// A pipe whose writer has gone, with nothing buffered or waiting, counts 1 byte: a read there
// answers end_of_file at once, and a reader polling for bytes must get to that read.
long stream_bytes_ready(stream_object* s) {
  if (s->kind != STREAM_FILE_INPUT && s->kind != STREAM_PIPE_INPUT) return -1;
  file_data* d = file_of(s);
  long buffered = static_cast<long>(d->fill - d->start);
  long waiting = plat_bytes_waiting(d->fd);
  if (waiting > 0) return buffered + waiting;
  if (buffered == 0 && s->kind == STREAM_PIPE_INPUT && plat_hung_up(d->fd)) return 1;
  return buffered;
}

bool hold_pipe_output(stream_object* s) {
  if (s->kind != STREAM_PIPE_OUTPUT || !file_of(s)->unbuffered) return false;
  file_data* d = file_of(s);
  if (d->fill != 0 && !flush_stream(s)) d->fill = 0;
  d->unbuffered = false;
  d->held = true;
  return true;
}

bool release_pipe_output(stream_object* s, bool send) {
  if (s->kind != STREAM_PIPE_OUTPUT) return true;
  file_data* d = file_of(s);
  d->unbuffered = true;
  d->held = false;
  if (send) return flush_stream(s);
  d->fill = 0;
  return true;
}

// ---- save streams --------------------------------------------------------------------------
// A file output stream over the new file of a save: the file stream's buffer and put method,
// the save's record after them. Its close method abandons the save, so a stream closed by any
// other way than commit_save_stream (told/0, an abort closing every stream, a restore) leaves
// the target as it was and no new file behind.
struct save_file_data {
  file_data file;  // first: the file stream's methods see a file_data
  plat_save save;  // owns the descriptor file.fd
};

static char save_failure[200];

static void note_save_failure(const plat_save* save) {
  std::snprintf(save_failure, sizeof save_failure, "%s", plat_save_failure_text(save));
}

static int save_stream_close(stream_object* s) {
  save_file_data* d = static_cast<save_file_data*>(s->data);
  plat_save_abort(&d->save);
  std::free(d);
  retire_stream(s);
  return 0;
}

stream_object* open_save_stream(word name, const char* path, plat_save_route* route) {
  save_failure[0] = '\0';
  save_file_data* d = static_cast<save_file_data*>(std::malloc(sizeof(save_file_data)));
  if (!d) {
    std::snprintf(save_failure, sizeof save_failure, "no memory");
    *route = PLAT_SAVE_REFUSED;
    return nullptr;
  }
  *route = plat_save_begin(path, &d->save);
  stream_object* s = nullptr;
  if (*route == PLAT_SAVE_REPLACE) {
    s = new_stream_with_data(d, file_stream_put, stream_refuse_get, save_stream_close, name,
                             STREAM_FILE_OUTPUT);
    if (!s) {
      plat_save_abort(&d->save);
      std::snprintf(save_failure, sizeof save_failure, "no memory");
      *route = PLAT_SAVE_REFUSED;
    }
  } else {
    note_save_failure(&d->save);
  }
  if (!s) {
    std::free(d);
    return nullptr;
  }
  d->file.fd = d->save.fd;
  d->file.unbuffered = false;
  d->file.broken = false;
  d->file.waits_answered = 0;
  d->file.held = false;
  d->file.start = d->file.fill = 0;
  s->at_end = 1;
  return s;
}

bool is_save_stream(const stream_object* s) { return s->close == save_stream_close; }

bool commit_save_stream(stream_object* s) {
  save_file_data* d = static_cast<save_file_data*>(s->data);
  save_failure[0] = '\0';
  bool ok;
  if (flush_stream(s)) {
    ok = plat_save_commit(&d->save);
    if (!ok) note_save_failure(&d->save);
  } else {
    std::snprintf(save_failure, sizeof save_failure, "write: %s", plat_error_text());
    plat_save_abort(&d->save);
    ok = false;
  }
  std::free(d);
  retire_stream(s);
  return ok;
}

const char* save_failure_text() { return save_failure; }

// ---- string stream ---------------------------------------------------------------------------
struct string_data {
  int length;                         // bytes written
  int read_at;                        // next byte to read, never past length
  char text[STRING_STREAM_BYTES];
};
static string_data string_buffer;

static int string_stream_put(int code, stream_object*) {
  if (string_buffer.length >= STRING_STREAM_BYTES) raise_error(ERR_OUTPUT);
  string_buffer.text[string_buffer.length++] = static_cast<char>(code & 0xFF);
  return 1;
}

static int string_stream_get(frame*, stream_object*) {
  if (string_buffer.read_at >= string_buffer.length) return -1;
  return static_cast<unsigned char>(string_buffer.text[string_buffer.read_at++]);
}

static int string_stream_close(stream_object*) { return 1; }

void string_stream_clear() {
  string_buffer.length = 0;
  string_stream_rewind();
}
void string_stream_rewind() {
  string_buffer.read_at = 0;
  if (string_stream) drop_pushback(string_stream);
}
int string_stream_length() { return string_buffer.length; }
const char* string_stream_text() { return string_buffer.text; }
void string_stream_puts(const char* text) {
  for (; *text; text++) string_stream_put(static_cast<unsigned char>(*text), string_stream);
}

// ---- edit, con, nul --------------------------------------------------------------------------
static int no_edit_buffer_insert(int) { return 1; }
static int no_edit_buffer_read() { return EOF_CODE; }
int (*edit_insert_hook)(int code) = no_edit_buffer_insert;
int (*edit_read_hook)() = no_edit_buffer_read;

static int edit_stream_put(int code, stream_object*) { return edit_insert_hook(code); }
static int edit_stream_get(frame*, stream_object*) {
  int c = edit_read_hook();
  if (echo_switch == 1 && user_stream()) put_char_checked(c, user_stream());
  return c;
}
// The buffer's text is read afresh by each pass (a consult, see/1): a code the reader took
// ahead and pushed back must not come first in the next pass, which may start elsewhere. A
// pass left by an error (an abort in a reconsulted directive) leaves one behind.
static int edit_stream_close(stream_object* s) {
  drop_pushback(s);
  return 1;
}

// con is the user terminal under another name.
static int con_put(int code, stream_object*) {
  stream_object* u = user_stream();
  return u ? u->put(code, u) : -1;
}
static int con_get(frame* f, stream_object*) {
  stream_object* u = user_stream();
  return u ? u->get(f, u) : -1;
}

static int nul_put(int code, stream_object*) { return put_success(code); }

// A permanent stream: no memory at start-up ends the program.
static stream_object* permanent(stream_object* s, const char* what) {
  if (s) return s;
  plat_write_stderr("\astreams: alloc: ", 17);
  plat_write_stderr(what, std::strlen(what));
  plat_write_stderr("\n", 1);
  plat_exit(3);
}

void make_startup_streams() {
  if (!string_stream) {
    string_stream = permanent(new_stream_with_data(&string_buffer, string_stream_put,
                                                   string_stream_get, string_stream_close,
                                                   ATOM_NIL, STREAM_STRING),
                              "string stream");
  }
  if (!edit_stream) {
    edit_stream = permanent(new_stream(edit_stream_put, edit_stream_get, edit_stream_close,
                                       ATOM_EDIT, STREAM_EDIT),
                            "edit stream");
  }
}

// Engine reports go to the user stream; 31 is passed on as the line end.
static void user_stream_output(const char* bytes, size_t n) {
  stream_object* u = user_stream();
  for (size_t i = 0; i < n; i++) put_char_checked(static_cast<unsigned char>(bytes[i]), u);
}

void make_standard_streams() {
  if (!con_stream) {
    con_stream = permanent(new_stream_with_data(user_stream(), con_put, con_get,
                                                stream_close_nothing, ATOM_CON,
                                                STREAM_CON),
                           "con");
  }
  con_stream->data = user_stream();
  if (!nul_stream) {
    nul_stream = permanent(new_stream(nul_put, stream_refuse_get, stream_close_nothing,
                                      ATOM_NUL, STREAM_NUL),
                           "nul");
  }
  reset_stream_stacks(top_level_input_stack, top_level_output_stack);
  if (user_stream()) user_output_hook = user_stream_output;
}

// ---- log -------------------------------------------------------------------------------------
// Makes s the log stream, closing the one it replaces.
static int install_log(stream_object* s) {
  stream_object* old = log_stream();
  if (old && old != s) stream_close(old);
  set_log_stream(s);
  return 1;
}

int open_default_log() {
  stream_object* s = open_append_file(ATOM_PROLOG_LOG, "prolog.log");
  if (!s) return file_failure(ERR_OUTPUT);
  return install_log(s);
}

int open_log(cell name, const char* path) {
  name = deref(name);
  if (!is_atom(name)) return file_failure(ERR_TYPE);
  word atom = atom_of(name);
  if (atom == ATOM_USER || atom == ATOM_CON) return file_failure(ERR_OUTPUT);
  if (atom == ATOM_EDIT) return install_log(edit_stream);
  stream_object* s = open_append_file(atom, path);
  if (!s) return file_failure(ERR_OUTPUT);
  return install_log(s);
}

void close_log() {
  stream_object* s = log_stream();
  if (!s) return;
  set_log_stream(nullptr);
  stream_close(s);
}

word logging_name() {
  stream_object* s = log_stream();
  return s ? s->name : ATOM_NUL;
}
