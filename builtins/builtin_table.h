// The kernel builtin table: one row per native kernel predicate, in the fixed row order that
// byte code relies on (a kernel builtin is named in byte code by its row number).
#pragma once
#include "config.h"
#include "frame.h"
#include "kernel_entries.h"

struct builtin_row {
  const char* name;  // the name's text; null in the end row
  word atom;         // the name's atom number, set when the table is registered
  int32_t arity;     // 999: an internal entry, not registered as a predicate
  pred_fn entry;
};

constexpr int32_t INTERNAL_ARITY = 999;

enum builtin_row_number : int {
#define BUILTIN(row, name, arity, entry) ROW_##entry##_##row = row,
#include "builtin_table.def"
#undef BUILTIN
  BUILTIN_ROW_COUNT = 309,
};

extern builtin_row kernel_builtin_rows[BUILTIN_ROW_COUNT + 1];
extern builtin_row* builtin_table;  // the table in use

// The engine's hooks into this layer (the entries a list goal runs, the debugger with its
// interrupt dialogue, the release of an array or network the heap collector drops) and the
// registers reset. Interns nothing and registers no row: the 64-bit programs, which have no
// builtin table, run it alone.
void connect_kernel_layer();
// connect_kernel_layer, then every row but the internal ones registered as a predicate, in
// row order, and every row given its name's atom number. Start-up runs it once; the row order
// fixes atom numbers.
void register_kernel_builtins(frame* f);

// A layer above hands over the body of one of its rows (an ABOVE row of the list); it must
// do so before register_kernel_builtins. Until then the row's entry writes "name/arity is not
// available yet" on standard error and raises error 15.
void provide_builtin_entry(int row, pred_fn entry);

// The body of halt/0 when a layer above gives it one (the library's, which stops the child
// processes it started before the process ends); null: the process ends at once with 0. Row
// 0 runs it, so byte code calling the row ends the same way as a call by name.
extern step (*halt_body_hook)(frame* f);

// Whether the row's entry can call its continuation (builtin_continuations.def): byte code
// calls such a row with a continuation or as a last call, never deterministically.
bool builtin_row_continues(int row);

// Writes "name/arity is not available yet" on standard error and raises error 15: the body of
// a row not built yet, or not provided in this program.
[[noreturn]] void builtin_not_available(const char* predicate);

// Every entry the table names, but those of the layers above.
#define BUILTIN(row, name, arity, entry) step entry(frame*);
#define ABOVE(row, name, arity, entry)
#include "builtin_table.def"
#undef ABOVE
#undef BUILTIN
