// The console's keys and bell and the echo line, as the editor's commands use them.
#include "edit_keys.h"

#include <cstring>

#include "builtin_table.h"
#include "edit_preds.h"
#include "errors.h"
#include "foreign.h"
#include "lib_calls.h"
#include "stream.h"

// A key through d_keyin/1 (wait) or d_keypeek/1 (look without taking); -1 when the call
// fails or gives no integer.
static int console_key(frame* f, int row) {
  cell* top = local_top;
  cell* k = push_fresh_variable(f);
  int key = -1;
  if (call_once_entry(f, kernel_builtin_rows[row].entry, {k})) {
    cell c = deref(*k);
    if (is_int(c)) key = static_cast<int>(int_of(c));
  }
  local_top = top;
  return key;
}
int read_key(frame* f) { return console_key(f, ROW_bi_d_keyin_1_230); }
int peek_key(frame* f) { return console_key(f, ROW_bi_d_keypeek_1_232); }

// The bell, through ttyput/1 like any output to the terminal.
void ring_bell(frame* f) {
  cell bell = int_cell(KEY_BELL);
  call_once_entry(f, kernel_builtin_rows[ROW_bi_ttyput_1_67].entry, {&bell});
}

bool echo_code(frame* f, int code) { return ok(with_int(f, e_echo_1, code)); }

// A key as it is shown: a control key as ^ and its letter.
bool echo_editor_key(frame* f, int code) {
  if (code >= 32) return echo_code(f, code);
  return echo_code(f, '^') && echo_code(f, code + 64);
}

// The codes of a text, a lead byte with the byte after it as one code.
bool echo_text(frame* f, const char* text, size_t n) {
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < n; i++) {
    int code = t[i];
    if (is_lead_byte(code) && i + 1 < n) code = code * 256 + t[++i];
    if (!echo_code(f, code)) return false;
  }
  return true;
}
bool echo_text(frame* f, const char* text) { return echo_text(f, text, std::strlen(text)); }

// Reads a text on the echo line up to the terminator key, which is neither stored nor
// shown: BS takes back the last code, C-Q takes the next key whatever it is, C-G gives up
// (false). Other control keys ring the bell. codes holds *n codes typed already.
bool read_echo_line(frame* f, int terminator, word* codes, size_t* n) {
  for (;;) {
    int key = read_key(f);
    if (key < 0) return false;
    if (key == terminator) return true;
    if (key == KEY_BACK_SPACE) {
      if (*n == 0) {
        ring_bell(f);
        continue;
      }
      word last = codes[--*n];
      int columns = last < 32 || is_double_byte_code(static_cast<int>(last)) ? 2 : 1;
      for (int i = 0; i < columns; i++) echo_code(f, KEY_BACK_SPACE);
      continue;
    }
    if (key == KEY_BELL) {
      ring_bell(f);
      return false;
    }
    if (key == KEY_QUOTE) {
      key = read_key(f);
      if (key < 0) return false;
    } else if (key < 32) {
      ring_bell(f);
      continue;
    }
    if (*n == ECHO_TEXT_MAX || !echo_editor_key(f, key)) return false;
    codes[(*n)++] = static_cast<word>(key);
  }
}

// The bytes of codes (a double-byte code as its two bytes) into text; answers their count.
size_t codes_to_bytes(const word* codes, size_t n, char* text) {
  size_t k = 0;
  for (size_t i = 0; i < n; i++) {
    if (codes[i] > 255) text[k++] = static_cast<char>(codes[i] >> 8);
    text[k++] = static_cast<char>(codes[i] & 0xFF);
  }
  return k;
}


step reraise_status(int status) {
  if (status == GUARD_SUCCEEDED) return SUCCEED;
  if (status == GUARD_FAILED) raise_error(EDITOR_UNDEFINED_COMMAND);
  raise_error(status);
}
