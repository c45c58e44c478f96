// The key decoder and the output encoder of the full-screen terminal (see plat_term_text.h).
// UTF-8 passes through iconv to and from CP932, the Windows form of Shift JIS that the
// system's text is in.
#include "plat_term_text.h"

#include <errno.h>
#include <iconv.h>
#include <string.h>

plat_charset plat_charset_of(const char* codeset) {
  if (!codeset) return PLAT_CHARSET_ASCII;
  static const char* const utf8[] = {"UTF-8", "utf-8", "UTF8", "utf8"};
  static const char* const sjis[] = {"SHIFT_JIS", "Shift_JIS", "SHIFT-JIS", "SJIS", "sjis",
                                     "CP932", "cp932", "WINDOWS-31J", "Windows-31J"};
  for (const char* name : utf8)
    if (strcmp(codeset, name) == 0) return PLAT_CHARSET_UTF8;
  for (const char* name : sjis)
    if (strcmp(codeset, name) == 0) return PLAT_CHARSET_SJIS;
  return PLAT_CHARSET_ASCII;
}

// One character through iconv: the length written to out, or -1 when it does not convert.
// The descriptors are opened at first use and kept; the terminal is used from one thread.
static int convert(bool to_cp932, const unsigned char* in, size_t n, unsigned char* out,
                   size_t room) {
  static iconv_t from_utf8 = reinterpret_cast<iconv_t>(-1);
  static iconv_t to_utf8 = reinterpret_cast<iconv_t>(-1);
  iconv_t* cd = to_cp932 ? &from_utf8 : &to_utf8;
  if (*cd == reinterpret_cast<iconv_t>(-1)) {
    *cd = to_cp932 ? iconv_open("CP932", "UTF-8") : iconv_open("UTF-8", "CP932");
    if (*cd == reinterpret_cast<iconv_t>(-1)) return -1;
  }
  iconv(*cd, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state for each character
  char* src = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
  char* dst = reinterpret_cast<char*>(out);
  size_t src_left = n, dst_left = room;
  if (iconv(*cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) || src_left != 0)
    return -1;
  return static_cast<int>(room - dst_left);
}

// ---- keys ------------------------------------------------------------------------------------
enum decoder_state : int {
  KEY_PLAIN,     // between keys
  KEY_ESCAPE,    // ESC seen: `[` or `O` may follow
  KEY_CSI,       // ESC [ and the sequence's parameter and intermediate bytes
  KEY_SS3,       // ESC O
  KEY_UTF8,      // the lead byte and some continuation bytes of a UTF-8 character
};

void plat_key_decoder_init(plat_key_decoder* d, plat_charset charset) {
  memset(d, 0, sizeof *d);
  d->charset = charset;
  d->state = KEY_PLAIN;
}

static int arrow_key(unsigned char final) {
  switch (final) {
    case 'A': return PLAT_KEY_UP;
    case 'B': return PLAT_KEY_DOWN;
    case 'C': return PLAT_KEY_RIGHT;
    case 'D': return PLAT_KEY_LEFT;
    default: return -1;
  }
}

// A byte seen between keys.
static int plain_byte(plat_key_decoder* d, unsigned char byte, int* keys) {
  if (byte == PLAT_KEY_ESCAPE) {
    d->state = KEY_ESCAPE;
    return 0;
  }
  if (byte == 127) {
    keys[0] = 8;
    return 1;
  }
  if (byte < 0x80 || d->charset == PLAT_CHARSET_SJIS) {
    keys[0] = byte;
    return 1;
  }
  if (d->charset != PLAT_CHARSET_UTF8) return 0;
  int need = byte >= 0xC2 && byte <= 0xDF ? 1 : byte >= 0xE0 && byte <= 0xEF ? 2
           : byte >= 0xF0 && byte <= 0xF4 ? 3 : 0;
  if (need == 0) return 0;  // a continuation byte without its lead, or no lead at all
  d->state = KEY_UTF8;
  d->utf8[0] = byte;
  d->utf8_count = 1;
  d->utf8_left = need;
  return 0;
}

// The last byte of a sequence: only a plain arrow gives a key; a cursor position report is
// kept.
static int sequence_end(plat_key_decoder* d, unsigned char final, int* keys) {
  if (d->state == KEY_CSI && final == 'R' && d->params_numeric && d->param_index == 1 &&
      d->params[0] >= 1 && d->params[1] >= 1) {
    d->report_seen = true;
    d->report_row = d->params[0];
    d->report_col = d->params[1];
  }
  d->state = KEY_PLAIN;
  int key = d->sequence_plain ? arrow_key(final) : -1;
  if (key < 0) return 0;
  keys[0] = key;
  return 1;
}

int plat_key_feed(plat_key_decoder* d, unsigned char byte, int keys[PLAT_KEYS_PER_BYTE]) {
  switch (d->state) {
    case KEY_ESCAPE:
      if (byte == '[' || byte == 'O') {
        d->state = byte == '[' ? KEY_CSI : KEY_SS3;
        d->sequence_plain = true;
        d->params[0] = d->params[1] = 0;
        d->param_index = 0;
        d->params_numeric = true;
        return 0;
      }
      // ESC and a byte that starts no sequence: two keys (the byte may start a key of its own).
      d->state = KEY_PLAIN;
      keys[0] = PLAT_KEY_ESCAPE;
      return 1 + plain_byte(d, byte, keys + 1);
    case KEY_CSI:
    case KEY_SS3:
      if (byte >= 0x40 && byte <= 0x7E) return sequence_end(d, byte, keys);
      if (byte >= 0x20 && byte <= 0x3F) {  // parameter and intermediate bytes
        d->sequence_plain = false;
        if (byte == ';') {
          if (d->param_index < 2) d->param_index++;
        } else if (byte >= '0' && byte <= '9') {
          if (d->param_index < 2 && d->params[d->param_index] < 10000)
            d->params[d->param_index] = d->params[d->param_index] * 10 + (byte - '0');
        } else {
          d->params_numeric = false;
        }
        return 0;
      }
      // A byte no sequence holds ends it unfinished: the sequence is dropped, the byte is read.
      d->state = KEY_PLAIN;
      return plain_byte(d, byte, keys);
    case KEY_UTF8: {
      if ((byte & 0xC0) != 0x80) {  // the character is cut short: it is dropped
        d->state = KEY_PLAIN;
        return plain_byte(d, byte, keys);
      }
      d->utf8[d->utf8_count++] = byte;
      if (--d->utf8_left > 0) return 0;
      d->state = KEY_PLAIN;
      unsigned char sjis[8];
      int n = convert(true, d->utf8, static_cast<size_t>(d->utf8_count), sjis, sizeof sjis);
      if (n < 1 || n > PLAT_KEYS_PER_BYTE) return 0;  // outside CP932 (or malformed)
      for (int i = 0; i < n; i++) keys[i] = sjis[i];
      return n;
    }
    default:
      return plain_byte(d, byte, keys);
  }
}

bool plat_key_escape_waiting(const plat_key_decoder* d) { return d->state == KEY_ESCAPE; }

int plat_key_escape_timeout(plat_key_decoder* d, int keys[PLAT_KEYS_PER_BYTE]) {
  if (d->state != KEY_ESCAPE) return 0;
  d->state = KEY_PLAIN;
  keys[0] = PLAT_KEY_ESCAPE;
  return 1;
}

// ---- output ----------------------------------------------------------------------------------
static bool is_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
static bool is_trail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
static bool is_kana(unsigned char b) { return b >= 0xA1 && b <= 0xDF; }

void plat_text_encoder_init(plat_text_encoder* e, plat_charset charset) {
  e->charset = charset;
  e->lead = -1;
}

static void placeholder(plat_text_piece* p, int cells) {
  p->length = 0;
  p->cells = cells;
  p->placeholder = true;
}

// The glyph of one character (one byte, or a lead and trail pair) on this terminal.
static void glyph(plat_charset charset, const unsigned char* in, int n, plat_text_piece* p) {
  p->cells = n;
  p->placeholder = false;
  if (n == 1 && in[0] >= 0x20 && in[0] <= 0x7E) {
    p->bytes[0] = static_cast<char>(in[0]);
    p->length = 1;
    return;
  }
  int length = -1;
  if (charset == PLAT_CHARSET_SJIS) {
    memcpy(p->bytes, in, static_cast<size_t>(n));
    length = n;
  } else if (charset == PLAT_CHARSET_UTF8) {
    length = convert(false, in, static_cast<size_t>(n), reinterpret_cast<unsigned char*>(p->bytes),
                     sizeof p->bytes);
  }
  if (length <= 0) {
    placeholder(p, n);
    return;
  }
  p->length = length;
}

// A byte with no lead waiting.
static int single_byte(plat_text_encoder* e, unsigned char byte, plat_text_piece* p) {
  if (is_lead(byte)) {
    e->lead = byte;
    return 0;
  }
  if ((byte >= 0x20 && byte <= 0x7E) || is_kana(byte)) {
    glyph(e->charset, &byte, 1, p);
  } else {
    placeholder(p, 1);  // a control code, 127, a lone trail byte, or no character at all
  }
  return 1;
}

int plat_text_feed(plat_text_encoder* e, unsigned char byte,
                   plat_text_piece pieces[PLAT_PIECES_PER_BYTE]) {
  if (e->lead < 0) return single_byte(e, byte, pieces);
  unsigned char pair[2] = {static_cast<unsigned char>(e->lead), byte};
  e->lead = -1;
  if (is_trail(byte)) {
    glyph(e->charset, pair, 2, pieces);
    return 1;
  }
  placeholder(pieces, 1);  // the lead byte was lone
  return 1 + single_byte(e, byte, pieces + 1);
}

int plat_text_flush(plat_text_encoder* e, plat_text_piece* piece) {
  if (e->lead < 0) return 0;
  e->lead = -1;
  placeholder(piece, 1);
  return 1;
}
