// Sorting by the standard order of terms: s_qsort/3 and the sets of setof/3 and setof/4.
//
// The module's sort takes the first element of each sublist as its pivot and drops the
// elements identical (==) to a pivot. For asc and dec its result is the one list the standard
// order fixes, each class of equal elements represented by its first occurrence; a stable
// merge sort followed by dropping the later members of each run gives that list in
// O(n log n) without recursion. Two cases keep the pivot partition itself, run on an explicit
// stack: a list holding a not-a-number float anywhere (such a float has no consistent place
// in the order, so the result depends on the partition), and a list with a bad tail (the
// first partition compares the pivot with every element before the tail fails the sort). A
// cyclic list, which has no tail to reach, fails the sort at once.
//
// All scratch is global-stack cells taken in one block after the list has been walked: once
// the block is had nothing collects, so raw pointers into it and into the elements hold, and
// an error leaving a comparison leaves nothing to free.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "all_solutions_module.h"
#include "areas.h"
#include "compare.h"
#include "cyclic_terms.h"
#include "fixed_atoms.h"
#include "float_box.h"
#include "term_access.h"
#include "unify.h"

namespace {

// The standard order with the common cases first: integers by value.
inline int order_cells(const cell* a, const cell* b) {
  cell x = *a, y = *b;
  if (is_int(x) && is_int(y))
    return int_of(x) < int_of(y) ? ORDER_LESS : int_of(x) == int_of(y) ? ORDER_EQUAL : ORDER_GREATER;
  return compare_terms(0, a, b);
}

// Whether b goes strictly before a in the order: the merge takes from the right run only then.
inline bool goes_before(sort_order order, const cell* b, const cell* a) {
  return order_cells(b, a) == (order == SORT_ASC ? ORDER_LESS : ORDER_GREATER);
}

// The elements of a list: their number and the dereferenced cell after the last. A cyclic
// list has no last: *end is then a list cell. The walk remembers a list cell at steps 1, 2, 4,
// 8... and meets it again only on a cycle.
size_t count_elements(cell* list, cell** end) {
  size_t n = 0;
  const cell* seen = nullptr;
  size_t next_seen = 1;
  cell* c = deref_ptr(list);
  for (; is_list(*c); c = deref_ptr(ptr_of(*c) + 1)) {
    if (ptr_of(*c) == seen) break;
    if (++n == next_seen) {
      seen = ptr_of(*c);
      next_seen *= 2;
    }
  }
  *end = c;
  return n;
}

bool is_nan_float(cell c) { return is_float(c) && std::isnan(float_of(c)); }

// Copies the n elements of the list into out by the slot rule.
void take_elements(cell* list, cell* out, size_t n) {
  cell* c = deref_ptr(list);
  for (size_t i = 0; i < n; i++, c = deref_ptr(ptr_of(*c) + 1))
    out[i] = slot_value(deref_ptr(ptr_of(*c)));
}

// Whether the term holds a float that is not a number. Reads terms only.
bool holds_nan(const cell* term) {
  std::vector<const cell*> todo;
  todo.push_back(term);
  // Past the bound the term may be cyclic: the walk that visits each block once ends on it.
  uint64_t steps_left = cyclic_check_bound();
  while (!todo.empty()) {
    if (--steps_left == 0) return term_reaches(term, is_nan_float);
    const cell* p = deref_ptr(const_cast<cell*>(todo.back()));
    todo.pop_back();
    cell c = *p;
    if (is_float(c)) {
      if (std::isnan(float_of(c))) return true;
    } else if (is_list(c)) {
      todo.push_back(ptr_of(c) + 1);
      todo.push_back(ptr_of(c));
    } else if (is_struct(c)) {
      for (unsigned i = arity_of(c); i >= 1; i--) todo.push_back(ptr_of(c) + i);
    }
  }
  return false;
}

// The partition rules for one element X against the pivot P: 1 After, -1 Before, 0 dropped.
int partition_side(sort_order order, const cell* p, const cell* x) {
  if (order == SORT_ASC && compare_terms(0, p, x) == ORDER_LESS) return 1;
  if (order == SORT_DEC && compare_terms(0, p, x) == ORDER_GREATER) return 1;
  if (identical_terms(x, p)) return 0;
  return -1;
}

// Stable bottom-up merge sort of the n cells at a, with b as scratch of the same size.
// Answers where the sorted cells are (a or b).
cell* merge_sort(sort_order order, cell* a, cell* b, size_t n) {
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = lo + width < n ? lo + width : n;
      size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      size_t i = lo, j = mid, k = lo;
      // Runs already in order (sorted input) are copied without merging.
      if (mid < hi && !goes_before(order, a + mid, a + mid - 1)) {
        while (k < hi) b[k++] = a[i++];
        continue;
      }
      while (i < mid && j < hi) b[k++] = goes_before(order, a + j, a + i) ? a[j++] : a[i++];
      while (i < mid) b[k++] = a[i++];
      while (j < hi) b[k++] = a[j++];
    }
    cell* t = a;
    a = b;
    b = t;
  }
  return a;
}

// Keeps the first of each run of equal cells: the kept cells go to the front. Answers their
// number.
size_t drop_equal_runs(cell* a, size_t n) {
  if (n == 0) return 0;
  size_t k = 1;
  for (size_t i = 1; i < n; i++)
    if (order_cells(a + k - 1, a + i) != ORDER_EQUAL) a[k++] = a[i];
  return k;
}

// The other orders: every element goes before its pivot, so the result holds the distinct
// elements in reverse order of their first occurrence. The kept cells go to the front, first
// occurrence first.
size_t distinct_elements(cell* a, size_t n) {
  size_t k = 0;
  for (size_t i = 0; i < n; i++) {
    bool seen = false;
    for (size_t j = 0; j < k && !seen; j++) seen = identical_terms(a + i, a + j);
    if (!seen) a[k++] = a[i];
  }
  for (size_t i = 0, j = k; i + 1 < j; i++, j--) {
    cell t = a[i];
    a[i] = a[j - 1];
    a[j - 1] = t;
  }
  return k;
}

// The pivot partition, run on an explicit stack. x: the n elements; t: n cells of scratch;
// r: n cells for the result, filled from the back as the sort puts elements in front of its
// accumulator; stack: 4n + 4 cells. Answers the first cell of the result in r.
size_t pivot_sort(sort_order order, cell* x, cell* t, cell* r, cell* stack, size_t n) {
  size_t sp = 0;
  size_t out = n;
  auto push = [&](size_t start, word len) {
    stack[sp++] = int_cell(static_cast<word>(start));
    stack[sp++] = int_cell(len);
  };
  push(0, static_cast<word>(n));
  while (sp > 0) {
    word len = int_of(stack[--sp]);
    size_t s = static_cast<size_t>(int_of(stack[--sp]));
    if (len < 0) {  // the pivot of a sublist whose After part is done
      r[--out] = x[s];
      continue;
    }
    if (len == 0) continue;
    size_t before = 0, after = 0;
    for (size_t i = s + 1; i < s + static_cast<size_t>(len); i++) {
      int side = partition_side(order, x + s, x + i);
      if (side < 0) x[s + 1 + before++] = x[i];
      if (side > 0) t[after++] = x[i];
    }
    for (size_t i = 0; i < after; i++) x[s + 1 + before + i] = t[i];
    // qsort_acc: After first, onto the accumulator; then the pivot; then Before.
    push(s + 1, static_cast<word>(before));
    push(s, -1);
    push(s + 1 + before, static_cast<word>(after));
  }
  return out;
}

}  // namespace

sort_order sort_order_of(const cell* order) {
  cell c = deref(*order);
  if (is_atom(c) && atom_of(c) == all_solutions_atom(AS_ASC)) return SORT_ASC;
  if (is_atom(c) && atom_of(c) == all_solutions_atom(AS_DEC)) return SORT_DEC;
  return SORT_OTHER;
}

int sort_list(frame* f, sort_order order, cell* list, cell* sorted, bool reuse) {
  cell* end;
  size_t n = count_elements(list, &end);
  if (is_list(*end)) return 0;  // a cyclic list: it never ends in []
  if (is_unbound(*end)) {
    bind_value(end, atom_cell(ATOM_NIL));
  } else if (!(is_atom(*end) && atom_of(*end) == ATOM_NIL)) {
    // The first partition meets every element, then the tail, where the sort fails.
    cell* c = deref_ptr(list);
    if (!is_list(*c)) return 0;
    cell* p = ptr_of(*c);
    for (c = deref_ptr(p + 1); is_list(*c); c = deref_ptr(ptr_of(*c) + 1))
      partition_side(order, p, ptr_of(*c));
    return 0;
  }
  if (n == 0) {
    *sorted = atom_cell(ATOM_NIL);
    return 1;
  }
  // [pairs: 2n, unless the list's own cells take the result][a: n][b: n], and for the pivot
  // partition [r: n][stack: 4n + 4] after them. Every scratch cell is written before it is
  // read, and nothing reads the block once it is given back.
  bool nan = order != SORT_OTHER && holds_nan(list);
  uword un = static_cast<uword>(n);
  uword pair_cells = reuse ? 0 : 2 * un;
  uword size = pair_cells + (nan ? 7 * un + 4 : 2 * un);
  cell* block = global_alloc(f, size);  // may collect: the list is read after it
  cell* a = block + pair_cells;
  cell* b = a + n;
  take_elements(list, a, n);
  size_t count = 0;
  cell* result = a;
  if (order == SORT_OTHER) {
    count = distinct_elements(a, n);
  } else if (nan) {
    cell* r = b + n;
    size_t first = pivot_sort(order, a, b, r, r + n, n);
    count = n - first;
    result = r + first;
  } else {
    result = merge_sort(order, a, b, n);
    count = drop_equal_runs(result, n);
  }
  cell* pairs;
  if (reuse) {
    // The heads of the list's first count cells take the result; the last of them ends it.
    pairs = ptr_of(deref(*list));
    cell* p = pairs;
    for (size_t i = 0; i < count; i++) {
      p[0] = result[i];
      if (i + 1 == count) p[1] = atom_cell(ATOM_NIL);
      else p = ptr_of(deref(p[1]));
    }
  } else {
    pairs = block;
    for (size_t i = 0; i < count; i++) {
      pairs[2 * i] = result[i];
      pairs[2 * i + 1] = i + 1 < count ? list_cell(pairs + 2 * i + 2) : atom_cell(ATOM_NIL);
    }
  }
  // The scratch is given back: nothing has been taken after it.
  ORVEL_ASSERT(global_top == block + size);
  global_top = reuse ? block : pairs + 2 * count;
  *sorted = list_cell(pairs);
  return 1;
}

step all_s_qsort_3(frame* f) {
  entry_check(f);
  cell* list = push_value(arg_cell(f, 3, 1));
  cell* sorted = local_push(atom_cell(ATOM_NIL));
  if (!sort_list(f, sort_order_of(arg_cell(f, 3, 0)), list, sorted, false)) return FAIL;
  return unify(arg_cell(f, 3, 2), sorted) ? SUCCEED : FAIL;
}
