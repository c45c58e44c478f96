// Splicing outside values into SQL text safely. A template is the program's own, trusted
// text; a value inserted into it must stay one value wherever it lands. The text built so far
// is scanned byte by byte to know where its end stands (outside quotes, inside a '...' literal
// or a "..." identifier, inside a -- or /* */ comment). Scanning bytes is sound for Shift JIS:
// the bytes that open or close those places (' " - / * and LF) are never the second byte of a
// double-byte character.
//
// Pure byte work: never raises, never allocates, never calls into Prolog.
#pragma once
#include <cstddef>

enum sql_place : unsigned char {
  SQL_PLAIN,          // outside quotes and comments
  SQL_STRING,         // inside a '...' literal
  SQL_IDENTIFIER,     // inside a "..." identifier
  SQL_LINE_COMMENT,   // after -- up to the end of the line
  SQL_BLOCK_COMMENT,  // inside /* ... */
};

// Where the end of the text scanned so far stands, and its last byte.
struct sql_scan {
  sql_place place;
  unsigned char last;  // 0 at the start, or after a pair that opened or closed a comment
};

inline sql_scan sql_scan_start() { return sql_scan{SQL_PLAIN, 0}; }
// Moves the scan over n more bytes of the text.
void sql_scan_bytes(sql_scan* s, const unsigned char* text, size_t n);

// What a value is, as its text was written.
enum sql_value_kind : unsigned char {
  SQL_VALUE_NUMBER,  // an integer or a float in its written form
  SQL_VALUE_DATE,    // the quoted date 'Y/M/D'
  SQL_VALUE_TEXT,    // an atom's name or the bytes of a code list
};

// The bytes the value's text puts into the SQL text at the scan's place, written to out
// (room for 2n bytes), and their number; -1 when the value cannot go there as one value:
// - inside quotes, each quote byte of that kind is doubled, and a Shift JIS lead byte must be
//   followed by a valid trail byte;
// - outside quotes, numbers and dates go in as they are (a negative number right after a -
//   would open a comment: refused), and a text must be one plain token (letters, digits,
//   underscore, valid Shift JIS double-byte characters, or nothing);
// - inside a comment, nothing goes in.
long sql_value_bytes(sql_scan s, sql_value_kind kind, const unsigned char* text, size_t n,
                     unsigned char* out);
