// The text work of a CGI request, on plain code arrays: bytes to character codes, the
// url-encoded decoding, the item pieces, and the checks of the request's sizes. Nothing here
// touches the engine, so every rule can be tried on its own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cell.h"

typedef word request_code;

constexpr request_code REQUEST_NEWLINE = 31;   // a line end as the terminal delivers it
// Between items after decoding. No code is negative, so a decoded %00 stays a code 0 inside
// its own value and can never cut one value into two items.
constexpr request_code REQUEST_SEPARATOR = -1;

// Bytes to codes. A Shift JIS lead byte followed by a trail byte becomes one code
// lead * 256 + trail when join_double_bytes is set; a lead byte before anything else stays a
// byte, so it never swallows a line end or a separator. With line_ends set (a body read from
// standard input), CR LF and a lone LF become 31, as the terminal delivers lines. out has
// room for n codes. Answers the number of codes.
size_t request_bytes_to_codes(const unsigned char* bytes, size_t n, bool join_double_bytes,
                              bool line_ends, request_code* out);

// The url-encoded decoding, the first matching rule at each position: %0D%0A (upper case)
// and CR LF give 31; two backslashes give one; + gives a blank; % and two upper-case
// hexadecimal digits give that byte (any other two codes after % fail the decoding); a single
// backslash is dropped; & and = give the separator; anything else, a % with fewer than two
// codes after it included, stays. out has room for n codes (the result is never longer).
// Answers the number of codes, or -1 when the decoding fails.
long url_decode(const request_code* in, size_t n, request_code* out);

// The bytes a code takes in a text: 2 for a double-byte code, else 1.
inline size_t request_code_bytes(request_code c) { return c > 0xFF ? 2 : 1; }

// An item value holding a code 0 (a decoded %00, or a zero byte in a multipart part) stays a
// code list whatever its length: as an atom, the text after the zero would be lost to
// everything that reads an atom's name as a C string (a file name, a command, a query), so a
// value could pass a check on its whole text and then act as its first piece.
inline bool request_codes_hold_zero(const request_code* codes, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (codes[i] == 0) return true;
  return false;
}

// An item value of at most this many bytes is made an atom or a number by name/2; a longer
// one (or one holding a code 0) stays a code list.
constexpr size_t ITEM_TEXT_BYTES = 255;

// CONTENT_LENGTH: decimal digits only (no sign, no blanks, at least one digit). False for
// anything else; a value beyond what a size holds answers SIZE_MAX.
bool parse_content_length(const char* text, size_t* length);

// The largest request text (a query or a body, in bytes) that the work areas hold as items:
// what a body of that size can grow to (a code list of two cells a code, once in the
// parameters' clause in the heap and once more each time the program asks for it on the
// global stack) with room to spare for the program's own work.
size_t request_text_cap(int64_t global_cells, int64_t heap_cells);
