// Text at the terminal's boundary, for the full-screen terminal layer: the key decoder that
// turns the bytes a terminal sends into the console's key codes, and the encoder that turns
// the console's Shift JIS output into what the terminal is sent, one screen cell at a time.
// Both are plain state machines fed a byte at a time, so a sequence split across reads or
// writes decodes the same as a whole one. Neither waits, reads or writes anything itself.
#pragma once
#include <cstddef>

// The terminal's character set, by the locale's codeset name (nl_langinfo(CODESET)).
enum plat_charset : int {
  PLAT_CHARSET_UTF8,   // converted to and from CP932
  PLAT_CHARSET_SJIS,   // bytes pass unchanged
  PLAT_CHARSET_ASCII,  // anything else: ASCII only
};
plat_charset plat_charset_of(const char* codeset);

// ---- keys ------------------------------------------------------------------------------------
// The arrow keys arrive as the codes the console binds to forward, back, up and down.
constexpr int PLAT_KEY_RIGHT = 28;
constexpr int PLAT_KEY_LEFT = 29;
constexpr int PLAT_KEY_UP = 30;
constexpr int PLAT_KEY_DOWN = 31;
constexpr int PLAT_KEY_ESCAPE = 27;
// A lone ESC is a key of its own when nothing follows it within this time.
constexpr int PLAT_ESCAPE_WAIT_MS = 50;
// The most keys one byte can complete (ESC and the byte after it).
constexpr int PLAT_KEYS_PER_BYTE = 2;

struct plat_key_decoder {
  plat_charset charset;
  int state;                  // what the bytes held so far began (plat_term_text.cpp)
  int utf8_left;              // continuation bytes a UTF-8 character still needs
  int utf8_count;             // bytes of it held in utf8
  unsigned char utf8[4];
  bool sequence_plain;        // no parameter or intermediate byte in it so far
  int params[2];              // a CSI sequence's first two numeric parameters
  int param_index;            // the parameter its digits go to (2 and above: a later one)
  bool params_numeric;        // only digits and ';' in it so far
  // The last cursor position report (CSI row ; column R, both from 1) that arrived: it gives
  // no key. Whoever asks for one clears report_seen first.
  bool report_seen;
  int report_row, report_col;
};

void plat_key_decoder_init(plat_key_decoder* d, plat_charset charset);
// Feeds one byte from the terminal; stores the keys it completes in keys and answers how
// many (0 while a sequence or a character is incomplete, or for bytes the console gives no
// key for). 127 becomes 8; the arrow sequences (CSI or SS3, no parameters) become the arrow
// codes, a cursor position report is kept in the decoder and every other sequence is
// dropped; ESC and a byte that starts no sequence give ESC and that byte's own key. UTF-8
// becomes Shift JIS bytes (a character outside CP932, or malformed UTF-8, is dropped); an
// ASCII terminal's bytes above 127 are dropped.
int plat_key_feed(plat_key_decoder* d, unsigned char byte, int keys[PLAT_KEYS_PER_BYTE]);
// True while a lone ESC waits for the byte that may start a sequence: the reader then waits
// at most PLAT_ESCAPE_WAIT_MS for more before calling plat_key_escape_timeout.
bool plat_key_escape_waiting(const plat_key_decoder* d);
// The wait for the byte after ESC ran out: ESC is a key by itself (answers 1, keys[0] 27);
// 0 when no ESC was waiting.
int plat_key_escape_timeout(plat_key_decoder* d, int keys[PLAT_KEYS_PER_BYTE]);

// ---- output ----------------------------------------------------------------------------------
// One screen cell or character: the bytes the terminal is sent for it, and the columns it
// takes in the console's own count (a Shift JIS pair always takes two). A placeholder has no
// bytes: the back end draws its inert placeholder in each of its cells.
struct plat_text_piece {
  char bytes[4];
  int length;
  int cells;         // 1 or 2
  bool placeholder;  // no glyph: a control code, 127, a lone lead or trail byte, no conversion
};
constexpr int PLAT_PIECES_PER_BYTE = 2;

struct plat_text_encoder {
  plat_charset charset;
  int lead;  // a Shift JIS lead byte waiting for its trail byte, or -1
};

void plat_text_encoder_init(plat_text_encoder* e, plat_charset charset);
// Feeds one byte of output that the back end draws as a cell (not CR, LF or BEL, which it
// handles itself); stores the pieces it completes and answers how many: 0 when the byte is a
// lead byte that waits for its trail, 2 when a waiting lead byte turned out lone.
int plat_text_feed(plat_text_encoder* e, unsigned char byte,
                   plat_text_piece pieces[PLAT_PIECES_PER_BYTE]);
// Gives up a waiting lead byte (a pair split at the row end, or output that stops there):
// answers 1 with its placeholder, or 0 when none waits.
int plat_text_flush(plat_text_encoder* e, plat_text_piece* piece);
