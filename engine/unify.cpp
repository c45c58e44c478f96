// General unification, binders, type tests and their builtin entries.
#include "unify.h"

#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cyclic_terms.h"
#include "float_box.h"

// Two distinct unbound cells: the higher one becomes a reference to the lower one.
static void bind_two_vars(cell* a, cell* b) {
  if (a < b) bind_value(b, ref_cell(a));
  else bind_value(a, ref_cell(b));
}

// Slot cells, markers and record headers are not terms: nothing is bound to them.
static bool is_term(cell c) { return c.tag <= TAG_OBJECT; }

// Same functor and arity (the blocks' first cells hold the functor atoms).
static bool same_functor(cell a, cell b) {
  return arity_of(a) == arity_of(b) && atom_of(*ptr_of(a)) == atom_of(*ptr_of(b));
}

// A walk's answers besides 0 and 1: the terms are cyclic, unify them as rational trees.
constexpr int UNIFY_CYCLIC = 2;

// The terms of the running unification, and the compound steps every unification together
// may take before the next check of the running one's terms for a cycle (a cyclic term would
// keep the walk below going for ever). The count runs on from one unification to the next, so
// a unification of small terms pays nothing but the count. A check costs time in proportion
// to the blocks it visits; the count after it is the larger of the cells the areas hold and
// CHECK_SPACING steps for each block visited, so that the checks take a small share of the
// steps however large the terms. The count starts at the first unification that iterates.
constexpr uint64_t CHECK_SPACING = 64;
static cell* unify_roots[2];
static uint64_t unify_steps_left = 1;
static bool unify_count_started = false;

static bool unify_roots_cyclic() {
  if (!unify_count_started) {
    unify_count_started = true;
    unify_steps_left = cyclic_check_bound();
    return false;
  }
  uint64_t blocks = 0;
  bool cyclic = terms_cyclic(unify_roots, 2, &blocks);
  uint64_t spacing = CHECK_SPACING * blocks, bound = cyclic_check_bound();
  unify_steps_left = spacing > bound ? spacing : bound;
  return cyclic;
}

// The native stack is spent: a cycle through first arguments or list heads gets there, as does
// an acyclic term too deep for it (error 19, as the depth check gives).
static int unify_too_deep() {
  if (terms_cyclic(unify_roots, 2)) return UNIFY_CYCLIC;
  local_stack_overflow();
}

// Two dereferenced cells of which one at least is unbound or atomic: 1 or 0. Else -1.
__attribute__((always_inline)) static inline int unify_leaf(cell* a, cell* b) {
  if (is_unbound(*a)) {
    if (is_unbound(*b)) bind_two_vars(a, b);
    else if (!is_term(*b)) return 0;
    else bind_value(a, *b);
    return 1;
  }
  if (is_unbound(*b)) {
    if (!is_term(*a)) return 0;
    bind_value(b, *a);
    return 1;
  }
  switch (a->tag) {
    case TAG_INT:
    case TAG_ATOM:
    case TAG_STREAM:
    case TAG_OBJECT:
      return b->tag == a->tag && b->value == a->value;
    case TAG_FLOAT:
      return is_float(*b) && same_float(*a, *b);
    case TAG_STRUCT:
    case TAG_STATIC_STRUCT:
      return is_struct(*b) && same_functor(*a, *b) ? -1 : 0;
    case TAG_LIST:
    case TAG_STATIC_LIST:
      return is_list(*b) ? -1 : 0;
    default:
      return 0;
  }
}

// Two dereferenced compounds of one shape (unify_leaf answered -1): their parts pairwise, the
// last one by iteration. A part that is a variable or a constant is settled here, without a
// call. Only the iterations count steps: a walk that never ends either goes ever deeper, which
// the native stack ends, or iterates without end at some depth. Written once, inlined into
// unify (whose calls mostly end at the first pair) and into the function that recurses.
static int unify_parts(cell* a, cell* b);
__attribute__((always_inline)) static inline int unify_parts_body(cell* a, cell* b) {
  for (;;) {
    cell* x = ptr_of(*a);
    cell* y = ptr_of(*b);
    if (x == y) return 1;
    unsigned first = 0, last = 1;  // a list's head and tail
    if (is_struct(*a)) first = 1, last = arity_of(*a);
    for (unsigned i = first; i < last; i++) {
      cell* p = deref_ptr(x + i);
      cell* q = deref_ptr(y + i);
      if (p == q) continue;
      int leaf = unify_leaf(p, q);
      if (leaf == 1) continue;
      if (leaf == 0) return 0;
      if (native_depth_reached()) return unify_too_deep();
      int r = unify_parts(p, q);
      if (r != 1) return r;
    }
    a = deref_ptr(x + last);
    b = deref_ptr(y + last);
    if (a == b) return 1;
    // Two list cells are the usual next pair along a list: they need none of the leaf's
    // tests, which answer -1 for them (a tenth of the time of a long list's walk).
    if (a->tag != TAG_LIST || b->tag != TAG_LIST) {
      int leaf = unify_leaf(a, b);
      if (leaf >= 0) return leaf;
    }
    if (--unify_steps_left == 0 && unify_roots_cyclic()) return UNIFY_CYCLIC;
  }
}
static int unify_parts(cell* a, cell* b) { return unify_parts_body(a, b); }

// Unification of rational trees: a pair of compounds met again is taken as unified (what it
// needs is already being done), so the walk ends after at most one visit of each pair of
// blocks. Iterative, with its own stack; the bindings are those the walk above makes.
static int unify_rational(cell* a, cell* b) {
  struct pair_hash {
    size_t operator()(const std::pair<cell*, cell*>& p) const {
      return std::hash<uintptr_t>()(reinterpret_cast<uintptr_t>(p.first) * 31 +
                                    reinterpret_cast<uintptr_t>(p.second));
    }
  };
  static std::vector<std::pair<cell*, cell*>> todo;
  static std::unordered_set<std::pair<cell*, cell*>, pair_hash> done;
  todo.clear();
  done.clear();
  todo.emplace_back(a, b);
  while (!todo.empty()) {
    a = deref_ptr(todo.back().first);
    b = deref_ptr(todo.back().second);
    todo.pop_back();
    if (a == b) continue;
    int leaf = unify_leaf(a, b);
    if (leaf == 0) return 0;
    if (leaf == 1) continue;
    cell* x = ptr_of(*a);
    cell* y = ptr_of(*b);
    if (x == y || !done.emplace(x, y).second) continue;
    unsigned first = is_struct(*a) ? 1 : 0;
    unsigned last = is_struct(*a) ? arity_of(*a) : 1;
    for (unsigned i = last + 1; i-- > first;) todo.emplace_back(x + i, y + i);
  }
  return 1;
}

int unify(cell* a, cell* b) {
  // Most unifications meet a variable or a constant at once: they need no step count.
  cell* x = deref_ptr(a);
  cell* y = deref_ptr(b);
  if (x == y) return 1;
  int leaf = unify_leaf(x, y);
  if (leaf >= 0) return leaf;
  unify_roots[0] = a;
  unify_roots[1] = b;
  int r = unify_parts_body(x, y);
  return r == UNIFY_CYCLIC ? unify_rational(a, b) : r;
}

// ---- binders -------------------------------------------------------------------------------
// The one body of every binder: an unbound cell is bound (trailed first), else compared.
static int bind_constant(cell* t, cell k) {
  t = deref_ptr(t);
  if (is_unbound(*t)) {
    bind_value(t, k);
    return 1;
  }
  return t->tag == k.tag && t->value == k.value;
}

int get_atom(cell* t, word atom) { return bind_constant(t, atom_cell(atom)); }
int get_integer(cell* t, word n) { return bind_constant(t, int_cell(n)); }
int get_nil(cell* t) { return bind_constant(t, atom_cell(ATOM_NIL)); }
int unify_atom(cell* t, word atom) { return bind_constant(t, atom_cell(atom)); }
int unify_integer(cell* t, word n) { return bind_constant(t, int_cell(n)); }
int unify_nil(cell* t) { return bind_constant(t, atom_cell(ATOM_NIL)); }
int unify_on_off(cell* t, int flag) { return unify_atom(t, flag ? ATOM_ON : ATOM_OFF); }

// ---- builtin entries -----------------------------------------------------------------------
// A type-test builtin: the entry check, then the test on its one argument.
static step type_test(frame* f, bool (*test)(const cell*)) {
  entry_check(f);
  return test(arg_cell(f, 1, 0)) ? SUCCEED : FAIL;
}

step bi_atom_1(frame* f) { return type_test(f, test_atom); }
step bi_atomic_1(frame* f) { return type_test(f, test_atomic); }
step bi_float_1(frame* f) { return type_test(f, test_float); }
step bi_integer_1(frame* f) { return type_test(f, test_integer); }
step bi_number_1(frame* f) { return type_test(f, test_number); }
step bi_list_1(frame* f) { return type_test(f, test_list); }
step bi_compound_1(frame* f) { return type_test(f, test_compound); }
step bi_var_1(frame* f) { return type_test(f, test_var); }
step bi_nonvar_1(frame* f) { return type_test(f, test_nonvar); }

step bi_unify_2(frame* f) {
  entry_check(f);
  return unify(arg_cell(f, 2, 0), arg_cell(f, 2, 1)) ? SUCCEED : FAIL;
}
