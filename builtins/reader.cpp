// The operator-precedence parser and read_term. Terms under construction live on the local
// stack (one cell per finished subterm and per pending argument), so the collector updates
// them; lists are linked through offsets from the frame's global mark. Variables are cells
// tagged TAG_VAR_SLOT holding their number until the read names them at the end.
#include "atom_table.h"
#include "errors.h"
#include "float_box.h"
#include "heap_gc.h"
#include "jump.h"
#include "operators.h"
#include "reader_internal.h"
#include "stream.h"

// Every cell built so far is one of f's own cells, so a collection keeps them all, in order,
// and positions relative to f's global mark stay valid.
cell* read_alloc(read_state* r, uword n) {
  frame* f = r->f;
  cell* p = global_alloc(f, n);  // may collect
  f->cells = static_cast<int32_t>(global_top - f->global_mark);
  return p;
}

namespace {

constexpr int PARSED = 1;
constexpr int SYNTAX = 0;
constexpr int AT_END = -1;

int parse(read_state* r, unsigned max, unsigned depth);

// Replaces the n cells at the local top with the structure functor(them) (may collect).
void build_from_top(read_state* r, word functor, unsigned n) {
  cell* block = read_alloc(r, n + 1);  // may collect
  cell* args = local_top - n;
  block[0] = atom_cell(functor);
  for (unsigned i = 0; i < n; i++) block[1 + i] = args[i];
  local_top = args;
  local_push(struct_cell(block, n));
}

// Replaces the two cells at the local top with the list cell [Head|Tail] (may collect).
void cons_from_top(read_state* r) {
  cell* pair = read_alloc(r, 2);  // may collect
  pair[0] = local_top[-2];
  pair[1] = local_top[-1];
  local_top -= 2;
  local_push(list_cell(pair));
}

bool is_punct(read_state* r, int type, int c) { return type == TK_PUNCT && r->punct == c; }

// The number of the variable named by the token (a new entry for a new name or for _).
word variable_number(read_state* r, word name) {
  if (name != ATOM_UNDERSCORE)
    for (unsigned i = 0; i < r->variables; i++)
      if (r->names[i] == name) return static_cast<word>(i);
  if (r->variables >= READ_MAX_VARIABLES) raise_error(ERR_TOO_DEEP);
  r->names[r->variables] = name;
  return static_cast<word>(r->variables++);
}

// Parses a term at max and requires the punctuation c after it.
int parse_enclosed(read_state* r, unsigned max, unsigned depth, int c) {
  int got = parse(r, max, depth);
  if (got != PARSED) return got;
  int t = next_token(r);
  if (t == TK_EOF) return AT_END;
  return is_punct(r, t, c) ? PARSED : SYNTAX;
}

// Arguments after "name(": up to ")", each taking one pending slot.
int parse_arguments(read_state* r, word functor, unsigned depth) {
  unsigned n = 0;
  for (;;) {
    if (r->pending >= READ_MAX_PENDING) raise_error(ERR_TOO_DEEP);
    int got = parse(r, 999, depth + 1);
    if (got != PARSED) return got;
    r->pending++;
    if (++n > READ_MAX_ARITY) raise_error(ERR_TEXT);
    int t = next_token(r);
    if (is_punct(r, t, ',')) continue;
    r->pending -= n;
    if (t == TK_EOF) return AT_END;
    if (!is_punct(r, t, ')')) return SYNTAX;
    break;
  }
  if (functor == ATOM_DOT && n == 2) cons_from_top(r);
  else build_from_top(r, functor, n);
  return PARSED;
}

// The elements after "[" up to and including "]". The list's pairs are linked through
// their offsets, since the global stack may move between two elements.
int parse_list(read_state* r, unsigned depth) {
  uword first = 0, last = 0;  // offsets of the first and the last pair
  bool any = false;
  for (bool more = true; more;) {
    int got = parse(r, 999, depth + 1);
    if (got != PARSED) return got;
    cell* pair = read_alloc(r, 2);  // may collect
    pair[0] = *--local_top;
    pair[1] = atom_cell(ATOM_NIL);
    if (any) at_offset(r, last)[1] = list_cell(pair);
    else first = offset_of(r, pair);
    any = true;
    last = offset_of(r, pair);
    int t = next_token(r);
    bool tail = false;
    if (is_punct(r, t, ',')) {
      int u = next_token(r);
      if (u == TK_ATOM && atom_of(*r->token) == ATOM_DOTDOT) tail = true;
      else push_back_token(r);
    } else if (t == TK_ATOM && atom_of(*r->token) == ATOM_BAR) {
      tail = true;
    } else {
      push_back_token(r);
      more = false;
    }
    if (tail) {
      got = parse(r, 999, depth + 1);
      if (got != PARSED) return got;
      at_offset(r, last)[1] = *--local_top;
      more = false;
    }
  }
  local_push(list_cell(at_offset(r, first)));
  int t = next_token(r);
  if (t == TK_EOF) return AT_END;
  return is_punct(r, t, ']') ? PARSED : SYNTAX;
}

// An atom that is a prefix operator. *prio gets the priority of what was read.
int parse_prefix_operator(read_state* r, word atom, const op_info& op, unsigned max,
                          unsigned depth, unsigned* prio) {
  int t = next_token(r);
  bool alone = t == TK_END || (t == TK_ATOM && atom_of(*r->token) == ATOM_BAR) ||
               (t == TK_PUNCT && r->punct != '(' && r->punct != '[' && r->punct != '{');
  if (alone) {
    push_back_token(r);
    local_push(atom_cell(atom));
    *prio = op.priority;
    return PARSED;
  }
  if (atom == ATOM_MINUS && (t == TK_INT || t == TK_FLOAT)) {
    cell v = *r->token;
    if (t == TK_INT) v = int_cell(static_cast<word>(0u - static_cast<uword>(int_of(v))));
    else fill_float_box(ptr_of(v), -float_of(v));  // the box is the token's own
    local_push(v);
    *prio = 0;
    return PARSED;
  }
  if (op.priority > max) return SYNTAX;
  push_back_token(r);
  int got = parse(r, op.right_max, depth + 1);
  if (got != PARSED) return got;
  build_from_top(r, atom, 1);
  *prio = op.priority;
  return PARSED;
}

int parse_atom(read_state* r, unsigned max, unsigned depth, unsigned* prio) {
  word atom = atom_of(*r->token);
  if (peek_char(r->f, r->s) == '(') {
    read_char(r->f, r->s);
    local_push(atom_cell(atom));  // keeps the name while the arguments are read
    int got = parse_arguments(r, atom, depth);
    if (got == PARSED) local_top[-2] = local_top[-1], local_top--;
    return got;
  }
  op_info op;
  if (op_lookup(atom, OP_PREFIX, &op)) return parse_prefix_operator(r, atom, op, max, depth, prio);
  local_push(atom_cell(atom));
  return PARSED;
}

// The first part of a term; *prio gets its priority.
int parse_primary(read_state* r, unsigned max, unsigned depth, unsigned* prio) {
  *prio = 0;
  switch (next_token(r)) {
    case TK_EOF: return AT_END;
    case TK_INT:
    case TK_FLOAT:
    case TK_STRING: local_push(*r->token); return PARSED;
    case TK_VAR:
      local_push(make_cell(TAG_VAR_SLOT, variable_number(r, atom_of(*r->token))));
      return PARSED;
    case TK_ATOM: return parse_atom(r, max, depth, prio);
    case TK_PUNCT: break;
    default: return SYNTAX;
  }
  switch (r->punct) {
    case '(': return parse_enclosed(r, 1200, depth + 1, ')');
    case '[': return parse_list(r, depth);
    case '{': {
      int got = parse_enclosed(r, 1200, depth + 1, '}');
      if (got == PARSED) build_from_top(r, ATOM_CURLY, 1);
      return got;
    }
    default: return SYNTAX;
  }
}

// Infix and postfix operators and commas after a left operand of priority left.
int parse_operators(read_state* r, unsigned max, unsigned depth, unsigned left) {
  for (;;) {
    int t = next_token(r);
    if (t == TK_ATOM) {
      word atom = atom_of(*r->token);
      op_info op;
      if (op_lookup(atom, OP_INFIX, &op) && op.priority <= max && op.left_max >= left) {
        int got = parse(r, op.right_max, depth + 1);
        if (got != PARSED) return got;
        build_from_top(r, atom, 2);
        left = op.priority;
        continue;
      }
      if (op_lookup(atom, OP_POSTFIX, &op) && op.priority <= max && op.left_max >= left) {
        build_from_top(r, atom, 1);
        left = op.priority;
        continue;
      }
      push_back_token(r);
      return PARSED;
    }
    if (t == TK_PUNCT) {
      if (r->punct == ',' && max >= 1000 && left < 1000) {
        int got = parse(r, 1000, depth + 1);
        if (got != PARSED) return got;
        build_from_top(r, ATOM_COMMA, 2);
        left = 1000;
        if (max < 1001) return PARSED;
        continue;
      }
      if (r->punct == '(' || r->punct == '[') return SYNTAX;
      push_back_token(r);
      return PARSED;
    }
    if (t == TK_END || t == TK_EOF) {
      push_back_token(r);
      return PARSED;
    }
    return SYNTAX;
  }
}

// One term of priority at most max, left on the local stack: 1, 0 (syntax error) or -1.
int parse(read_state* r, unsigned max, unsigned depth) {
  check_native_depth();
  if (depth > READ_MAX_NESTING) raise_error(ERR_BAD_CLAUSE);
  unsigned left;
  int got = parse_primary(r, max, depth, &left);
  if (got != PARSED) return got;
  return parse_operators(r, max, depth, left);
}

// Turns every variable cell the read built into a reference to its named-variable pair:
// two cells per variable, unbound with the named flag, then the name (may collect).
void name_variables(read_state* r) {
  cell* term = local_top - 1;
  if (r->variables == 0) return;
  uword built = static_cast<uword>(global_top - r->f->global_mark);
  cell* pairs = read_alloc(r, 2 * static_cast<uword>(r->variables));  // may collect
  for (unsigned i = 0; i < r->variables; i++) {
    pairs[2 * i] = unbound_cell();
    pairs[2 * i].named = 1;
    pairs[2 * i + 1] = atom_cell(r->names[i]);
  }
  cell* c = r->f->global_mark;
  for (uword i = 0; i < built; i++)
    if (c[i].tag == TAG_VAR_SLOT) c[i] = ref_cell(pairs + 2 * c[i].value);
  if (term->tag == TAG_VAR_SLOT) *term = ref_cell(pairs + 2 * term->value);
}

}  // namespace

// Whether the token at which the last syntax error was found was the full stop (or the end),
// so that nothing of the bad term is left to skip.
static bool error_token_ended_term;

// The reads in progress, innermost first. Their variable names are held only in read_state, so
// the atom collector is shown them: a name must not be freed (and its number handed to another
// atom) before the read stores it in the term.
static read_state* reads_in_progress;

static void mark_read_names(void (*mark)(word atom)) {
  for (const read_state* r = reads_in_progress; r; r = r->outer)
    for (unsigned i = 0; i < r->variables; i++) mark(r->names[i]);
}
static const bool read_names_registered = (register_atom_scanner(mark_read_names), true);

static int read_one_term(frame* f, stream_object* s, read_state& r);

// Every way out of a read, a long jump too, takes it off reads_in_progress.
int read_term(frame* f, stream_object* s) {
  read_state r;
  r.variables = 0;
  r.outer = reads_in_progress;
  reads_in_progress = &r;
  handler h;
  push_handler(&h);
  if (HANDLER_SET(&h)) {
    reads_in_progress = r.outer;
    jump_to_handler(h.code);
  }
  int got = read_one_term(f, s, r);
  pop_handler(&h);
  reads_in_progress = r.outer;
  return got;
}

static int read_one_term(frame* f, stream_object* s, read_state& r) {
  cell* entry_top = local_top;
  r.f = f;
  r.s = s;
  local_push(int_cell(0));  // the variable count
  r.token = local_push(int_cell(0));
  r.type = TK_ERROR;
  r.punct = 0;
  r.pushed_back = false;
  r.pending = 0;
  r.variables = 0;
  frame_mark(f);
  int got = parse(&r, 1200, 0);
  if (got == PARSED && next_token(&r) != TK_END) got = SYNTAX;
  if (got != PARSED) {
    error_token_ended_term = r.type == TK_END || r.type == TK_EOF;
    if (got == SYNTAX) drop_pushback(s);
    local_top = entry_top;
    global_top = f->global_mark;
    f->cells = 0;
    return got;
  }
  // The term replaces the token cell, just above the count.
  r.token[0] = local_top[-1];
  local_top = r.token + 1;
  name_variables(&r);  // may collect
  entry_top[0] = int_cell(static_cast<word>(r.variables));
  return READ_TERM;
}

void skip_bad_term(frame* f, stream_object* s) {
  if (error_token_ended_term) return;
  cell* entry_top = local_top;
  read_state r;
  r.f = f;
  r.s = s;
  r.token = local_push(int_cell(0));
  r.type = TK_ERROR;
  r.punct = 0;
  r.pushed_back = false;
  r.pending = 0;
  r.variables = 0;
  frame_mark(f);
  int type;
  do {
    type = next_token(&r);  // may collect; every token consumes at least one code
    global_top = f->global_mark;  // nothing a skipped token built is kept
    f->cells = 0;
  } while (type != TK_END && type != TK_EOF);
  error_token_ended_term = true;
  local_top = entry_top;
}
