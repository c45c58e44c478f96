// Taking terms apart and building them (functor/3, arg/3, =../2, length/2) and converting
// between atoms, numbers and code lists (name/2, atom/2, atom_append/3, s_atom/2,
// s_divide_float/3). Code lists follow the kanji mode switch: with it on, a lead byte and
// the byte after it make one code lead * 256 + trail.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arith.h"
#include "atom_table.h"
#include "build.h"
#include "builtin_table.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "float_box.h"
#include "reader.h"
#include "stream.h"
#include "stream_kinds.h"
#include "term_access.h"
#include "term_preds.h"
#include "unify.h"
#include "writer.h"

constexpr unsigned MAX_ARITY = 255;     // arguments of a structure
constexpr size_t MAX_NAME_BYTES = 255;  // bytes of a name made from codes or by atom_append/3

// ---- lists ---------------------------------------------------------------------------------
// The number of elements of the proper list t (ending in []). Anything else, a partial list
// and a cyclic list included, is error 9.
static uword proper_list_length(const cell* t) {
  cell c = deref(*t);
  const cell* lap = nullptr;  // a pair passed earlier: meeting it again means a cycle
  uword n = 0, next_lap = 1;
  while (is_list(c)) {
    const cell* pair = ptr_of(c);
    if (pair == lap) raise_type_error();
    if (++n == next_lap) {
      lap = pair;
      next_lap *= 2;
    }
    c = deref(pair[1]);
  }
  if (!is_atom(c) || atom_of(c) != ATOM_NIL) raise_type_error();
  return n;
}

step bi_length_2(frame* f) {
  entry_check(f);
  uword n = proper_list_length(arg_cell(f, 2, 0));
  return unify_integer(arg_cell(f, 2, 1), static_cast<word>(n)) ? SUCCEED : FAIL;
}

// ---- functor/3 -----------------------------------------------------------------------------
// A named variable `_`: an unbound cell flagged as named, followed by its name cell.
static void put_underscore_variable(cell* pair) {
  pair[0] = unbound_cell();
  pair[0].named = 1;
  pair[1] = atom_cell(ATOM_UNDERSCORE);
}

// name(_, ..., _) with n fresh named variables, or [_|_] for '.' and 2 (may collect).
static cell fresh_compound(frame* f, word name, unsigned n) {
  bool list = name == ATOM_DOT && n == 2;
  unsigned head = list ? 0 : 1;  // a structure's block starts with its functor cell
  cell* block = global_alloc(f, head + 3u * n);  // may collect
  cell* vars = block + head + n;
  if (!list) block[0] = atom_cell(name);
  for (unsigned i = 0; i < n; i++) {
    put_underscore_variable(vars + 2 * i);
    block[head + i] = ref_cell(vars + 2 * i);
  }
  return list ? list_cell(block) : struct_cell(block, n);
}

static step functor_of_bound(cell t, cell* name, cell* arity) {
  if (is_int(t) || is_float(t) || is_atom(t)) {
    cell* copy = local_push(t);
    return unify(name, copy) && unify_integer(arity, 0) ? SUCCEED : FAIL;
  }
  if (is_struct(t))
    return unify_atom(name, atom_of(ptr_of(t)[0])) && unify_integer(arity, arity_of(t)) ? SUCCEED : FAIL;
  if (is_list(t)) return unify_atom(name, ATOM_DOT) && unify_integer(arity, 2) ? SUCCEED : FAIL;
  raise_type_error();
}

step bi_functor_3(frame* f) {
  entry_check(f);
  cell* term = arg_cell(f, 3, 0);
  cell* name = arg_cell(f, 3, 1);
  cell* arity = arg_cell(f, 3, 2);
  cell t = deref(*term);
  if (!is_unbound(t)) return functor_of_bound(t, name, arity);
  cell a = deref(*arity);
  cell n = deref(*name);
  if (!is_int(a)) raise_type_error();
  word count = int_of(a);
  if (is_int(n) || is_float(n) || (is_atom(n) && count == 0)) {
    if (count != 0) raise_type_error();
    return unify(term, name) ? SUCCEED : FAIL;
  }
  if (!is_atom(n) || count < 0 || count > static_cast<word>(MAX_ARITY)) raise_type_error();
  cell* made = local_push(fresh_compound(f, atom_of(n), static_cast<unsigned>(count)));  // may collect
  return unify(term, made) ? SUCCEED : FAIL;
}

// ---- arg/3 ---------------------------------------------------------------------------------
step bi_arg_3(frame* f) {
  entry_check(f);
  cell n = deref(*arg_cell(f, 3, 0));
  if (!is_int(n)) raise_type_error();
  word k = int_of(n);
  if (k == 0) return FAIL;
  cell t = deref(*arg_cell(f, 3, 1));
  cell* x = arg_cell(f, 3, 2);
  if (is_struct(t)) {
    if (k < 0 || k > static_cast<word>(arity_of(t))) return FAIL;
    return unify(x, ptr_of(t) + k) ? SUCCEED : FAIL;
  }
  if (is_list(t)) {
    if (k > 2 || k < 0) return FAIL;
    return unify(x, ptr_of(t) + (k - 1)) ? SUCCEED : FAIL;
  }
  raise_type_error();
}

// ---- =../2 ---------------------------------------------------------------------------------
// [Name, Arg1, ..., ArgN] of the structure or list cell t, or [T] of a constant (may collect).
static cell univ_list(frame* f, cell* term) {
  cell t = deref(*term);
  unsigned n = is_struct(t) ? arity_of(t) : is_list(t) ? 2 : 0;
  if (n == 0 && !is_int(t) && !is_float(t) && !is_atom(t)) raise_type_error();
  cell* pairs = global_alloc(f, 2u * (n + 1));  // may collect
  t = deref(*term);                             // read again: the collector may have moved it
  const cell* parts = ptr_of(t);                // list: head and tail; structure: name, args
  if (n == 0) pairs[0] = t;
  else pairs[0] = atom_cell(is_list(t) ? ATOM_DOT : atom_of(parts[0]));
  for (unsigned i = 1; i <= n; i++) pairs[2 * i] = slot_value(parts + (is_list(t) ? i - 1 : i));
  for (unsigned i = 0; i <= n; i++) pairs[2 * i + 1] = i < n ? list_cell(pairs + 2 * i + 2) : atom_cell(ATOM_NIL);
  return list_cell(pairs);
}

// The term that the proper list l of 1 to 256 elements describes (may collect).
static step univ_build(frame* f, cell* term, cell* l) {
  uword n = proper_list_length(l);
  if (n == 0 || n > MAX_ARITY + 1) raise_type_error();
  cell* elems[MAX_ARITY + 1];
  cell c = deref(*l);
  for (uword i = 0; i < n; i++, c = deref(ptr_of(c)[1])) elems[i] = ptr_of(c);
  if (n == 1) return unify(term, elems[0]) ? SUCCEED : FAIL;
  cell first = deref(*elems[0]);
  if (!is_atom(first)) raise_type_error();
  cell* made = local_push(unbound_cell());
  if (n == 3 && atom_of(first) == ATOM_DOT) build_cons(f, elems[1], elems[2], made);  // may collect
  else build_struct(f, made, atom_of(first), static_cast<unsigned>(n - 1), elems + 1);  // may collect
  return unify(term, made) ? SUCCEED : FAIL;
}

step bi_univ_2(frame* f) {
  entry_check(f);
  cell* term = arg_cell(f, 2, 0);
  cell* l = arg_cell(f, 2, 1);
  if (is_unbound(deref(*term))) return univ_build(f, term, l);
  cell* made = local_push(univ_list(f, term));  // may collect
  return unify(l, made) ? SUCCEED : FAIL;
}

// ---- code lists ----------------------------------------------------------------------------
// The characters of n bytes: kanji mode joins a lead byte with the byte after it.
static size_t char_count(const char* text, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < n; count++)
    i += (kanji_mode_switch == 1 && i + 1 < n && is_lead_byte(static_cast<unsigned char>(text[i]))) ? 2 : 1;
  return count;
}

// The code list of n bytes of text, unified with l. text must not lie in the global stack.
static int unify_codes(frame* f, cell* l, const char* text, size_t n) {
  size_t count = char_count(text, n);
  if (count == 0) return unify_nil(l);
  cell* pairs = global_alloc(f, 2 * static_cast<uword>(count));  // may collect
  size_t i = 0;
  for (size_t k = 0; k < count; k++) {
    word code = static_cast<unsigned char>(text[i++]);
    if (kanji_mode_switch == 1 && i < n && is_lead_byte(static_cast<int>(code)))
      code = code * 256 + static_cast<unsigned char>(text[i++]);
    pairs[2 * k] = int_cell(code);
    pairs[2 * k + 1] = k + 1 < count ? list_cell(pairs + 2 * k + 2) : atom_cell(ATOM_NIL);
  }
  cell* made = local_push(list_cell(pairs));
  return unify(l, made);
}

// The bytes of the proper code list t into buf (MAX_NAME_BYTES + 1 bytes); the length.
// Error 9 for anything but a proper list of integers or a text longer than MAX_NAME_BYTES.
static size_t codes_to_text(const cell* t, char* buf) {
  size_t n = 0;
  cell c = deref(*t);
  for (; is_list(c); c = deref(ptr_of(c)[1])) {
    cell e = deref(ptr_of(c)[0]);
    if (!is_int(e)) raise_type_error();
    uword code = static_cast<uword>(int_of(e));
    bool two = kanji_mode_switch == 1 && code > 255;
    if (n + (two ? 2 : 1) > MAX_NAME_BYTES) raise_type_error();
    if (two) buf[n++] = static_cast<char>((code >> 8) & 0xFF);
    buf[n++] = static_cast<char>(code & 0xFF);
  }
  if (!is_atom(c) || atom_of(c) != ATOM_NIL) raise_type_error();
  buf[n] = 0;
  return n;
}

// ---- name/2 --------------------------------------------------------------------------------
// "%#.15g" with the fraction's trailing zeros removed (one digit kept) and any exponent kept.
static size_t format_name_float(double d, char* buf, size_t size) {
  int len = std::snprintf(buf, size, "%#.15g", d);
  if (len < 0 || static_cast<size_t>(len) >= size) return 0;
  char* end = buf + len;
  char* exponent = std::strchr(buf, 'e');
  char* mantissa_end = exponent ? exponent : end;
  char* dot = static_cast<char*>(std::memchr(buf, '.', static_cast<size_t>(mantissa_end - buf)));
  if (!dot) return static_cast<size_t>(len);  // inf, nan
  char* keep = mantissa_end;
  while (keep > dot + 2 && keep[-1] == '0') keep--;
  size_t tail = static_cast<size_t>(end - mantissa_end);
  std::memmove(keep, mantissa_end, tail + 1);
  return static_cast<size_t>(keep - buf) + tail;
}

enum text_kind { TEXT_ATOM, TEXT_INTEGER, TEXT_FLOAT };

static size_t skip_digits(const char* s, size_t i, size_t n) {
  while (i < n && s[i] >= '0' && s[i] <= '9') i++;
  return i;
}

// The number grammar of name/2: -?digits is an integer; -?digits.X... where after the dot
// come digits, then optionally e or E, a sign and digits (the text may end anywhere in the
// exponent) is a float; anything else is an atom.
static text_kind classify_text(const char* s, size_t n) {
  size_t i = (n > 0 && s[0] == '-') ? 1 : 0;
  size_t digits_end = skip_digits(s, i, n);
  if (digits_end == i) return TEXT_ATOM;
  if (digits_end == n) return TEXT_INTEGER;
  if (s[digits_end] != '.' || digits_end + 1 >= n) return TEXT_ATOM;
  i = skip_digits(s, digits_end + 1, n);
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    i = skip_digits(s, i, n);
  }
  return i == n ? TEXT_FLOAT : TEXT_ATOM;
}

// The integer of -?digits, wrapping like all integer arithmetic.
static word text_integer(const char* s, size_t n) {
  bool negative = s[0] == '-';
  uword v = 0;
  for (size_t i = negative ? 1 : 0; i < n; i++) v = v * 10u + static_cast<uword>(s[i] - '0');
  return static_cast<word>(negative ? 0u - v : v);
}

// X from the code list (may collect). A text holding a zero byte (code 0, or with the kanji
// switch on a code such as 256 whose trail byte is 0) is a text name/2 cannot take, as one
// too long is: error 9.
static step name_from_codes(frame* f, cell* x, cell* l) {
  char text[MAX_NAME_BYTES + 1];
  size_t n = codes_to_text(l, text);
  if (!atom_name_ok(text, n)) raise_type_error();
  switch (classify_text(text, n)) {
    case TEXT_INTEGER: return unify_integer(x, text_integer(text, n)) ? SUCCEED : FAIL;
    case TEXT_FLOAT: {
      cell* v = new_float(f, std::strtod(text, nullptr));  // may collect
      return unify(x, v) ? SUCCEED : FAIL;
    }
    case TEXT_ATOM: break;
  }
  word atom = intern_atom_bytes(f, text, n);  // may collect
  return unify_atom(x, atom) ? SUCCEED : FAIL;
}

step bi_name_2(frame* f) {
  entry_check(f);
  cell* x = arg_cell(f, 2, 0);
  cell* l = arg_cell(f, 2, 1);
  cell c = deref(*x);
  char buf[64];
  if (is_atom(c)) return unify_codes(f, l, atom_name(atom_of(c)), atom_length(atom_of(c))) ? SUCCEED : FAIL;
  if (is_int(c)) {
    int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(int_of(c)));
    return unify_codes(f, l, buf, static_cast<size_t>(n)) ? SUCCEED : FAIL;
  }
  if (is_float(c)) {
    size_t n = format_name_float(float_of(c), buf, sizeof buf);
    return unify_codes(f, l, buf, n) ? SUCCEED : FAIL;
  }
  return name_from_codes(f, x, l);
}

// ---- atoms ---------------------------------------------------------------------------------
static word expect_atom_arg(const cell* t) {
  cell c = deref(*t);
  if (!is_atom(c)) raise_type_error();
  return atom_of(c);
}

step bi_atom_2(frame* f) {
  entry_check(f);
  word a = expect_atom_arg(arg_cell(f, 2, 0));
  size_t n = char_count(atom_name(a), atom_length(a));
  return unify_integer(arg_cell(f, 2, 1), static_cast<word>(n)) ? SUCCEED : FAIL;
}

step bi_atom_append_3(frame* f) {
  entry_check(f);
  word first = expect_atom_arg(arg_cell(f, 3, 0));
  word second = expect_atom_arg(arg_cell(f, 3, 1));
  uword n1 = atom_length(first), n2 = atom_length(second);
  if (n1 + n2 > MAX_NAME_BYTES) raise_error(ERR_TEXT);
  char text[MAX_NAME_BYTES + 1];
  std::memcpy(text, atom_name(first), n1);
  std::memcpy(text + n1, atom_name(second), n2);
  // Two names never make a zero byte; were one there, interning refuses it with error 1,
  // this predicate's error for a text it cannot take.
  word result = intern_atom_bytes(f, text, n1 + n2);  // may collect
  return unify_atom(arg_cell(f, 3, 2), result) ? SUCCEED : FAIL;
}

step bi_s_atom_2(frame* f) {
  entry_check(f);
  cell* a = arg_cell(f, 2, 0);
  cell* n = arg_cell(f, 2, 1);
  cell ac = deref(*a), nc = deref(*n);
  if (is_atom(ac)) return unify_integer(n, atom_of(ac)) ? SUCCEED : FAIL;
  if (!is_int(nc)) raise_type_error();
  word k = int_of(nc);
  if (k < 1 || k > highest_atom || !atom_text(k)) return FAIL;
  return unify_atom(a, k) ? SUCCEED : FAIL;
}

// ---- s_divide_float/3 ----------------------------------------------------------------------
step bi_s_divide_float_3(frame* f) {
  entry_check(f);
  cell c = deref(*arg_cell(f, 3, 0));
  if (!is_float(c)) raise_type_error();
  const cell* box = ptr_of(c);
  word low = box[0].value, high = box[1].value;
  return unify_integer(arg_cell(f, 3, 1), low) && unify_integer(arg_cell(f, 3, 2), high) ? SUCCEED : FAIL;
}

// ---- term_atom/2 ---------------------------------------------------------------------------
// The atom's text and a full stop are read back through the string stream; anything but
// exactly one term is error 1 (the stream ends at the written text, so an unclosed quote
// cannot run on into bytes of an earlier use).
static step term_from_atom(frame* f, word atom) {
  cell* t = arg_cell(f, 2, 0);  // read_term takes f's marks afresh
  string_stream_clear();
  string_stream_puts(atom_name(atom));
  string_stream_puts(".");
  string_stream_rewind();
  if (read_term(f, string_stream) != READ_TERM) raise_error(ERR_TEXT);  // may collect
  cell* term = local_top - 1;
  if (read_term(f, string_stream) != READ_EOF) raise_error(ERR_TEXT);
  return unify(t, term) ? SUCCEED : FAIL;
}

// A non-atom term is written with writeq into the string stream; 256 bytes or more is
// error 1.
word written_term_atom(frame* f, cell* t) {
  cell c = deref(*t);
  if (is_atom(c)) return atom_of(c);
  string_stream_clear();
  writeq_to_stream(f, t, string_stream);
  int n = string_stream_length();
  // writeq writes no zero byte for a term whose atoms hold none; interning refuses one with
  // error 1 all the same, as it does a text too long.
  if (n >= 256) raise_error(ERR_TEXT);
  return intern_atom_bytes(f, string_stream_text(), static_cast<size_t>(n));  // may collect
}

static step atom_from_term(frame* f, cell* t, cell* a) {
  return unify_atom(a, written_term_atom(f, t)) ? SUCCEED : FAIL;
}

step bi_term_atom_2(frame* f) {
  entry_check(f);
  cell a = deref(*arg_cell(f, 2, 1));
  if (is_atom(a)) return term_from_atom(f, atom_of(a));
  if (is_unbound(a)) return atom_from_term(f, arg_cell(f, 2, 0), arg_cell(f, 2, 1));
  return FAIL;
}
