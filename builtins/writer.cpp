// The writer: write_term with its flags, the spacing table, atom classification and
// quoting, operator syntax, lists with their length limit and loop guards, and the writing
// predicates. Writing allocates nothing, so it may keep raw term addresses throughout.
#include "writer.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "areas.h"
#include "atom_table.h"
#include "clause_heap.h"
#include "errors.h"
#include "float_box.h"
#include "interrupt.h"
#include "operators.h"
#include "reader.h"
#include "stream.h"
#include "unify.h"

word write_list_length = 3000;
void (*interrupt_prompt_hook)(frame* f) = nullptr;

namespace {

// spacing[last class][first class of the next item]: 1 when a blank goes between them.
constexpr std::array<std::array<unsigned char, 16>, 16> make_spacing() {
  std::array<std::array<unsigned char, 16>, 16> t{};
  const int words[] = {1, 2, 3, 4, 11, 13};
  for (int r : words)
    for (int c : words) t[r][c] = 1;
  for (int r : {5, 12})
    for (int c : {5, 12}) t[r][c] = 1;
  t[6][6] = 1;
  for (int r : {7, 14})
    for (int c : {7, 14}) t[r][c] = 1;
  for (int c = 1; c <= 15; c++) t[15][c] = 1;
  return t;
}
constexpr auto spacing = make_spacing();

// One write: where to, and the variable area of a stored clause's slots.
struct writer {
  frame* f;
  stream_object* s;
  const cell* var_area;  // null: slots are written by number
  unsigned stride;       // cells between two slots in var_area; 0: no area
  word list_limit;       // elements written before a list is cut short
};

void put_bytes(writer* w, const char* text, size_t n) {
  for (size_t i = 0; i < n; i++) put_char_checked(static_cast<unsigned char>(text[i]), w->s);
}
void put_text(writer* w, const char* text) { put_bytes(w, text, std::strlen(text)); }
void blank_before(writer* w, int previous, int column) {
  if (spacing[previous & 15][column & 15]) put_char_checked(' ', w->s);
}

// ---- atoms ---------------------------------------------------------------------------------
enum verdict { V_WORD = 13, V_SYMBOL = 7, V_SOLO = 8, V_QUOTE = 12 };

struct atom_shape {
  int verdict;  // what quoting the name needs
  int first;    // writer class of its first character
  int last;     // and of its last
};

// The class of the character at text[i], and its length in bytes.
unsigned class_at(const unsigned char* text, size_t n, size_t i, size_t* len) {
  if (i + 1 < n && is_double_byte_at(reinterpret_cast<const char*>(text + i))) {
    *len = 2;
    return CC_DOUBLE_BYTE;
  }
  *len = 1;
  return char_class_table[text[i]];
}

atom_shape classify_atom(const char* name, size_t n) {
  if (n == 0) return atom_shape{V_QUOTE, WC_EMPTY, WC_EMPTY};
  const auto* t = reinterpret_cast<const unsigned char*>(name);
  size_t len;
  unsigned first = class_at(t, n, 0, &len);
  unsigned last = first;
  bool word = first == CC_LOWER || first == CC_DOUBLE_BYTE;
  bool symbols = first == CC_SYMBOL;
  for (size_t i = len; i < n; i += len) {
    last = class_at(t, n, i, &len);
    if (last == CC_LAYOUT || last < CC_UPPER || (last > CC_DIGIT && last != CC_DOUBLE_BYTE))
      word = false;
    if (last != CC_SYMBOL) symbols = false;
  }
  int v = V_QUOTE;
  if (word || (n == 2 && (std::memcmp(name, "[]", 2) == 0 || std::memcmp(name, "{}", 2) == 0)))
    v = V_WORD;
  // A lone dot, a symbol name opening a comment and % would not read back unquoted.
  else if (symbols && !(n == 1 && name[0] == '.') && !(n >= 2 && name[0] == '/' && name[1] == '*'))
    v = V_SYMBOL;
  else if (n == 1 && first == CC_SOLO && name[0] != '%')
    v = V_SOLO;
  int last_class = (n == 1 && name[0] == '-') ? WC_MINUS : static_cast<int>(last);
  return atom_shape{v, static_cast<int>(first), last_class};
}

// The name in single quotes, each inner quote doubled.
void put_quoted(writer* w, const char* name, size_t n) {
  put_char_checked('\'', w->s);
  for (size_t i = 0; i < n; i++) {
    put_char_checked(static_cast<unsigned char>(name[i]), w->s);
    if (name[i] == '\'') put_char_checked('\'', w->s);
  }
  put_char_checked('\'', w->s);
}

int write_atom(writer* w, word atom, unsigned flags, int previous) {
  const char* name = atom_name(atom);
  size_t n = atom_length(atom);
  atom_shape shape = classify_atom(name, n);
  bool quoted = (flags & WF_QUOTED) && shape.verdict == V_QUOTE;
  unsigned priority = flags & WF_PRIORITY;
  op_info op;
  if (((flags & WF_RIGHT_OPERAND) && op_lookup(atom, OP_POSTFIX, &op) && op.left_max >= priority) ||
      ((flags & WF_LEFT_OPERAND) && op_lookup(atom, OP_PREFIX, &op) && op.right_max >= priority)) {
    put_char_checked('(', w->s);
    if (quoted) put_quoted(w, name, n);
    else put_bytes(w, name, n);
    put_char_checked(')', w->s);
    return WC_NOTHING;
  }
  blank_before(w, previous, quoted ? WC_QUOTED : shape.first);
  if (quoted) {
    put_quoted(w, name, n);
    return WC_QUOTED;
  }
  put_bytes(w, name, n);
  return shape.last;
}

// ---- terms ---------------------------------------------------------------------------------
int write_any(writer* w, const cell* term, int depth, int previous, unsigned flags);

int write_variable(writer* w, const cell* v, int previous) {
  blank_before(w, previous, CC_UPPER);
  if (v->named) put_text(w, atom_name(atom_of(v[1])));
  char buf[40];
  std::snprintf(buf, sizeof buf, "_%ld", static_cast<long>(v - global_base));
  put_text(w, buf);
  return WC_NUMBER;
}

int write_number_text(writer* w, const char* text, int previous) {
  blank_before(w, previous, text[0] == '-' ? WC_MINUS : static_cast<int>(CC_DIGIT));
  put_text(w, text);
  return WC_NUMBER;
}

int write_address(writer* w, const char* prefix, const void* p, int previous) {
  blank_before(w, previous, CC_LOWER);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%lx", prefix, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  put_text(w, buf);
  return CC_DIGIT;
}

// A variable slot of a stored clause: the cell of the variable area, else its number.
const cell* slot_cell(writer* w, cell c) {
  if (w->stride == 0 || !w->var_area) return nullptr;
  return w->var_area + static_cast<uword>(c.small) * w->stride;
}

// Without a variable area, a slot of a stored clause (it points at its clause record) is
// written by its name from the record's name table, unquoted; the name `_` is followed by the
// slot number. Any other slot is written as `_` and its number.
int write_slot(writer* w, cell c, int depth, int previous, unsigned flags) {
  if (const cell* v = slot_cell(w, c)) return write_any(w, v, depth, previous, flags);
  const cell* record = slot_record(c);
  word name = ATOM_UNDERSCORE;
  if (record >= heap_base && record < heap_end) name = slot_name(c);
  if (name != ATOM_UNDERSCORE) {
    cell atom = atom_cell(name);
    write_any(w, &atom, depth, previous, 1200);
    return WC_NUMBER;
  }
  blank_before(w, previous, CC_UNDERSCORE);
  char buf[24];
  std::snprintf(buf, sizeof buf, "_%u", static_cast<unsigned>(c.small));
  put_text(w, buf);
  return WC_NUMBER;
}

int write_list(writer* w, const cell* pair, int depth, unsigned flags);
int write_compound(writer* w, const cell* block, unsigned n, int depth, int previous,
                   unsigned flags);

void check_interrupt(writer* w) {
  if (!interrupt_pending) return;
  interrupt_pending = 0;
  if (w->f && interrupt_prompt_hook) interrupt_prompt_hook(w->f);
  else raise_error(JMP_ABORT);
}

int write_any(writer* w, const cell* term, int depth, int previous, unsigned flags) {
  check_native_depth();
  check_interrupt(w);
  if (depth >= WRITE_DEPTH_LIMIT) {
    put_char_checked('~', w->s);
    return WC_NOTHING;
  }
  const cell* p = deref_ptr(const_cast<cell*>(term));
  cell c = *p;
  char buf[40];
  switch (c.tag) {
    case TAG_UNBOUND: return write_variable(w, p, previous);
    case TAG_INT:
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(int_of(c)));
      return write_number_text(w, buf, previous);
    case TAG_FLOAT:
      format_float(float_of(c), buf, sizeof buf);
      return write_number_text(w, buf, previous);
    case TAG_ATOM: return write_atom(w, atom_of(c), flags, previous);
    case TAG_STRUCT:
    case TAG_STATIC_STRUCT:
      return write_compound(w, ptr_of(c), arity_of(c), depth + 1, previous,
                            flags & ~(WF_RIGHT_OPERAND | WF_LEFT_OPERAND));
    case TAG_LIST:
    case TAG_STATIC_LIST:
      put_char_checked('[', w->s);
      write_list(w, ptr_of(c), depth + 1, (flags & (WF_QUOTED | WF_CANONICAL)) | 999);
      return WC_NOTHING;
    case TAG_STREAM: return write_address(w, "fp_", ptr_of(c), previous);
    case TAG_OBJECT: return write_address(w, "array_", ptr_of(c), previous);
    case TAG_VAR_SLOT: return write_slot(w, c, depth, previous, flags);
    default: put_text(w, " ? "); return WC_NOTHING;
  }
}

// The tail of a list cell, a variable slot taken from the variable area first.
cell list_tail(writer* w, const cell* pair) {
  cell t = deref(pair[1]);
  if (t.tag == TAG_VAR_SLOT)
    if (const cell* v = slot_cell(w, t)) t = deref(*v);
  return t;
}

// The elements after "[" and the closing "]"; stops at the length limit and at a loop back
// to the first pair.
int write_list(writer* w, const cell* pair, int depth, unsigned flags) {
  if (depth >= WRITE_DEPTH_LIMIT) {
    put_char_checked('~', w->s);
    return WC_NOTHING;
  }
  cell head = deref(pair[0]);
  if (is_list(head) && ptr_of(head) == pair) put_text(w, "<LOOP>");
  else write_any(w, pair, depth + 1, WC_NOTHING, flags);
  word count = 1;
  const cell* last = pair;  // the pair whose tail is written last: by address, so that an
                            // unbound tail keeps its identity and name
  cell tail = list_tail(w, pair);
  for (; is_list(tail); count++) {
    const cell* next = ptr_of(tail);
    if (count >= w->list_limit) {
      put_text(w, "|~]");
      return WC_NOTHING;
    }
    if (next == pair) {
      put_text(w, "|<LOOP>]");
      return WC_NOTHING;
    }
    put_char_checked(',', w->s);
    write_any(w, next, depth + 1, WC_NOTHING, flags);
    last = next;
    tail = list_tail(w, next);
  }
  if (!(is_atom(tail) && atom_of(tail) == ATOM_NIL)) {
    put_char_checked('|', w->s);
    write_any(w, last + 1, depth + 1, WC_NOTHING, flags);
  }
  put_char_checked(']', w->s);
  return WC_NOTHING;
}

// Arguments from..n of block separated by commas at the priority given.
void write_arguments(writer* w, const cell* block, unsigned n, int depth, unsigned flags) {
  for (unsigned i = 1; i <= n; i++) {
    if (i > 1) put_char_checked(',', w->s);
    write_any(w, block + i, depth, WC_NOTHING, flags);
  }
}

bool is_conjunction(const cell* c) {
  cell t = deref(*c);
  return is_struct(t) && arity_of(t) == 2 && atom_of(ptr_of(t)[0]) == ATOM_COMMA;
}

// Operator syntax for block when its functor is an operator of the right kind: answers the
// class of the last thing written, or -1 when the term is not an operator term.
int write_operator_term(writer* w, const cell* block, unsigned n, int depth, int previous,
                        unsigned flags) {
  word functor = atom_of(block[0]);
  unsigned keep = flags & (WF_QUOTED | WF_CANONICAL);
  unsigned context = flags & WF_PRIORITY;
  op_info op;
  int kind = 0;
  if (n == 1 && op_lookup(functor, OP_PREFIX, &op)) kind = OP_PREFIX;
  else if (n == 1 && op_lookup(functor, OP_POSTFIX, &op)) kind = OP_POSTFIX;
  else if (n == 2 && op_lookup(functor, OP_INFIX, &op)) kind = OP_INFIX;
  if (kind == 0) return -1;
  bool paren = op.priority > context;
  if (paren) {
    put_char_checked('(', w->s);
    previous = WC_NOTHING;
  }
  if (kind == OP_PREFIX) {
    previous = write_atom(w, functor, keep, previous);
    if (op.priority < 999 && is_conjunction(block + 1)) {
      put_char_checked(' ', w->s);
      previous = CC_LAYOUT;
    }
    previous = write_any(w, block + 1, depth, previous, keep | op.right_max | WF_RIGHT_OPERAND);
  } else if (kind == OP_POSTFIX) {
    previous = write_any(w, block + 1, depth, previous, keep | op.left_max | WF_LEFT_OPERAND);
    previous = write_atom(w, functor, keep, previous);
  } else {
    previous = write_any(w, block + 1, depth, previous, keep | op.left_max | WF_LEFT_OPERAND);
    previous = write_atom(w, functor, keep, previous);
    previous = write_any(w, block + 2, depth, previous, keep | op.right_max | WF_RIGHT_OPERAND);
  }
  if (!paren) return previous;
  put_char_checked(')', w->s);
  return WC_NOTHING;
}

int write_conjunction(writer* w, const cell* block, int depth, int previous, unsigned flags) {
  unsigned keep = flags & (WF_QUOTED | WF_CANONICAL);
  op_info op;
  if (!op_lookup(ATOM_COMMA, OP_INFIX, &op)) op = op_info{1000, OPT_XFY, 999, 1000};
  bool paren = op.priority > (flags & WF_PRIORITY) || (flags & WF_CANONICAL);
  if (paren) {
    put_char_checked('(', w->s);
    previous = WC_NOTHING;
  }
  previous = write_any(w, block + 1, depth, previous, keep | op.left_max);
  put_char_checked(',', w->s);
  previous = write_any(w, block + 2, depth, WC_NOTHING, keep | op.right_max);
  if (!paren) return previous;
  put_char_checked(')', w->s);
  return WC_NOTHING;
}

int write_compound(writer* w, const cell* block, unsigned n, int depth, int previous,
                   unsigned flags) {
  if (depth >= WRITE_DEPTH_LIMIT) {
    put_char_checked('~', w->s);
    return WC_NOTHING;
  }
  word functor = atom_of(block[0]);
  unsigned keep = flags & (WF_QUOTED | WF_CANONICAL);
  int args_depth = depth + 1;
  if (functor == ATOM_COMMA && n == 2) return write_conjunction(w, block, args_depth, previous, flags);
  if (!(flags & WF_CANONICAL)) {
    int last = write_operator_term(w, block, n, args_depth, previous, flags);
    if (last >= 0) return last;
  }
  if (functor == ATOM_CURLY) {
    put_char_checked('{', w->s);
    write_arguments(w, block, n, args_depth, keep | 1200);
    put_char_checked('}', w->s);
    return WC_NOTHING;
  }
  write_atom(w, functor, keep, previous);
  put_char_checked('(', w->s);
  write_arguments(w, block, n, args_depth, keep | 999);
  put_char_checked(')', w->s);
  return WC_NOTHING;
}

}  // namespace

void format_float(double d, char* buf, size_t size) { std::snprintf(buf, size, "%#.15g", d); }

int write_term(frame* f, stream_object* s, const cell* term, int depth, int previous,
               unsigned flags, const cell* var_area, unsigned stride) {
  word limit = (flags & WF_WHOLE_LISTS) ? std::numeric_limits<word>::max() : write_list_length;
  writer w{f, s, var_area, stride, limit};
  return write_any(&w, term, depth, previous, flags & ~WF_WHOLE_LISTS);
}

void write_to_stream(frame* f, const cell* term, stream_object* s) {
  write_term(f, s, term, 0, WC_NOTHING, WRITE_FLAGS, nullptr, 0);
}

void writeq_to_stream(frame* f, const cell* term, stream_object* s) {
  write_term(f, s, term, 0, WC_NOTHING, WRITEQ_FLAGS, nullptr, 0);
}

// ---- predicates ----------------------------------------------------------------------------
static step write_with(frame* f, unsigned flags) {
  entry_check(f);
  write_term(f, current_output(), arg_cell(f, 1, 0), 0, WC_NOTHING, flags, nullptr, 0);
  return SUCCEED;
}

step bi_write_1(frame* f) { return write_with(f, WRITE_FLAGS); }
step bi_writeq_1(frame* f) { return write_with(f, WRITEQ_FLAGS); }
step bi_display_1(frame* f) { return write_with(f, DISPLAY_FLAGS); }

// set_write_list_length(Old, New): 0 stands for 30000.
step bi_set_write_list_length_2(frame* f) {
  entry_check(f);
  if (!unify_integer(arg_cell(f, 2, 0), write_list_length)) return FAIL;
  cell n = deref(*arg_cell(f, 2, 1));
  if (!is_int(n)) raise_error(ERR_TYPE);
  write_list_length = int_of(n) == 0 ? 30000 : int_of(n);
  return SUCCEED;
}

// prompt(Old, New): the prompt atom of the terminal.
step bi_prompt_2(frame* f) {
  entry_check(f);
  if (!unify_atom(arg_cell(f, 2, 0), prompt_atom())) return FAIL;
  cell n = deref(*arg_cell(f, 2, 1));
  if (!is_atom(n)) raise_error(ERR_TYPE);
  set_prompt_atom(atom_of(n));
  return SUCCEED;
}
