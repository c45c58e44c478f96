// select_one/3 as both N-queens programs compile it:
//
//   select_one([X|T], X, T).
//   select_one([H|T], X, [H|R]) :- select_one(T, X, R).
//
// It reads only its arguments and its own variable cells, no module data, so qsplit and
// qsolve share the one body.
#pragma once
#include "frame.h"

step select_one_3(frame* f);
