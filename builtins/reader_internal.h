// What the tokenizer and the parser share: the state of one read, token types, and the
// global-stack allocation that keeps everything built so far alive across a collection.
#pragma once
#include "areas.h"
#include "cell.h"
#include "frame.h"
#include "reader.h"

enum token_type {
  TK_ERROR = 0,   // a syntax error
  TK_ATOM = 1,    // value: the atom
  TK_INT = 2,     // value: the integer
  TK_VAR = 3,     // value: the atom of its name
  TK_PUNCT = 4,   // the character is in punct
  TK_END = 5,     // full stop
  TK_STRING = 6,  // value: a non-empty list of codes
  TK_EOF = 7,
  TK_FLOAT = 8,   // value: a float cell
};

// One read in progress. Everything the read built on the global stack lies between
// f->global_mark and the global top and is counted in f->cells, so a collection keeps all of
// it, in order: offsets from global_mark stay valid where raw addresses would not.
struct read_state {
  frame* f;             // the reader's frame
  stream_object* s;     // the input
  cell* token;          // local-stack cell holding the last token's value
  int type;             // the last token's type
  int punct;            // its character when it is punctuation
  bool pushed_back;     // the next request answers the last token again
  unsigned pending;     // argument cells waiting on the local stack
  unsigned variables;   // entries in names
  read_state* outer;    // the read this one interrupted, if any (for the atom collector)
  word names[READ_MAX_VARIABLES];  // variable names in order of first appearance
};

// n global cells for the read (may collect: f->cells covers every cell built first).
cell* read_alloc(read_state* r, uword n);
inline uword offset_of(const read_state* r, const cell* p) {
  return static_cast<uword>(p - r->f->global_mark);
}
inline cell* at_offset(const read_state* r, uword offset) { return r->f->global_mark + offset; }

// The next token (or the pushed-back one again); its value is in *r->token.
int next_token(read_state* r);
inline void push_back_token(read_state* r) { r->pushed_back = true; }
