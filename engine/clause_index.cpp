// First-argument hashes over long clause chains (see clause_index.h). Plain memory outside
// the areas: an index refers to records only by address, is never a root, and is thrown away
// whenever a chain may have changed, or mended as a clause leaves its chain.
#include "clause_index.h"

#include <cstdlib>

#include "clause_heap.h"
#include "head_unify.h"

unsigned long clause_chains_version = 1;
unsigned clause_indexes_built = 0;

namespace {

// One key's first clause in the chain. kind: 0 for an empty entry, else the key's tag
// (TAG_STRUCT with the arity above the tag's byte).
struct key_entry {
  word value;
  unsigned kind;
  unsigned position;  // the clause's place in the chain, from 0
  const cell* clause; // null once the key's clauses have all left the chain
  unsigned count;     // the key's clauses in the chain
  const cell* prev;   // the clause before `clause` in the chain (null: it starts the chain)
};

struct chain_index {
  const cell* start;      // the clause the chain starts from; null: the slot is free
  unsigned long version;  // clause_chains_version it was counted or built under
  unsigned walks;         // walks in vain from start at this version
  bool built;
  unsigned mask;          // the table has mask + 1 entries, a power of two
  key_entry* table;
  unsigned capacity;      // entries allocated
  const cell* first_var;  // the first clause whose head's first argument is a variable
  unsigned first_var_position;
  const cell* first_var_prev;
  unsigned long used;     // when it was last asked, for choosing a slot to take over
};

constexpr int SLOTS = 8;
chain_index slots[SLOTS];
unsigned long asked = 0;

inline unsigned kind_of(first_arg_key k) {
  return k.tag == TAG_STRUCT ? (TAG_STRUCT | (k.arity << 8)) : k.tag;
}

inline unsigned hash_of(word value, unsigned kind) {
  uint64_t h = (static_cast<uint64_t>(static_cast<uword>(value)) ^ (static_cast<uint64_t>(kind) << 32)) *
               0x9E3779B97F4A7C15ull;
  return static_cast<unsigned>(h >> 32);
}

// The key's entry, or the empty one where it would go (the table is never more than half full).
key_entry* find_entry(chain_index* x, word value, unsigned kind) {
  for (unsigned i = hash_of(value, kind) & x->mask;; i = (i + 1) & x->mask) {
    key_entry* e = &x->table[i];
    if (e->kind == 0 || (e->kind == kind && e->value == value)) return e;
  }
}

// The key a head offers an integer, atom or structure goal (head_admits' rule); kind 0 for a
// variable, or for a head no such goal can match (a list, a float, a stream...).
inline unsigned head_kind(const cell* h, word* value) {
  switch (h->tag) {
    case TAG_INT:
    case TAG_ATOM:
      *value = h->value;
      return h->tag;
    case TAG_STRUCT:
    case TAG_STATIC_STRUCT:
      *value = atom_of(*ptr_of(*h));
      return TAG_STRUCT | (arity_of(*h) << 8);
    default:
      return 0;
  }
}

bool build(chain_index* x) {
  unsigned n = 0;
  for (const cell* r = x->start; r; r = clause_next(r)) n++;
  unsigned size = 16;
  while (size < 2 * n) size *= 2;
  if (size > x->capacity) {
    std::free(x->table);
    x->table = static_cast<key_entry*>(std::malloc(size * sizeof(key_entry)));
    x->capacity = x->table ? size : 0;
    if (!x->table) return false;
  }
  x->mask = size - 1;
  for (unsigned i = 0; i < size; i++) x->table[i].kind = 0;
  x->first_var = nullptr;
  x->first_var_position = 0;
  x->first_var_prev = nullptr;
  unsigned position = 0;
  for (const cell *r = x->start, *prev = nullptr; r; prev = r, r = clause_next(r), position++) {
    const cell* h = record_head(r);
    if (head_is_variable(h)) {
      if (!x->first_var) {
        x->first_var = r;
        x->first_var_position = position;
        x->first_var_prev = prev;
      }
      continue;
    }
    word value = 0;
    unsigned kind = head_kind(h, &value);
    if (kind == 0) continue;
    key_entry* e = find_entry(x, value, kind);
    if (e->kind == 0) *e = {value, kind, position, r, 0, prev};  // a key's first clause stays
    e->count++;
  }
  x->built = true;
  clause_indexes_built++;
  return true;
}

void unbuild(chain_index* x) {
  if (x->built) clause_indexes_built--;
  x->built = false;
}

chain_index* slot_for(const cell* start) {
  chain_index* oldest = &slots[0];
  for (chain_index& x : slots) {
    if (x.start == start) return &x;
    if (x.used < oldest->used) oldest = &x;
  }
  unbuild(oldest);
  oldest->start = start;
  oldest->version = 0;
  oldest->walks = 0;
  return oldest;
}

// The index's answer for the chain from start, when it has one: *found (null: no clause
// admits k) with the clause before it in *prev, and true.
bool indexed(const cell* start, first_arg_key k, const cell** found, const cell** prev = nullptr) {
  // A removed clause still leads to the chain as it was when it left, which no index follows.
  if (clause_removed(start)) return false;
  chain_index* x = slot_for(start);
  x->used = ++asked;
  if (x->version != clause_chains_version) {
    unbuild(x);
    x->version = clause_chains_version;
    x->walks = 0;
  }
  if (!x->built && (++x->walks < 2 || !build(x))) return false;
  const key_entry* e = find_entry(x, k.value, kind_of(k));
  const cell* r = e->kind ? e->clause : nullptr;
  const cell* p = r ? e->prev : nullptr;
  if (x->first_var && (!r || x->first_var_position < e->position)) {
    r = x->first_var;
    p = x->first_var_prev;
  }
  *found = r;
  if (prev) *prev = p;
  return true;
}

void forget(chain_index* x) {
  unbuild(x);
  x->start = nullptr;
  x->version = 0;
  x->walks = 0;
}

}  // namespace

void clause_leaving_chain(const cell* r, const cell* prev) {
  const cell* after = clause_next(r);
  for (chain_index& x : slots) {
    if (!x.start || x.version != clause_chains_version) continue;  // thrown away when next asked
    if (x.start == r) {
      forget(&x);
      continue;
    }
    if (!x.built) continue;
    if (x.first_var == r) {  // the next variable head would take a walk to find
      forget(&x);
      continue;
    }
    // The clause after r follows r's predecessor from now on.
    if (after) {
      if (x.first_var == after) x.first_var_prev = prev;
      word after_value = 0;
      unsigned after_kind = head_kind(record_head(after), &after_value);
      if (after_kind) {
        key_entry* a = find_entry(&x, after_value, after_kind);
        if (a->kind && a->clause == after) a->prev = prev;
      }
    }
    word value = 0;
    unsigned kind = head_kind(record_head(r), &value);
    if (kind == 0) continue;
    key_entry* e = find_entry(&x, value, kind);
    // Only a key's first clause is known to stand in this chain; a later one, or a clause of
    // another chain, changes no answer.
    if (e->kind == 0 || e->clause != r) continue;
    if (e->count > 1) {  // the key's next clause would take a walk to find
      forget(&x);
      continue;
    }
    e->clause = nullptr;  // the entry stays, so that probing goes on past it
    e->count = 0;
  }
}

bool clause_index_after_built(const cell* start, const cell* r, first_arg_key k, const cell** found) {
  if (k.tag != TAG_INT && k.tag != TAG_ATOM && k.tag != TAG_STRUCT) return false;
  for (chain_index& x : slots) {
    if (x.start != start) continue;
    if (!x.built || x.version != clause_chains_version) return false;
    const key_entry* e = find_entry(&x, k.value, kind_of(k));
    if (e->kind == 0 || e->clause != r || e->count != 1) return false;
    if (!x.first_var) {
      *found = nullptr;
      return true;
    }
    if (x.first_var_position < e->position) return false;  // later variable heads are unknown
    *found = x.first_var;
    return true;
  }
  return false;
}

bool clause_key_absent(const cell* start, first_arg_key k) {
  const cell* found;
  return indexed(start, k, &found) && !found;
}

bool clause_index_first(const cell* start, first_arg_key k, const cell** found, const cell** prev) {
  return indexed(start, k, found, prev);
}

const cell* first_admitted_beyond(const cell* start, const cell* q, first_arg_key k) {
  const cell* found;
  if (indexed(start, k, &found)) return found;
  if (k.tag == TAG_STRUCT)
    return first_admitted_by(q, [k](const cell* h) { return head_admits(h, k); }, nullptr);
  return first_admitted_by(q, [k](const cell* h) {
    return (h->value == k.value && h->tag == k.tag) || head_is_variable(h);
  }, nullptr);
}

void drop_clause_indexes() {
  for (chain_index& x : slots) {
    std::free(x.table);
    x = chain_index{};
  }
  clause_indexes_built = 0;
}
