// Operator definitions and the character conversion table, with their predicates. The
// reader asks op_lookup while parsing; the writer asks it to decide on operator syntax.
#include "operators.h"

#include <initializer_list>

#include "areas.h"
#include "atom_table.h"
#include "drive.h"
#include "errors.h"
#include "initial_ops.h"
#include "jump.h"
#include "stream.h"
#include "unify.h"

// ---- operator words ------------------------------------------------------------------------
static const unsigned type_of_fixed_atom[] = {OPT_FX, OPT_FY, OPT_XFX, OPT_XFY,
                                              OPT_YFX, OPT_YF, OPT_XF};
static_assert(ATOM_XF - ATOM_FX + 1 == sizeof type_of_fixed_atom / sizeof type_of_fixed_atom[0]);

unsigned op_type_of_atom(word atom) {
  if (atom < ATOM_FX || atom > ATOM_XF) return 0;
  return type_of_fixed_atom[atom - ATOM_FX];
}

word op_atom_of_type(unsigned type) {
  switch (type) {
    case OPT_FX: return ATOM_FX;
    case OPT_FY: return ATOM_FY;
    case OPT_XF: return ATOM_XF;
    case OPT_XFX: return ATOM_XFX;
    case OPT_XFY: return ATOM_XFY;
    case OPT_YF: return ATOM_YF;
    case OPT_YFX: return ATOM_YFX;
    default: return 0;
  }
}

op_kind op_kind_of_type(unsigned type) {
  bool left = type & OPB_LEFT, right = type & OPB_RIGHT;
  if (left && right) return OP_INFIX;
  if (left) return OP_POSTFIX;
  return OP_PREFIX;
}

static uint16_t* op_word(op_record* r, op_kind kind) {
  switch (kind) {
    case OP_PREFIX: return &r->prefix;
    case OP_INFIX: return &r->infix;
    default: return &r->postfix;
  }
}

unsigned op_lookup(word atom, op_kind kind, op_info* out) {
  *out = op_info{0, 0, 0, 0};
  const char* text = atom_text(atom);
  if (!text) return 0;
  op_record* r = atom_table_base[atom].name->ops;
  if (!r) return 0;
  unsigned w = *op_word(r, kind);
  unsigned p = w & OP_PRIORITY_MAX;
  if (p == 0) return 0;
  unsigned type = w >> OP_TYPE_SHIFT;
  out->priority = p;
  out->type = type;
  // Left maximum P - 1 for xf, xfx, xfy; right maximum P - 1 for fx, xfx, yfx.
  out->left_max = (type & OPB_LEFT_SAME) ? p : p - 1;
  out->right_max = (type & OPB_RIGHT_SAME) ? p : p - 1;
  return p;
}

// The atom's op_record, allocated zeroed on first use (may collect the heap: the whole
// allocation starts again after one collection).
static op_record* op_record_of(frame* f, word atom) {
  name_record* n = atom_table_base[atom].name;
  if (n->ops) return n->ops;
  handler retry;
  memory_retry_flag = number_retry_flag = collecting_flag = false;
  for (;;) {
    push_handler(&retry);
    if (HANDLER_SET(&retry)) {
      if (retry.code != RETRY_MEMORY) jump_to_handler(retry.code);
      memory_retry_flag = true;
      continue;
    }
    auto* r = static_cast<op_record*>(alloc_zeroed_gc(f, sizeof(op_record)));
    pop_handler(&retry);
    n = atom_table_base[atom].name;  // a collection leaves the name record where it is
    n->ops = r;
    return r;
  }
}

void set_operator(frame* f, word atom, unsigned type, word priority) {
  if (priority < 0 || priority > static_cast<word>(OP_PRIORITY_MAX)) raise_error(ERR_TYPE);
  uint16_t value = priority == 0 ? 0 : static_cast<uint16_t>(priority + (type << OP_TYPE_SHIFT));
  if (value == 0 && !atom_table_base[atom].name->ops) return;  // nothing to remove
  op_record* r = op_record_of(f, atom);
  *op_word(r, op_kind_of_type(type)) = value;
}

void define_operator(frame* f, unsigned priority, unsigned type, const char* name) {
  word atom = intern_atom(f, name);  // may collect
  set_operator(f, atom, type, static_cast<word>(priority));
}

void define_initial_operators(frame* f) {
  for (const initial_op& op : initial_ops) define_operator(f, op.priority, op.type, op.name);
}

// ---- op/3 and current_op/3 -----------------------------------------------------------------
// op(Priority, Type, Name).
step bi_op_3(frame* f) {
  entry_check(f);
  cell p = deref(*arg_cell(f, 3, 0));
  cell t = deref(*arg_cell(f, 3, 1));
  cell n = deref(*arg_cell(f, 3, 2));
  if (!is_int(p) || !is_atom(t) || !is_atom(n)) raise_error(ERR_TYPE);
  unsigned type = op_type_of_atom(atom_of(t));
  if (type == 0) return FAIL;
  set_operator(f, atom_of(n), type, int_of(p));
  return SUCCEED;
}

// Offers one definition to current_op's arguments and runs the continuation.
static void offer_operator(frame* f, word atom, const op_info& op) {
  if (unify_integer(arg_cell(f, 3, 0), static_cast<word>(op.priority)) &&
      unify_atom(arg_cell(f, 3, 1), op_atom_of_type(op.type)) &&
      unify_atom(arg_cell(f, 3, 2), atom)) {
    run_continuation(f);  // may collect
  }
  frame_undo(f);
}

// current_op(P, T, N): atoms in number order, each prefix, infix, then postfix.
step bi_current_op_3(frame* f) {
  entry_check(f);
  cell n = deref(*arg_cell(f, 3, 2));
  if (!is_atom(n) && !is_unbound(n)) return FAIL;
  word first = is_atom(n) ? atom_of(n) : 1;
  word last = is_atom(n) ? atom_of(n) : highest_atom;
  for (word a = first; a <= last; a++) {
    if (!atom_text(a) || !atom_table_base[a].name->ops) continue;
    for (op_kind kind : {OP_PREFIX, OP_INFIX, OP_POSTFIX}) {
      op_info op;
      if (op_lookup(a, kind, &op)) offer_operator(f, a, op);
    }
  }
  return FAIL;
}

// ---- character conversion ------------------------------------------------------------------
struct conversion_pair {
  int to;    // target code
  int from;  // source code; 0 marks a free pair
};
static conversion_pair conversions[CHAR_CONVERSION_PAIRS];
static int conversions_in_use;

int convert_char(int code) {
  if (conversions_in_use == 0) return code;
  for (const conversion_pair& p : conversions)
    if (p.from == code) return p.to;
  return code;
}

int set_char_conversion(int to, int from) {
  if (from == 0) return 1;  // code 0 marks free pairs: it is never converted
  for (conversion_pair& p : conversions) {
    if (p.from != from) continue;
    if (to == from) {
      p.from = 0;
      conversions_in_use--;
    } else {
      p.to = to;
    }
    return 1;
  }
  if (to == from) return 1;
  for (conversion_pair& p : conversions) {
    if (p.from != 0) continue;
    p = conversion_pair{to, from};
    conversions_in_use++;
    return 1;
  }
  return 0;
}

void clear_char_conversions() {
  for (conversion_pair& p : conversions) p = conversion_pair{0, 0};
  conversions_in_use = 0;
}

// An integer code, or the first character of an atom (a lead byte and its trail byte are
// one code); error 9 for anything else, the empty atom included.
static int code_argument(cell c) {
  c = deref(c);
  if (is_int(c)) return static_cast<int>(int_of(c));
  if (!is_atom(c)) raise_error(ERR_TYPE);
  const unsigned char* t = reinterpret_cast<const unsigned char*>(atom_name(atom_of(c)));
  if (t[0] == 0) raise_error(ERR_TYPE);
  if (is_double_byte_at(reinterpret_cast<const char*>(t))) return t[0] * 256 + t[1];
  return t[0];
}

// Whether a code's one-character atom (atom_of_code) would hold a zero byte: code 0, and a
// code above 255 with a zero byte in it (256, 0x8100).
static bool code_holds_zero_byte(int code) {
  return (code & 0xFF) == 0 || (code > 255 && ((code >> 8) & 0xFF) == 0);
}

// A pair is listed by current_char_conv/2 as two one-character atoms, so a code that cannot
// be one is refused here, with the error of a code this predicate cannot take. A source code
// of 0 stays as it was: it is never converted, and nothing is stored.
step bi_char_conversion_2(frame* f) {
  entry_check(f);
  int from = code_argument(*arg_cell(f, 2, 0));
  int to = code_argument(*arg_cell(f, 2, 1));
  if (from != 0 && (code_holds_zero_byte(from) || code_holds_zero_byte(to))) raise_error(ERR_TYPE);
  return set_char_conversion(to, from) ? SUCCEED : FAIL;
}

// The one-character atom of a code (a double-byte code gives its two bytes; may collect).
static word atom_of_code(frame* f, int code) {
  char text[2];
  size_t n = 0;
  if (code > 255) text[n++] = static_cast<char>(code >> 8);
  text[n++] = static_cast<char>(code & 0xFF);
  return intern_atom_bytes(f, text, n);
}

// current_char_conv(From, To): the pairs in table order.
step bi_current_char_conv_2(frame* f) {
  entry_check(f);
  for (const conversion_pair& p : conversions) {
    if (p.from == 0) continue;
    conversion_pair pair = p;  // the continuation may change the table
    word from = atom_of_code(f, pair.from);  // may collect
    word to = atom_of_code(f, pair.to);      // may collect
    if (unify_atom(arg_cell(f, 2, 0), from) && unify_atom(arg_cell(f, 2, 1), to))
      run_continuation(f);  // may collect
    frame_undo(f);
  }
  return FAIL;
}
