// A small module written on the library kit, one predicate per piece of it, for the kit's
// tests to drive from Prolog text:
//   kit_once(G)                 call_once
//   kit_count(G, N)             call_each as a fail-driven loop, the count in a register
//   kit_each(G)                 call_each: every solution of G an answer of kit_each
//   kit_between(L, H, X)        answer_loop, L and H in registers
//   kit_member(X, L)            answer_loop, the rest of L in a register
//   kit_guard(G, S)             guarded_call: S = succ, fail or the code
//   kit_guard_append(A, B, C, S)  guarded_call_entry on atom_append/3
//   kit_call(Name, X)           build_goal and call_once: Name(X)
//   kit_cleanup(G)              run_with_cleanup: writes cleaned(G) on every way out
//   kit_system(G)               with_system_mode on around call_once(G)
//   kit_codes(A, L)             code_list_begin/put/end over the bytes of A's name
//   kit_walk(L, Ints, Others, End)  walk_code_list, four elements at most
//   kit_open(N, L, How)         open_list: 1..N added to L; How = closed closes it
//   kit_value(A, V)             value_of_codes over the bytes of A's name (an integer N:
//                               N codes of the letter a)
//   kit_text(T, A)              text_atom_of
//   kit_asserta(C), kit_assertz(C), kit_retract(C)
//   kit_try(X, Y)               two rules by bindings_mark/undo_bindings: X = a, Y = b;
//                               else X = c
#pragma once
#include "modules.h"

extern const module_desc kit_module;
