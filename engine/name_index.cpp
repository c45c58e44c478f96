// The 2-3 tree of the name index: lookup, insertion with node splits, the node reserve,
// and the rebuild after the heap collector freed atoms.
#include "name_index.h"

#include <cstring>

#include "areas.h"
#include "errors.h"

name_index_node* name_index_root = nullptr;
static word index_depth;                 // inner levels above the leaves (0: root is a leaf)
static name_index_node* spare_nodes;     // reserve, linked through child2
static word spare_count;

// ---- the reserve ------------------------------------------------------------------------
static void put_spare(name_index_node* n) {
  std::memset(n, 0, sizeof *n);
  n->child2 = spare_nodes;
  spare_nodes = n;
  spare_count++;
}

static name_index_node* take_spare() {
  ORVEL_ASSERT(spare_nodes != nullptr);
  name_index_node* n = spare_nodes;
  spare_nodes = n->child2;
  spare_count--;
  n->child2 = nullptr;
  return n;
}

// One insertion needs at most a new leaf, one split per inner level and a new root.
void name_index_reserve(frame* f) {
  while (spare_count < index_depth + 2)
    put_spare(static_cast<name_index_node*>(alloc_zeroed_gc(f, sizeof(name_index_node))));
}

// ---- lookup -----------------------------------------------------------------------------
static name_index_node* child_for(const name_index_node* n, uword key) {
  if (key < n->low2) return static_cast<name_index_node*>(n->child1);
  if (n->child3 && key >= n->low3) return n->child3;
  return n->child2;
}

name_record* name_index_find(const char* text, size_t length, uint32_t hash) {
  const name_index_node* n = name_index_root;
  if (!n) return nullptr;
  while (n->kind == INDEX_INNER) n = child_for(n, hash);
  if (n->key != hash) return nullptr;
  for (name_record* r = static_cast<name_record*>(n->child1); r; r = r->next)
    if (r->length == length && std::memcmp(r->text, text, length) == 0) return r;
  return nullptr;
}

// ---- insertion --------------------------------------------------------------------------
// What an insertion into a subtree hands up: a new sibling of the subtree's root, its
// lowest key, and whether it stands before that root (only a new leaf with a lower key).
struct split_result {
  name_index_node* sibling;  // null: nothing to place
  uword low;                 // lowest key under the sibling
  bool before;               // place before the child it came from
};

static name_index_node* new_leaf(name_record* rec, uword key) {
  name_index_node* leaf = take_spare();
  leaf->kind = INDEX_LEAF;
  leaf->key = key;
  leaf->child1 = rec;
  return leaf;
}

static split_result insert_at_leaf(name_index_node* leaf, name_record* rec, uword key) {
  if (leaf->key == key) {
    name_record** link = reinterpret_cast<name_record**>(&leaf->child1);
    while (*link) link = &(*link)->next;
    *link = rec;
    return {nullptr, 0, false};
  }
  return {new_leaf(rec, key), key, key < leaf->key};
}

// Places a sibling next to child i of an inner node, splitting it when it gets four
// children. Separators stay valid lower bounds of the keys under each child.
static split_result place_sibling(name_index_node* n, int i, split_result s) {
  name_index_node* kids[4] = {static_cast<name_index_node*>(n->child1), n->child2, n->child3,
                              nullptr};
  uword lows[4] = {0, n->low2, n->low3, 0};
  int count = n->child3 ? 3 : 2;
  if (s.before) lows[i] = kids[i]->key;  // only a leaf is passed before; its key is its low
  int at = s.before ? i : i + 1;
  for (int k = count; k > at; k--) {
    kids[k] = kids[k - 1];
    lows[k] = lows[k - 1];
  }
  kids[at] = s.sibling;
  lows[at] = s.low;
  count++;
  n->child1 = kids[0];
  n->child2 = kids[1];
  n->low2 = lows[1];
  if (count == 3) {
    n->child3 = kids[2];
    n->low3 = lows[2];
    return {nullptr, 0, false};
  }
  n->child3 = nullptr;
  n->low3 = 0;
  name_index_node* right = take_spare();
  right->kind = INDEX_INNER;
  right->child1 = kids[2];
  right->child2 = kids[3];
  right->low2 = lows[3];
  return {right, lows[2], false};
}

static split_result insert_below(name_index_node* n, name_record* rec, uword key) {
  check_native_depth();
  if (n->kind == INDEX_LEAF) return insert_at_leaf(n, rec, key);
  int i = key < n->low2 ? 0 : (n->child3 && key >= n->low3) ? 2 : 1;
  name_index_node* child = i == 0 ? static_cast<name_index_node*>(n->child1)
                                  : i == 1 ? n->child2 : n->child3;
  split_result s = insert_below(child, rec, key);
  if (!s.sibling) return s;
  return place_sibling(n, i, s);
}

void name_index_insert(name_record* rec, uint32_t hash) {
  uword key = hash;
  if (!name_index_root) {
    name_index_root = new_leaf(rec, key);
    return;
  }
  split_result s = insert_below(name_index_root, rec, key);
  if (!s.sibling) return;
  name_index_node* old = name_index_root;
  name_index_node* root = take_spare();
  root->kind = INDEX_INNER;
  if (s.before) {  // a new leaf below the old root leaf
    root->child1 = s.sibling;
    root->child2 = old;
    root->low2 = old->key;
  } else {
    root->child1 = old;
    root->child2 = s.sibling;
    root->low2 = s.low;
  }
  name_index_root = root;
  index_depth++;
}

// ---- freeing and rebuilding -------------------------------------------------------------
// Hands every node of a subtree to the reserve.
static void recycle_subtree(name_index_node* n) {
  check_native_depth();
  if (n->kind == INDEX_INNER) {
    recycle_subtree(static_cast<name_index_node*>(n->child1));
    recycle_subtree(n->child2);
    if (n->child3) recycle_subtree(n->child3);
  }
  put_spare(n);
}

static void recycle_tree() {
  if (name_index_root) recycle_subtree(name_index_root);
  name_index_root = nullptr;
  index_depth = 0;
}

// The rebuild runs inside a collection: it reuses the old nodes and allocates only when
// the new shape needs more, without a retry (there is no operation left to restart).
static void reserve_for_rebuild() {
  while (spare_count < index_depth + 2) {
    void* p = atom_memory_alloc(sizeof(name_index_node));
    if (!p) raise_error(ERR_MEMORY);
    put_spare(static_cast<name_index_node*>(p));
  }
}

bool name_index_reserve_spares(size_t n) {
  while (static_cast<size_t>(spare_count) < n) {
    void* p = atom_memory_alloc(sizeof(name_index_node));
    if (!p) return false;
    put_spare(static_cast<name_index_node*>(p));
  }
  return true;
}

void rebuild_name_index() {
  recycle_tree();
  word highest = 0;
  for (word n = 1; atom_table_base + n < atom_table_end; n++) {
    name_record* r = atom_table_base[n].name;
    if (!r) continue;
    r->next = nullptr;
    r->number = n;
    reserve_for_rebuild();
    name_index_insert(r, name_hash(r->text, r->length));
    highest = n;
  }
  highest_atom = highest;
}

void release_name_index() {
  recycle_tree();
  while (spare_nodes) free_zeroed(take_spare());
}
