// Line input of the utility module: read_line/4 splits a line of the current input into
// items at the code 44, get_chars_list/4 reads codes up to a stop code.
//
// Both answer as their rules, tried in order with unification, would. A rule is chosen by the
// code read and by Status (and EndCode): so a bound Status changes what the end codes mean,
// and with Status bound to end a code 31 is an ordinary code. The chosen rule then extends
// Line, Items and Codes at their kept tails: a bound list fails at the first code or item that
// no longer matches, and the codes read so far stay read.
#include "areas.h"
#include "build.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_adapters.h"
#include "lib_terms.h"
#include "term_access.h"
#include "unify.h"
#include "user_output.h"
#include "utility_module.h"
#include "utility_streams.h"

namespace {

step result(int ok) { return ok ? SUCCEED : FAIL; }

constexpr word CODE_SEPARATOR = 44;  // ,
constexpr word CODE_QUOTE = 39;      // '
constexpr word CODE_DOUBLE_QUOTE = 34;

// ---- read_line/4 ---------------------------------------------------------------------------
// name/2 takes at most 255 bytes, one at least for every code. An item with more codes than
// are kept here keeps more than 255 after unquoting, so name/2 refuses it (error 9) whatever
// its later codes are: those are only counted.
constexpr size_t ITEM_CODES_KEPT = 258;

// The codes of the item being read. Terms are kept in the predicate's registers, never here.
struct line_item {
  word codes[ITEM_CODES_KEPT];
  size_t count;  // codes of the item, kept or not
  word last;     // its last code
};

void add_item_code(line_item* item, word code) {
  if (item->count < ITEM_CODES_KEPT) item->codes[item->count] = code;
  item->count++;
  item->last = code;
}

// The registers of read_line/4: the kept tails of Line, Items and Selection.
struct line_registers {
  open_list line;
  open_list items;
  open_list selection;
};

// The item step for item number n: unquoting, the value from name/2 (made before the
// selection is looked at), then the first of: the next entry unifies with n (the pair
// (Value, Codes)); the next entry is Name = n (the term Name(Value)); the item is skipped.
// 0 when Items does not take the item.
int item_step(frame* f, line_registers* r, const line_item* item, word n) {
  if (item->count == 0) return 1;
  size_t start = 0;
  size_t end = item->count < ITEM_CODES_KEPT ? item->count : ITEM_CODES_KEPT;
  word first = item->codes[0];
  if (first == CODE_QUOTE || first == CODE_DOUBLE_QUOTE) {
    start = 1;
    if (item->count >= 2 && item->count <= ITEM_CODES_KEPT && item->last == first) end--;
  }
  cell* top = local_top;
  cell* codes = local_push(atom_cell(ATOM_NIL));
  make_code_list(f, item->codes + start, end - start, codes);  // may collect
  cell* value = push_fresh_variable(f);                         // may collect
  call_name(f, value, codes);                                   // errors pass through
  cell* made;
  if (open_list_add_int(f, &r->selection, n)) {
    made = local_push(atom_cell(ATOM_NIL));
    build_struct(f, made, utility_atom(U_COMMA), {value, codes});  // may collect
  } else {
    cell* entry = deref_ptr(r->selection.tail);
    if (!is_list(*entry)) {
      local_top = top;
      return 1;
    }
    cell* pair = ptr_of(*entry);
    cell e = deref(pair[0]);
    if (!is_struct(e) || arity_of(e) != 2 || atom_of(ptr_of(e)[0]) != utility_atom(U_EQUAL) ||
        !unify_integer(ptr_of(e) + 2, n)) {
      local_top = top;
      return 1;
    }
    cell* name = local_push(slot_value(ptr_of(e) + 1));
    *r->selection.tail = slot_value(pair + 1);
    cell* parts = local_push(atom_cell(ATOM_NIL));
    build_list(f, parts, nullptr, {name, value});  // may collect
    made = push_fresh_variable(f);                 // may collect
    call_univ(f, made, parts);                     // Name(Value); errors pass through
  }
  int ok = open_list_add(f, &r->items, made);
  local_top = top;
  return ok;
}

}  // namespace

step utility_read_line_4(frame* f) {
  entry_check(f);
  cell* status = arg_cell(f, 4, 3);
  line_registers r;
  open_list_begin(&r.line, arg_cell(f, 4, 0));
  open_list_begin(&r.items, arg_cell(f, 4, 1));
  open_list_begin(&r.selection, arg_cell(f, 4, 2));
  line_item item;
  item.count = 0;
  word n = 1;
  word code;
  if (!read_code(f, nullptr, &code)) return FAIL;
  for (;;) {
    if ((code == NEWLINE_CODE && unify_atom(status, utility_atom(U_CONT))) ||
        (code == EOF_CODE && unify_atom(status, utility_atom(U_END))))
      return result(item_step(f, &r, &item, n) && open_list_close(&r.line) &&
                    open_list_close(&r.items));
    if (!open_list_add_int(f, &r.line, code)) return FAIL;
    if (code == CODE_SEPARATOR) {
      if (!item_step(f, &r, &item, n)) return FAIL;
      n++;
      item.count = 0;
    } else {
      add_item_code(&item, code);
    }
    if (!read_code(f, nullptr, &code)) return FAIL;
  }
}

// ---- get_chars_list/4 ----------------------------------------------------------------------
// Rules per code: 26 with Status end; a code that unifies with EndCode, with Status cont (an
// EndCode bound by a rule whose Status then fails is unbound again); else the code joins Codes.
step utility_get_chars_list_4(frame* f) {
  entry_check(f);
  cell* stream = arg_cell(f, 4, 0);
  cell* end_code = arg_cell(f, 4, 1);
  cell* status = arg_cell(f, 4, 2);
  open_list codes;
  open_list_begin(&codes, arg_cell(f, 4, 3));
  for (;;) {
    word code;
    if (!read_code(f, stream, &code)) return FAIL;
    if (code == EOF_CODE && unify_atom(status, utility_atom(U_END)))
      return result(open_list_close(&codes));
    cell** mark = bindings_mark();
    cell c = int_cell(code);
    if (unify(end_code, &c) && unify_atom(status, utility_atom(U_CONT)))
      return result(open_list_close(&codes));
    undo_bindings(mark);
    if (!open_list_add_int(f, &codes, code)) return FAIL;
  }
}
