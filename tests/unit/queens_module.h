// A small module written the way the native-code compiler writes library modules: a module
// atom table, static records (constants and term templates with argument and variable
// slots), one pred_fn per predicate and one continuation per point after a call. It solves
// 8-queens through the get, put and unify primitives.
#pragma once
#include "cell.h"
#include "frame.h"
#include "modules.h"

// The module's description; run_module_init registers solve/1:
// solve(S) gives S = solution(Qs, size(8), 1.0) for each placement Qs of eight queens.
extern const module_desc queens_module;

// The static size(8) structure of the module, for the tests to unify against.
cell* queens_static_size8();
word queens_atom(const char* name);
