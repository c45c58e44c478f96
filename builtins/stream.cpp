// Stream records and their list, the stream stacks with see/tell rotation, the character
// layer and the switches. Closed file and pipe records are retired, never freed, so that a
// stream term naming one stays harmless.
#include "stream.h"

#include <cstdlib>

#include "areas.h"
#include "errors.h"
#include "heap_gc.h"
#include "plat_low_memory.h"
#include "stream_kinds.h"
#include "user_output.h"

// Head of the doubly linked list of open streams. new_stream links each record in front, and
// unlink_stream takes it out when the stream is retired.
stream_object* newest_stream = nullptr;
// Retired records stay reachable from here: they are never reused, since a stream term may
// still hold one.
static stream_object* retired_streams = nullptr;

// Null until a front end makes a terminal. Each accessor below then gives a fallback: no user or
// log stream, and the default read prompt.
terminal_header* current_terminal = nullptr;
static void no_terminal_step() {}
// Every hook starts as a do-nothing function, so callers can always call it without testing for
// null.
void (*terminal_read_mode_hook)() = no_terminal_step;
void (*terminal_query_mode_hook)() = no_terminal_step;
void (*standard_output_flush_hook)() = no_terminal_step;
static void no_program_mode(int) {}
void (*terminal_cooked_mode_hook)() = no_terminal_step;
void (*terminal_program_mode_hook)(int repaint) = no_program_mode;

// Kanji mode is on at start, file errors are raised, and echo is off.
int kanji_mode_switch = 1;
int file_error_switch = 0;
int echo_switch = 0;

stream_object* top_level_input_stack[STREAM_STACK_ENTRIES];
stream_object* top_level_output_stack[STREAM_STACK_ENTRIES];
// These point at the top-level arrays until reset_stream_stacks installs another pair. Index 0 is
// always the bottom entry, and the current stream is the entry at the index.
stream_object** input_stream_stack = top_level_input_stack;
stream_object** output_stream_stack = top_level_output_stack;
int input_stack_index = 0;
int output_stack_index = 0;

// ---- records ---------------------------------------------------------------------------------
stream_object* new_stream(stream_put_fn put, stream_get_fn get, stream_close_fn close, word name,
                          stream_kind kind) {
  // On failure nothing is linked, and the caller gets null to report.
  stream_object* s = static_cast<stream_object*>(plat_low_alloc(sizeof(stream_object)));
  if (!s) return nullptr;
  s->put = put;
  s->get = get;
  s->close = close;
  s->name = name;
  s->kind = kind;
  s->next = newest_stream;
  // The old head gets a back link, so unlink_stream can remove any record in constant time.
  if (newest_stream) newest_stream->prev = s;
  newest_stream = s;
  return s;
}

stream_object* new_stream_with_data(void* data, stream_put_fn put, stream_get_fn get,
                                    stream_close_fn close, word name, stream_kind kind) {
  stream_object* s = new_stream(put, get, close, name, kind);
  if (s) s->data = data;
  return s;
}

static void unlink_stream(stream_object* s) {
  // A record with no prev is the head only if newest_stream points at it. A record already off the
  // list leaves newest_stream alone.
  if (s->prev) s->prev->next = s->next;
  else if (newest_stream == s) newest_stream = s->next;
  if (s->next) s->next->prev = s->prev;
  s->next = s->prev = nullptr;
}

void retire_stream(stream_object* s) {
  unlink_stream(s);
  // The inert methods make any later use through a stale stream term harmless: a read gives -1, a
  // put gives -1, and a close does nothing.
  s->put = stream_refuse_put;
  s->get = stream_refuse_get;
  s->close = stream_close_nothing;
  s->at_end = 1;
  s->pending = 0;
  s->data = nullptr;
  s->kind = STREAM_CLOSED;
  // Retired records are chained through next only. The list of retired records is never walked as
  // open streams.
  s->next = retired_streams;
  retired_streams = s;
}

int stream_refuse_put(int, stream_object*) { return -1; }
int stream_refuse_get(frame*, stream_object*) { return -1; }
int stream_close_nothing(stream_object*) { return 0; }

int unify_stream_term(cell* c, stream_object* s) {
  cell* p = deref_ptr(c);
  if (is_unbound(*p)) {
    bind_value(p, stream_cell(s));
    return 1;
  }
  // A bound argument never binds. It succeeds only for a stream term holding this very record.
  return is_stream(*p) && stream_of(*p) == s;
}

stream_object* stream_argument(cell c) {
  c = deref(c);
  if (!is_stream(c)) {
    // With file_error_switch at 0 this raises error 9. Otherwise the caller sees null and fails.
    file_failure(ERR_TYPE);
    return nullptr;
  }
  return stream_of(c);
}

void mark_stream_names(void (*mark)(word atom)) {
  for (stream_object* s = newest_stream; s; s = s->next) mark(s->name);
}

// The heap collector keeps the names of the open streams and the terminal's prompt atom.
static void mark_stream_atoms(void (*mark)(word atom)) {
  mark_stream_names(mark);
  mark(prompt_atom());
}
// The comma expression runs register_atom_scanner during static initialisation, before any
// collection can start.
static const bool stream_atoms_registered = (register_atom_scanner(mark_stream_atoms), true);

// ---- terminals -------------------------------------------------------------------------------
stream_object* user_stream() { return current_terminal ? current_terminal->user : nullptr; }
// Without a terminal the prompt is still a valid atom, so the collector can mark it.
word prompt_atom() { return current_terminal ? current_terminal->prompt : ATOM_READ_PROMPT; }
void set_prompt_atom(word atom) {
  if (current_terminal) current_terminal->prompt = atom;
}
stream_object* log_stream() { return current_terminal ? current_terminal->log : nullptr; }
void set_log_stream(stream_object* s) {
  if (current_terminal) current_terminal->log = s;
}

// ---- failure rule ----------------------------------------------------------------------------
int file_failure(int code) {
  // Every stream and file predicate reports through this one rule. Under nofileerrors the error
  // becomes a plain failure.
  if (file_error_switch == 0) raise_error(code);
  return 0;
}

// ---- character layer -------------------------------------------------------------------------
int push_back_code(int code, stream_object* s) {
  // Two slots hold pushed-back codes. A third push is refused and that code is lost.
  if (s->pending >= 2) return 0;
  s->pushback[s->pending++] = code;
  return 1;
}

int next_byte(frame* f, stream_object* s) {
  // Pushed-back codes come back in last-in, first-out order, before the get method is asked.
  if (s->pending > 0) return s->pushback[--s->pending];
  return s->get(f, s);
}

int next_char(frame* f, stream_object* s) {
  int b = next_byte(f, s);
  if (b < 0) return EOF_CODE;
  // For example, lead byte 0x82 followed by 0xA0 gives 0x82 * 256 + 0xA0 = 33440. The second byte
  // is taken as it comes, without checking that it is a trail byte.
  if (kanji_mode_switch == 1 && is_lead_byte(b)) {
    int t = next_byte(f, s);
    // A lead byte cut off by the end of input comes back alone; the end is seen next time.
    if (t < 0) return b;
    return b * 256 + t;
  }
  return b;
}

int get_char_code(frame* f, stream_object* s) {
  int c = next_char(f, s);
  if (c == '\n') return NEWLINE_CODE;
  if (c != '\r') return c;
  // This is a raw byte read, so the byte after a CR is never joined into a double-byte code before
  // it is pushed back. At the end of input nothing is pushed back.
  int b = next_byte(f, s);
  if (b == '\n') return NEWLINE_CODE;
  if (b >= 0) push_back_code(b, s);
  return '\r';
}

int put_char_code(int code, stream_object* s, int raw) {
  // The edit stream takes whole codes, so a double-byte code is passed on unsplit.
  if (s->kind == STREAM_EDIT) return s->put(code, s);
  // For example, code 0x82A0 with raw 1 goes out as 256 + 0x82, then 256 + 0xA0. If the first put
  // fails, the second byte is not written.
  int r = raw * 256;
  if (is_double_byte_code(code)) {
    int first = s->put(r + (code >> 8), s);
    if (first == -1) return -1;
    return s->put(r + (code & 0xFF), s);
  }
  return s->put(code + r, s);
}

int put_char_checked(int code, stream_object* s) {
  int r = s->put(code, s);
  if (r == -1) raise_error(ERR_OUTPUT);
  return r;
}

// ---- stacks ----------------------------------------------------------------------------------
void reset_stream_stacks(stream_object** input, stream_object** output) {
  input_stream_stack = input;
  output_stream_stack = output;
  // Both bottoms hold the user stream, which is null when no terminal exists yet.
  input[0] = user_stream();
  output[0] = user_stream();
  input_stack_index = 0;
  output_stack_index = 0;
}

int raise_stream(word name, int top, stream_object** entries) {
  // Only entries up to top are searched, and the lowest match wins. For example, [user, a, b] with
  // a raised becomes [user, b, a].
  for (int i = 0; i <= top; i++) {
    stream_object* s = entries[i];
    // A stream closed through its term stays on the stack but is never raised again.
    if (s->name != name || s->kind == STREAM_CLOSED) continue;
    for (int j = i; j < top; j++) entries[j] = entries[j + 1];
    entries[top] = s;
    return 1;
  }
  return 0;
}

stream_object* device_stream(word atom) {
  // The device records are shared. Pushing one never opens anything, and the same record can sit
  // at several places on the stacks.
  switch (atom) {
    case ATOM_USER: return user_stream();
    case ATOM_CON: return con_stream;
    case ATOM_NUL: return nul_stream;
    case ATOM_EDIT: return edit_stream;
    default: return nullptr;
  }
}

// The device of the name or a new file stream; null when the file cannot be opened.
static stream_object* device_or_file(word name, const char* path, open_mode mode) {
  stream_object* s = device_stream(name);
  if (s) return s;
  // The switch handles every open_mode value. The null return after it covers only a value outside
  // the enum.
  switch (mode) {
    case OPEN_READ: return open_input_file(name, path);
    case OPEN_WRITE: return open_output_file(name, path);
    case OPEN_APPEND: return open_append_file(name, path);
  }
  return nullptr;
}

// The steps of see/1, tell/1 and tella/1 on one stack.
static int push_or_raise(cell name, const char* path, open_mode mode, stream_object** entries,
                         int* index, int error) {
  name = deref(name);
  if (!is_atom(name)) return file_failure(ERR_TYPE);
  word atom = atom_of(name);
  // A name already on the stack is raised instead of opened again, so a second see of an open file
  // keeps its read position.
  if (raise_stream(atom, *index, entries)) return 1;
  // The room check comes before the open, so a full stack never leaves an opened file with no
  // entry. The highest index used is 255.
  if (*index + 1 >= STREAM_STACK_ENTRIES) return file_failure(error);
  stream_object* s = device_or_file(atom, path, mode);
  if (!s) return file_failure(error);
  *index += 1;
  entries[*index] = s;
  return 1;
}

int see_stream(cell name, const char* path) {
  return push_or_raise(name, path, OPEN_READ, input_stream_stack, &input_stack_index, ERR_INPUT);
}
int tell_stream(cell name, const char* path) {
  return push_or_raise(name, path, OPEN_WRITE, output_stream_stack, &output_stack_index,
                       ERR_OUTPUT);
}
int tella_stream(cell name, const char* path) {
  return push_or_raise(name, path, OPEN_APPEND, output_stream_stack, &output_stack_index,
                       ERR_OUTPUT);
}

static void close_and_pop(stream_object** entries, int* index) {
  stream_object* s = entries[*index];
  stream_close(s);
  // The bottom entry is closed but never popped. A device left there stays usable, because its
  // close does nothing.
  if (*index != 0) *index -= 1;
  else if (s->kind == STREAM_CLOSED) entries[0] = user_stream();  // never leave a dead bottom
}

void seen_stream() { close_and_pop(input_stream_stack, &input_stack_index); }
void told_stream() { close_and_pop(output_stream_stack, &output_stack_index); }

stream_object* open_stream(cell name, const char* path, open_mode mode) {
  name = deref(name);
  if (!is_atom(name)) {
    file_failure(ERR_TYPE);
    return nullptr;
  }
  stream_object* s = device_or_file(atom_of(name), path, mode);
  // The failure rule runs only when nothing was found or opened. The error is 2 for reading and 3
  // for writing or appending.
  if (!s) file_failure(mode == OPEN_READ ? ERR_INPUT : ERR_OUTPUT);
  return s;
}

int close_stream_term(cell c) {
  stream_object* s = stream_argument(c);
  if (!s) return 0;
  stream_close(s);
  return 1;
}

void close_all_streams() {
  while (input_stack_index != 0) seen_stream();
  while (output_stack_index != 0) told_stream();
}

// ---- switches --------------------------------------------------------------------------------
// New value of an (Old, New) switch: on_atom gives 1, off_atom 0; -1 for any other atom.
static int switch_value(cell new_value, word on_atom, word off_atom) {
  new_value = deref(new_value);
  // An atom other than the two named ones is not an error. It leaves the switch unchanged and the
  // setter fails.
  if (!is_atom(new_value)) raise_error(ERR_TYPE);  // regardless of file_error_switch
  if (atom_of(new_value) == on_atom) return 1;
  if (atom_of(new_value) == off_atom) return 0;
  return -1;
}

word kanji_mode_atom() { return kanji_mode_switch == 1 ? ATOM_ON : ATOM_OFF; }
int set_kanji_mode(cell new_value) {
  int v = switch_value(new_value, ATOM_ON, ATOM_OFF);
  if (v < 0) return 0;
  kanji_mode_switch = v;
  return 1;
}

// file_error_switch 0 means errors are raised, so it reads back as the atom error.
word file_errors_atom() { return file_error_switch == 0 ? ATOM_ERROR : ATOM_FAIL; }
int set_file_errors(cell new_value) {
  // The on atom here is fail, so fail sets the switch to 1 (failures) and error sets it to 0.
  int v = switch_value(new_value, ATOM_FAIL, ATOM_ERROR);
  if (v < 0) return 0;
  file_error_switch = v;
  return 1;
}

word echo_atom() { return echo_switch == 1 ? ATOM_ON : ATOM_OFF; }
int set_echo(cell new_value) {
  int v = switch_value(new_value, ATOM_ON, ATOM_OFF);
  if (v < 0) return 0;
  echo_switch = v;
  return 1;
}
