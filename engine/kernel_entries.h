// The kernel builtin entries the engine defines: the control constructs, the meta-calls and
// the predicates over the engine's own tables. The kernel builtin table (a layer up) names
// them by row; engine code that jumps to one of them includes this header, never the table.
#pragma once
#include "atom_table.h"   // current_atom/1
#include "drive.h"        // true/0 and !/0 (true_0)
#include "frame.h"
#include "heap_gc.h"      // s_reclaim/0
#include "interpreter.h"  // call/1, ','/2, ';'/2
#include "proc_table.h"   // s_sort/2
#include "statistics.h"   // statistics/0, reset_statistics/0
#include "unify.h"        // the type tests and =/2

// ---- control constructs (control.cpp) --------------------------------------------------------
step bi_fail_0(frame* f);
step bi_error_1(frame* f);
step bi_abort_0(frame* f);
step bi_repeat_0(frame* f);
step bi_repeat_1(frame* f);
step bi_errorset_2(frame* f);
step bi_S2_errorset(frame* f);  // the guarded call of errorset/2 (an internal row)
step bi_catch_2(frame* f);
step bi_S2_catch(frame* f);     // the guarded call of catch/2 (an internal row)
step bi_throw_1(frame* f);
step bi_not_1(frame* f);        // \+/1
step bi_if_then_2(frame* f);    // ->/2

// ---- the global-stack collector on demand (global_gc_preds.cpp) ------------------------------
step bi_s_greclaim_0(frame* f);
step bi_s_verbos_2(frame* f);
