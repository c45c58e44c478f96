// The check for cyclic terms: exact on trees, on terms that share their parts and on cycles
// through last cells, first arguments and list heads, however long or deep; every mark is
// cleared after it; the walk with a test visits each block once.
#include <functional>
#include <string>
#include <vector>

#include "cyclic_terms.h"
#include "float_box.h"
#include "term_builder.h"
#include "test_support.h"

namespace {

constexpr word F = 500, G = 501, A = 502;  // atom numbers of the tests

class CyclicTermsTest : public EngineTest {
 protected:
  void SetUp() override {
    area_sizes s = default_area_sizes;
    s.global = 4 << 20;  // room for lists of a few hundred thousand elements
    allocate(s);
  }
};

// [1..n|Tail] in one block of pairs; the tail cell of the last pair is answered in *tail.
cell* int_list(word n, cell** tail) {
  cell* pairs = held_global_alloc(2 * static_cast<uword>(n));
  for (word i = 0; i < n; i++) {
    pairs[2 * i] = int_cell(i + 1);
    pairs[2 * i + 1] = i + 1 < n ? list_cell(pairs + 2 * i + 2) : atom_cell(ATOM_NIL);
  }
  *tail = pairs + 2 * n - 1;
  return new_cell(list_cell(pairs));
}

// f(f(...f(Inner, a)..., a), a), n deep through first arguments; the innermost block's first
// argument cell is answered in *inner.
cell* first_arg_nest(word n, cell** inner) {
  cell* blocks = held_global_alloc(3 * static_cast<uword>(n));
  cell below = atom_cell(A);
  for (word i = 0; i < n; i++) {
    cell* b = blocks + 3 * i;
    b[0] = atom_cell(F);
    b[1] = below;
    b[2] = atom_cell(A);
    below = struct_cell(b, 2);
  }
  *inner = blocks + 1;
  return new_cell(below);
}

// dag(0) = a, dag(N) = f(T, T) with T = dag(N - 1): N + 1 blocks, a tree of 2^(N+1) - 1 nodes.
cell* dag(word n) {
  cell t = atom_cell(A);
  for (word i = 0; i < n; i++) {
    cell* b = held_global_alloc(3);
    b[0] = atom_cell(F);
    b[1] = t;
    b[2] = t;
    t = struct_cell(b, 2);
  }
  return new_cell(t);
}

bool marks_clear() {
  for (cell* p = global_base; p < global_top; p++)
    if (p->mark != 0) return false;
  return true;
}

struct shape {
  const char* name;
  std::function<cell*()> make;
  bool cyclic;
};

TEST_F(CyclicTermsTest, AnswersExactlyAndLeavesNoMark) {
  const word n = stress_sized(300000, 3000);
  const word deep = stress_sized(100000, 3000);  // deeper than the walk without marks goes
  const std::vector<shape> shapes = {
      {"long list", [&] { cell* t; return int_list(n, &t); }, false},
      {"list whose tail is its first pair",
       [&] {
         cell* t;
         cell* l = int_list(n, &t);
         *t = *l;
         return l;
       },
       true},
      {"list whose tail is a middle pair",
       [&] {
         cell* t;
         cell* l = int_list(n, &t);
         *t = list_cell(ptr_of(*l) + n);
         return l;
       },
       true},
      {"list whose tail is a reference to itself",
       [&] {
         cell* t;
         cell* l = int_list(n, &t);
         *t = ref_cell(l);
         return l;
       },
       true},
      {"list whose last element is the list",
       [&] {
         cell* t;
         cell* l = int_list(n, &t);
         *(t - 1) = *l;
         return l;
       },
       true},
      {"a list twice in one structure",
       [&] {
         cell* t;
         cell* l = int_list(n, &t);
         return new_struct(G, {l, l});
       },
       false},
      {"dag(24)", [&] { return dag(24); }, false},
      {"dag(24) whose leaf is the whole",
       [&] {
         cell* d = dag(24);
         cell* b = ptr_of(*d);
         while (is_struct(b[1])) b = ptr_of(b[1]);
         b[2] = *d;  // the innermost block's last argument
         return d;
       },
       true},
      {"nesting through first arguments", [&] { cell* in; return first_arg_nest(deep, &in); }, false},
      {"nesting through first arguments, closed",
       [&] {
         cell* in;
         cell* t = first_arg_nest(deep, &in);
         *in = *t;
         return t;
       },
       true},
      {"short nesting through first arguments, closed",
       [&] {
         cell* in;
         cell* t = first_arg_nest(3, &in);
         *in = *t;
         return t;
       },
       true},
      {"structure that is its own first argument",
       [&] {
         cell* x = new_var();
         cell* s = new_struct(F, {x, new_atom(A)});
         *x = *s;
         return s;
       },
       true},
      {"list that is its own head",
       [&] {
         cell* x = new_var();
         cell* l = new_list({x});
         *x = *l;
         return l;
       },
       true},
      {"cycle entered through a shared part",
       [&] {
         cell* x = new_var();
         cell* s = new_struct(G, {new_atom(A), x});
         cell* t = new_struct(F, {s, s});
         *x = *t;
         return t;
       },
       true},
  };
  for (const shape& s : shapes) {
    global_top = global_base;
    held_cells_top = nullptr;
    cell* t = s.make();
    EXPECT_EQ(term_cyclic(t), s.cyclic) << s.name;
    EXPECT_TRUE(marks_clear()) << s.name;
    // As the second of two terms, the first a long list of its own.
    cell* tail;
    const cell* two[2] = {int_list(1000, &tail), t};
    EXPECT_EQ(terms_cyclic(two, 2), s.cyclic) << s.name;
    EXPECT_TRUE(marks_clear()) << s.name;
  }
}

TEST_F(CyclicTermsTest, TwoRootsThatShareAreNoCycle) {
  cell* t;
  cell* l = int_list(1000, &t);
  cell* s = new_struct(F, {l, new_atom(A)});
  const cell* two[2] = {l, s};
  EXPECT_FALSE(terms_cyclic(two, 2));
  const cell* same[2] = {s, s};
  EXPECT_FALSE(terms_cyclic(same, 2));
  EXPECT_TRUE(marks_clear());
}

bool is_integer_7(cell c) { return is_int(c) && int_of(c) == 7; }

TEST_F(CyclicTermsTest, WalkWithATestEndsOnCyclesAndFindsWhatIsThere) {
  cell* t;
  cell* l = int_list(100, &t);
  *t = *l;  // cyclic
  EXPECT_TRUE(term_reaches(l, is_integer_7));
  EXPECT_TRUE(marks_clear());
  *(ptr_of(*l) + 12) = int_cell(0);  // the 7 taken out
  EXPECT_FALSE(term_reaches(l, is_integer_7));
  EXPECT_TRUE(marks_clear());
  EXPECT_FALSE(term_reaches(dag(24), is_integer_7));
  EXPECT_TRUE(marks_clear());
}

}  // namespace
