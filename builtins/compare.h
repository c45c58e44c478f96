// The standard order of terms and the predicates built on it: ==/2, \==/2, /==/2, @</2,
// @>/2, @=</2, @>=/2 and compare/3. Kinds first: variable < integer < float < atom <
// structure < list < stream < array object; every integer before every float.
#pragma once
#include "cell.h"
#include "frame.h"

// Results of compare_terms.
enum compare_result : int {
  ORDER_EQUAL = 1,
  ORDER_GREATER = 2,
  ORDER_LESS = 3,
};

// Nesting of arguments, list elements and non-list tails beyond this depth is error 7.
constexpr int COMPARE_DEPTH_LIMIT = 254;

// Compares left with right in the standard order, entered at nesting depth `depth` (0 at the
// top). Two streams or two array objects cannot be ordered: error 9.
int compare_terms(int depth, const cell* left, const cell* right);

// ==/2: two integers or two atoms by value, anything else by the standard order.
bool identical_terms(const cell* left, const cell* right);
