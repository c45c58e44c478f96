// The tokenizer: one token per request, driven by the class of its first character. Token
// values go into the read's token cell on the local stack, where a collection updates them.
#include <cstdlib>
#include <cstring>

#include "atom_table.h"
#include "float_box.h"
#include "operators.h"
#include "reader_internal.h"
#include "stream.h"

namespace {

// The text of a name, symbol run or number: at most TOKEN_BYTES bytes.
struct token_text {
  char bytes[TOKEN_BYTES + 1];  // zero-terminated when complete
  int length;                   // bytes used
};

// Appends a code (a double-byte code as its two bytes): false when the text would be too long.
bool append(token_text* t, int code) {
  int need = code > 255 ? 2 : 1;
  if (t->length + need > TOKEN_BYTES) return false;
  if (code > 255) t->bytes[t->length++] = static_cast<char>(code >> 8);
  t->bytes[t->length++] = static_cast<char>(code & 0xFF);
  t->bytes[t->length] = 0;
  return true;
}

int next_converted(read_state* r) { return convert_char(read_char(r->f, r->s)); }
void unread(read_state* r, int code) {
  int kept = push_back_code(code, r->s);
  ORVEL_ASSERT(kept);  // the tokenizer never holds more than two codes back
  (void)kept;
}

int atom_token(read_state* r, word atom) {
  *r->token = atom_cell(atom);
  return TK_ATOM;
}

int name_token(read_state* r, const token_text& t) {
  return atom_token(r, intern_atom_bytes(r->f, t.bytes, static_cast<size_t>(t.length)));  // may collect
}

int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// After D': digits of the radix up to the first code of another class (no digits: 0).
int radix_integer(read_state* r, int radix) {
  uword value = 0;
  for (;;) {
    int c = next_converted(r);
    unsigned k = char_class(c);
    if (k != CC_UPPER && k != CC_LOWER && k != CC_DIGIT) {
      unread(r, c);
      break;
    }
    int d = hex_digit_value(c);
    if (d >= radix) return TK_ERROR;
    value = value * static_cast<uword>(radix) + static_cast<uword>(d);
  }
  *r->token = int_cell(static_cast<word>(value));
  return TK_INT;
}

// Appends the run of digits that starts with c; answers the code after the run.
int digit_run(read_state* r, token_text* t, int c, bool* too_long) {
  while (char_class(c) == CC_DIGIT) {
    if (!append(t, c)) *too_long = true;
    c = next_converted(r);
  }
  return c;
}

// An exponent after the mantissa; c is the e or E. Answers false on a syntax error.
bool exponent(read_state* r, token_text* t, int c, bool* too_long) {
  if (!append(t, c)) *too_long = true;
  c = next_converted(r);
  if (c == '+' || c == '-') {
    if (!append(t, c)) *too_long = true;
    c = next_converted(r);
  }
  if (char_class(c) != CC_DIGIT) return false;
  unread(r, digit_run(r, t, c, too_long));
  return true;
}

int float_token(read_state* r, const token_text& t) {
  double d = std::strtod(t.bytes, nullptr);
  cell* box = read_alloc(r, 2);  // may collect
  fill_float_box(box, d);
  *r->token = make_cell(TAG_FLOAT, word_of_ptr(box));
  return TK_FLOAT;
}

int integer_token(read_state* r, const token_text& t) {
  uword value = 0;  // literals beyond the word wrap
  for (int i = 0; i < t.length; i++) value = value * 10 + static_cast<uword>(t.bytes[i] - '0');
  *r->token = int_cell(static_cast<word>(value));
  return TK_INT;
}

// The code after "digits.": a digit continues a float; layout (read as a raw byte, so that a
// CR leaves nothing else pending) makes the digits an integer and the dot an end.
int after_dot(read_state* r, token_text* t, bool* too_long) {
  int b = next_byte(r->f, r->s);
  int c = b < 0 ? EOF_CODE : convert_char(b);
  if (char_class(c) == CC_LAYOUT) {
    if (b >= 0) unread(r, b);
    unread(r, '.');
    return integer_token(r, *t);
  }
  if (char_class(c) != CC_DIGIT) return TK_ERROR;
  if (!append(t, '.')) *too_long = true;
  c = digit_run(r, t, c, too_long);
  if ((c == 'e' || c == 'E') && !exponent(r, t, c, too_long)) return TK_ERROR;
  if (c != 'e' && c != 'E') unread(r, c);
  return *too_long ? TK_ERROR : float_token(r, *t);
}

int number_token(read_state* r, int first) {
  int c = next_converted(r);
  if (c == '\'') {
    if (first == '1') return TK_ERROR;
    return radix_integer(r, first == '0' ? 16 : first - '0');
  }
  token_text t{{0}, 0};
  bool too_long = false;
  append(&t, first);
  c = digit_run(r, &t, c, &too_long);
  if (c == '.') return too_long ? TK_ERROR : after_dot(r, &t, &too_long);
  if (c == 'e' || c == 'E') {
    if (!exponent(r, &t, c, &too_long) || too_long) return TK_ERROR;
    return float_token(r, t);
  }
  unread(r, c);
  return too_long ? TK_ERROR : integer_token(r, t);
}

// A name holding a zero byte (a byte 0, or a lead byte followed by one) is a syntax error
// found at the closing quote, so that what follows the name is read as it was written and
// the bad term is skipped up to its own full stop.
int quoted_name(read_state* r) {
  token_text t{{0}, 0};
  bool zero = false;
  for (;;) {
    int c = read_char(r->f, r->s);  // taken as read, not converted
    if (c == EOF_CODE) return TK_ERROR;
    if (c == '\'') {
      int next = read_char(r->f, r->s);
      if (next != '\'') {
        unread(r, next);
        return zero ? TK_ERROR : name_token(r, t);
      }
    }
    if ((c & 0xFF) == 0) zero = true;  // a lead byte is never 0
    if (!zero && !append(&t, c)) return TK_ERROR;
  }
}

// Appends [code] to the string being built: first_pair and last_pair are offsets from the
// frame's global mark (0 in *count: none yet).
void append_code(read_state* r, word code, uword* first_pair, uword* last_pair, uword* count) {
  cell* pair = read_alloc(r, 2);  // may collect
  pair[0] = int_cell(code);
  pair[1] = atom_cell(ATOM_NIL);
  if (*count == 0) *first_pair = offset_of(r, pair);
  else at_offset(r, *last_pair)[1] = list_cell(pair);
  *last_pair = offset_of(r, pair);
  ++*count;
}

int string_token(read_state* r) {
  uword first = 0, last = 0, count = 0;
  for (;;) {
    int c = read_char(r->f, r->s);
    if (c == EOF_CODE) return TK_ERROR;
    if (c == '"') {
      int next = read_char(r->f, r->s);
      if (next != '"') {
        unread(r, next);
        break;
      }
    }
    if (c > 255 && kanji_mode_switch != 1) {
      append_code(r, c >> 8, &first, &last, &count);
      append_code(r, c & 0xFF, &first, &last, &count);
    } else {
      append_code(r, c, &first, &last, &count);
    }
  }
  if (count == 0) return atom_token(r, ATOM_NIL);
  *r->token = list_cell(at_offset(r, first));
  return TK_STRING;
}

// Skips a block comment after its "/*": up to and including "*/", or up to the end, which
// stays unread.
void skip_block_comment(read_state* r) {
  int c = read_char(r->f, r->s);
  for (;;) {
    if (c == EOF_CODE) {
      unread(r, c);
      return;
    }
    if (c == '*') {
      c = read_char(r->f, r->s);
      if (c == '/') return;
      continue;
    }
    c = read_char(r->f, r->s);
  }
}

// A symbol character c: a comment (answers -1: start again), the end, or a symbol atom.
int symbol_token(read_state* r, int c) {
  int next = next_converted(r);
  if (c == '/' && next == '*') {
    skip_block_comment(r);
    return -1;
  }
  if (c == '.' && char_class(next) == CC_LAYOUT) {
    unread(r, next);
    return TK_END;
  }
  token_text t{{0}, 0};
  append(&t, c);
  while (char_class(next) == CC_SYMBOL) {
    if (!append(&t, next)) return TK_ERROR;
    next = next_converted(r);
  }
  unread(r, next);
  return name_token(r, t);
}

int solo_token(read_state* r, int c) {
  if (c != '%') {
    char text[2] = {static_cast<char>(c), 0};
    return atom_token(r, intern_atom(r->f, text));  // may collect
  }
  for (;;) {  // a line comment: up to, not including, the line end or the end
    int d = read_char(r->f, r->s);
    if (d == '\n' || d == NEWLINE_CODE || d == EOF_CODE) {
      unread(r, d);
      return -1;
    }
  }
}

int punct_token(read_state* r, int c) {
  int next = next_converted(r);
  while (char_class(next) == CC_LAYOUT && next != EOF_CODE) next = next_converted(r);
  if (c == '[' && next == ']') return atom_token(r, ATOM_NIL);
  if (c == '{' && next == '}') return atom_token(r, ATOM_CURLY);
  unread(r, next);
  r->punct = c;
  *r->token = int_cell(c);
  return TK_PUNCT;
}

// A name or a variable: letters, digits, underscores and double-byte characters.
int word_token(read_state* r, int first) {
  token_text t{{0}, 0};
  append(&t, first);
  int c = next_converted(r);
  for (;;) {
    unsigned k = char_class(c);
    if (k < CC_UPPER || (k > CC_DIGIT && k != CC_DOUBLE_BYTE)) break;
    if (!append(&t, c)) return TK_ERROR;
    c = next_converted(r);
  }
  unread(r, c);
  unsigned k = char_class(first);
  if (k == CC_UPPER || k == CC_UNDERSCORE) {
    *r->token = atom_cell(intern_atom_bytes(r->f, t.bytes, static_cast<size_t>(t.length)));
    return TK_VAR;
  }
  return name_token(r, t);
}

// One token, or -1 after a comment or layout (the caller starts again).
int one_token(read_state* r) {
  int c = next_converted(r);
  switch (char_class(c)) {
    case CC_DIGIT: return number_token(r, c);
    case CC_QUOTE: return quoted_name(r);
    case CC_DQUOTE: return string_token(r);
    case CC_SYMBOL: return symbol_token(r, c);
    case CC_SOLO: return solo_token(r, c);
    case CC_PUNCT: return punct_token(r, c);
    case CC_LAYOUT: return c == EOF_CODE ? TK_EOF : -1;
    case CC_UPPER:
    case CC_UNDERSCORE:
    case CC_LOWER:
    case CC_DOUBLE_BYTE: return word_token(r, c);
    default: return TK_ERROR;
  }
}

}  // namespace

int next_token(read_state* r) {
  if (r->pushed_back) {
    r->pushed_back = false;
    return r->type;
  }
  int type;
  while ((type = one_token(r)) < 0) {
  }
  r->type = type;
  return type;
}
