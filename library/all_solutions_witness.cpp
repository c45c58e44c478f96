// The free variables of a goal for bagof/3 and setof/3 and setof/4.
//
// term_free_variables(Term, Exclude, Acc, Vars) runs here as a loop over an explicit stack of
// tasks, so that long lists and deep right-nested terms need no native recursion. Exclusion
// lists and accumulators are lists built by putting variables in front: they share their
// tails, and are kept as chains of nodes (an index of the node in front, -1 for []).
//
// The walk reads terms only: nothing in it allocates on the Prolog stacks, collects or raises,
// so its scratch may be ordinary containers.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "all_solutions_module.h"
#include "areas.h"
#include "build.h"
#include "cyclic_terms.h"
#include "fixed_atoms.h"
#include "term_access.h"

namespace {

struct var_node {
  cell* var;  // an unbound variable cell
  int next;   // the node behind it, or -1
};

enum task_kind { WALK, AFTER_BOUND_VARS };

struct walk_task {
  task_kind kind;
  cell* term;        // WALK: the term; AFTER_BOUND_VARS: the goal G of V^G
  int list;          // WALK: the exclusion list; AFTER_BOUND_VARS: the accumulator before V
  int accumulation;  // the accumulation the variables found go to: 0 for the witness
};

struct free_variable_walk {
  std::vector<var_node> nodes;
  std::vector<walk_task> tasks;
  // A cyclic term would keep the walk going for ever. Past a bound of steps the term walked is
  // checked; on a cyclic one the walk starts again from its beginning and goes into each
  // compound once for each exclusion list and accumulation (walked_key): a second visit
  // would add only variables the accumulation has already, so the variables found, and their
  // order, are those of the same walk over the term's infinite tree, each once. The
  // accumulation of V in V^G (the exclusion list of G) is one of its own, as a variable met
  // there goes to that list and not to the witness.
  uint64_t steps_left = 0;
  uint64_t next_bound = 0;
  bool cyclic = false;
  int accumulations = 0;
  struct walked_key {
    const cell* block;
    int list;
    int accumulation;
    bool operator<(const walked_key& o) const {
      if (block != o.block) return block < o.block;
      if (list != o.list) return list < o.list;
      return accumulation < o.accumulation;
    }
  };
  std::set<walked_key> walked;

  bool excluded(const cell* v, int list) const {
    for (; list >= 0; list = nodes[static_cast<size_t>(list)].next)
      if (nodes[static_cast<size_t>(list)].var == v) return true;
    return false;
  }

  // The cases of term_free_variables, in order; answers Vars for Acc.
  int run(cell* term, int exclude, int acc) {
    size_t nodes_before = nodes.size();
    int acc_before = acc;
    steps_left = cyclic_check_bound();
    next_bound = 2 * steps_left;
    cyclic = false;
    accumulations = 0;
    walked.clear();
    tasks.clear();
    tasks.push_back({WALK, term, exclude, 0});
    while (!tasks.empty()) {
      if (!cyclic && --steps_left == 0) {
        if (term_cyclic(term)) {
          // Again from the start, each compound once.
          cyclic = true;
          nodes.resize(nodes_before);
          acc = acc_before;
          tasks.clear();
          tasks.push_back({WALK, term, exclude, 0});
          continue;
        }
        steps_left = next_bound;
        next_bound *= 2;
      }
      walk_task t = tasks.back();
      tasks.pop_back();
      if (t.kind == AFTER_BOUND_VARS) {
        // V has been walked with the exclusion list as its accumulator: what it gave is the
        // exclusion list of G, which goes on with the accumulator from before V.
        int exclude2 = acc;
        acc = t.list;
        tasks.push_back({WALK, t.term, exclude2, t.accumulation});
        continue;
      }
      cell* p = deref_ptr(t.term);
      cell c = *p;
      if (is_unbound(c)) {
        if (!excluded(p, t.list)) {
          nodes.push_back({p, acc});
          acc = static_cast<int>(nodes.size() - 1);
        }
      } else if (is_static(c)) {
        // Terms kept in the clause heap are ground: no variables to find.
      } else if (cyclic && (is_list(c) || is_struct(c)) &&
                 !walked.insert(walked_key{ptr_of(c), t.list, t.accumulation}).second) {
        // On a cyclic term: this compound has been walked into this accumulation with this
        // exclusion list.
      } else if (is_list(c)) {
        cell* pair = ptr_of(c);
        tasks.push_back({WALK, pair + 1, t.list, t.accumulation});
        tasks.push_back({WALK, pair, t.list, t.accumulation});
      } else if (is_struct(c)) {
        cell* s = ptr_of(c);
        unsigned n = arity_of(c);
        if (n == 2 && atom_of(s[0]) == all_solutions_atom(AS_CARET)) {
          tasks.push_back({AFTER_BOUND_VARS, s + 2, acc, t.accumulation});
          acc = t.list;
          tasks.push_back({WALK, s + 1, t.list, ++accumulations});
        } else {
          for (unsigned i = n; i >= 1; i--) tasks.push_back({WALK, s + i, t.list, t.accumulation});
        }
      }
      // Atoms, integers, floats, streams and array objects hold no variables.
    }
    return acc;
  }
};

// The witness variables, first to last; references to at most max of them are written to out
// (when it is not null). Answers their number.
size_t witness_variables(const cell* tmpl, const cell* goal, cell* out, size_t max) {
  free_variable_walk w;
  int template_vars = w.run(const_cast<cell*>(tmpl), -1, -1);
  int witness = w.run(const_cast<cell*>(goal), template_vars, -1);
  size_t n = 0;
  for (int i = witness; i >= 0; i = w.nodes[static_cast<size_t>(i)].next, n++)
    if (out && n < max) out[n] = ref_cell(w.nodes[static_cast<size_t>(i)].var);
  return n;
}

}  // namespace

void goal_witness(frame* f, const cell* tmpl, const cell* goal, cell* witness) {
  size_t n = witness_variables(tmpl, goal, nullptr, 0);
  if (n == 0) {
    *witness = atom_cell(ATOM_NIL);
    return;
  }
  cell* top = local_top;
  cell* kept_t = push_value(tmpl);
  cell* kept_g = push_value(goal);
  cell* pairs = global_alloc(f, 2 * static_cast<uword>(n));  // may collect: the terms are read again
  // The walk again, over the same terms where the collection has moved them: the same
  // variables in the same order, their references written to the first n cells. Element i
  // then moves to cell 2i, from the last down, so no reference is overwritten before it moves.
  size_t m = witness_variables(kept_t, kept_g, pairs, n);
  ORVEL_ASSERT(m == n);
  (void)m;
  for (size_t i = n; i-- > 0;) {
    cell v = pairs[i];
    pairs[2 * i] = v;
    pairs[2 * i + 1] = i + 1 < n ? list_cell(pairs + 2 * i + 2) : atom_cell(ATOM_NIL);
  }
  local_top = top;
  *witness = list_cell(pairs);
}
