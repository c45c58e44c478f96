// The exact check for cyclic terms and the walk that visits each block of a term once.
//
// A depth-first walk with its own stack (a term may be deeper than the native stack allows).
// A block is marked in the mark byte of its first cell: gray while the walk is inside it,
// black once all it reaches is done. Meeting a gray block again is a cycle; meeting a black
// one is sharing, which is not followed twice, so the walk is linear in the blocks of the
// term whatever its tree would be. A structure and a list pair whose first cells coincide
// keep separate bits. Every mark is cleared before the walk answers: the walk never raises
// and never collects, so no jump can leave a mark behind, and marks are 0 again whenever a
// collector or a checking build looks.
//
// The stack holds chains, not blocks: a block's last cell (a list's tail, a structure's last
// argument) continues the chain of its block instead of taking an entry, as the walks that
// count steps iterate there. A list is then one entry however long, and the stack stays as
// deep as the nesting of first arguments and list heads. The blocks of a chain are all on the
// walk's path while the chain is open (each waits only for its last cell), so they stay gray
// until the chain ends and are then turned black by following the chain again from its first
// block. The first blocks of all chains are kept, so that the marks are cleared by following
// each chain again as long as its blocks bear marks, with no list of every block marked.
#include "cyclic_terms.h"

#include <vector>

#include "platform.h"

namespace {

enum : unsigned { GRAY_STRUCT = 1, BLACK_STRUCT = 2, GRAY_LIST = 4, BLACK_LIST = 8 };

struct chain {
  cell first;     // the cell that reached the chain's first block
  cell* block;    // the block the walk is in: the last of the chain so far
  unsigned next;  // the next of its cells to follow
  unsigned last;  // its last cell, which continues the chain
  unsigned gray;  // its gray bit
};

// Kept between walks (no walk is inside another): their memory is reused.
std::vector<chain> path;
std::vector<cell> chain_starts;  // the first cell of every chain begun

bool in_program_image(const cell* p) {
  static const void* low;
  static const void* high;
  if (!high) plat_program_image(&low, &high);
  return p >= static_cast<const cell*>(low) && p < static_cast<const cell*>(high);
}

inline unsigned gray_bit(cell c) { return is_struct(c) ? GRAY_STRUCT : GRAY_LIST; }
inline unsigned first_cell(cell c) { return is_struct(c) ? 1u : 0u; }
inline unsigned last_cell(cell c) { return is_struct(c) ? arity_of(c) : 1u; }

// Whether a dereferenced cell is a block the walk enters. Without a test only blocks on the
// stacks: blocks kept in the clause heap or the program image are ground, stored from acyclic
// terms, and reach no block outside their record, so no cycle runs through them. With a test
// the clause heap's blocks are walked too (the test may hold inside them); the program image
// is never written, so its blocks are not marked.
template <bool WithTest>
inline bool followed(cell c) {
  if (c.tag == TAG_STRUCT || c.tag == TAG_LIST) return true;
  return WithTest && is_static(c) && !in_program_image(ptr_of(c));
}

// The chain begun at first, up to and including the block end, turned from gray to black.
void blacken(cell first, const cell* end, unsigned end_gray) {
  cell c = first;
  for (;;) {
    cell* b = ptr_of(c);
    unsigned gray = gray_bit(c);
    b->mark = static_cast<field>((b->mark & ~gray) | gray << 1);
    if (b == end && gray == end_gray) return;
    c = deref(b[last_cell(c)]);
  }
}

// The marks of the chain begun at first, cleared as far as they go: a block of the chain
// without its marks was never reached, or its marks were cleared by an earlier chain that
// runs on into this one, as do all the blocks after it.
void clear_chain(cell c) {
  for (;;) {
    cell* b = ptr_of(c);
    unsigned bits = gray_bit(c) * 3;
    if (!(b->mark & bits)) return;
    b->mark = static_cast<field>(b->mark & ~bits);
    c = deref(b[last_cell(c)]);
    if (!is_struct(c) && !is_list(c)) return;
  }
}

// A block reached, dereferenced, that the walk enters: the answer is 1 for a block being
// walked (gray: a cycle), 0 for a block done, 2 for a new block, now gray.
inline int enter(cell c) {
  cell* b = ptr_of(c);
  unsigned gray = gray_bit(c);
  if (b->mark & gray) return 1;
  if (b->mark & (gray << 1)) return 0;
  b->mark = static_cast<field>(b->mark | gray);
  return 2;
}

void open_chain(cell c) {
  chain_starts.push_back(c);
  path.push_back(chain{c, ptr_of(c), first_cell(c), last_cell(c), gray_bit(c)});
}

// Without a test: true on a cycle. With one: true when the test holds for a cell reached (a
// cycle is then a block done). last_root: no block is met after this root's walk, so its last
// chain need not be turned black.
template <bool WithTest>
bool walk_root(cell c, bool (*test)(cell), bool last_root, uint64_t* entered) {
  if (WithTest && test(c)) return true;
  if (!followed<WithTest>(c) || enter(c) != 2) return false;  // a root met already is done
  ++*entered;
  open_chain(c);
  while (!path.empty()) {
    chain& v = path.back();
    cell* b = v.block;
    unsigned i = v.next, last = v.last;
    bool opened = false;
    // The cells before the last, up to the first that opens a chain of its own.
    for (; i < last; i++) {
      c = deref(b[i]);
      if (WithTest && test(c)) return true;
      if (!followed<WithTest>(c)) continue;
      int e = enter(c);
      if (e == 0 || (WithTest && e == 1)) continue;
      if (e == 1) return true;
      ++*entered;
      v.next = i + 1;
      open_chain(c);  // may move the path: v is not used after
      opened = true;
      break;
    }
    if (opened) continue;
    c = deref(b[last]);
    if (WithTest && test(c)) return true;
    int e = followed<WithTest>(c) ? enter(c) : 0;
    if (e == 1 && !WithTest) return true;
    if (e == 2) {  // the chain goes on into the new block
      ++*entered;
      v.block = ptr_of(c);
      v.next = first_cell(c);
      v.last = last_cell(c);
      v.gray = gray_bit(c);
      continue;
    }
    if (path.size() > 1 || !last_root) blacken(v.first, v.block, v.gray);
    path.pop_back();
  }
  return false;
}

template <bool WithTest>
bool walk(const cell* const* roots, unsigned n, bool (*test)(cell), uint64_t* blocks) {
  path.clear();
  chain_starts.clear();
  bool found = false;
  uint64_t entered = 0;
  for (unsigned r = 0; r < n && !found; r++)
    found = walk_root<WithTest>(deref(*roots[r]), test, r + 1 == n, &entered);
  for (cell s : chain_starts) clear_chain(s);
  path.clear();
  chain_starts.clear();
  if (blocks) *blocks = entered;
  return found;
}

// ---- the walk without marks ---------------------------------------------------------------
// Most terms checked are trees (long lists above all): a walk of the tree that writes nothing
// ends on them after one read of each block, where the marking walk reads each block three
// times and writes it twice. Its answers are exact or none: a tree walk that ends has met no
// cycle (a cycle's tree never ends); a chain that comes back to a block it passed (a block
// remembered at steps 1, 2, 4, 8... of the chain) is a cycle. It gives up, leaving the answer
// to the marking walk, after visiting as many blocks as the stacks hold cells in use (twice
// the blocks they can hold: the terms share blocks, or are cyclic) or when its stack grows
// deeper than TREE_DEPTH chains. Blocks outside the stacks are not followed (followed).
enum { TREE_ACYCLIC, TREE_CYCLIC, TREE_UNKNOWN };
constexpr size_t TREE_DEPTH = 1u << 16;

struct tree_chain {
  cell* block;    // the block the walk is in
  unsigned next;  // the next of its cells to follow
  unsigned last;  // its last cell, which continues the chain
  cell seen;      // the chain's block remembered (a cell that reached it)
  uint64_t steps; // the chain's steps taken
};

std::vector<tree_chain> tree_path;  // kept between walks, as the path is

// The chain the walk is in stays in locals; the stack keeps only the chains it waits on.
int tree_walk(const cell* const* roots, unsigned n, uint64_t* blocks) {
  uint64_t budget = static_cast<uint64_t>(global_top - global_base) +
                    static_cast<uint64_t>(local_top - local_base) + 2;
  uint64_t left = budget;
  tree_path.clear();
  for (unsigned r = 0; r < n; r++) {
    cell c = deref(*roots[r]);
    if (!followed<false>(c)) continue;
    cell* b = ptr_of(c);
    unsigned i = first_cell(c), last = last_cell(c);
    cell seen = c;
    uint64_t steps = 0;
    if (left == 0) break;
    left--;
    for (;;) {
      while (i < last) {
        c = deref(b[i++]);
        if (!followed<false>(c)) continue;
        if (tree_path.size() == TREE_DEPTH || left == 0) {
          *blocks = budget - left;
          return TREE_UNKNOWN;
        }
        left--;
        tree_path.push_back(tree_chain{b, i, last, seen, steps});
        b = ptr_of(c);
        i = first_cell(c);
        last = last_cell(c);
        seen = c;
        steps = 0;
      }
      c = deref(b[last]);
      if (followed<false>(c)) {
        if (c.tag == seen.tag && c.value == seen.value) {
          *blocks = budget - left;
          return TREE_CYCLIC;
        }
        if (left == 0) {
          *blocks = budget;
          return TREE_UNKNOWN;
        }
        left--;
        steps++;
        if ((steps & (steps - 1)) == 0) seen = c;
        b = ptr_of(c);
        i = first_cell(c);
        last = last_cell(c);
        continue;
      }
      if (tree_path.empty()) break;
      const tree_chain& v = tree_path.back();
      b = v.block;
      i = v.next;
      last = v.last;
      seen = v.seen;
      steps = v.steps;
      tree_path.pop_back();
    }
  }
  *blocks = budget - left;
  return left == 0 ? TREE_UNKNOWN : TREE_ACYCLIC;
}

}  // namespace

bool terms_cyclic(const cell* const* terms, unsigned n, uint64_t* blocks) {
  uint64_t tree_blocks = 0, marked_blocks = 0;
  int answer = tree_walk(terms, n, &tree_blocks);
  if (answer == TREE_UNKNOWN) answer = walk<false>(terms, n, nullptr, &marked_blocks) ? TREE_CYCLIC : TREE_ACYCLIC;
  if (blocks) *blocks = tree_blocks + marked_blocks;
  return answer == TREE_CYCLIC;
}

bool term_reaches(const cell* t, bool (*test)(cell)) { return walk<true>(&t, 1, test, nullptr); }
