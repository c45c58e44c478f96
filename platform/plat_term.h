// The full-screen terminal: the one place that owns the user's terminal. A terminal is either
// the real one (/dev/tty) or a fake with a cell grid, for tests. Both run the same output
// rendering, so the fake counts exactly the bytes the real one would send.
//
// Output follows the console's processed output: CR goes to column 0, LF moves down a row
// and never scrolls at the bottom, BEL rings, every other byte takes one cell in the
// console's count (a Shift JIS pair two), and after the last column the cursor goes to the
// start of the next row (the last row stays the last). Bytes without a glyph are drawn as an
// inert placeholder, so data never reaches the terminal as a control sequence.
#pragma once
#include <cstddef>

#include "plat_term_text.h"

struct plat_term;

// ---- opening ---------------------------------------------------------------------------------
// Opens /dev/tty (read-write, close-on-exec), saves its settings and reads its size once
// (80x24 when the terminal reports 0) and the character set the environment's locale names.
// Installs the restore on every exit path: the exit hook and the fatal-signal handlers. Null
// when there is no terminal; *error then holds the reason (strerror text). At most one real
// terminal is open at a time.
plat_term* plat_term_open(const char** error);
// A fake terminal of the given size and character set, for tests. It starts in cooked mode
// with an empty grid and an empty key script.
plat_term* plat_term_fake_open(int rows, int cols, plat_charset charset);
// Puts the terminal back (see plat_term_restore) and frees it.
void plat_term_close(plat_term* t);

void plat_term_size(const plat_term* t, int* rows, int* cols);

// ---- modes -----------------------------------------------------------------------------------
// Program mode: raw keys (no echo, no line editing, no flow control, no output processing;
// Ctrl-C stays the break key, the quit and suspend keys are disabled), the alternate screen,
// autowrap off.
bool plat_term_program_mode(plat_term* t);
// Cooked mode: the saved settings, cursor shown, autowrap on, region reset; still on the
// alternate screen.
bool plat_term_cooked_mode(plat_term* t);
// Everything as it was at opening: the saved settings, the alternate screen left, cursor
// shown, autowrap on, region reset. Idempotent; the exit paths call it too.
void plat_term_restore(plat_term* t);

// ---- output ----------------------------------------------------------------------------------
enum plat_term_clear_kind : int {
  PLAT_CLEAR_ROW_END,     // from the cursor to the end of its row
  PLAT_CLEAR_SCREEN_END,  // from the cursor to the end of the screen
  PLAT_CLEAR_ALL,         // the whole screen; the cursor stays
};
void plat_term_goto(plat_term* t, int row, int col);
void plat_term_clear(plat_term* t, plat_term_clear_kind kind);
// Rows top..bottom move up by one and bottom becomes blank (a one-row range is just
// cleared). The cursor stays where it was.
void plat_term_scroll_up(plat_term* t, int top, int bottom);
void plat_term_show_cursor(plat_term* t, bool visible);
void plat_term_bell(plat_term* t);
// Console bytes (Shift JIS), as described at the top.
void plat_term_write(plat_term* t, const char* bytes, size_t n);
// Sends what is buffered. Output is also flushed at each line end, when the buffer is full,
// before a key wait, before cooked mode and at the restore.
void plat_term_flush(plat_term* t);
// The console's cursor.
void plat_term_cursor(const plat_term* t, int* row, int* col);
// Asks the terminal where its cursor is and makes that the console's cursor: for output that
// another program wrote while the terminal was cooked. Input already waiting is queued as
// keys before the terminal is asked, and keys that arrive meanwhile are queued as usual: only
// a report that arrives after the question is taken as its answer. False, changing nothing,
// on a fake, when the terminal is lost, and when no answer comes in time (a terminal that
// never answers is not asked again).
bool plat_term_learn_cursor(plat_term* t);

// ---- keys ------------------------------------------------------------------------------------
// The next key, waiting for it: -1 when the wait was broken (a break, an injected wake) with
// no key queued, or when a fake terminal's script is used up.
int plat_term_read_key(plat_term* t);
// The next key without taking it, or -1; never waits.
int plat_term_peek_key(plat_term* t);
// True once the terminal has failed in use (hung up, or a read error other than an
// interruption); a fake's is when its script is used up and no key is queued. A read that
// answers -1 on a lost terminal will never answer anything else.
bool plat_term_lost(plat_term* t);
// Keys queued now; never waits.
int plat_term_key_count(plat_term* t);
// Queues key after those already there and wakes a waiting read. Safe from a signal handler.
void plat_term_inject_key(plat_term* t, int key);
// The break callback, run from the SIGINT handler of the real terminal (or when a fake
// script reaches a break). It may only set flags and inject keys.
void plat_term_set_break(plat_term* t, void (*fn)(void* arg), void* arg);

// ---- the fake's own view ---------------------------------------------------------------------
// In a script, a break instead of a key.
constexpr int PLAT_FAKE_BREAK = -2;
// Appends keys (or PLAT_FAKE_BREAK) to the script the reads take from.
void plat_term_fake_script(plat_term* t, const int* keys, int n);
// The console byte in a cell (' ' for a blank cell).
unsigned char plat_term_fake_cell(const plat_term* t, int row, int col);
// A row's bytes with trailing blanks removed, into out (cols + 1 bytes); answers its length.
int plat_term_fake_row(const plat_term* t, int row, char* out);
bool plat_term_fake_cursor_visible(const plat_term* t);
bool plat_term_fake_program_mode(const plat_term* t);
// One line per operation, for instance "goto 3 4", "clear row", "scroll 2 5", "cursor 0",
// "bell" (also for a BEL written), "program", "cooked", "restore", "break". Other text
// written is not logged.
const char* plat_term_fake_log(const plat_term* t);
void plat_term_fake_clear_log(plat_term* t);
// The bytes the real terminal would have been sent so far.
long plat_term_fake_bytes(const plat_term* t);
// Those bytes themselves (*n of them).
const char* plat_term_fake_sent(const plat_term* t, size_t* n);
