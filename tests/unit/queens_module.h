// A small module written the way the native-code compiler writes library modules: a module
// atom table, static records (constants and term templates with argument and variable
// slots), one pred_fn per predicate and one continuation per point after a call. It solves
// 8-queens through the get, put and unify primitives.
#pragma once
#include "cell.h"
#include "frame.h"

// The module's initialisation: atom numbers, then static cells (run once per test).
void queens_module_init();

// solve(S): S = solution(Qs, size(8), 1.0) for each placement Qs of eight queens.
step queens_solve_1(frame* f);

// The static size(8) structure of the module, for the tests to unify against.
cell* queens_static_size8();
word queens_atom(const char* name);
