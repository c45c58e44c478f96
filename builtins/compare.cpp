// compare_terms and the comparison predicates of the standard order.
#include "compare.h"

#include <cstdint>
#include <cstring>

#include "areas.h"
#include "atom_table.h"
#include "cyclic_terms.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "float_box.h"
#include "unify.h"

// The rank of a dereferenced cell's kind in the standard order.
static int kind_rank(cell c) {
  if (is_unbound(c)) return 0;
  if (is_int(c)) return 1;
  if (is_float(c)) return 2;
  if (is_atom(c)) return 3;
  if (is_struct(c)) return 4;
  if (is_list(c)) return 5;
  if (is_stream(c)) return 6;
  if (is_object(c)) return 7;
  raise_type_error();  // slot and marker cells are not terms
}

template <class T>
static int order_of(T a, T b) {
  return a < b ? ORDER_LESS : a == b ? ORDER_EQUAL : ORDER_GREATER;
}

// Floats by value; a comparison with a NaN counts as greater.
static int order_of_floats(double a, double b) {
  if (a < b) return ORDER_LESS;
  if (a == b) return ORDER_EQUAL;
  return ORDER_GREATER;
}

// Atoms by their names as unsigned bytes; a prefix comes first.
static int order_of_atoms(word a, word b) {
  if (a == b) return ORDER_EQUAL;
  uword la = atom_length(a), lb = atom_length(b);
  int c = std::memcmp(atom_name(a), atom_name(b), la < lb ? la : lb);
  if (c != 0) return c < 0 ? ORDER_LESS : ORDER_GREATER;
  return order_of(la, lb);
}

static int order_of_structs(int depth, cell a, cell b) {
  if (arity_of(a) != arity_of(b)) return order_of(arity_of(a), arity_of(b));
  const cell* x = ptr_of(a);
  const cell* y = ptr_of(b);
  int r = order_of_atoms(atom_of(x[0]), atom_of(y[0]));
  for (unsigned i = 1; r == ORDER_EQUAL && i <= arity_of(a); i++)
    r = compare_terms(depth + 1, x + i, y + i);
  return r;
}

// Element by element; a list that ends first is the smaller; two non-list tails compare as
// terms. Walking the elements does not deepen the comparison. Two cyclic lists would keep the
// walk going for ever: past as many steps as the areas hold cells, which two acyclic lists
// never take, the walk goes on in order_of_long_lists.
static int order_of_long_lists(int depth, cell a, cell b);
static int order_of_lists(int depth, cell a, cell b) {
  for (uint64_t left = cyclic_check_bound();;) {
    const cell* x = ptr_of(a);
    const cell* y = ptr_of(b);
    int r = compare_terms(depth + 1, x, y);
    if (r != ORDER_EQUAL) return r;
    a = deref(x[1]);
    b = deref(y[1]);
    bool more_a = is_list(a), more_b = is_list(b);
    if (more_a && more_b) {
      if (--left == 0) return order_of_long_lists(depth, a, b);
      continue;
    }
    if (more_a) return ORDER_GREATER;
    if (more_b) return ORDER_LESS;
    return compare_terms(depth + 1, x + 1, y + 1);
  }
}

// The same walk, which remembers a pair of list cells (at steps 1, 2, 4, 8...): meeting that
// pair again means every element from there on repeats what was found equal, so the infinite
// lists are equal. An acyclic list never brings a pair back.
__attribute__((noinline)) static int order_of_long_lists(int depth, cell a, cell b) {
  const cell* seen_x = nullptr;
  const cell* seen_y = nullptr;
  uint64_t steps = 0, next_seen = 1;
  for (;;) {
    const cell* x = ptr_of(a);
    const cell* y = ptr_of(b);
    if (x == seen_x && y == seen_y) return ORDER_EQUAL;
    if (++steps == next_seen) {
      seen_x = x;
      seen_y = y;
      next_seen *= 2;
    }
    int r = compare_terms(depth + 1, x, y);
    if (r != ORDER_EQUAL) return r;
    a = deref(x[1]);
    b = deref(y[1]);
    bool more_a = is_list(a), more_b = is_list(b);
    if (more_a && more_b) continue;
    if (more_a) return ORDER_GREATER;
    if (more_b) return ORDER_LESS;
    return compare_terms(depth + 1, x + 1, y + 1);
  }
}

int compare_terms(int depth, const cell* left, const cell* right) {
  if (depth > COMPARE_DEPTH_LIMIT) raise_error(ERR_TOO_DEEP);
  check_native_depth();
  const cell* pa = deref_ptr(const_cast<cell*>(left));
  const cell* pb = deref_ptr(const_cast<cell*>(right));
  cell a = *pa, b = *pb;
  int ka = kind_rank(a), kb = kind_rank(b);
  if (ka != kb) return order_of(ka, kb);
  switch (ka) {
    case 0: return order_of(pa, pb);
    case 1: return order_of(int_of(a), int_of(b));
    case 2: return order_of_floats(float_of(a), float_of(b));
    case 3: return order_of_atoms(atom_of(a), atom_of(b));
    case 4: return order_of_structs(depth, a, b);
    case 5: return order_of_lists(depth, a, b);
    default: raise_type_error();  // streams and array objects have no order
  }
}

bool identical_terms(const cell* left, const cell* right) {
  cell a = deref(*left), b = deref(*right);
  if ((is_int(a) && is_int(b)) || (is_atom(a) && is_atom(b))) return a.value == b.value;
  return compare_terms(0, left, right) == ORDER_EQUAL;
}

// ---- predicates ----------------------------------------------------------------------------
static int order_of_args(frame* f) {
  entry_check(f);
  return compare_terms(0, arg_cell(f, 2, 0), arg_cell(f, 2, 1));
}

step bi_identical_2(frame* f) {
  entry_check(f);
  return identical_terms(arg_cell(f, 2, 0), arg_cell(f, 2, 1)) ? SUCCEED : FAIL;
}
step bi_not_identical_2(frame* f) {
  entry_check(f);
  return identical_terms(arg_cell(f, 2, 0), arg_cell(f, 2, 1)) ? FAIL : SUCCEED;
}
step bi_term_less_2(frame* f) { return order_of_args(f) == ORDER_LESS ? SUCCEED : FAIL; }
step bi_term_greater_2(frame* f) { return order_of_args(f) == ORDER_GREATER ? SUCCEED : FAIL; }
step bi_term_less_equal_2(frame* f) { return order_of_args(f) != ORDER_GREATER ? SUCCEED : FAIL; }
step bi_term_greater_equal_2(frame* f) { return order_of_args(f) != ORDER_LESS ? SUCCEED : FAIL; }

step bi_compare_3(frame* f) {
  entry_check(f);
  static const word order_atoms[] = {ATOM_NONE, ATOM_EQUALS, ATOM_GREATER, ATOM_LESS};
  int r = compare_terms(0, arg_cell(f, 3, 1), arg_cell(f, 3, 2));
  return unify_atom(arg_cell(f, 3, 0), order_atoms[r]) ? SUCCEED : FAIL;
}
