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
#include "cyclic_terms.h"

#include <utility>
#include <vector>

#include "platform.h"

namespace {

enum : unsigned { GRAY_STRUCT = 1, BLACK_STRUCT = 2, GRAY_LIST = 4, BLACK_LIST = 8 };

struct visit {
  cell* block;    // the block's first cell
  unsigned next;  // the next of its cells to follow
  unsigned end;   // one past its last cell
  unsigned gray;  // its gray bit
};

// Kept between walks (no walk is inside another): their memory is reused.
std::vector<visit> path;
std::vector<std::pair<cell*, unsigned>> marked;  // every block marked, and its two bits

bool in_program_image(const cell* p) {
  static const void* low;
  static const void* high;
  if (!high) plat_program_image(&low, &high);
  return p >= static_cast<const cell*>(low) && p < static_cast<const cell*>(high);
}

// One cell reached, dereferenced. Without a test: answers true for a block on the path (a
// cycle). With one: answers true when the test holds for the cell. A block not met before is
// marked and entered.
bool reach(cell c, bool (*test)(cell)) {
  if (test && test(c)) return true;
  bool structure = is_struct(c);
  if (!structure && !is_list(c)) return false;
  cell* b = ptr_of(c);
  if (in_program_image(b)) return false;
  unsigned gray = structure ? GRAY_STRUCT : GRAY_LIST;
  if (b->mark & (gray << 1)) return false;
  if (b->mark & gray) return !test;
  b->mark = static_cast<field>(b->mark | gray);
  marked.emplace_back(b, gray | gray << 1);
  path.push_back(visit{b, structure ? 1u : 0u, structure ? arity_of(c) + 1 : 2u, gray});
  return false;
}

bool walk(const cell* const* roots, unsigned n, bool (*test)(cell)) {
  path.clear();
  marked.clear();
  bool found = false;
  for (unsigned r = 0; r < n && !found; r++) {
    found = reach(deref(*roots[r]), test);
    while (!found && !path.empty()) {
      visit& v = path.back();
      if (v.next == v.end) {
        v.block->mark = static_cast<field>((v.block->mark & ~v.gray) | v.gray << 1);
        path.pop_back();
        continue;
      }
      cell c = v.block[v.next++];
      found = reach(deref(c), test);  // may grow the path: v is not used after
    }
  }
  for (const auto& m : marked) m.first->mark = static_cast<field>(m.first->mark & ~m.second);
  path.clear();
  marked.clear();
  return found;
}

}  // namespace

bool terms_cyclic(const cell* const* terms, unsigned n) { return walk(terms, n, nullptr); }

bool term_reaches(const cell* t, bool (*test)(cell)) { return walk(&t, 1, test); }
