// The buffer and file commands after C-X. Files reach the buffer through the streams: the
// edit stream inserts at the cursor and reads from the cursor to the mark, copy0/0 copies
// between the current input and output (CR LF and LF both come in as the line end, which
// goes out as LF). A write never opens the old file for writing: the text goes into a new
// file that takes the old one's place only once all of it is written (the save stream), so
// a failed write leaves the file as it was.
#include "edit_files.h"

#include "atom_table.h"
#include "builtin_table.h"
#include "edit_buffer.h"
#include "edit_commands.h"
#include "edit_keys.h"
#include "edit_preds.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_calls.h"
#include "registers.h"
#include "stream.h"
#include "stream_kinds.h"

namespace {

constexpr int KEY_YES = 'Y';
constexpr int KEY_NO = 'N';
// The overwrite question and its one-key answer, erased again after a yes.
constexpr const char OVERWRITE_QUESTION[] = " Overwrite OK?(y/n):";
constexpr int OVERWRITE_ERASE = (sizeof OVERWRITE_QUESTION - 1) + 1;  // its 20 columns, the answer's one

// The echo line cleared, then text on it.
bool echo_message(frame* f, const char* text) {
  without_args(f, e_echo_0);
  return echo_text(f, text);
}

step bell_and_fail(frame* f) {
  ring_bell(f);
  return FAIL;
}

// Buffer n made current as e_edit/2 makes it.
void select_buffer(frame* f, int n) {
  cell* top = local_top;
  cell* args = push_fresh_variable(f);
  local_push(int_cell(n));
  e_edit_2(f, args);
  local_top = top;
}

bool has_store(int n) { return edit_buffers[n].store.slot != nullptr; }

// The current buffer's window opened afresh at its height.
step open_window(frame* f) { return with_int(f, e_init_1, current_edit_buffer()->window_height); }

// The bell switch of the edit buffers: off while a copy inserts, so that a full buffer does
// not ring for every code refused; the error reaches the command loop, which rings once.
void set_edit_bell(bool on) {
  if (on)
    editor.editor_flags |= EDIT_BELL_BIT;
  else
    editor.editor_flags &= ~EDIT_BELL_BIT;
}

// copy0/0 from the current input to the current output, as errorset/2 runs it.
int guarded_copy(frame* f) { return guarded_call_entry(f, kernel_builtin_rows[ROW_bi_copy0_0_70].entry, {}); }

// A file name typed on the echo line after the prompt, as an atom; 0 when nothing was typed,
// the user gave up, or the name holds a code 0 (no file can have it).
word read_file_name(frame* f, word* codes, size_t* n) {
  if (!read_echo_line(f, KEY_RETURN, codes, n) || *n == 0) return 0;
  char bytes[2 * ECHO_TEXT_MAX];
  size_t length = codes_to_bytes(codes, *n, bytes);
  for (size_t i = 0; i < length; i++)
    if (bytes[i] == 0) return 0;
  return intern_atom_bytes(f, bytes, length);
}

// ^Z in a text: every reader, copy0/0 included, takes it for the end of the text.
constexpr int TEXT_END_CODE = 26;

// Whether the input stopped at a code 26 that is not the file's last byte: the rest of the
// file was not read. A 26 as the very last byte is the old end-of-text mark and loses nothing.
bool stopped_before_end(frame* f, stream_object* in) {
  if (input_exhausted(in)) return false;
  next_byte(f, in);
  return !input_exhausted(in);
}

// The question before a file is replaced: true to write, false to leave it (n answered);
// *answered is false when no answer could be had (the question does not fit, no key).
bool overwrite_confirmed(frame* f, bool* answered) {
  *answered = false;
  if (!echo_text(f, OVERWRITE_QUESTION)) return false;
  for (;;) {
    int key = read_key(f);
    if (key < 0) return false;
    int upper = upper_key(key);
    if (upper == KEY_NO) {
      *answered = true;
      echo_code(f, KEY_NO);
      return false;
    }
    if (upper == KEY_YES) {
      *answered = true;
      echo_code(f, KEY_YES);
      for (int i = 0; i < OVERWRITE_ERASE; i++) echo_code(f, KEY_BACK_SPACE);
      return true;
    }
  }
}

// Whether the name opens for reading: the file exists (see/1 under the session's nofileerrors).
bool file_exists(cell name, const char* path) {
  if (!see_stream(name, path)) return false;
  seen_stream();
  return true;
}

}  // namespace

step write_buffer_to_file(frame* f, const char* name, size_t length) {
  for (size_t i = 0; i < length; i++) {
    if (name[i] == 0) {
      echo_text(f, " ? cannot write");
      return bell_and_fail(f);
    }
  }
  word atom = intern_atom_bytes(f, name, length);
  cell target = atom_cell(atom);
  const char* path = atom_name(atom);
  // A text holding ^Z would be cut short there and reported written.
  if (text_holds_code(current_edit_buffer(), TEXT_END_CODE)) {
    echo_text(f, " ? cannot write: ^Z in text");
    return bell_and_fail(f);
  }
  // The buffer written into itself would only double every code.
  if (atom == ATOM_EDIT) {
    echo_text(f, " ? cannot write");
    return bell_and_fail(f);
  }
  if (file_exists(target, path)) {
    bool answered;
    if (!overwrite_confirmed(f, &answered)) return answered ? SUCCEED : bell_and_fail(f);
  }
  if (!echo_text(f, " WRITE....") || !save_tell(target, path)) {
    echo_text(f, " ? cannot write");
    return bell_and_fail(f);
  }
  // The whole text is the region the edit stream reads.
  set_edit_bell(false);
  with_int(f, e_jump_1, 0);
  without_args(f, e_markend_0);
  see_stream(atom_cell(ATOM_EDIT), "edit");
  int status = guarded_copy(f);
  seen_stream();
  set_edit_bell(true);
  if (status == GUARD_SUCCEEDED) {
    if (save_told()) return SUCCEED;
  } else {
    save_abandon();
    if (status != GUARD_FAILED && status != ERR_OUTPUT) return reraise_status(status);
  }
  echo_text(f, " ? cannot write");
  return bell_and_fail(f);
}

step select_free_buffer(frame* f) {
  int from = editor.current_buffer;
  int free_buffer = -1;
  for (int k = 1; k < EDIT_BUFFER_COUNT && free_buffer < 0; k++) {
    int n = (from + k) % EDIT_BUFFER_COUNT;
    select_buffer(f, n);
    if (!ok(without_args(f, e_edit_0))) free_buffer = n;
  }
  if (free_buffer < 0) {
    select_buffer(f, from);
    echo_message(f, "used all buffer !!");
    return bell_and_fail(f);
  }
  // The size is asked on the echo line on the screen, the one of the window still shown (a
  // buffer never shown has none of its own yet); it is cleared before the new window opens.
  current_edit_buffer()->echo_row = edit_buffers[from].echo_row;
  int64_t size = 0;
  if (!ask_buffer_size(f, &size)) return FAIL;  // the free buffer stays current, without a store
  without_args(f, e_echo_0);
  if (!ok(with_int(f, e_create_1, size))) {
    select_buffer(f, from);
    echo_message(f, "can't allocate buffer");
    return bell_and_fail(f);
  }
  atom_registers[free_buffer] = ATOM_NIL;
  return open_window(f);
}

step free_current_buffer(frame* f) {
  int from = editor.current_buffer;
  bool other = false;
  for (int k = 1; k < EDIT_BUFFER_COUNT && !other; k++) other = has_store((from + k) % EDIT_BUFFER_COUNT);
  if (!other) {
    echo_message(f, "now buffer only !!");
    return bell_and_fail(f);
  }
  if (!echo_message(f, "now buffer free ok?(y/n):")) return FAIL;
  int key = read_key(f);
  if (key < 0) return FAIL;
  echo_code(f, key);
  if (upper_key(key) != KEY_YES) return SUCCEED;
  if (!ok(without_args(f, e_free_0))) return FAIL;
  // Cleared now: once another buffer is selected this line is no longer its echo line.
  without_args(f, e_echo_0);
  int n = from;
  do {
    n = (n + EDIT_BUFFER_COUNT - 1) % EDIT_BUFFER_COUNT;
  } while (!has_store(n));
  select_buffer(f, n);
  return open_window(f);
}

step insert_file_into_buffer(frame* f, bool visit) {
  if (!echo_message(f, visit ? "Visit file:" : "Insert file:")) return FAIL;
  word codes[ECHO_TEXT_MAX];
  size_t n = 0;
  word atom = read_file_name(f, codes, &n);
  if (!atom) return FAIL;
  cell name = atom_cell(atom);
  if (!see_stream(name, atom_name(atom))) {
    echo_text(f, " ? not found");
    return bell_and_fail(f);
  }
  // The text goes only now: a name that does not open leaves the buffer as it was. From here
  // the buffer no longer holds its file's text, so it names no file until the whole of the
  // new one is in: a visit cut short must not offer the old name (nor the new) to a write.
  if (visit) {
    without_args(f, e_new_0);
    atom_registers[editor.current_buffer] = ATOM_NIL;
  }
  uint32_t from = cursor_offset(current_edit_buffer());
  set_edit_bell(false);
  tell_stream(atom_cell(ATOM_EDIT), "edit");
  int status = guarded_copy(f);
  told_stream();
  set_edit_bell(true);
  bool cut_short = status == GUARD_SUCCEEDED && stopped_before_end(f, current_input());
  seen_stream();
  reraise_status(status);
  with_int(f, e_jump_1, from);
  if (cut_short) {
    // The rest of the file is not in the buffer: writing the buffer back under this name would
    // lose it, so the name is not taken.
    echo_text(f, " ? ^Z in file: read up to it");
    return bell_and_fail(f);
  }
  if (visit) atom_registers[editor.current_buffer] = atom;
  return SUCCEED;
}

step write_file_command(frame* f) {
  edit_buffer* b = current_edit_buffer();
  if (text_length(b) == 0) return FAIL;
  if (!echo_message(f, "Write file:")) return FAIL;
  // The buffer's name, shown and taken as typed already.
  word codes[ECHO_TEXT_MAX];
  size_t n = 0;
  word known = atom_registers[editor.current_buffer];
  if (known != static_cast<word>(ATOM_NIL)) {
    const unsigned char* t = reinterpret_cast<const unsigned char*>(atom_name(known));
    size_t length = atom_length(known);
    for (size_t i = 0; i < length; i++) {
      int code = t[i];
      if (is_lead_byte(code) && i + 1 < length) code = code * 256 + t[++i];
      if (n == ECHO_TEXT_MAX || !echo_editor_key(f, code)) return FAIL;
      codes[n++] = static_cast<word>(code);
    }
  }
  if (!read_echo_line(f, KEY_RETURN, codes, &n) || n == 0) return FAIL;
  char bytes[2 * ECHO_TEXT_MAX];
  size_t length = codes_to_bytes(codes, n, bytes);
  uint32_t at = cursor_offset(b);
  with_int(f, e_jump_1, 0);
  step written = write_buffer_to_file(f, bytes, length);
  with_int(f, e_jump_1, at);
  return written;
}
