// The reader: characters of a stream to one term ended by a full stop. The character source
// (double-byte joining, line ends), the 256-entry class table, the tokenizer and the
// operator-precedence parser; the term is built on the global stack and its variables are
// named variables.
#pragma once
#include "cell.h"
#include "config.h"
#include "frame.h"
#include "user_output.h"

struct stream_object;

// Character classes of the tokenizer (0: a code that is no character).
enum char_class : unsigned char {
  CC_NONE = 0,
  CC_UPPER = 1,        // A-Z
  CC_UNDERSCORE = 2,   // _
  CC_LOWER = 3,        // a-z, half-width katakana
  CC_DIGIT = 4,        // 0-9
  CC_QUOTE = 5,        // '
  CC_DQUOTE = 6,       // "
  CC_SYMBOL = 7,       // # $ & * + - . / : < = > ? @ \ ^ ` ~
  CC_SOLO = 8,         // ! % ; |
  CC_PUNCT = 9,        // ( ) , [ ] { }
  CC_LAYOUT = 10,      // controls, blank, 0x7F, 0x80, 0xA0, 0xFD-0xFF
  CC_DOUBLE_BYTE = 11, // lead bytes, and every valid double-byte code
};
extern const unsigned char char_class_table[256];
// The class of any code: the table below 256, 11 for a valid double-byte code, else 0.
unsigned char_class(int code);

// Limits of one term. Names are at most 255 bytes; the 64-bit programs allow ten times the
// variables and pending arguments.
constexpr int TOKEN_BYTES = 255;
#if ORVEL_WIDE_CELLS
constexpr unsigned READ_MAX_VARIABLES = 5120;
constexpr unsigned READ_MAX_PENDING = 5120;
#else
constexpr unsigned READ_MAX_VARIABLES = 512;
constexpr unsigned READ_MAX_PENDING = 512;
#endif
constexpr unsigned READ_MAX_ARITY = 255;
constexpr unsigned READ_MAX_NESTING = 255;

// The next character: a byte through the stream's pushback, CR LF and LF as 31 (a CR before
// anything else stays 13), the end as 26, a lead byte joined with the next byte whatever the
// kanji mode (a lead byte at the very end gives a code of class 0).
int read_char(frame* f, stream_object* s);
// read_char, pushed back again, and answered converted.
int peek_char(frame* f, stream_object* s);

enum read_result { READ_EOF = -1, READ_SYNTAX_ERROR = 0, READ_TERM = 1 };

// Reads one term from s. 1: the term is the top cell of the local stack, above an integer
// cell holding the number of its variables, and every global cell built is counted in f's
// cells (f's marks are taken afresh). 0: a syntax error; the stream's pushback is dropped and
// nothing else is skipped. -1: the end of the input came first. After 0 and -1 the stacks
// are as at entry. Raises 7 (too many variables or pending arguments), 1 (more than 255
// arguments), 11 (nesting deeper than 255), 18 and 19.
int read_term(frame* f, stream_object* s);

// After read_term answered 0: reads on to the full stop that ends the bad term, unless the
// error was found at that full stop, so that the next read starts at the next term. The
// loaders use it; the read predicates do not skip.
void skip_bad_term(frame* f, stream_object* s);
