// Unification: binding direction, trailing, floats, static terms, deep terms; the binders and
// the type tests.
#include "adapters.h"
#include "float_box.h"
#include "foreign.h"
#include "term_builder.h"
#include "test_support.h"

namespace {

class UnifyTest : public EngineTest {};

// These numbers only need to differ from one another and from the other atoms the cases use, 7 and
// ATOM_NIL.
constexpr word F = 500, G = 501, A = 502, B = 503;  // atom numbers of the tests

// Counted from trail_base, so the exact counts the cases expect take the trail to be empty when
// each case starts.
uword trailed() { return static_cast<uword>(trail_top - trail_base); }

// Both v with itself and a reference to v with v dereference to the same cell, so nothing is bound
// and nothing is trailed.
TEST_F(UnifyTest, SelfUnificationBindsAndTrailsNothing) {
  cell* v = new_var();
  cell* r = new_cell(ref_cell(v));
  EXPECT_TRUE(unify(v, v));
  EXPECT_TRUE(unify(r, v));
  EXPECT_TRUE(is_unbound(*v));
  EXPECT_EQ(trailed(), 0u);
}

// g2 is allocated after g1, so g2 is the younger one and is made to point to g1.
TEST_F(UnifyTest, YoungerVariableIsBoundToOlderAndLocalToGlobal) {
  cell* g1 = new_var();
  cell* g2 = new_var();
  EXPECT_TRUE(unify(g1, g2));
  EXPECT_TRUE(is_unbound(*g1));
  EXPECT_EQ(ptr_of(*g2), g1);

  cell* l = local_push(unbound_cell());
  cell* g = new_var();
  EXPECT_TRUE(unify(g, l));  // the local one is bound, whichever side it is on
  EXPECT_TRUE(is_unbound(*g));
  EXPECT_EQ(ptr_of(*l), g);
  // Both bindings are trailed, in the order they were made: g2 first, then the local cell.
  ASSERT_EQ(trailed(), 2u);
  EXPECT_EQ(trail_base[0], g2);
  EXPECT_EQ(trail_base[1], l);
}

TEST_F(UnifyTest, AtomicCases) {
  struct row {
    const char* what;
    cell* a;
    cell* b;
    int expect;
  } rows[] = {
      {"1 and 1.0", new_int(1), new_float_cell(1.0), 0},
      {"0.0 and -0.0", new_float_cell(0.0), new_float_cell(-0.0), 0},
      {"1.5 and 1.5 in two boxes", new_float_cell(1.5), new_float_cell(1.5), 1},
      {"atom and integer of one value", new_atom(7), new_int(7), 0},
      {"a and a", new_atom(A), new_atom(A), 1},
      {"a and b", new_atom(A), new_atom(B), 0},
      {"f(a) and f(a, a)", new_struct(F, {new_atom(A)}), new_struct(F, {new_atom(A), new_atom(A)}), 0},
      {"f(a) and g(a)", new_struct(F, {new_atom(A)}), new_struct(G, {new_atom(A)}), 0},
      {"[a] and f(a)", new_list({new_atom(A)}), new_struct(F, {new_atom(A)}), 0},
      {"[] and [a]", new_atom(ATOM_NIL), new_list({new_atom(A)}), 0},
  };
  for (const row& r : rows) {
    EXPECT_EQ(unify(r.a, r.b), r.expect) << r.what;
    EXPECT_EQ(unify(r.b, r.a), r.expect) << r.what << ", swapped";
  }
  EXPECT_EQ(trailed(), 0u);
}

// The variable takes the whole term cell (tag, arity, float value) rather than a reference, so it
// can be read directly without dereferencing.
TEST_F(UnifyTest, BindingCopiesTheWholeTermCell) {
  cell* v = new_var();
  cell* s = new_struct(F, {new_int(1), new_int(2)});
  ASSERT_TRUE(unify(v, s));
  EXPECT_EQ(v->tag, TAG_STRUCT);
  EXPECT_EQ(arity_of(*v), 2u);
  cell* w = new_var();
  cell* d = new_float_cell(2.5);
  ASSERT_TRUE(unify(d, w));
  EXPECT_EQ(float_of(*w), 2.5);
}

// Static data as a compiled module lays it out: size(8, [1, 2]) with tags 7 and 8.
struct static_term {
  // Layout: [0] is a struct header with arity 2 pointing to [1]; [1] holds the functor F; [2]
  // holds 8; [3] is a list cell pointing to the pair [4]/[5]; [5] points to the pair [6]/[7]; [7]
  // is nil, which ends the list.
  cell cells[8];
  cell* term() { return &cells[0]; }
  static_term() {
    cells[0] = make_cell(TAG_STATIC_STRUCT, word_of_ptr(&cells[1]), 2);
    cells[1] = atom_cell(F);
    cells[2] = int_cell(8);
    cells[3] = make_cell(TAG_STATIC_LIST, word_of_ptr(&cells[4]));
    cells[4] = int_cell(1);
    cells[5] = make_cell(TAG_STATIC_LIST, word_of_ptr(&cells[6]));
    cells[6] = int_cell(2);
    cells[7] = atom_cell(ATOM_NIL);
  }
};

// A static term unifies in both directions with an equal term built on the stack.
TEST_F(UnifyTest, StaticTermsUnifyWithTheirStackTwins) {
  static_term st;
  cell* equal = new_struct(F, {new_int(8), new_list({new_int(1), new_int(2)})});
  EXPECT_TRUE(unify(st.term(), equal));
  EXPECT_TRUE(unify(equal, st.term()));

  cell* x = new_var();
  cell* t = new_var();
  cell* open = new_struct(F, {x, new_list({new_int(1)}, t)});
  EXPECT_TRUE(unify(open, st.term()));
  EXPECT_TRUE(is_integer_value(x, 8));
  // t is bound to cell [5], the static pair holding 2, rather than to a copy of it.
  EXPECT_EQ(deref(*t).tag, TAG_STATIC_LIST) << "the tail is bound to the static pair itself";

  cell* other = new_struct(F, {new_int(8), new_list({new_int(1), new_int(3)})});
  // The terms differ only in the last element, 3 against 2.
  EXPECT_FALSE(unify(st.term(), other));
}

// x is bound to 1 before a fails against b, so y is never reached. Unify leaves the binding of x
// in place; undoing it is the trail's job.
TEST_F(UnifyTest, ArgumentsUnifyInOrderAndStopAtTheFirstFailure) {
  cell* x = new_var();
  cell* y = new_var();
  cell* a = new_struct(F, {x, new_atom(A), y});
  cell* b = new_struct(F, {new_int(1), new_atom(B), new_int(3)});
  EXPECT_FALSE(unify(a, b));
  EXPECT_TRUE(is_integer_value(x, 1));
  EXPECT_TRUE(is_unbound(y));
}

// [T1, ..., Tn] in one block of pairs: integers 1..n, or fresh variables.
cell* long_list(word n, bool vars) {
  cell* pairs = held_global_alloc(2 * static_cast<uword>(n));
  for (word i = 0; i < n; i++) {
    pairs[2 * i] = vars ? unbound_cell() : int_cell(i + 1);
    pairs[2 * i + 1] = i + 1 < n ? list_cell(pairs + 2 * i + 2) : atom_cell(ATOM_NIL);
  }
  return new_cell(list_cell(pairs));
}

// A term nested `depth` deep, each level a block of `width` cells whose `slot` holds the next
// level: f(T, b) nests through first arguments, [T] through list heads, g(T) through last
// arguments.
cell* nested(word depth, cell (*level)(cell* block), unsigned width, unsigned slot) {
  cell* blocks = held_global_alloc(width * static_cast<uword>(depth));
  cell inner = atom_cell(A);
  for (word i = 0; i < depth; i++) {
    cell* block = blocks + width * i;
    cell c = level(block);
    block[slot] = inner;
    inner = c;
  }
  return new_cell(inner);
}
// A block of 3 cells: functor, slot 1, then b, making f(T, b).
cell first_arg_level(cell* b) {
  b[0] = atom_cell(F);
  b[2] = atom_cell(B);
  return struct_cell(b, 2);
}
// A block of 2 cells: head slot 0, then a nil tail, making [T].
cell list_head_level(cell* b) {
  b[1] = atom_cell(ATOM_NIL);
  return list_cell(b);
}
// A block of 2 cells: functor G, then slot 1, making g(T).
cell last_arg_level(cell* b) {
  b[0] = atom_cell(G);
  return struct_cell(b, 1);
}

// Native recursion gets only `bytes` of stack below the caller while it lives.
struct stack_budget {
  // saved is set by its member initializer before the constructor body moves the floor, so the
  // destructor restores the caller's floor.
  char* saved = native_stack_floor;
  explicit stack_budget(uword bytes) {
    native_stack_floor = static_cast<char*>(__builtin_frame_address(0)) - bytes;
  }
  ~stack_budget() { native_stack_floor = saved; }
};

class DeepUnifyTest : public EngineTest {
 protected:
  void SetUp() override {
    area_sizes s = default_area_sizes;
    // 8 << 20 is 8388608, the size given to the global area.
    s.global = 8 << 20;  // room for a few terms of a million levels
    allocate(s);
  }
};

TEST_F(DeepUnifyTest, MillionElementListsUnifyWithoutNativeRecursion) {
  const word n = stress_sized(1000000, 20000);
  cell* vars = long_list(n, true);
  cell* ints = long_list(n, false);
  cell* ints2 = long_list(n, false);
  // Follows tails until one is an atom, the nil; last ends on the final pair, whose first cell is
  // the element.
  cell* last = ptr_of(*ints2);  // the last element of ints2
  while (!is_atom(last[1])) last = ptr_of(last[1]);
  // 64 KiB of native stack is too little for recursion per element at this length, so an error
  // code of 0 shows the unification ran without native recursion.
  stack_budget budget(64 << 10);
  EXPECT_EQ(code_of([&] { EXPECT_TRUE(unify(vars, ints)); }), 0);
  // Each of the n variables was bound once, so there are n trail entries.
  EXPECT_EQ(trailed(), static_cast<uword>(n));
  *last = int_cell(-1);
  EXPECT_EQ(code_of([&] { EXPECT_FALSE(unify(vars, ints2)); }), 0);
}

TEST_F(DeepUnifyTest, MillionDeepLastArgumentsUnifyWithoutNativeRecursion) {
  const word n = stress_sized(1000000, 20000);
  cell* deep = nested(n, last_arg_level, 2, 1);
  cell* deep2 = nested(n, last_arg_level, 2, 1);
  stack_budget budget(64 << 10);
  EXPECT_EQ(code_of([&] { EXPECT_TRUE(unify(deep, deep2)); }), 0);
}

// Nesting through first arguments or list heads, unlike the cases above, must raise
// ERR_LOCAL_OVERFLOW within a 1 MiB budget.
TEST_F(DeepUnifyTest, MillionDeepNestingRaisesLocalOverflow) {
  const word n = stress_sized(1000000, 50000);
  for (bool in_list : {true, false}) {
    // Resetting global_top each round lets the second shape reuse the space taken by the first.
    global_top = global_base;
    cell* a = in_list ? nested(n, list_head_level, 2, 0) : nested(n, first_arg_level, 3, 1);
    cell* b = in_list ? nested(n, list_head_level, 2, 0) : nested(n, first_arg_level, 3, 1);
    {
      stack_budget budget(1 << 20);
      EXPECT_EQ(code_of([&] { unify(a, b); }), ERR_LOCAL_OVERFLOW) << in_list;
    }
    EXPECT_TRUE(unify(new_int(1), new_int(1))) << "the engine goes on after the error";
  }
}

// ---- binders -------------------------------------------------------------------------------
TEST_F(UnifyTest, BindersBindUnboundCellsAndCompareTheRest) {
  // Each row pairs a binder with the cell it should leave in an unbound variable.
  struct row {
    const char* what;
    int (*bind)(cell*);
    cell bound;
  } rows[] = {
      {"get_atom", [](cell* t) { return get_atom(t, A); }, atom_cell(A)},
      {"get_integer", [](cell* t) { return get_integer(t, -5); }, int_cell(-5)},
      {"get_nil", [](cell* t) { return get_nil(t); }, atom_cell(ATOM_NIL)},
      {"unify_atom", [](cell* t) { return unify_atom(t, A); }, atom_cell(A)},
      {"unify_integer", [](cell* t) { return unify_integer(t, 9); }, int_cell(9)},
      {"unify_nil", [](cell* t) { return unify_nil(t); }, atom_cell(ATOM_NIL)},
      {"unify_on_off 1", [](cell* t) { return unify_on_off(t, 1); }, atom_cell(ATOM_ON)},
      {"unify_on_off 0", [](cell* t) { return unify_on_off(t, 0); }, atom_cell(ATOM_OFF)},
  };
  for (const row& r : rows) {
    // Trail growth is measured from this mark, so each row has to add exactly one entry.
    cell** mark = trail_top;
    cell* v = new_var();
    cell* via_ref = new_cell(ref_cell(v));
    EXPECT_TRUE(r.bind(via_ref)) << r.what;
    EXPECT_EQ(v->tag, r.bound.tag) << r.what;
    EXPECT_EQ(v->value, r.bound.value) << r.what;
    EXPECT_EQ(trail_top - mark, 1) << r.what;
    // The variable is now bound to that constant, so the binder only compares it and trails
    // nothing more.
    EXPECT_TRUE(r.bind(v)) << r.what << ": the same constant again";
    EXPECT_EQ(trail_top - mark, 1) << r.what;
    // A structure and an integer of another value both fail.
    EXPECT_FALSE(r.bind(new_struct(F, {v}))) << r.what;
    EXPECT_FALSE(r.bind(new_int(12345))) << r.what;
  }
}

// ---- type tests ----------------------------------------------------------------------------
TEST_F(UnifyTest, TypeTests) {
  static_term st;
  struct row {
    const char* what;
    cell* t;
    // var nonvar atom integer float number atomic list compound
    const char* expect;
  } rows[] = {
      {"_", new_var(), "100000000"},
      {"1", new_int(1), "010101100"},
      {"1.5", new_float_cell(1.5), "010011000"},
      {"a", new_atom(A), "011000100"},
      {"[]", new_atom(ATOM_NIL), "011000100"},
      {"[a]", new_list({new_atom(A)}), "010000011"},
      {"f(a)", new_struct(F, {new_atom(A)}), "010000001"},
      {"static f(8, [1,2])", st.term(), "010000001"},
      {"static [1, 2]", &st.cells[3], "010000011"},
  };
  // These are in the same order as the columns of each row's expect string.
  bool (*tests[])(const cell*) = {test_var,    test_nonvar, test_atom,   test_integer, test_float,
                                  test_number, test_atomic, test_list,   test_compound};
  for (const row& r : rows) {
    cell* via_ref = new_cell(ref_cell(r.t));
    // Each type check gets a reference to the term, so the checks must dereference it.
    for (int i = 0; i < 9; i++) EXPECT_EQ(tests[i](via_ref), r.expect[i] == '1') << r.what << " test " << i;
  }
}

TEST_F(UnifyTest, TypeTestAndUnifyEntriesReadTheirArgumentsFromTheLocalStack) {
  frame f{};
  entry_check(&f);
  cell* x = new_var();
  EXPECT_EQ(call_builtin(&f, bi_number_1, {new_float_cell(1.5)}), SUCCEED);
  EXPECT_EQ(call_builtin(&f, bi_atomic_1, {new_float_cell(1.5)}), FAIL);
  EXPECT_EQ(call_builtin(&f, bi_list_1, {new_atom(ATOM_NIL)}), FAIL);
  EXPECT_EQ(call_builtin(&f, bi_var_1, {x}), SUCCEED);
  // The unification binds x, so nonvar then succeeds on the same cell.
  EXPECT_EQ(call_builtin(&f, bi_unify_2, {x, new_atom(A)}), SUCCEED);
  EXPECT_TRUE(is_atom(x));
  EXPECT_EQ(call_builtin(&f, bi_nonvar_1, {x}), SUCCEED);
}

}  // namespace
