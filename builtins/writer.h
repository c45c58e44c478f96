// The writer: a term as text on a stream, with operator syntax, quoting where asked and the
// blanks needed for the text to read back. One routine serves every writing predicate; they
// differ by a flags word.
#pragma once
#include "cell.h"
#include "config.h"
#include "frame.h"

struct stream_object;

// Flags of write_term: bits 0-11 the context priority, then these bits.
enum : unsigned {
  WF_PRIORITY = 0x0FFF,
  WF_RIGHT_OPERAND = 0x1000,  // the term is the right operand of an operator
  WF_LEFT_OPERAND = 0x2000,   // the term is the left operand of an operator
  WF_QUOTED = 0x4000,         // atoms that need quotes get them
  WF_CANONICAL = 0x8000,      // no operator syntax
  // Lists in full, whatever write_list_length: for text that a program reads back as the
  // very term (a request to a child, a child's reply), never for what a user reads.
  WF_WHOLE_LISTS = 0x10000,
};
constexpr unsigned WRITE_FLAGS = 0x4B0;           // write/1
constexpr unsigned WRITEQ_FLAGS = 0x44B0;         // writeq/1
constexpr unsigned DISPLAY_FLAGS = 0xC4B0;        // display/1
constexpr unsigned LISTING_GOAL_FLAGS = 0x43E7;   // clause heads and goals in listings

// Writer classes: the character classes 1-11 of the reader, and these.
enum : int {
  WC_NOTHING = 0,      // nothing yet, or ( [ { , | just written
  WC_QUOTED = 12,      // a quoted atom
  WC_NUMBER = 13,      // a number or a variable
  WC_MINUS = 14,       // the minus of a negative number, and the atom -
  WC_EMPTY = 15,       // the empty name written unquoted
};

constexpr int WRITE_DEPTH_LIMIT = 255;

// List elements written before a list is cut short with "|~]"; 3000 at start-up. Writes with
// WF_WHOLE_LISTS do not look at it.
extern word write_list_length;

// Called when the interrupt flag is found set while writing with a frame (the debugger's
// interrupt prompt). Null: the write is abandoned with code 255.
extern void (*interrupt_prompt_hook)(frame* f);

// Writes term on s and answers the writer class of the last character written. depth and
// previous start at 0. With a stride, a variable slot s of a stored clause is the cell
// var_area[s * stride]. A failing put raises error 3.
int write_term(frame* f, stream_object* s, const cell* term, int depth, int previous,
               unsigned flags, const cell* var_area, unsigned stride);
// write_term at 1200, and quoted at 1200.
void write_to_stream(frame* f, const cell* term, stream_object* s);
void writeq_to_stream(frame* f, const cell* term, stream_object* s);

// The "%#.15g" text of d (15 significant digits, trailing zeros kept, always a point).
// buf needs 32 bytes.
void format_float(double d, char* buf, size_t size);
