// The screen-control predicates: the table of bodies, the kernel entries over it and the
// argument handling that needs no console.
#include "screen_preds.h"

#include "areas.h"
#include "arith.h"
#include "errors.h"
#include "fixed_atoms.h"

step quiet_screen_body(frame*, cell*) { return SUCCEED; }

screen_body screen_bodies[SCREEN_PRED_COUNT] = {
#define SCREEN_PRED(row, entry, arity, body) quiet_screen_body,
#include "screen_preds.def"
#undef SCREEN_PRED
};

void provide_screen_body(screen_pred which, screen_body body) {
  screen_bodies[which] = body ? body : quiet_screen_body;
}

void use_quiet_screen_bodies() {
  for (screen_body& b : screen_bodies) b = quiet_screen_body;
}

// The bodies the editor calls and the kernel entries; both go through the table, so the
// editor reaches whatever the program installed.
#define SCREEN_PRED(row, entry, arity, body) \
  step body(frame* f, cell* args) { return screen_bodies[SCREEN_##body](f, args); }
#include "screen_preds.def"
#undef SCREEN_PRED

#define SCREEN_PRED(row, entry, arity, body) \
  step entry(frame* f) {                     \
    entry_check(f);                          \
    return body(f, arg_cell(f, arity, 0));   \
  }
#include "screen_preds.def"
#undef SCREEN_PRED

// ---- argument handling ------------------------------------------------------------------------
int screen_index(word value, int size) {
  if (size < 1 || value < 1) return 0;
  if (value > size) return size - 1;
  return static_cast<int>(value) - 1;
}

cursor_request cursor_request_of(const cell* arg) {
  cell c = deref(*arg);
  if (is_unbound(c)) return CURSOR_ASK;
  if (is_atom(c) && atom_of(c) == ATOM_ON) return CURSOR_ON;
  if (is_atom(c) && atom_of(c) == ATOM_OFF) return CURSOR_OFF;
  return CURSOR_BAD;
}

int collect_key_codes(const cell* arg, word* codes) {
  cell c = deref(*arg);
  if (!is_list(c) && !(is_atom(c) && atom_of(c) == ATOM_NIL)) {
    codes[0] = eval_int(arg);
    return 1;
  }
  int n = 0;
  while (is_list(c) && n < KEY_BACK_LIST_MAX) {
    const cell* pair = ptr_of(c);
    codes[n++] = eval_int(&pair[0]);
    c = deref(pair[1]);
  }
  if (!(is_atom(c) && atom_of(c) == ATOM_NIL)) raise_error(ERR_TYPE);
  return n;
}

void push_key_codes(const word* codes, int count, int (*push)(word code)) {
  for (int i = count - 1; i >= 0; i--) push(codes[i]);
}
