// The kernel builtin table: one row per native kernel predicate, in the fixed row order that
// byte code relies on (a kernel builtin is named in byte code by its row number).
#pragma once
#include "config.h"
#include "frame.h"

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

// Registers every row but the internal ones as a predicate, in row order, and gives every
// row its name's atom number. Start-up runs it once; the row order fixes atom numbers.
void register_kernel_builtins(frame* f);

// Every entry the table names.
#define BUILTIN(row, name, arity, entry) step entry(frame*);
#include "builtin_table.def"
#undef BUILTIN
