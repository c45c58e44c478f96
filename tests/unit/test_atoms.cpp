// The atom table and the name index: interning, the index's order and shape, freeing and
// reuse of numbers, the one-collection retry with error 16, and current_atom/1.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "atom_table.h"
#include "drive.h"
#include "heap_gc.h"
#include "name_index.h"
#include "test_support.h"

namespace {

class AtomTest : public EngineTest {};

word intern(const std::string& s) { return intern_atom_bytes(nullptr, s.data(), s.size()); }

// The leaf that holds a hash, or null.
const name_index_node* leaf_of(uint32_t hash) {
  const name_index_node* n = name_index_root;
  while (n && n->kind == INDEX_INNER)
    n = hash < n->low2 ? static_cast<const name_index_node*>(n->child1)
        : (n->child3 && hash >= n->low3) ? n->child3 : n->child2;
  return n && n->key == hash ? n : nullptr;
}

std::vector<word> chain_numbers(uint32_t hash) {
  std::vector<word> out;
  const name_index_node* leaf = leaf_of(hash);
  for (auto* r = leaf ? static_cast<const name_record*>(leaf->child1) : nullptr; r; r = r->next)
    out.push_back(r->number);
  return out;
}

// Walks the tree: leaves in strictly ascending unsigned key order, all at one depth, every
// key inside the bounds its separators give. Returns the number of names in the chains.
struct shape {
  std::vector<uword> keys;
  int leaf_depth = -1;
  size_t names = 0;
};
void walk(const name_index_node* n, int depth, uword lo, uword hi, bool has_hi, shape* s) {
  if (n->kind == INDEX_LEAF) {
    EXPECT_GE(n->key, lo);
    if (has_hi) {
      EXPECT_LT(n->key, hi);
    }
    if (s->leaf_depth < 0) s->leaf_depth = depth;
    EXPECT_EQ(depth, s->leaf_depth) << "leaves at different depths";
    s->keys.push_back(n->key);
    for (auto* r = static_cast<const name_record*>(n->child1); r; r = r->next) s->names++;
    return;
  }
  auto* c1 = static_cast<const name_index_node*>(n->child1);
  walk(c1, depth + 1, lo, n->low2, true, s);
  if (n->child3) {
    EXPECT_LT(n->low2, n->low3);
    walk(n->child2, depth + 1, n->low2, n->low3, true, s);
    walk(n->child3, depth + 1, n->low3, hi, has_hi, s);
  } else {
    EXPECT_EQ(n->low3, 0u);
    walk(n->child2, depth + 1, n->low2, hi, has_hi, s);
  }
}
shape check_index() {
  shape s;
  if (name_index_root) walk(name_index_root, 0, 0, 0, false, &s);
  for (size_t i = 1; i < s.keys.size(); i++) EXPECT_LT(s.keys[i - 1], s.keys[i]);
  return s;
}

// Names that differ only in the order or the values of their bytes (numbered words, permuted
// letters, Shift JIS text) fall on keys of their own, so that no chain grows with the number
// of names: an interning walks the tree's depth, not a chain of thousands.
TEST_F(AtomTest, NumberedAndPermutedNamesSpreadOverTheKeys) {
  std::vector<std::string> names;
  for (int i = 0; i < 20000; i++) names.push_back("a" + std::to_string(100000 + i) + "x");
  for (int i = 0; i < 2000; i++) names.push_back("w" + std::to_string(i));
  std::string letters = "abcdefg";
  do names.push_back(letters);
  while (std::next_permutation(letters.begin(), letters.end()));
  for (int i = 0; i < 400; i++)  // two double-byte characters
    names.push_back({static_cast<char>(0x82), static_cast<char>(0x9F + i / 80),
                     static_cast<char>(0x83), static_cast<char>(0x9F + i % 80)});
  std::vector<word> numbers;
  for (const std::string& n : names) numbers.push_back(intern(n));
  size_t longest = 0;
  for (const std::string& n : names)
    longest = std::max(longest, chain_numbers(name_hash(n.data(), n.size())).size());
  EXPECT_LE(longest, 2u) << "names on the busiest key";
  shape s = check_index();
  ASSERT_EQ(s.names, names.size());
  EXPECT_EQ(static_cast<size_t>(atoms_in_use), names.size()) << "every name its own atom";
  for (size_t i = 0; i < names.size(); i++) ASSERT_EQ(intern(names[i]), numbers[i]) << names[i];
}

TEST_F(AtomTest, InterningGivesOneNumberPerTextAndSharesLeavesByHash) {
  word abc = intern("abc");
  EXPECT_EQ(intern("abc"), abc);
  EXPECT_EQ(atoms_in_use, 1);
  word ab = intern("ab"), ba = intern("ba");
  EXPECT_NE(ab, ba);
  EXPECT_EQ(intern("ba"), ba);
  // Names with one key share its leaf in the order they were made (pairs found by search).
  ASSERT_EQ(name_hash("glbpp", 5), name_hash("yaczf", 5));
  word g = intern("glbpp"), y = intern("yaczf");
  EXPECT_NE(g, y);
  EXPECT_EQ(chain_numbers(name_hash("glbpp", 5)), (std::vector<word>{g, y}));
  EXPECT_EQ(intern("yaczf"), y);
  EXPECT_EQ(intern("glbpp"), g);
  // The same with bytes above 0x7F.
  const std::string hi_a = "\x82\x65\x6b\x6f\x63\x9f", hi_b = "\x82\x78\x6d\x72\xa0";
  ASSERT_EQ(name_hash(hi_a.data(), hi_a.size()), name_hash(hi_b.data(), hi_b.size()));
  word hi1 = intern(hi_a), hi2 = intern(hi_b);
  EXPECT_NE(hi1, hi2);
  EXPECT_EQ(chain_numbers(name_hash(hi_a.data(), hi_a.size())), (std::vector<word>{hi1, hi2}));
  EXPECT_EQ(intern(hi_b), hi2);
  EXPECT_EQ(std::string(atom_name(hi2)), hi_b);
}

TEST_F(AtomTest, EmptyNameIsAnAtom) {
  word e = intern("");
  EXPECT_GT(e, 0);
  EXPECT_STREQ(atom_text(e), "");
  EXPECT_EQ(atom_length(e), 0u);
  EXPECT_EQ(intern(""), e);
}

// No name holds a zero byte, wherever in the name it stands; other control bytes are names.
TEST_F(AtomTest, ZeroByteIsRefusedWithErrorOneAndNothingInterned) {
  word a = intern("a");
  word before = atoms_in_use;
  for (const std::string& text : {std::string("a\0b", 3), std::string(1, '\0'), std::string("a\0", 2),
                                  std::string("\x81\0", 2)}) {
    EXPECT_EQ(code_of([&] { intern(text); }), ERR_TEXT) << text.size();
    EXPECT_EQ(atoms_in_use, before);
    EXPECT_EQ(name_index_find(text.data(), text.size(), name_hash(text.data(), text.size())), nullptr);
  }
  EXPECT_EQ(intern("a"), a) << "the text before the zero byte is its own atom still";
  word controls = intern("\x01\x1f\x7f\xff");
  EXPECT_EQ(atom_length(controls), 4u);
  EXPECT_EQ(check_index().names, static_cast<size_t>(atoms_in_use));
}

TEST_F(AtomTest, IndexStaysOrderedAndBalancedOverManyNames) {
  std::vector<word> numbers;
  for (int i = 0; i < 3000; i++) {
    std::string s = "n" + std::to_string(i * 7919 % 3001);
    if (i % 5 == 0) s += "\x80\x80\x80\x80";
    numbers.push_back(intern(s));
  }
  shape s = check_index();
  EXPECT_EQ(s.names, 3000u);
  EXPECT_GT(s.leaf_depth, 2);
  for (int i = 0; i < 3000; i++) {
    std::string t = "n" + std::to_string(i * 7919 % 3001);
    if (i % 5 == 0) t += "\x80\x80\x80\x80";
    ASSERT_EQ(intern(t), numbers[i]) << t;
  }
  EXPECT_EQ(atoms_in_use, 3000);
}

TEST_F(AtomTest, FreedNumberIsReusedFirstAndTheRebuiltIndexFindsTheRest) {
  std::vector<word> n;
  for (int i = 0; i < 200; i++) n.push_back(intern("a" + std::to_string(i)));
  free_atom(n[50]);
  free_atom(n[120]);
  rebuild_name_index();
  EXPECT_EQ(highest_atom, n[199]);
  EXPECT_EQ(atoms_in_use, 198);
  EXPECT_EQ(check_index().names, 198u);
  EXPECT_EQ(atom_text(n[50]), nullptr);
  EXPECT_EQ(intern("new one"), n[50]) << "lowest free number first";
  EXPECT_EQ(intern("a120"), n[120]) << "a freed text is new again";
  EXPECT_EQ(intern("a7"), n[7]);
  EXPECT_EQ(intern("next"), n[199] + 1);
}

TEST_F(AtomTest, CopyAtomNameNeverOverruns) {
  word a = intern("abcdef");
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(copy_atom_name(a, buf, 4), 6u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], 'x');
  EXPECT_EQ(copy_atom_name(a, buf, sizeof buf), 6u);
  EXPECT_STREQ(buf, "abcdef");
}

TEST_F(AtomTest, LongNamesAreStoredWhole) {
  std::string big(5000, 'q');
  word a = intern(big);
  EXPECT_EQ(atom_length(a), 5000u);
  EXPECT_EQ(std::string(atom_name(a)), big);
  EXPECT_EQ(intern(big), a);
}

TEST_F(AtomTest, FullTableRaisesMemoryErrorAfterOneCollection) {
  allocate({100, 0, 4096, 4096, 4096, 0});  // atom numbers 1..100
  for (int i = 1; i <= 100; i++) ASSERT_EQ(intern("x" + std::to_string(i)), i);
  unsigned long before = heap_collections;
  handler* chain = error_chain;
  EXPECT_EQ(code_of([] { intern("one too many"); }), ERR_MEMORY);
  EXPECT_EQ(heap_collections, before + 1) << "one collection, then error 16";
  EXPECT_EQ(error_chain, chain);
  EXPECT_EQ(code_of([] { EXPECT_EQ(intern("x42"), 42); }), 0) << "existing texts still intern";
  EXPECT_EQ(atoms_in_use, 100);
  EXPECT_EQ(check_index().names, 100u);
}

// Fails the first `failures` allocations (-1: every one); the others come from the real
// allocator, since the table frees what it took with its own free.
int failures;
void* (*real_alloc)(size_t);
void* failing_alloc(size_t bytes) {
  if (failures != 0) {
    if (failures > 0) failures--;
    return nullptr;
  }
  return real_alloc(bytes);
}
struct failing_allocator {
  void* (*saved)(size_t) = atom_memory_alloc;
  explicit failing_allocator(int n) {
    failures = n;
    real_alloc = saved;
    atom_memory_alloc = failing_alloc;
  }
  ~failing_allocator() { atom_memory_alloc = saved; }
};

TEST_F(AtomTest, MemoryShortageRetriesOnceThenRaisesWithNothingHalfBuilt) {
  if (heap_stress) GTEST_SKIP() << "counts collections, or holds atoms and records between them";
  intern("before");  // the index has a root, so a new name needs a leaf and a record
  unsigned long before = heap_collections;
  {
    failing_allocator fail(1);
    word n = 0;
    EXPECT_EQ(code_of([&] { n = intern("after one retry"); }), 0);
    EXPECT_EQ(heap_collections, before + 1);
    EXPECT_STREQ(atom_text(n), "after one retry");
  }
  {
    failing_allocator fail(-1);
    EXPECT_EQ(code_of([] { intern("never"); }), ERR_MEMORY);
    EXPECT_EQ(heap_collections, before + 2);
  }
  EXPECT_EQ(atoms_in_use, 2);
  EXPECT_EQ(check_index().names, 2u);
  EXPECT_EQ(intern("never"), 3) << "the refused attempt took no number";
}

// The collector's rebuild builds the tree from the names sorted by key, from the old tree's
// nodes and fresh ones; without memory for that it inserts them one by one. Either way every
// kept name is found, names of one key stay in number order, the freed ones are gone, and
// insertions go on into the rebuilt tree.
TEST_F(AtomTest, RebuiltIndexKeepsEveryNameAndChainOrderWithOrWithoutMemoryToSort) {
  for (int fail_first : {0, 1}) {
    SCOPED_TRACE(fail_first ? "one by one" : "sorted");
    std::vector<word> n;
    for (int i = 0; i < 3000; i++) n.push_back(intern("a" + std::to_string(100000 + i) + "x"));
    word y = intern("yaczf"), g = intern("glbpp");  // one key, made in this order
    for (int i = 0; i < 3000; i += 7) free_atom(n[i]);
    rebuild_name_index();
    release_name_index();  // the index empty and no nodes in reserve: the rebuild needs new ones
    {
      failing_allocator fail(fail_first);
      rebuild_name_index();
    }
    shape s = check_index();
    EXPECT_EQ(s.names, static_cast<size_t>(atoms_in_use));
    EXPECT_EQ(chain_numbers(name_hash("glbpp", 5)), (std::vector<word>{y, g}));
    for (int i = 0; i < 3000; i++) {
      std::string text = "a" + std::to_string(100000 + i) + "x";
      name_record* r = name_index_find(text.data(), text.size(), name_hash(text.data(), text.size()));
      ASSERT_EQ(r ? r->number : 0, i % 7 ? n[i] : 0) << text;
    }
    for (int i = 0; i < 500; i++) intern("after" + std::to_string(i));
    EXPECT_EQ(check_index().names, static_cast<size_t>(atoms_in_use));
    EXPECT_EQ(intern("glbpp"), g);
    allocate(default_area_sizes);  // a fresh table for the next round
  }
}

TEST_F(AtomTest, RetryPointPassesOtherCodesOn) {
  // A jump with another code through an interning in progress reaches the outer handler.
  // Simulated by an allocator that raises error 9 as a collector-free failure would.
  static auto raising = [](size_t) -> void* { raise_error(ERR_TYPE); };
  failing_allocator keep(0);
  atom_memory_alloc = raising;
  handler* chain = error_chain;
  EXPECT_EQ(code_of([] { intern("z"); }), ERR_TYPE);
  EXPECT_EQ(error_chain, chain);
}

// ---- current_atom/1 ---------------------------------------------------------------------
// The argument is a global cell reached through the local stack only: a collection may move
// it, so it is read back through its local cell.
std::vector<word>* solutions;
cell answer_after;  // the argument once current_atom/1 has failed
step collect(frame* continued, frame*) {
  cell c = deref(continued->args[-1]);
  solutions->push_back(is_atom(c) ? atom_of(c) : -1);
  return FAIL;
}

std::vector<word> current_atoms(cell arg) {
  std::vector<word> got;
  solutions = &got;
  cell* answer = global_alloc(nullptr, 1);
  *answer = arg;
  local_push(ref_cell(answer));
  EXPECT_EQ(run_goal(bi_current_atom_1, collect), FAIL);
  answer_after = deref(local_top[-1]);
  local_top--;
  return got;
}

TEST_F(AtomTest, CurrentAtomEnumeratesInNumberOrderAndSkipsFreeNumbers) {
  for (word n = 1; n < FIXED_ATOM_END; n++) intern(fixed_atom_names[n]);
  word extra = intern("extra"), gone = intern("gone"), last = intern("last");
  free_atom(gone);
  rebuild_name_index();
  std::vector<word> all = current_atoms(unbound_cell());
  ASSERT_EQ(all.size(), static_cast<size_t>(atoms_in_use));
  EXPECT_EQ(all[0], ATOM_NIL);
  EXPECT_EQ(all[1], ATOM_TOP_LEVEL);
  EXPECT_EQ(all[91], ATOM_BYTECALL);
  EXPECT_EQ(all[92], extra);
  EXPECT_EQ(all[93], last);
  EXPECT_TRUE(is_unbound(answer_after)) << "bindings undone after the last number";
  EXPECT_EQ(current_atoms(atom_cell(ATOM_USER)), (std::vector<word>{ATOM_USER}));
  EXPECT_TRUE(current_atoms(atom_cell(gone)).empty());
  EXPECT_TRUE(current_atoms(int_cell(1)).empty());
}

}  // namespace
