// The rexpl pattern compiler: a pattern text parsed into the node list the matcher walks.
//
// The parse is deterministic: every rule commits to its first success, in a fixed order. It
// runs in two passes so that outside text of any nesting can neither overflow the native stack
// nor collect half-built terms:
//   1. the codes are read once, left to right, writing a postfix program of build steps into
//      scratch memory and counting the global cells the term needs; the groups still open are
//      a stack on the local stack (two cells each), so nesting past its room raises 19;
//   2. the cells are reserved at once and the program builds the term, children before their
//      parents, with no collection possible in between.
#include <cstdint>
#include <vector>

#include "areas.h"
#include "fixed_atoms.h"
#include "rexpl.h"
#include "user_output.h"
#include "utility_module.h"

namespace {

constexpr word CODE_DOLLAR = 36;
constexpr word CODE_OPEN = 40;   // (
constexpr word CODE_CLOSE = 41;  // )
constexpr word CODE_MINUS = 45;
constexpr word CODE_DOT = 46;
constexpr word CODE_CARET = 94;
constexpr word CODE_CLASS_OPEN = 91;   // [
constexpr word CODE_BACKSLASH = 92;
constexpr word CODE_CLASS_CLOSE = 93;  // ]
constexpr word CODE_BAR = 124;
constexpr word CODE_BRACE_OPEN = 123;
constexpr word CODE_BRACE_CLOSE = 125;

// name/2 reads at most this many bytes; a longer run of digits is its error 9.
constexpr size_t MAX_DIGITS = 255;

// ---- the module's tables, searched in this order ------------------------------------------
struct two_code_quantifier {
  word first, second;
  utility_atom_index q;
};
const two_code_quantifier two_code_quantifiers[] = {
    {'*', '?', U_STAR_QUERY}, {'+', '?', U_PLUS_QUERY}, {'?', '?', U_QUERY_QUERY},
    {'*', '/', U_STAR_SLASH}, {'+', '/', U_PLUS_SLASH}, {'?', '/', U_QUERY_SLASH},
};
struct one_code_quantifier {
  word code;
  utility_atom_index q;
};
const one_code_quantifier one_code_quantifiers[] = {{'*', U_STAR}, {'+', U_PLUS}, {'?', U_QUERY}};
struct escape_entry {
  word code, value;
};
const escape_entry escapes[] = {{'n', NEWLINE_CODE}, {'t', 9}, {'b', 8}};

// ---- the build program ---------------------------------------------------------------------
enum build_kind : uint8_t {
  B_INT,     // push the integer value
  B_ATOM,    // push the module atom of index value
  B_LIST,    // pop value cells, push their list ([] for none)
  B_STRUCT,  // pop arity cells, push the structure of the module atom value
  B_REPS,    // pop Q, then Node: push reps(Q, Node)
  B_ALT,     // pop value alternative lists A1..Ak: push ;(A1, [;(A2, ... [;(Ak-1, Ak)])])
};
struct build_step {
  build_kind kind;
  uint8_t arity;
  word value;
};

// Scratch shared by every compilation: no compilation calls into Prolog while it uses them,
// so one compilation never meets another here.
std::vector<word> text_scratch;
std::vector<build_step> program;
std::vector<cell> values;

struct parser {
  const word* c;  // the pattern's codes
  size_t n;
  size_t pos;
  uword cells;    // global cells the program will take
};

void emit(parser* p, build_kind kind, word value, unsigned arity = 0) {
  program.push_back(build_step{kind, static_cast<uint8_t>(arity), value});
  switch (kind) {
    case B_LIST: p->cells += 2 * static_cast<uword>(value); break;
    case B_STRUCT: p->cells += arity + 1u; break;
    case B_REPS: p->cells += 3; break;
    case B_ALT: p->cells += 3 * static_cast<uword>(value - 1) + 2 * static_cast<uword>(value - 2); break;
    default: break;
  }
}
void emit_int(parser* p, word v) { emit(p, B_INT, v); }
void emit_atom(parser* p, utility_atom_index a) { emit(p, B_ATOM, a); }

bool at(const parser* p, size_t i, word code) { return i < p->n && p->c[i] == code; }
bool is_digit(word code) { return code >= '0' && code <= '9'; }

// Decimal digits from i up to the closing code: 1 with *value (wrapping as name/2 reads an
// integer) and *end just past the closing code; 0 when there is no digit or something else
// stands before the closing code.
int read_digits(const parser* p, size_t i, word close, word* value, size_t* end) {
  size_t j = i;
  uword v = 0;
  while (j < p->n && is_digit(p->c[j])) v = v * 10u + static_cast<uword>(p->c[j++] - '0');
  if (j == i || !at(p, j, close)) return 0;
  if (j - i > MAX_DIGITS) raise_type_error();
  *value = static_cast<word>(v);
  *end = j + 1;
  return 1;
}

// An escape after the \ at pos - 1: the escape table; ( digits ) as that code; 1 to 9 as
// part(K); any other code itself. 0 when the text ends after the \.
int parse_escape(parser* p) {
  if (p->pos >= p->n) return 0;
  word code = p->c[p->pos];
  for (const escape_entry& e : escapes)
    if (code == e.code) {
      emit_int(p, e.value);
      p->pos++;
      return 1;
    }
  word value;
  size_t end;
  if (code == CODE_OPEN && read_digits(p, p->pos + 1, CODE_CLOSE, &value, &end)) {
    emit_int(p, value);
    p->pos = end;
    return 1;
  }
  if (code >= '1' && code <= '9') {
    emit_int(p, code - '0');
    emit(p, B_STRUCT, U_PART, 1);
  } else {
    emit_int(p, code);
  }
  p->pos++;
  return 1;
}

// One class item at pos: Lo-Hi; \ and an escape; . as ?; any other code. 0 when the text ends.
int parse_class_item(parser* p) {
  if (p->pos >= p->n) return 0;
  word code = p->c[p->pos];
  if (p->pos + 2 < p->n && p->c[p->pos + 1] == CODE_MINUS) {
    emit_int(p, code);
    emit_int(p, p->c[p->pos + 2]);
    emit(p, B_STRUCT, U_MINUS, 2);
    p->pos += 3;
    return 1;
  }
  p->pos++;
  if (code == CODE_BACKSLASH) return parse_escape(p);
  if (code == CODE_DOT)
    emit_atom(p, U_QUERY);
  else
    emit_int(p, code);
  return 1;
}

// The items of one side of the class starting at start (just after the [): those after a ^
// when negative, the others when not; each list is built in text order, so the text is read
// once per side. *end := just past the ]. 0 for an unclosed class.
int parse_class_side(parser* p, size_t start, bool negative, size_t* end) {
  p->pos = start;
  word count = 0;
  for (;;) {
    if (at(p, p->pos, CODE_CLASS_CLOSE)) break;
    bool item_negative = at(p, p->pos, CODE_CARET);
    if (item_negative) p->pos++;
    size_t mark = program.size();
    uword cells = p->cells;
    if (!parse_class_item(p)) return 0;
    if (item_negative == negative) {
      count++;
    } else {
      program.resize(mark);
      p->cells = cells;
    }
  }
  emit(p, B_LIST, count);
  *end = p->pos + 1;
  return 1;
}

int parse_class(parser* p) {
  size_t start = p->pos, end;
  if (!parse_class_side(p, start, false, &end) || !parse_class_side(p, start, true, &end)) return 0;
  emit(p, B_STRUCT, U_MEMBER, 2);
  p->pos = end;
  return 1;
}

// An optional quantifier after an atom: the two-code forms, the one-code forms, { digits }.
void parse_quantifier(parser* p) {
  if (p->pos >= p->n) return;
  word code = p->c[p->pos];
  if (p->pos + 1 < p->n)
    for (const two_code_quantifier& t : two_code_quantifiers)
      if (code == t.first && p->c[p->pos + 1] == t.second) {
        emit_atom(p, t.q);
        emit(p, B_REPS, 0);
        p->pos += 2;
        return;
      }
  for (const one_code_quantifier& o : one_code_quantifiers)
    if (code == o.code) {
      emit_atom(p, o.q);
      emit(p, B_REPS, 0);
      p->pos++;
      return;
    }
  word count;
  size_t end;
  if (code == CODE_BRACE_OPEN && read_digits(p, p->pos + 1, CODE_BRACE_CLOSE, &count, &end)) {
    emit_int(p, count);
    emit(p, B_REPS, 0);
    p->pos = end;
  }
}

// An atom other than a group at pos (the switch on its first code): . [ \ or a literal.
int parse_simple_atom(parser* p) {
  word code = p->c[p->pos++];
  if (code == CODE_DOT) {
    emit_atom(p, U_QUERY);
    return 1;
  }
  if (code == CODE_CLASS_OPEN) return parse_class(p);
  if (code == CODE_BACKSLASH) return parse_escape(p);
  emit_int(p, code);
  return 1;
}

// The open groups on the local stack: each keeps its parent's count of nodes in the sequence
// and of alternatives finished.
struct open_group {
  word items;
  word alternatives;
};

// The whole text: [head] and a sequence that must use it up. 1 with the program written.
int parse_pattern(parser* p) {
  cell* base = local_top;
  word items = 0, alternatives = 0;
  if (at(p, 0, CODE_CARET)) {
    emit_atom(p, U_HEAD);
    items = 1;
    p->pos = 1;
  }
  for (;;) {
    bool nested = local_top > base;
    if (p->pos + 1 == p->n && p->c[p->pos] == CODE_DOLLAR) {
      emit_atom(p, U_END);
      items++;
      p->pos++;
      continue;
    }
    if (p->pos >= p->n) {
      if (nested) return 0;  // an unclosed group
      emit(p, B_LIST, items);
      return 1;
    }
    word code = p->c[p->pos];
    if (code == CODE_OPEN) {
      if (local_top + 2 >= local_soft_limit) local_stack_overflow();
      local_push(int_cell(items));
      local_push(int_cell(alternatives));
      items = alternatives = 0;
      p->pos++;
      continue;
    }
    if (code == CODE_CLOSE || code == CODE_BAR) {
      if (!nested) return 0;  // outside any group
      emit(p, B_LIST, items);
      alternatives++;
      p->pos++;
      if (code == CODE_BAR) {
        items = 0;
        continue;
      }
      if (alternatives > 1) emit(p, B_ALT, alternatives);
      alternatives = int_of(*--local_top);
      items = int_of(*--local_top);
    } else if (!parse_simple_atom(p)) {
      return 0;
    }
    parse_quantifier(p);
    items++;
  }
}

// Runs the program into the cells reserved for it; dst := the node list.
void run_program(cell* block, cell* dst) {
  values.clear();
  for (const build_step& s : program) {
    switch (s.kind) {
      case B_INT: values.push_back(int_cell(s.value)); break;
      case B_ATOM:
        values.push_back(atom_cell(utility_atom(static_cast<utility_atom_index>(s.value))));
        break;
      case B_LIST: {
        size_t k = static_cast<size_t>(s.value);
        cell list = atom_cell(ATOM_NIL);
        for (size_t i = 0; i < k; i++) {  // from the last element back
          block[0] = values.back();
          block[1] = list;
          list = list_cell(block);
          block += 2;
          values.pop_back();
        }
        values.push_back(list);
        break;
      }
      case B_STRUCT: {
        block[0] = atom_cell(utility_atom(static_cast<utility_atom_index>(s.value)));
        for (unsigned i = s.arity; i >= 1; i--) {
          block[i] = values.back();
          values.pop_back();
        }
        values.push_back(struct_cell(block, s.arity));
        block += s.arity + 1;
        break;
      }
      case B_REPS: {
        block[0] = atom_cell(utility_atom(U_REPS));
        block[1] = values.back();
        values.pop_back();
        block[2] = values.back();
        values.pop_back();
        values.push_back(struct_cell(block, 2));
        block += 3;
        break;
      }
      case B_ALT: {
        // The last two alternatives make the innermost ;/2; each earlier one wraps the
        // alternation so far in a one-element list.
        cell alt = values.back();
        values.pop_back();
        for (word i = 1; i < s.value; i++) {
          if (i > 1) {
            block[0] = alt;
            block[1] = atom_cell(ATOM_NIL);
            alt = list_cell(block);
            block += 2;
          }
          block[0] = atom_cell(utility_atom(U_SEMICOLON));
          block[1] = values.back();
          block[2] = alt;
          values.pop_back();
          alt = struct_cell(block, 2);
          block += 3;
        }
        values.push_back(alt);
        break;
      }
    }
  }
  *dst = values.back();
}

}  // namespace

int rexpl_compile_codes(frame* f, const word* codes, size_t n, cell* dst) {
  static const word empty_text[] = {'[', ']'};
  if (n == 0) {
    codes = empty_text;
    n = 2;
  }
  program.clear();
  parser p{codes, n, 0, 0};
  cell* top = local_top;
  int ok = parse_pattern(&p);
  local_top = top;
  if (!ok) return 0;
  cell* block = global_alloc(f, p.cells);  // may collect: only scratch is held
  run_program(block, dst);
  return 1;
}
