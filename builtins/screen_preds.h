// The screen-control predicates (d_clear/0 to d_keypeek/1): cursor, clearing, the scrolling
// region, repainting and single keys on a full-screen console.
//
// Each predicate has a body that takes the caller's frame and the argument cells, so that the
// screen editor calls it directly; the kernel row reads the arguments and calls the same body.
// A body only passes the call on to the entry of `screen_bodies`. In a program without a
// full-screen console (the console and CGI programs) every entry is the quiet body: it succeeds
// at once and looks at no argument. A program with such a console installs its own bodies
// with provide_screen_body before it runs any goal.
//
// The argument handling that needs no console (clamping, the cursor request, the key-back
// list) is given here as plain functions, for those bodies to share.
#pragma once
#include "config.h"
#include "frame.h"

#define SCREEN_PRED(row, entry, arity, body) step body(frame* f, cell* args);
#include "screen_preds.def"
#undef SCREEN_PRED

enum screen_pred : int {
#define SCREEN_PRED(row, entry, arity, body) SCREEN_##body,
#include "screen_preds.def"
#undef SCREEN_PRED
  SCREEN_PRED_COUNT
};

typedef step (*screen_body)(frame* f, cell* args);

// The body each predicate runs; the quiet body until a program installs another.
extern screen_body screen_bodies[SCREEN_PRED_COUNT];

// Installs body for the predicate; a null body puts the quiet one back.
void provide_screen_body(screen_pred which, screen_body body);
// Every predicate back to the quiet body.
void use_quiet_screen_bodies();

// The body of a program without a full-screen console: succeeds, examines nothing.
step quiet_screen_body(frame* f, cell* args);

// ---- argument handling shared by console-backed bodies ---------------------------------------
// A 1-based coordinate clamped to 0 .. size - 1 (0-based): below 1 the first, beyond size the
// last. A size below 1 gives 0.
int screen_index(word value, int size);

// What d_cursor/1 asks for: an unbound argument asks for the state; the atoms on and off set
// it; anything else is CURSOR_BAD, for which the body raises error 9.
enum cursor_request : int { CURSOR_ASK, CURSOR_ON, CURSOR_OFF, CURSOR_BAD };
cursor_request cursor_request_of(const cell* arg);

// The most keys one d_keyback/1 call collects.
constexpr int KEY_BACK_LIST_MAX = 256;

// The codes of d_keyback/1's argument, evaluated with eval_int in list order into codes
// (room for KEY_BACK_LIST_MAX): a proper list gives its elements ([] none), any other term
// is one expression. Answers the count. Raises the evaluator's errors, and error 9 for a list
// that is not proper (a tail other than []) or longer than KEY_BACK_LIST_MAX.
int collect_key_codes(const cell* arg, word* codes);

// Pushes codes so that they are read back in list order: the last first. A push that finds
// the stack full (push answers 0) drops that key, and the rest are still tried.
void push_key_codes(const word* codes, int count, int (*push)(word code));
