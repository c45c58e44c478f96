// The scan of SQL text and the checks of values spliced into it.
#include "odbc_sql_text.h"

namespace {

bool is_lead_byte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool is_trail_byte(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }
bool is_token_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Inside quotes: the quote doubled, and every double-byte character whole (a lead byte left
// without its trail byte would let a decoder take the next byte, maybe a quote, as its half).
long quoted(unsigned char quote, const unsigned char* text, size_t n, unsigned char* out) {
  long k = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = text[i];
    if (is_lead_byte(c)) {
      if (i + 1 >= n || !is_trail_byte(text[i + 1])) return -1;
      out[k++] = c;
      out[k++] = text[++i];
      continue;
    }
    if (c == quote) out[k++] = c;
    out[k++] = c;
  }
  return k;
}

// Outside quotes, a text is one plain token or nothing.
long token(const unsigned char* text, size_t n, unsigned char* out) {
  for (size_t i = 0; i < n; i++) {
    unsigned char c = text[i];
    if (is_lead_byte(c)) {
      if (i + 1 >= n || !is_trail_byte(text[i + 1])) return -1;
      i++;
    } else if (!is_token_byte(c)) {
      return -1;
    }
  }
  for (size_t i = 0; i < n; i++) out[i] = text[i];
  return static_cast<long>(n);
}

}  // namespace

void sql_scan_bytes(sql_scan* s, const unsigned char* text, size_t n) {
  for (size_t i = 0; i < n; i++) {
    unsigned char c = text[i], last = s->last;
    s->last = c;
    switch (s->place) {
      case SQL_PLAIN:
        if (c == '\'') s->place = SQL_STRING;
        else if (c == '"') s->place = SQL_IDENTIFIER;
        else if (c == '-' && last == '-') s->place = SQL_LINE_COMMENT, s->last = 0;
        else if (c == '*' && last == '/') s->place = SQL_BLOCK_COMMENT, s->last = 0;
        break;
      case SQL_STRING:
        if (c == '\'') s->place = SQL_PLAIN, s->last = 0;
        break;
      case SQL_IDENTIFIER:
        if (c == '"') s->place = SQL_PLAIN, s->last = 0;
        break;
      case SQL_LINE_COMMENT:
        if (c == '\n') s->place = SQL_PLAIN;
        break;
      case SQL_BLOCK_COMMENT:
        if (c == '/' && last == '*') s->place = SQL_PLAIN, s->last = 0;
        break;
    }
  }
}

long sql_value_bytes(sql_scan s, sql_value_kind kind, const unsigned char* text, size_t n,
                     unsigned char* out) {
  switch (s.place) {
    case SQL_STRING: return quoted('\'', text, n, out);
    case SQL_IDENTIFIER: return quoted('"', text, n, out);
    case SQL_LINE_COMMENT:
    case SQL_BLOCK_COMMENT: return -1;
    case SQL_PLAIN: break;
  }
  if (kind == SQL_VALUE_TEXT) return token(text, n, out);
  // A number or the quoted date: as written, unless a leading - would make -- with the text.
  if (kind == SQL_VALUE_NUMBER && n > 0 && text[0] == '-' && s.last == '-') return -1;
  for (size_t i = 0; i < n; i++) out[i] = text[i];
  return static_cast<long>(n);
}
