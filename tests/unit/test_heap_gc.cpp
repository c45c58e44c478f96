// The heap collector: space and atom numbers come back, what is still reached survives and
// moves with every pointer to it (stack cells, clause markers, cursors, registered roots),
// long stored lists are marked without recursion, and a program that keeps everything gets
// error 16.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "atom_table.h"
#include "builtin_table.h"
#include "clause_heap.h"
#include "clause_store.h"
#include "database.h"
#include "drive.h"
#include "float_box.h"
#include "global_gc.h"
#include "heap_gc.h"
#include "modules.h"
#include "proc_table.h"
#include "solve_support.h"
#include "stream.h"
#include "term_builder.h"
#include "test_support.h"

namespace {

class HeapGcTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    fresh_atoms();
  }
  void fresh_atoms() {
    modes = engine_modes{};
    for (word n = 1; n < FIXED_ATOM_END; n++) intern_atom(nullptr, fixed_atom_names[n]);
    record_startup_end();
  }
  void reallocate(area_sizes sz) {
    allocate(sz);
    fresh_atoms();
  }
  // The default areas with a clause heap `times` the default size; returns the default size.
  uword reallocate_with_heap_times(uword times) {
    const uword deflt = static_cast<uword>(default_area_sizes.heap);
    area_sizes sz = default_area_sizes;
    sz.heap = static_cast<int32_t>(times * deflt);
    reallocate(sz);
    return deflt;
  }
  word atom(const char* name) { return intern_atom(nullptr, name); }
  cell* a(const char* name) { return new_atom(atom(name)); }
  cell* s(const char* name, std::initializer_list<cell*> args) { return new_struct(atom(name), args); }
  // An error leaves what solve pushed on the local stack: take it back, as a handler would.
  int assert_code(cell* t) {
    cell* top = local_top;
    int code = code_of([&] { solve(bi_assert_1, {t}); });
    local_top = top;
    return code;
  }
  void abolish(const char* name, word arity) {
    ASSERT_EQ(solve(bi_abolish_2, {a(name), new_int(arity)}), 1);
  }
  static uword heap_used() {
    return static_cast<uword>((heap_low_fill - heap_base) + (heap_end - heap_high_fill));
  }
  static void collect() { s_reclaim(nullptr); }
};

TEST_F(HeapGcTest, AbolishedPredicateSpaceIsReusedAndItsNodeDropped) {
  for (word i = 0; i < 50; i++) ASSERT_EQ(assert_code(s("junk", {new_int(i), s("g", {new_int(i)})})), 0);
  uword before_q = heap_used();
  proc_node* free_before_q = next_free_proc();
  for (word i = 1; i <= 3; i++) {
    cell* y = new_var();
    ASSERT_EQ(assert_code(s("q", {new_int(i), s("f", {s("g", {new_int(i)}), new_list({a("a"), a("b")})}),
                                  new_float(nullptr, 1.5), y, y})),
              0);
  }
  uword q_cells = heap_used() - before_q;
  abolish("junk", 2);
  collect();
  EXPECT_EQ(heap_used(), q_cells) << "only q's records and blocks are left";
  EXPECT_EQ(next_free_proc(), free_before_q) << "junk's erased node is gone, q moved down";
  EXPECT_EQ(find_live_proc(atom("junk"), 2), nullptr);
  for (word i = 1; i <= 3; i++) {
    cell* y = new_var();
    cell* z = new_var();
    cell* head = s("q", {new_int(i), s("f", {s("g", {new_int(i)}), new_list({a("a"), a("b")})}),
                         new_float(nullptr, 1.5), y, z});
    ASSERT_EQ(solve(bi_clause_2, {head, a("true")}), 1) << i;
  }
  uword used = heap_used();
  for (word i = 0; i < 50; i++) ASSERT_EQ(assert_code(s("junk", {new_int(i), s("g", {new_int(i)})})), 0);
  abolish("junk", 2);
  collect();
  EXPECT_EQ(heap_used(), used) << "the same space is taken and given back again";
}

TEST_F(HeapGcTest, FreedAtomNumbersAreReusedAndHeldAtomsKept) {
  if (heap_stress) GTEST_SKIP() << "counts collections, or holds atoms and records between them";
  word gone = atom("nobody_refers_to_me");
  word held = atom("held_by_native_code");
  word op_only = atom("operator_only");
  word in_clause = atom("in_a_clause");
  word prompt = atom("my prompt: ");
  atom_table_base[op_only].name->ops = static_cast<op_record*>(atom_memory_alloc(sizeof(op_record)));
  atom_table_base[op_only].name->ops->infix = 700 + 1 * 4096;
  terminal_header term{nullptr, prompt, nullptr};
  terminal_header* saved_terminal = current_terminal;
  current_terminal = &term;
  register_atom_root(&held);
  ASSERT_EQ(assert_code(s("fact", {new_atom(in_clause)})), 0);
  global_top = global_base;  // no stack cell names any of them
  for (int round = 0; round < 2; round++) {
    collect();
    EXPECT_EQ(atom_text(gone), nullptr);
    EXPECT_STREQ(atom_text(held), "held_by_native_code");
    EXPECT_STREQ(atom_text(op_only), "operator_only");
    EXPECT_EQ(atom_table_base[op_only].name->ops->infix, 700 + 4096);
    EXPECT_STREQ(atom_text(in_clause), "in_a_clause");
    EXPECT_STREQ(atom_text(prompt), "my prompt: ");
    EXPECT_EQ(prompt_atom(), prompt);
    EXPECT_EQ(atom("in_a_clause"), in_clause) << "the rebuilt index finds kept names";
    EXPECT_EQ(atom("fact"), atom_of(*ptr_of(deref(*s("fact", {new_var()})))));
    EXPECT_EQ(atom("a_new_name"), gone) << "the freed number is given out first";
    global_top = global_base;
  }
  unregister_atom_root(&held);
  current_terminal = saved_terminal;
  collect();
  EXPECT_EQ(atom_text(held), nullptr) << "unregistered, it goes";
}

// An open record file's slot keeps its file and field names; once it is closed they go, even
// after the request that carried them (d_create, d_struct of the closed file) has finished.
TEST_F(HeapGcTest, RecordFileNamesGoOnceTheFileIsClosed) {
  std::string path = "/tmp/orvel_heap_gc_" + std::to_string(sizeof(word)) + ".rec";
  cell* spec = new_list({new_list({a("a_field_name"), new_int(4)})});
  word field = atom("a_field_name");
  word file = atom(path.c_str());
  ASSERT_EQ(solve(bi_d_create_2, {new_atom(file), spec}), 1);
  global_top = global_base;
  collect();
  EXPECT_STREQ(atom_text(field), "a_field_name") << "the open file's slot keeps it";
  ASSERT_EQ(solve(bi_d_close_1, {new_atom(file)}), 1);
  cell* fields = new_var();
  ASSERT_EQ(solve(bi_d_struct_2, {new_atom(file), fields}), 1) << "read from the header on disk";
  EXPECT_TRUE(unify(fields, new_list({new_list({a("a_field_name"), new_int(4)})})));
  global_top = global_base;
  collect();
  EXPECT_EQ(atom_text(field), nullptr);
  EXPECT_EQ(atom_text(file), nullptr);
  std::remove(path.c_str());
}

TEST_F(HeapGcTest, FloatTakenFromARetractedClauseKeepsItsValue) {
  for (word i = 0; i < 20; i++) ASSERT_EQ(assert_code(s("junk", {new_float(nullptr, 0.25)})), 0);
  ASSERT_EQ(assert_code(s("f", {new_float(nullptr, 2.5)})), 0);
  static cell* x;
  static cell kept;
  x = new_var();
  ASSERT_EQ(solve(bi_clause_2, {s("f", {x}), a("true")}, [] { kept = deref(*x); }), 1);
  cell* found = new_cell(kept);  // the float cell, pointing at the box in the heap
  ASSERT_TRUE(ptr_of(*found) >= heap_base && ptr_of(*found) < heap_end);
  cell* old_box = ptr_of(*found);
  abolish("junk", 1);
  abolish("f", 1);
  collect();
  EXPECT_NE(ptr_of(*found), old_box) << "the box moved up";
  EXPECT_EQ(float_of(*found), 2.5);
  EXPECT_EQ(heap_used(), 3u) << "only the box's block is left";
}

// A clause cursor (clause/2) and the interpreter's goal counter keep their records through
// abolish and a collection; the cursor still walks to the rest of the old list.
std::vector<word> seen;
cell* watched;
void abolish_and_collect() {
  seen.push_back(int_of(deref(*watched)));
  if (seen.size() == 1) {
    cell* base = local_top;
    for (proc_node* p = atom_table_base[intern_atom(nullptr, "p")].procs; p != PROC_CHAIN_END; p = p->next)
      p->flags |= PROC_ERASED;
    s_reclaim(nullptr);
    local_top = base;
  }
}

TEST_F(HeapGcTest, CursorOnAnAbolishedPredicateFinishesItsWalk) {
  for (word i = 0; i < 20; i++) ASSERT_EQ(assert_code(s("junk", {new_int(i)})), 0);
  for (word i = 1; i <= 3; i++) ASSERT_EQ(assert_code(s("p", {s("w", {new_int(i)})})), 0);
  abolish("junk", 1);
  seen.clear();
  watched = new_var();
  EXPECT_EQ(solve(bi_clause_2, {s("p", {s("w", {watched})}), a("true")}, abolish_and_collect), 3);
  EXPECT_EQ(seen, (std::vector<word>{1, 2, 3}));
  global_top = global_base;  // the rebuilt heads shared p's ground blocks
  collect();
  EXPECT_EQ(heap_used(), 0u) << "once the cursor is gone the clauses go";
}

TEST_F(HeapGcTest, GoalCounterAndClauseReferenceFollowTheirRecords) {
  for (word i = 0; i < 20; i++) ASSERT_EQ(assert_code(s("junk", {new_int(i)})), 0);
  ASSERT_EQ(assert_code(new_struct(ATOM_NECK, {a("r"), new_struct(ATOM_COMMA, {s("g1", {new_int(7)}), s("g2", {new_int(8)})})})), 0);
  void* def;
  ASSERT_EQ(find_dynamic_procedure(atom("r"), 0, &def), 1);
  cell* rec = first_clause(static_cast<cell*>(def));
  cell* marker = local_top;
  local_push(make_cell(TAG_CLAUSE_REF, word_of_ptr(rec)));
  local_push(make_cell(TAG_GOAL_COUNT, word_of_ptr(record_goals(rec) + 1), 1));
  abolish("junk", 1);
  abolish("r", 0);
  collect();
  cell* moved = ptr_of(marker[0]);
  EXPECT_NE(moved, rec);
  EXPECT_EQ(ptr_of(marker[1]), record_goals(moved) + 1);
  cell goal = *ptr_of(marker[1]);
  EXPECT_EQ(atom_of(*ptr_of(goal)), atom("g2"));
  EXPECT_EQ(int_of(ptr_of(goal)[1]), 8);
  local_top = marker;
  collect();
  EXPECT_EQ(heap_used(), 0u);
}

TEST_F(HeapGcTest, RegisteredTermRecordMovesWithItsRoot) {
  if (heap_stress) GTEST_SKIP() << "counts collections, or holds atoms and records between them";
  cell* junk_term = s("junk", {new_int(1), s("g", {new_int(2)})});
  cell* term_src = s("t", {new_var(), s("g", {new_int(1)}), a("run_time_atom")});
  static cell* kept_rec;
  frame fr{};
  fr.args = local_top;
  ASSERT_EQ(code_of([&] { compile_to_heap(&fr, local_push(*junk_term)); }), 0);
  ASSERT_EQ(code_of([&] { kept_rec = compile_to_heap(&fr, local_push(*term_src)); }), 0);
  local_top = fr.args;
  global_top = global_base;  // only the root keeps it
  cell* old = kept_rec;
  register_record_root(&kept_rec);
  collect();
  unregister_record_root(&kept_rec);
  ASSERT_NE(kept_rec, old);
  EXPECT_EQ(kept_rec, heap_base);
  EXPECT_STREQ(atom_text(atom_of(kept_rec[3])), "t");
  cell* out = nullptr;
  ASSERT_EQ(code_of([&] { out = instantiate_clause(&fr, kept_rec, atom_of(kept_rec[3]), kept_rec[3].small); }), 0);
  EXPECT_TRUE(unify(out, s("t", {new_var(), s("g", {new_int(1)}), a("run_time_atom")})));
}

// Each round stores a clause with a new atom and a ground block and removes it again: the
// heap, the atom numbers and the name memory all run out many times over. (p keeps one
// clause, so it is never erased: erased nodes stay in their name's chain until a collection.)
TEST_F(HeapGcTest, AMillionAssertRetractRoundsRunInTheDefaultHeap) {
  char name[512];
  ASSERT_EQ(assert_code(s("p", {a("first"), new_int(0)})), 0);
  cell* base = global_top;
  unsigned long before = heap_collections;
  for (word i = 0; i < stress_sized(1000000, 2000); i++) {
    // names of many lengths, so that their byte sums spread over the index's keys
    int n = std::snprintf(name, sizeof name, "k%d", static_cast<int>(i));
    for (int pad = static_cast<int>(i % 400); pad > 0; pad--) name[n++] = '~';
    name[n] = '\0';
    ASSERT_EQ(assert_code(s("p", {a(name), s("f", {new_int(i)})})), 0) << i;
    ASSERT_EQ(solve(bi_retract_3, {a("p"), new_int(2), new_int(-1)}), 1);
    global_top = base;
  }
  EXPECT_GE(heap_collections - before, 30u) << "the heap was reclaimed again and again";
  abolish("p", 2);
  global_top = global_base;
  collect();
  EXPECT_EQ(heap_used(), 0u);
  EXPECT_EQ(atoms_in_use, startup_atom_count) << "p, first, f and every k are gone";
}

// A clause heap much larger than the default is collected long before it is full: stored and
// removed clauses fill about the default heap's size between collections, and clauses kept
// past many collections are all still there, with room in proportion to them.
TEST_F(HeapGcTest, ALargeHeapIsCollectedLongBeforeItIsFull) {
  const uword deflt = reallocate_with_heap_times(8);
  cell* base = global_top;
  ASSERT_EQ(assert_code(s("churn", {a("first"), new_int(0)})), 0);
  uword before_one = heap_used();
  ASSERT_EQ(assert_code(s("churn", {new_int(0), s("f", {new_int(0), a("x")})})), 0);
  const uword per_clause = heap_used() - before_one;
  ASSERT_EQ(solve(bi_retract_3, {a("churn"), new_int(2), new_int(-1)}), 1);
  uword largest = 0;
  // Stores and removes clauses worth `cells` heap cells.
  auto churn = [&](uword cells) {
    for (word i = 0; static_cast<uword>(i) * per_clause < cells; i++) {
      ASSERT_EQ(assert_code(s("churn", {new_int(i), s("f", {new_int(i), a("x")})})), 0);
      ASSERT_EQ(solve(bi_retract_3, {a("churn"), new_int(2), new_int(-1)}), 1);
      global_top = base;
      if (heap_used() > largest) largest = heap_used();
    }
  };
  unsigned long before = heap_collections;
  churn(4 * deflt);
  EXPECT_GE(heap_collections - before, 3u) << "the removed clauses are several default heaps";
  EXPECT_LT(largest, 2 * deflt);
  const word kept = static_cast<word>(3 * deflt / 2 / per_clause);
  for (word i = 0; i < kept; i++) {
    ASSERT_EQ(assert_code(s("keep", {new_int(i), s("f", {new_int(i), a("x")})})), 0);
    global_top = base;
  }
  largest = 0;
  before = heap_collections;
  churn(4 * deflt);
  EXPECT_GE(heap_collections - before, 2u);
  EXPECT_EQ(count_clauses(atom("keep"), 2), static_cast<unsigned>(kept));
  EXPECT_LT(largest, 4 * deflt);
}

// Once stored data is dropped, a collection gives back the pages of the freed part beyond the
// default heap's size: they read as fresh zero pages (the records once there are gone from
// memory, not only from the chains), and the heap takes new records in them as before.
TEST_F(HeapGcTest, PagesFreedPastTheDefaultSizeAreGivenBack) {
  const uword deflt = reallocate_with_heap_times(8);
  cell* base = global_top;
  word n = 0;
  for (; heap_used() < 3 * deflt; n++) {
    ASSERT_EQ(assert_code(s("big", {new_int(n), s("f", {new_int(n), a("x")})})), 0);
    global_top = base;
  }
  abolish("big", 2);
  collect();
  ASSERT_LT(heap_used(), deflt / 4);
  cell* from = heap_low_fill + deflt;
  cell* hi = heap_base + 3 * deflt;
  uword nonzero = 0;
  for (cell* c = from; c < hi; c++) {
    cell_words w = std::bit_cast<cell_words>(*c);
    if ((w.value | w.fields) != 0) nonzero++;
  }
  EXPECT_EQ(nonzero, 0u) << "the dropped records past the kept part are still in memory";
  for (word i = 0; i < n; i++) {
    ASSERT_EQ(assert_code(s("big", {new_int(i), s("f", {new_int(i), a("x")})})), 0);
    global_top = base;
  }
  EXPECT_EQ(count_clauses(atom("big"), 2), static_cast<unsigned>(n));
}

TEST_F(HeapGcTest, KeepingEverythingEndsInError16) {
  area_sizes sz = default_area_sizes;
  sz.heap = 4096;
  reallocate(sz);
  cell* base = global_top;
  int code = 0;
  word i = 0;
  for (; code == 0 && i < 100000; i++) {
    code = assert_code(s("keep", {new_int(i), s("f", {new_int(i)})}));
    global_top = base;
  }
  EXPECT_EQ(code, ERR_MEMORY);
  EXPECT_EQ(count_clauses(atom("keep"), 2), static_cast<unsigned>(i - 1));
  abolish("keep", 2);
  collect();
  EXPECT_EQ(heap_used(), 0u);
  EXPECT_EQ(assert_code(s("keep", {new_int(1), s("f", {new_int(1)})})), 0) << "usable again";
}

TEST_F(HeapGcTest, AClauseHoldingAMillionElementListSurvives) {
  area_sizes sz = default_area_sizes;
  sz.heap = 3200 * 1024;
  sz.global = 6 * 1024 * 1024;
  reallocate(sz);
  constexpr word N = stress_sized(1000000, 20000);
  for (word i = 0; i < 20; i++) ASSERT_EQ(assert_code(s("junk", {new_list({new_int(i)})})), 0);
  cell* list = new_var();
  cell* pairs = global_alloc(nullptr, 2 * N);
  for (word i = 0; i < N; i++) {
    pairs[2 * i] = int_cell(i);
    pairs[2 * i + 1] = i + 1 < N ? list_cell(pairs + 2 * i + 2) : atom_cell(ATOM_NIL);
  }
  *list = list_cell(pairs);
  ASSERT_EQ(assert_code(s("long", {list})), 0);
  abolish("junk", 1);
  global_top = pairs + 2 * N;
  {
    char* saved = native_stack_floor;
    native_stack_floor = static_cast<char*>(__builtin_frame_address(0)) - (4 << 20);
    collect();
    native_stack_floor = saved;
  }
  EXPECT_EQ(heap_used(), 3u * N + RECORD_HEADER_CELLS + 1 + CLAUSE_LIST_CELLS);
  cell* c = new_var();
  ASSERT_EQ(solve(bi_clause_4, {a("long"), new_int(1), new_int(1), c}), 1);
  EXPECT_TRUE(unify(ptr_of(deref(*c)) + 1, list));
}

TEST_F(HeapGcTest, VerboseCollectionReportsItsSteps) {
  ASSERT_EQ(assert_code(s("v", {new_int(1)})), 0);
  gc_verbose_switch = true;
  std::string out;
  {
    CapturedOutput capture;
    EXPECT_EQ(solve(bi_s_reclaim_0, {}), 1);
    out = CapturedOutput::text();
  }
  gc_verbose_switch = false;
  long used = -1, left = -1;
  char tail = 0;
  // The global collection the heap collector runs first reports on its own line before it.
  ASSERT_EQ(out.rfind("GLOBAL GC INVOKED ", 0), 0u) << out;
  out = out.substr(out.find("HEAP GC INVOKED "));
  std::string head = "HEAP GC INVOKED " + std::string(10, '*') + " COLLECTED:0 ";
  ASSERT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(std::sscanf(out.c_str() + head.size(), "USING:%ld LEFT:%ld%c", &used, &left, &tail), 2) << out;
  EXPECT_EQ(static_cast<uword>(used), heap_used());
  EXPECT_EQ(static_cast<uword>(left), static_cast<uword>(heap_high_fill - heap_low_fill));
}

}  // namespace
