// The reader's character source: the class table and reading codes from a stream, with
// double-byte characters joined and line ends mapped.
#include <array>

#include "operators.h"
#include "reader.h"
#include "stream.h"

static constexpr std::array<unsigned char, 256> make_class_table() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; c++) {
    unsigned char k = CC_LAYOUT;
    if (c >= 'A' && c <= 'Z') k = CC_UPPER;
    else if (c == '_') k = CC_UNDERSCORE;
    else if ((c >= 'a' && c <= 'z') || (c >= 0xA1 && c <= 0xDF)) k = CC_LOWER;
    else if (c >= '0' && c <= '9') k = CC_DIGIT;
    else if (c == '\'') k = CC_QUOTE;
    else if (c == '"') k = CC_DQUOTE;
    else if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) k = CC_DOUBLE_BYTE;
    else if (c > 0x20 && c < 0x7F) {
      k = CC_SYMBOL;
      for (char p : {'(', ')', ',', '[', ']', '{', '}'}) if (c == p) k = CC_PUNCT;
      for (char s : {'!', '%', ';', '|'}) if (c == s) k = CC_SOLO;
    }
    t[c] = k;
  }
  return t;
}
static constexpr std::array<unsigned char, 256> class_table = make_class_table();
static_assert(class_table['#'] == CC_SYMBOL && class_table['`'] == CC_SYMBOL &&
              class_table['@'] == CC_SYMBOL && class_table['%'] == CC_SOLO &&
              class_table[0x7F] == CC_LAYOUT && class_table[0xA0] == CC_LAYOUT &&
              class_table[0xFD] == CC_LAYOUT && class_table[0x80] == CC_LAYOUT);

extern const unsigned char char_class_table[256];
const unsigned char char_class_table[256] = {
#define ROW(i) class_table[i], class_table[i + 1], class_table[i + 2], class_table[i + 3]
#define ROW16(i) ROW(i), ROW(i + 4), ROW(i + 8), ROW(i + 12)
    ROW16(0),   ROW16(16),  ROW16(32),  ROW16(48),  ROW16(64),  ROW16(80),  ROW16(96),
    ROW16(112), ROW16(128), ROW16(144), ROW16(160), ROW16(176), ROW16(192), ROW16(208),
    ROW16(224), ROW16(240),
#undef ROW16
#undef ROW
};

unsigned char_class(int code) {
  if (code >= 0 && code < 256) return char_class_table[code];
  return is_double_byte_code(code) ? CC_DOUBLE_BYTE : CC_NONE;
}

int read_char(frame* f, stream_object* s) {
  int b = next_byte(f, s);
  if (b < 0) return EOF_CODE;
  if (b == '\n') return NEWLINE_CODE;
  if (b == '\r') {
    int c = next_byte(f, s);
    if (c == '\n') return NEWLINE_CODE;
    if (c >= 0) push_back_code(c, s);
    return '\r';
  }
  if (is_lead_byte(b)) {
    int t = next_byte(f, s);
    // A lead byte cut off by the end gives a code of class 0: a syntax error where it is
    // read. The end itself is seen again by the next read.
    if (t < 0) return b * 256;
    return b * 256 + t;
  }
  return b;
}

int peek_char(frame* f, stream_object* s) {
  int c = read_char(f, s);
  push_back_code(c, s);
  return convert_char(c);
}
