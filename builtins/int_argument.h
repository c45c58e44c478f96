// Integer arguments of the I/O predicates (put/1, tab/1, skip/1, seek/2, ...), which take
// arithmetic expressions. Only the integer case is served here until the arithmetic
// evaluator exists; its integer evaluation then takes this function's place.
#pragma once
#include "cell.h"

// The value of the argument: an integer as it is; any other term raises error 26 (not
// evaluable), as the evaluator does for a term it cannot evaluate.
word int_argument(const cell* c);
