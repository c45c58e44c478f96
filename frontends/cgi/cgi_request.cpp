// Request text: bytes to codes, url decoding, and the size rules.
#include "cgi_request.h"

namespace {

// Shift JIS byte ranges: a lead byte is 0x81 to 0x9F or 0xE0 to 0xFC, a trail byte 0x40 to 0xFC
// except 0x7F.
bool is_lead(unsigned b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool is_trail(unsigned b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// The value of an upper-case hexadecimal digit, or -1.
int hex_value(request_code c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

bool matches(const request_code* in, size_t n, size_t i, const char* text) {
  for (size_t k = 0; text[k]; k++)
    if (i + k >= n || in[i + k] != static_cast<unsigned char>(text[k])) return false;
  return true;
}

}  // namespace

size_t request_bytes_to_codes(const unsigned char* bytes, size_t n, bool join_double_bytes,
                              bool line_ends, request_code* out) {
  size_t count = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned b = bytes[i];
    // A CR without an LF after it falls through to the last branch and stays 13.
    if (line_ends && b == '\r' && i + 1 < n && bytes[i + 1] == '\n') {
      out[count++] = REQUEST_NEWLINE;
      i++;
    } else if (line_ends && b == '\n') {
      out[count++] = REQUEST_NEWLINE;
    } else if (join_double_bytes && is_lead(b) && i + 1 < n && is_trail(bytes[i + 1])) {
      out[count++] = b * 256 + bytes[i + 1];
      i++;
    } else {
      out[count++] = b;
    }
  }
  return count;
}

long url_decode(const request_code* in, size_t n, request_code* out) {
  size_t count = 0;
  size_t i = 0;
  while (i < n) {
    request_code c = in[i];
    // Tried before the general % rule, so %0D%0A gives one code 31 rather than 13 and 10.
    if (matches(in, n, i, "%0D%0A")) {
      out[count++] = REQUEST_NEWLINE;
      i += 6;
    } else if (c == '\r' && i + 1 < n && in[i + 1] == '\n') {
      out[count++] = REQUEST_NEWLINE;
      i += 2;
    } else if (c == '\\' && i + 1 < n && in[i + 1] == '\\') {
      out[count++] = '\\';
      i += 2;
    } else if (c == '+') {
      out[count++] = ' ';
      i++;
    } else if (c == '%' && n - i >= 3) {
      int high = hex_value(in[i + 1]);
      int low = hex_value(in[i + 2]);
      if (high < 0 || low < 0) return -1;
      out[count++] = static_cast<request_code>(16 * high + low);
      i += 3;
    } else if (c == '\\') {
      i++;
    } else if (c == '&' || c == '=') {
      out[count++] = REQUEST_SEPARATOR;
      i++;
    } else {
      out[count++] = c;
      i++;
    }
  }
  return static_cast<long>(count);
}

bool parse_content_length(const char* text, size_t* length) {
  if (!text || !*text) return false;
  size_t value = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    size_t digit = static_cast<size_t>(*p - '0');
    // Saturating step: once value * 10 + digit would pass SIZE_MAX, the value becomes SIZE_MAX and
    // stays there for every later digit.
    value = value > (SIZE_MAX - digit) / 10 ? SIZE_MAX : value * 10 + digit;
  }
  *length = value;
  return true;
}

size_t request_text_cap(int64_t global_cells, int64_t heap_cells) {
  int64_t cells = global_cells < heap_cells ? global_cells : heap_cells;
  // The smaller area decides; 80000 global and 120000 heap cells give 10000 bytes, and a zero or
  // negative size gives 0.
  return cells > 0 ? static_cast<size_t>(cells / 8) : 0;
}
