// The global-stack collector: roots (local stack, frame chain, root blocks), sliding that keeps
// order and sharing, trail and frame-mark relocation, error 18, s_greclaim/0 and s_verbos/2.
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "adapters.h"
#include "build.h"
#include "fixed_atoms.h"
#include "float_box.h"
#include "global_gc.h"
#include "term_access.h"
#include "term_builder.h"
#include "test_support.h"
#include "unify.h"

// Declared here so the tests can call the two builtins directly through call_builtin, with cells
// as their arguments.
step bi_s_greclaim_0(frame* f);
step bi_s_verbos_2(frame* f);

namespace {

class GlobalGcTest : public EngineTest {};

// Random steps use F, F+1 and F+2 as functors, so structures with the same arity can still differ
// by name.
constexpr word F = 500;  // an atom number used as a functor

// Global cells nothing refers to, so that live cells above them must move.
void make_garbage(frame* f, uword n) {
  // Each cell gets its index, so the block holds plain integers and no references; since nothing
  // keeps g, these cells are dead at the next collection.
  cell* g = global_alloc(f, n);
  for (uword i = 0; i < n; i++) g[i] = int_cell(static_cast<word>(i));
}

// A collection on behalf of f, as a callee of f would run it.
void collect_for(frame* f) {
  // The collection runs in a child frame c, so f's own cells and marks are handled the way a
  // caller's are; c lives on the C stack only for this call.
  frame c = child_of(f, nullptr, nullptr);
  global_gc(&c, 0);
}

// ---- canonical dump --------------------------------------------------------------------------
// The term's text with every variable and every compound block named by its first
// occurrence: equal dumps mean equal terms with the same sharing and the same variables.
struct dumper {
  // Each address already met maps to the number it was given, in order of first visit.
  std::map<const cell*, int> names;
  std::string out;

  // On a first visit it gives the next number and writes kind, number and '=', so the contents
  // follow; later visits write only kind and number. Example: one variable met twice dumps as
  // '_0=' and then '_0'.
  bool seen(const cell* p, char kind) {
    auto it = names.find(p);
    if (it != names.end()) {
      out += kind + std::to_string(it->second);
      return true;
    }
    int n = static_cast<int>(names.size());
    names[p] = n;
    out += kind + std::to_string(n) + "=";
    return false;
  }
  void term(const cell* p) {
    // Reference chains are followed first, so a bound variable dumps as its value and two
    // references to one variable get one name.
    p = deref_ptr(const_cast<cell*>(p));
    cell c = *p;
    char buf[40];
    switch (c.tag) {
      case TAG_UNBOUND: seen(p, '_'); return;
      case TAG_INT: out += std::to_string(int_of(c)); return;
      case TAG_ATOM: out += "a" + std::to_string(atom_of(c)); return;
      case TAG_FLOAT:
        // %a writes the exact bits in hex, so any change to a moved float shows in the dump.
        std::snprintf(buf, sizeof buf, "%a", float_of(c));
        out += buf;
        return;
      case TAG_STRUCT:
        // The name comes from the block's address, so a structure shared by two pool cells dumps
        // once in full and then as a back reference; two separate copies would dump differently.
        if (seen(ptr_of(c), 's')) return;
        out += "f" + std::to_string(atom_of(ptr_of(c)[0])) + "(";
        for (unsigned i = 1; i <= arity_of(c); i++) {
          term(ptr_of(c) + i);
          out += ",";
        }
        out += ")";
        return;
      case TAG_LIST:
        if (seen(ptr_of(c), 'l')) return;
        out += "[";
        term(ptr_of(c));
        out += "|";
        term(ptr_of(c) + 1);
        out += "]";
        return;
      // Any other tag is written with its number, so it shows up in the comparison and is not
      // skipped.
      default: out += "?" + std::to_string(c.tag); return;
    }
  }
};

// One dumper serves the whole range, so names are numbered across all the cells and sharing
// between cells shows.
std::string dump_cells(const cell* from, const cell* to) {
  dumper d;
  for (const cell* c = from; c < to; c++) {
    d.term(c);
    d.out += "\n";
  }
  return d.out;
}

// ---- roots and relocation -------------------------------------------------------------------
TEST_F(GlobalGcTest, TermReachedFromFrameCellsAndLocalStackSurvivesOnceAndMovesDown) {
  frame outer{};
  entry_check(&outer);
  make_garbage(&outer, 50);
  frame owner = child_of(&outer, nullptr, nullptr);
  entry_check(&owner);
  frame_alloc(&owner, 4, 1);
  cell* one = local_push(int_cell(1));
  build_struct(&owner, var_cell(&owner, 0), F, {one, one});
  // A second reference to the same struct, from the local stack: both roots must be rewritten to
  // one new address, not to two copies.
  cell* kept = local_push(*var_cell(&owner, 0));

  collect_for(&owner);  // (the stress build has collected the garbage already)
  EXPECT_EQ(owner.global_mark, global_base) << "the frame mark moved with its cells";
  EXPECT_EQ(outer.global_mark, global_base) << "a frame whose cells all died: the place above";
  // Of the 50 garbage cells and what the owner built, four cells stay, and the struct is expected
  // right after var cell 0.
  EXPECT_EQ(global_top, global_base + 4);
  cell s = *var_cell(&owner, 0);
  ASSERT_EQ(s.tag, TAG_STRUCT);
  EXPECT_EQ(ptr_of(s), var_cell(&owner, 0) + 1) << "the order of live cells is kept";
  EXPECT_EQ(kept->value, s.value) << "both references point to the one new place";
  EXPECT_EQ(int_of(ptr_of(s)[2]), 1);
}

TEST_F(GlobalGcTest, FloatsMoveWithTheirBoxAndFloatsOutsideTheStackStayPut) {
  static cell heap_box[2];  // stands for a box in the clause heap
  fill_float_box(heap_box, 2.25);
  frame f{};
  entry_check(&f);
  make_garbage(&f, 10);
  cell* d = local_push(int_cell(0));
  build_float(&f, -1.5, d);
  // A float cell whose box lies outside the global stack: the collector must leave its pointer as
  // it is.
  local_push(make_cell(TAG_FLOAT, word_of_ptr(heap_box)));
  collect_for(&f);
  EXPECT_EQ(ptr_of(*d), global_base) << "the box slid down with the float";
  EXPECT_EQ(float_of(*d), -1.5);
  EXPECT_EQ(ptr_of(local_top[-1]), heap_box);
  // Only the moved box remains, two cells; the 10 garbage cells are gone.
  EXPECT_EQ(global_top, global_base + 2);
}

TEST_F(GlobalGcTest, RootBlockKeepsAPartlyFilledBlockAndItsCursor) {
  frame f{};
  entry_check(&f);
  make_garbage(&f, 7);
  frame g = child_of(&f, nullptr, nullptr);
  entry_check(&g);
  cell* block = global_alloc(&g, 3);
  for (int i = 0; i < 3; i++) block[i] = unbound_cell();
  block[0] = int_cell(9);
  // Only the root-block cell of length 3 and a reference into its middle reach the block, so the
  // two unbound cells must survive although nothing else points at them.
  cell* root = local_push(root_block_cell(block, 3));
  cell* cursor = local_push(ref_cell(block + 1));
  collect_for(&g);  // g's own cells are not roots: only the root cell keeps the block
  EXPECT_EQ(ptr_of(*root), global_base);
  EXPECT_EQ(ptr_of(*cursor), global_base + 1);
  EXPECT_EQ(int_of(global_base[0]), 9);
  EXPECT_EQ(global_top, global_base + 3);
}

TEST_F(GlobalGcTest, NamedVariableKeepsItsNameCell) {
  frame f{};
  entry_check(&f);
  make_garbage(&f, 5);
  cell* v = global_alloc(&f, 2);
  v[0] = unbound_cell();
  // A named unbound cell has its name in the next cell; the collector must keep that cell with it,
  // though no reference points at it.
  v[0].named = 1;
  v[1] = atom_cell(F);
  local_push(ref_cell(v));
  collect_for(&f);
  EXPECT_EQ(global_top, global_base + 2);
  EXPECT_EQ(atom_of(global_base[1]), F);
}

// ---- the trail ------------------------------------------------------------------------------
TEST_F(GlobalGcTest, DeadBindingsLeaveTheTrailAndSavedTrailTopsShrink) {
  frame outer{};
  entry_check(&outer);
  frame g = child_of(&outer, nullptr, nullptr);
  entry_check(&g);
  make_garbage(&g, 20);
  cell* cells = global_alloc(&g, 2);
  cells[0] = unbound_cell();  // dies
  cells[1] = unbound_cell();  // lives
  cell* live = local_push(ref_cell(cells + 1));
  // This binding is trailed but its cell dies, so the collection drops its entry.
  bind_value(cells, int_cell(1));
  // The trail top is saved between the two bindings; after the collection it must point to the
  // first kept entry at or above it, here the base.
  cell* saved = local_push(make_cell(TAG_TRAIL_MARK, word_of_ptr(trail_top)));
  bind_value(cells + 1, int_cell(2));
  ASSERT_EQ(trail_top - trail_base, 2);

  collect_for(&g);
  ASSERT_EQ(trail_top - trail_base, 1);
  EXPECT_EQ(trail_base[0], ptr_of(*live)) << "the entry follows its cell";
  EXPECT_EQ(reinterpret_cast<cell**>(ptr_of(*saved)), trail_base) << "first kept entry at or above";
  EXPECT_EQ(g.trail_mark, trail_base);
  // Undoing from g's mark runs the one remaining entry, so the moved cell goes back to unbound.
  frame_undo(&g);
  EXPECT_TRUE(is_unbound(*ptr_of(*live))) << "undoing restores exactly the live cell";
  EXPECT_EQ(trail_top, trail_base);
}

// ---- error 18 and the report ----------------------------------------------------------------
// One round: a callee builds [1..n] in the cell dst, cons by cons, and returns.
void build_numbers(frame* parent, cell* dst, int n) {
  // Each round runs in its own callee frame, so once it returns everything but the list stored
  // through dst is garbage.
  frame c = child_of(parent, nullptr, nullptr);
  entry_check(&c);
  *dst = atom_cell(ATOM_NIL);
  // head is a local root, so its integer survives a collection inside build_cons.
  cell* head = local_push(int_cell(0));
  // Counting down from n and putting each cons in front of dst leaves the list reading 1..n.
  for (int i = n; i >= 1; i--) {
    *head = int_cell(i);
    build_cons(&c, head, dst, dst);  // may collect
  }
  // Pops the callee's local cells, as a return would; after that only dst points at the list.
  local_top = c.args;
}

// Without gc_stress, 100 rounds of 100000 conses fit only because each earlier list is reclaimed;
// the stress build, which collects at entry checks, uses a smaller load.
constexpr int LIST_LENGTH = gc_stress ? 2000 : 100000;
constexpr int ROUNDS = gc_stress ? 3 : 100;

TEST_F(GlobalGcTest, ListsBuiltAndDroppedOverAndOverFitTheDefaultStack) {
  frame f{};
  entry_check(&f);
  // Each round overwrites dst and so drops the previous list.
  cell* dst = local_push(int_cell(0));
  unsigned long before = global_collections;
  int code = code_of([&] {
    for (int r = 0; r < ROUNDS; r++) build_numbers(&f, dst, LIST_LENGTH);
  });
  ASSERT_EQ(code, 0);
  EXPECT_GT(global_collections, before);
  cell c = *dst;
  for (int i = 1; i <= LIST_LENGTH; i++) {
    // The list is walked in full, so any cons lost or misplaced by a collection fails here.
    ASSERT_TRUE(is_list(c));
    ASSERT_EQ(int_of(ptr_of(c)[0]), i);
    c = ptr_of(c)[1];
  }
  EXPECT_EQ(atom_of(c), ATOM_NIL);
}

TEST_F(GlobalGcTest, KeepingEveryListAliveIsError18AfterTheReport) {
  if (gc_stress) {
    area_sizes s = default_area_sizes;
    s.global = 8;  // 8192 cells
    // The global area is made smaller, so the stress build's short lists still overflow it.
    allocate(s);
  }
  frame f{};
  entry_check(&f);
  gc_verbose_switch = true;
  CapturedOutput out;
  int code = code_of([&] {
    // A fresh local cell each round keeps every list alive, so no collection frees enough and the
    // allocation fails.
    for (int r = 0; r < ROUNDS; r++) build_numbers(&f, local_push(int_cell(0)), LIST_LENGTH);
  });
  gc_verbose_switch = false;
  EXPECT_EQ(code, ERR_GLOBAL_OVERFLOW);
  const std::string& text = CapturedOutput::text();
  // Only the last report counts: the collection that ran just before the error must have printed
  // its counts.
  size_t last = text.rfind("GLOBAL GC INVOKED ********");
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(text.find(" LEFT:", last), std::string::npos) << "the counts come before the error";
  // Even after the overflow, the top stays within the limit.
  EXPECT_LE(global_top, global_limit);
}

TEST_F(GlobalGcTest, VerboseSwitchAndTheReportLine) {
  frame f{};
  entry_check(&f);
  cell* old = held_global_alloc(1);
  *old = unbound_cell();
  make_garbage(&f, 30);
  cell* on = local_push(atom_cell(ATOM_ON));  // not on the global stack: holds nothing
  cell* top = global_top;
  // s_verbos(Old, New): Old must unify with the current setting, off here, and then the switch
  // becomes New.
  EXPECT_EQ(call_builtin(&f, bi_s_verbos_2, {old, on}), SUCCEED);
  EXPECT_EQ(atom_of(deref(*old)), ATOM_OFF);
  CapturedOutput out;
  EXPECT_EQ(call_builtin(&f, bi_s_greclaim_0, {}), SUCCEED);
  EXPECT_LT(global_top, top);
  // The stress build has collected at the entry checks already, and reports each time.
  long collected = gc_stress ? 0 : static_cast<long>(top - global_top);
  char want[120];
  std::snprintf(want, sizeof want, "GLOBAL GC INVOKED ******** COLLECTED:%ld USING:%ld LEFT:%ld%c",
                collected, static_cast<long>(global_top - global_base),
                static_cast<long>(global_limit - global_top), NEWLINE_CODE);
  const std::string& text = CapturedOutput::text();
  // The stress build has printed earlier reports, so only the end of the text is checked.
  if (gc_stress)
    EXPECT_TRUE(text.ends_with(want)) << text;
  else
    EXPECT_EQ(text, want);

  EXPECT_EQ(call_builtin(&f, bi_s_verbos_2, {new_atom(ATOM_OFF), new_atom(ATOM_OFF)}), FAIL)
      << "Old must unify";
  EXPECT_TRUE(gc_verbose_switch) << "and nothing changes when it does not";
  // A New that is not on or off, an integer or the empty list, is a type error.
  EXPECT_EQ(code_of([&] { call_builtin(&f, bi_s_verbos_2, {new_var(), new_int(1)}); }), ERR_TYPE);
  EXPECT_EQ(code_of([&] { call_builtin(&f, bi_s_verbos_2, {new_var(), new_atom(ATOM_NIL)}); }),
            ERR_TYPE);
  EXPECT_EQ(call_builtin(&f, bi_s_verbos_2, {new_atom(ATOM_ON), new_atom(ATOM_OFF)}), SUCCEED);
  EXPECT_FALSE(gc_verbose_switch);
}

// ---- property: random term graphs survive a collection unchanged ----------------------------
constexpr int POOL = 24;

// Does the term at p contain the variable v? (Keeps the random bindings acyclic.)
bool occurs(const cell* v, cell* p, int depth = 0) {
  p = deref_ptr(p);
  if (p == v) return true;
  if (depth > 200) return true;  // too deep to be sure: treat as containing
  cell c = *p;
  if (c.tag == TAG_STRUCT) {
    for (unsigned i = 1; i <= arity_of(c); i++)
      if (occurs(v, ptr_of(c) + i, depth + 1)) return true;
  } else if (c.tag == TAG_LIST) {
    return occurs(v, ptr_of(c), depth + 1) || occurs(v, ptr_of(c) + 1, depth + 1);
  }
  return false;
}

// One random step on the pool of local cells, run in a callee frame of f.
void random_step(frame* f, cell* pool, std::mt19937* rng) {
  // Each step has its own callee frame, so a global cell stays live only while some pool cell
  // reaches it.
  frame c = child_of(f, nullptr, nullptr);
  entry_check(&c);
  auto pick = [&] { return pool + (*rng)() % POOL; };
  cell* dst = pick();
  // Seven kinds of step: a fresh variable, an integer, a float, a struct of arity 1 to 4, a list
  // of 1 to 3 elements with or without a picked tail, a binding, or garbage.
  switch ((*rng)() % 7) {
    case 0: {
      cell* v = global_alloc(&c, 1);
      *v = unbound_cell();
      *dst = ref_cell(v);
      break;
    }
    case 1: *dst = int_cell(static_cast<word>((*rng)() % 1000)); break;
    case 2: build_float(&c, static_cast<double>((*rng)() % 1000) / 7.0, dst); break;
    case 3: {
      // The arguments are picked pool cells, so structures come to share subterms and variables.
      cell* args[4] = {pick(), pick(), pick(), pick()};
      build_struct(&c, dst, F + static_cast<word>((*rng)() % 3), 1 + (*rng)() % 4, args);
      break;
    }
    case 4: {
      cell* elems[3] = {pick(), pick(), pick()};
      build_list(&c, dst, 1 + (*rng)() % 3, (*rng)() % 2 ? pick() : nullptr, elems);
      break;
    }
    case 5: {
      cell* a = deref_ptr(pick());
      cell* b = pick();
      // It binds only an unbound variable, and only when the other side does not contain it, so
      // every term stays acyclic.
      if (is_unbound(*a) && !occurs(a, b)) unify(a, b);
      break;
    }
    default: make_garbage(&c, 1 + (*rng)() % 16); break;
  }
}

TEST_F(GlobalGcTest, RandomTermGraphsSurviveACollectionUnchanged) {
  for (unsigned seed = 1; seed <= 20; seed++) {
    std::mt19937 rng(seed);
    frame f{};
    entry_check(&f);
    // The 24 pool cells on the local stack are the only roots the test checks.
    cell* pool = local_top;
    for (int i = 0; i < POOL; i++) local_push(int_cell(0));
    for (int step = 0; step < 400; step++) random_step(&f, pool, &rng);
    frame last = child_of(&f, nullptr, nullptr);
    entry_check(&last);
    make_garbage(&last, 8);  // at least these die
    std::string before = dump_cells(pool, pool + POOL);
    cell* top = global_top;
    long trail = trail_top - trail_base;
    collect_for(&f);
    // The dump catches any change in values, in sharing or in which variable is which.
    EXPECT_EQ(dump_cells(pool, pool + POOL), before) << "seed " << seed;
    EXPECT_LT(global_top, top) << "seed " << seed << ": something was garbage";
    // The trail may only shrink, since dead bindings lose their entries.
    EXPECT_LE(trail_top - trail_base, trail);
    // Undoing everything from f's mark must use up all the entries that are left.
    frame_undo(&f);
    EXPECT_EQ(trail_top, trail_base) << "every kept trail entry undoes cleanly";
  }
}

}  // namespace
