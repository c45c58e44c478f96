// Arrays for native code: their element kinds and making one. The predicates and the element
// rules are in arrays.cpp, the record in object_records.h.
#pragma once
#include "cell.h"
#include "frame.h"

enum array_kind_code : unsigned { KIND_TERMS = 0, KIND_BYTES = 1, KIND_SHORTS = 2, KIND_WORDS = 4 };

// A new array of count elements of the kind (a term array's elements are the integer 0,
// every other kind's 0): answers its record. Error 16 when the buffer or the record's cells
// cannot be had after one collection. May collect: the records already made move.
cell* new_array(frame* f, unsigned kind, uword count);
