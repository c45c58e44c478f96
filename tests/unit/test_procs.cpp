// The procedure table and registration: chains by arity, erased nodes, replacing a
// definition, creation flags, the full table, s_sort/2.
#include "areas.h"
#include "atom_table.h"
#include "drive.h"
#include "engine_modes.h"
#include "heap_gc.h"
#include "modules.h"
#include "proc_table.h"
#include "test_support.h"

namespace {

// The engine modes are reset before each test, so system or consult modes left by one test cannot
// change the creation flags seen by the next.
class ProcTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    modes = engine_modes{};
  }
};

// entry_a succeeds and entry_b fails. The two distinct addresses show which definition is the
// current one.
step entry_a(frame*) { return SUCCEED; }
step entry_b(frame*) { return FAIL; }
// Turns a native entry into the untyped definition pointer that create_predicate and
// find_predicate take and return.
void* def(pred_fn p) { return reinterpret_cast<void*>(p); }

// Walks a name's procedure chain from its atom entry. The loop stops either at null or at the
// PROC_CHAIN_END marker.
std::vector<proc_node*> chain_of(word atom) {
  std::vector<proc_node*> out;
  for (proc_node* p = atom_table_base[atom].procs; p && p != PROC_CHAIN_END; p = p->next)
    out.push_back(p);
  return out;
}

// Each arity of foo gets its own node, appended to foo's chain in the order of creation.
TEST_F(ProcTest, OneChainPerNameWithOneLiveNodePerArity) {
  word foo = intern_atom(nullptr, "foo");
  proc_node* n0 = create_predicate(nullptr, foo, 0, def(entry_a), 0);
  proc_node* n1 = create_predicate(nullptr, foo, 1, def(entry_b), 0);
  proc_node* n2 = create_predicate(nullptr, foo, 2, def(entry_a), 0);
  EXPECT_EQ(chain_of(foo), (std::vector<proc_node*>{n0, n1, n2}));
  EXPECT_EQ(n0, proc_table_base + 1) << "nodes are handed out in table order from entry 1";
  EXPECT_EQ(find_live_proc(foo, 1), n1);
  EXPECT_EQ(find_live_proc(foo, 3), nullptr);
  // Marking n1 erased hides it from find_live_proc and from replace_definition, but it stays in
  // the chain. A new arity-1 definition then appends a fresh node at the end instead of reusing
  // n1.
  n1->flags |= PROC_ERASED;
  EXPECT_EQ(find_live_proc(foo, 1), nullptr);
  EXPECT_EQ(replace_definition(foo, 1, def(entry_a)), 0) << "erased nodes are not live";
  proc_node* again = create_predicate(nullptr, foo, 1, def(entry_a), 0);
  EXPECT_EQ(chain_of(foo), (std::vector<proc_node*>{n0, n1, n2, again}));
  EXPECT_EQ(find_live_proc(foo, 1), again);
  EXPECT_EQ(again->next, PROC_CHAIN_END);
}

// Registering the same name and arity a second time reuses the node. No table entry is used up,
// the chain keeps one node, and the newer entry is in place.
TEST_F(ProcTest, RegisteringTwiceReplacesTheDefinitionWithoutASecondNode) {
  register_predicate(nullptr, "twice", 2, entry_a);
  proc_node* free_after_first = next_free_proc();
  register_predicate(nullptr, "twice", 2, entry_b);
  EXPECT_EQ(next_free_proc(), free_after_first);
  word twice = intern_atom(nullptr, "twice");
  EXPECT_EQ(chain_of(twice).size(), 1u);
  // system starts as true, so the check shows that find_predicate writes false for a node created
  // outside system mode.
  bool system = true;
  EXPECT_EQ(find_predicate(twice, 2, &system), def(entry_b));
  EXPECT_FALSE(system);
  void* d = nullptr;
  // find_dynamic_procedure returns 0 here but still passes the definition out through d.
  EXPECT_EQ(find_dynamic_procedure(twice, 2, &d), 0) << "a native entry is not a clause list";
  EXPECT_EQ(d, def(entry_b));
}

// System mode adds PROC_SYSTEM. A consult mode adds PROC_RECONSULT only when its CONSULT_RECONSULT
// bit is set; a consult value of 1 alone adds nothing.
TEST_F(ProcTest, CreationFlagsFollowTheModes) {
  struct row {
    bool system;
    word consult;
    uint16_t flags;
  } rows[] = {{false, 0, 0}, {true, 0, PROC_SYSTEM}, {false, CONSULT_RECONSULT, PROC_RECONSULT},
              {true, 1 | CONSULT_RECONSULT, PROC_SYSTEM | PROC_RECONSULT}, {false, 1, 0}};
  int i = 0;
  for (const row& r : rows) {
    modes.system_mode = r.system;
    modes.consult_mode = r.consult;
    // The arity i doubles as the row index, so each row gets a new node.
    register_predicate(nullptr, "flagged", i, entry_a);
    EXPECT_EQ(find_live_proc(intern_atom(nullptr, "flagged"), i)->flags, r.flags) << i;
    i++;
  }
}

// Arities 0..4 take entries 1..5. Arity 5 takes entry 6, leaving only the last entry, so the call
// runs one heap collection and raises a memory error while keeping the node.
TEST_F(ProcTest, FullTableRaisesMemoryErrorAfterOneCollectionAndKeepsTheNode) {
  allocate({8, 0, 4096, 4096, 4096, 0});  // 8 nodes: header, 1..6 usable, 7 never handed out
  word p = intern_atom(nullptr, "p");
  for (unsigned a = 0; a < 5; a++) create_predicate(nullptr, p, a, def(entry_a), 0);
  unsigned long before = heap_collections;
  EXPECT_EQ(code_of([&] { create_predicate(nullptr, p, 5, def(entry_a), 0); }), ERR_MEMORY);
  EXPECT_EQ(heap_collections, before + 1);
  EXPECT_NE(find_live_proc(p, 5), nullptr) << "the node just created stays";
  EXPECT_EQ(next_free_proc(), proc_table_end - 1);
  // With no entry left to hand out, the next creation raises the error again and creates no node.
  EXPECT_EQ(code_of([&] { create_predicate(nullptr, p, 6, def(entry_a), 0); }), ERR_MEMORY);
  EXPECT_EQ(find_live_proc(p, 6), nullptr) << "the last entry is never handed out";
  EXPECT_EQ(next_free_proc(), proc_table_end - 1);
}

// ---- s_sort/2 ---------------------------------------------------------------------------
struct sort_result {
  step answer;
  int code;
  word kind;  // atom number, or 0 when unbound or not an atom
};

// Pushes head and kind as bi_s_sort_2's two arguments on the local stack. kind lives in held
// global memory so that its binding can still be read after the call. r and kind_cell are static
// because the lambda given to code_of captures nothing.
sort_result s_sort(cell head, cell kind) {
  static sort_result r;
  static cell* kind_cell;
  r = sort_result{};
  kind_cell = held_global_alloc(1);
  *kind_cell = kind;
  cell* at = local_top;
  local_push(head);
  local_push(ref_cell(kind_cell));
  r.code = code_of([] {
    frame f{};
    r.answer = bi_s_sort_2(&f);
  });
  // Puts the local stack top back, so the next call starts from the same place.
  local_top = at;
  cell k = deref(ref_cell(kind_cell));
  r.kind = is_atom(k) ? atom_of(k) : 0;
  return r;
}

TEST_F(ProcTest, SSortTellsBuiltinSystemAndUser) {
  // Interns every fixed atom name so that the atoms s_sort/2 binds exist.
  for (word n = 1; n < FIXED_ATOM_END; n++) intern_atom(nullptr, fixed_atom_names[n]);
  register_predicate(nullptr, "write", 1, entry_a);
  word sys = intern_atom(nullptr, "sys"), usr = intern_atom(nullptr, "usr");
  // write/1 keeps a native entry, while sys/0, usr/0 and '.'/2 get definitions inside the heap.
  create_predicate(nullptr, sys, 0, heap_base, PROC_SYSTEM);  // clause lists lie in the heap
  create_predicate(nullptr, usr, 0, heap_base + 2, 0);
  create_predicate(nullptr, ATOM_DOT, 2, heap_base + 4, 0);

  cell* w = held_global_alloc(2);
  w[0] = atom_cell(intern_atom(nullptr, "write"));
  w[1] = unbound_cell();
  cell* pair = held_global_alloc(2);
  pair[0] = int_cell(1);
  pair[1] = atom_cell(ATOM_NIL);
  struct row {
    cell head;
    cell kind;
    step answer;
    word expected;
  } rows[] = {
      {struct_cell(w, 1), unbound_cell(), SUCCEED, ATOM_BUILTIN},
      {atom_cell(sys), unbound_cell(), SUCCEED, ATOM_SYSTEM},
      {atom_cell(usr), unbound_cell(), SUCCEED, ATOM_USER},
      {atom_cell(usr), atom_cell(ATOM_USER), SUCCEED, ATOM_USER},
      {atom_cell(usr), atom_cell(ATOM_SYSTEM), FAIL, ATOM_SYSTEM},
      {list_cell(pair), unbound_cell(), SUCCEED, ATOM_USER},
      {atom_cell(intern_atom(nullptr, "foo")), unbound_cell(), FAIL, 0},
      {struct_cell(w, 1), int_cell(3), FAIL, 0},
  };
  // A bound kind must match the answer, a list head is looked up as '.'/2, an undefined name
  // fails, and an integer kind fails and is left unbound.
  for (const row& r : rows) {
    sort_result got = s_sort(r.head, r.kind);
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.answer, r.answer) << &r - rows;
    EXPECT_EQ(got.kind, r.expected) << &r - rows;
  }
  // A head that is an integer, or one that is unbound, is a type error.
  EXPECT_EQ(s_sort(int_cell(1), unbound_cell()).code, ERR_TYPE);
  EXPECT_EQ(s_sort(unbound_cell(), unbound_cell()).code, ERR_TYPE);
}

}  // namespace
