// The name index: a 2-3 search tree from name_hash to the chain of name records with that
// hash. All keys are in the leaves; keys compare as unsigned 32-bit numbers. Insertion takes
// its nodes from a reserve filled beforehand, so once a name is created nothing can fail
// between storing it in the atom table and linking it into the index.
#pragma once
#include <cstddef>
#include <cstdint>

#include "atom_table.h"

enum : uword { INDEX_INNER = 0, INDEX_LEAF = 1 };

struct name_index_node {
  uword kind;               // INDEX_LEAF or INDEX_INNER
  uword key;                // leaf: the name_hash of every name in its chain
  uword low2;               // inner: smallest key under child 2
  uword low3;               // inner: smallest key under child 3; 0 with two children
  void* child1;             // inner: first child; leaf: head of its name_record chain
  name_index_node* child2;  // inner: second child
  name_index_node* child3;  // inner: third child or null
};
static_assert(sizeof(name_index_node) == 4 * sizeof(uword) + 3 * sizeof(void*));

extern name_index_node* name_index_root;  // null while the index is empty

// The record whose text equals text[0..length) (hash given), or null.
name_record* name_index_find(const char* text, size_t length, uint32_t hash);

// Makes sure one insertion finds every node it may need in the reserve. May collect
// (retry code 1); spare nodes already reserved are kept for the retry.
void name_index_reserve(frame* f);

// Links a new record (its chain link null) under its hash. Needs a prior reserve.
void name_index_insert(name_record* rec, uint32_t hash);

// Builds the tree afresh over every name in the table, reusing its nodes: the leaves, and
// the chains in increasing number order, are those that inserting the names again in number
// order would give. Restores each record's number; highest_atom becomes the highest number in
// use. The heap collector runs it after freeing atoms, a restore after installing them.
void rebuild_name_index();

// Puts spare nodes aside until the reserve holds n, from the plain allocator (no collection):
// false when memory runs short (what was put aside stays for later insertions). A rebuild of
// an index of up to n / 2 names then takes no memory.
bool name_index_reserve_spares(size_t n);

// Frees every node and the reserve (the atom table is being given back).
void release_name_index();
