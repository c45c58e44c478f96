// What the editor's commands share: calls of the edit-buffer bodies, the console's keys and
// bell, and the echo line (text written on it, text read from it). Everything here runs
// inside a command, so a call that raises leaves through the command's guard.
#pragma once
#include <cstddef>

#include "frame.h"

constexpr int KEY_BELL = 7;
constexpr int KEY_BACK_SPACE = 8;
constexpr int KEY_RETURN = 13;
constexpr int KEY_QUOTE = 17;
constexpr int KEY_ESC = 27;
// The longest text read on the echo line: more never fits on it.
constexpr int ECHO_TEXT_MAX = 256;

// Runs an edit-buffer body with one integer argument, or with none.
inline step with_int(frame* f, step (*body)(frame*, cell*), int64_t n) {
  cell arg = int_cell(static_cast<word>(n));
  return body(f, &arg);
}
inline step without_args(frame* f, step (*body)(frame*, cell*)) { return body(f, nullptr); }
inline bool ok(step s) { return s != FAIL; }

inline int upper_key(int key) { return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key; }

// A key through d_keyin/1 (waits) or d_keypeek/1 (looks without taking); -1 when the call
// fails or gives no integer.
int read_key(frame* f);
int peek_key(frame* f);

// The bell, through ttyput/1 like any output to the terminal.
void ring_bell(frame* f);

// One code on the echo line; false when the line is full.
bool echo_code(frame* f, int code);
// A key as the echo line shows it: a control key as ^ and its letter.
bool echo_editor_key(frame* f, int code);
// The codes of a text, a lead byte with the byte after it as one code; false when the line
// is full.
bool echo_text(frame* f, const char* text, size_t n);
bool echo_text(frame* f, const char* text);

// Reads a text on the echo line up to the terminator key, which is neither stored nor
// shown: BS takes back the last code, C-Q takes the next key whatever it is, C-G gives up
// (false). Other control keys ring the bell. codes holds *n codes typed already (room for
// ECHO_TEXT_MAX).
bool read_echo_line(frame* f, int terminator, word* codes, size_t* n);

// The bytes of codes (a double-byte code as its two bytes) into text (room for 2 * n);
// answers their count.
size_t codes_to_bytes(const word* codes, size_t n, char* text);

// The error code a command raises for a key without a command, and for a step that failed
// where the command cannot go on.
constexpr int EDITOR_UNDEFINED_COMMAND = 199;
// The code that ends a session: an abort by a command (the leaving commands).
constexpr int EDITOR_SESSION_END = 255;

// A guarded call's status (GUARD_SUCCEEDED, GUARD_FAILED or an error code) made the
// command's own: success goes on, a failure raises 199, an error code is raised again as it
// is, 255 (an abort) included, so that an abort inside a copy or a reconsult still ends
// the session.
step reraise_status(int status);
