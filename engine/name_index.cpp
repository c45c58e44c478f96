// The 2-3 tree of the name index: lookup, insertion with node splits, the node reserve,
// and the rebuild after the heap collector freed atoms.
#include "name_index.h"

#include <cstdlib>
#include <cstring>

#include "areas.h"
#include "errors.h"

name_index_node* name_index_root = nullptr;
static word index_depth;                 // inner levels above the leaves (0: root is a leaf)
static name_index_node* spare_nodes;     // reserve, linked through child2
static word spare_count;
static word tree_nodes;                  // nodes in the tree, taken from the reserve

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
  tree_nodes++;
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
// Calls visit on every node of a subtree, children first.
template <class Visit>
static void each_node(name_index_node* n, Visit& visit) {
  check_native_depth();
  if (n->kind == INDEX_INNER) {
    each_node(static_cast<name_index_node*>(n->child1), visit);
    each_node(n->child2, visit);
    if (n->child3) each_node(n->child3, visit);
  }
  visit(n);
}

// Hands every node of the tree to the reserve.
static void recycle_tree() {
  auto recycle = [](name_index_node* n) { put_spare(n); };
  if (name_index_root) each_node(name_index_root, recycle);
  name_index_root = nullptr;
  index_depth = 0;
  tree_nodes = 0;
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

// Inserting every name again in number order descends the whole tree once per name, and with
// keys spread over 32 bits nearly every step of each descent misses the cache: seconds for a
// million names, at every collection. So the names are sorted by key instead (stable, so that
// a chain keeps number order, as the insertions in number order gave) and the tree is built
// from its leaves up: the same leaves and chains, every inner node over two or three children.
// Its nodes are the old tree's, gathered into an array first: taking them one by one from the
// reserve's list would wait on a cache miss for each link. When the memory for the sort cannot
// be had, the names are inserted one by one as before.
struct keyed_name {
  uint32_t key;
  name_record* rec;
};

// Stable sort of n names by key, four passes of one byte each; answers the sorted copy (a or b).
static keyed_name* sort_by_key(keyed_name* a, keyed_name* b, size_t n) {
  for (unsigned shift = 0; shift < 32; shift += 8) {
    size_t start[257] = {};
    for (size_t i = 0; i < n; i++) start[((a[i].key >> shift) & 0xFF) + 1]++;
    for (unsigned d = 0; d < 256; d++) start[d + 1] += start[d];
    for (size_t i = 0; i < n; i++) b[start[(a[i].key >> shift) & 0xFF]++] = a[i];
    keyed_name* t = a;
    a = b;
    b = t;
  }
  return a;
}

// Nodes of a tree over `leaves` leaves built level by level, each parent over three children
// but the last one or two parents of a level, over two (so that no parent has one child).
static size_t nodes_for(size_t leaves) {
  size_t total = leaves;
  for (size_t m = leaves; m > 1; m = (m + 2) / 3) total += (m + 2) / 3;
  return total;
}

// Builds the tree over n names sorted by key from exactly nodes_for(leaves) nodes in `pool`;
// level and lows have room for one entry per leaf.
static void build_from_sorted(const keyed_name* sorted, size_t n, name_index_node** pool,
                              name_index_node** level, uword* lows) {
  size_t m = 0, used = 0;
  auto fresh = [&](uword kind) {
    name_index_node* node = pool[used++];
    std::memset(node, 0, sizeof *node);
    node->kind = kind;
    return node;
  };
  for (size_t i = 0; i < n;) {
    name_index_node* leaf = fresh(INDEX_LEAF);
    leaf->key = sorted[i].key;
    leaf->child1 = sorted[i].rec;
    name_record* last = sorted[i].rec;
    for (i++; i < n && sorted[i].key == leaf->key; i++) last = last->next = sorted[i].rec;
    level[m] = leaf;
    lows[m++] = leaf->key;
  }
  word depth = 0;
  for (; m > 1; depth++) {  // the parents of a level take the front of the arrays
    size_t out = 0;
    for (size_t i = 0; i < m;) {
      size_t left = m - i, take = left == 4 || left == 2 ? 2 : 3;
      name_index_node* p = fresh(INDEX_INNER);
      p->child1 = level[i];
      p->child2 = level[i + 1];
      p->low2 = lows[i + 1];
      if (take == 3) {
        p->child3 = level[i + 2];
        p->low3 = lows[i + 2];
      }
      uword low = lows[i];
      level[out] = p;
      lows[out++] = low;
      i += take;
    }
    m = out;
  }
  name_index_root = level[0];
  index_depth = depth;
  tree_nodes = used;
}

// The sorted rebuild; false, with the old tree and the reserve as they were, when memory for
// it cannot be had.
static bool rebuild_sorted(size_t n) {
  keyed_name* a = static_cast<keyed_name*>(std::malloc(n * sizeof(keyed_name)));
  keyed_name* b = static_cast<keyed_name*>(std::malloc(n * sizeof(keyed_name)));
  name_index_node** level = static_cast<name_index_node**>(std::malloc(n * sizeof(name_index_node*)));
  uword* lows = static_cast<uword*>(std::malloc(n * sizeof(uword)));
  name_index_node** pool = nullptr;
  keyed_name* sorted = nullptr;
  size_t need = 0;
  size_t in_tree = name_index_root ? static_cast<size_t>(tree_nodes) : 0;
  if (a && b && level && lows) {
    size_t i = 0;
    for (word k = 1; atom_table_base + k < atom_table_end; k++)
      if (name_record* r = atom_table_base[k].name) a[i++] = {name_hash(r->text, r->length), r};
    sorted = sort_by_key(a, b, n);
    size_t leaves = 1;
    for (i = 1; i < n; i++) leaves += sorted[i].key != sorted[i - 1].key;
    need = nodes_for(leaves);
    pool = static_cast<name_index_node**>(std::malloc((need > in_tree ? need : in_tree) * sizeof *pool));
    if (pool && in_tree < need && !name_index_reserve_spares(need - in_tree)) {
      std::free(pool);
      pool = nullptr;
    }
  }
  bool built = pool != nullptr;
  if (built) {
    size_t k = 0;
    auto gather = [&](name_index_node* node) { pool[k++] = node; };
    if (name_index_root) each_node(name_index_root, gather);
    ORVEL_ASSERT(k == in_tree);
    while (k < need) pool[k++] = take_spare();
    while (k > need) put_spare(pool[--k]);
    build_from_sorted(sorted, n, pool, level, lows);
  }
  std::free(a);
  std::free(b);
  std::free(level);
  std::free(lows);
  std::free(pool);
  return built;
}

static void insert_one_by_one() {
  for (word n = 1; atom_table_base + n < atom_table_end; n++) {
    name_record* r = atom_table_base[n].name;
    if (!r) continue;
    reserve_for_rebuild();
    name_index_insert(r, name_hash(r->text, r->length));
  }
}

void rebuild_name_index() {
  word highest = 0;
  size_t n = 0;
  for (word k = 1; atom_table_base + k < atom_table_end; k++) {
    name_record* r = atom_table_base[k].name;
    if (!r) continue;
    r->next = nullptr;
    r->number = k;
    highest = k;
    n++;
  }
  highest_atom = highest;
  if (n > 0 && rebuild_sorted(n)) return;
  recycle_tree();
  insert_one_by_one();
}

void release_name_index() {
  recycle_tree();
  while (spare_nodes) free_zeroed(take_spare());
  tree_nodes = 0;
}
