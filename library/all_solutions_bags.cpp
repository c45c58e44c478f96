// bagof/3, setof/3, setof/4 and ^/2.
//
// A call puts the sentinel s_found(s_mark) first in s_found/1, runs the goal through call/1
// and puts s_found([Template|Witness]) first for each solution; retracting the first clause
// until the sentinel comes back then gives the records newest first, and putting each in
// front of the list built so far gives them in solution order. An error leaving the goal
// leaves the sentinel and the records made so far: a later call stacks its own above them.
//
// The records are then grouped by their witness instances, every group at once, before the
// first answer: each answer only takes the next group from a register. A record joins the
// group of the first record whose witness unifies with its own, and that unification holds
// for the records after it.
//
// The module's own clauses of s_found/1 are added with the system mode off, so that they get
// the class of a default run whatever mode the program has set.
#include "all_solutions_module.h"
#include "areas.h"
#include "build.h"
#include "builtin_table.h"
#include "engine_modes.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_calls.h"
#include "lib_cleanup.h"
#include "lib_database.h"
#include "lib_terms.h"
#include "term_access.h"
#include "unify.h"

namespace {

// The registers of a collecting call, the cells its frame pushes first.
enum { R_TEMPLATE, R_WITNESS, R_GROUPS, REGISTER_COUNT };

word found_atom() { return all_solutions_atom(AS_FOUND); }
word mark_atom() { return all_solutions_atom(AS_MARK); }

// ---- the module's clauses ------------------------------------------------------------------
int add_first_body(frame* f, void* clause) {
  asserta_clause(f, static_cast<cell*>(clause));
  return 1;
}

void add_first(frame* f, cell* clause) {
  if (modes.system_mode)
    with_system_mode(f, false, add_first_body, clause);
  else
    asserta_clause(f, clause);  // may collect
}

// ---- storing the solutions -----------------------------------------------------------------
// The next step of the goal's frame for each solution: k continues the frame of the call that
// runs the goal, whose parent is the collecting call.
step no_continuation(frame*, frame*) { return FAIL; }

step record_solution(frame* k) {
  entry_check(k);
  frame* f = k->cont_frame->parent;
  cell* top = local_top;
  cell* record = local_push(atom_cell(ATOM_NIL));
  build_cons(k, f->args + R_TEMPLATE, f->args + R_WITNESS, record);  // may collect
  cell* fact = local_push(atom_cell(ATOM_NIL));
  build_struct(k, fact, found_atom(), {record});  // may collect
  add_first(k, fact);                             // may collect
  local_top = top;
  return FAIL;  // on to the goal's next solution
}

step solution_found(frame* continued, frame* callee) {
  callee->cont = no_continuation;
  callee->cont_frame = continued;
  return next(record_solution);
}

// ---- collecting them -----------------------------------------------------------------------
// Retracts this call's records down to its sentinel, the newest first, each put in front of
// *records. Answers their number.
size_t collect_records(frame* f, cell* records) {
  size_t n = 0;
  for (;;) {
    cell* top = local_top;
    cell* x = push_fresh_variable(f);  // may collect
    cell* fact = local_push(atom_cell(ATOM_NIL));
    build_struct(f, fact, found_atom(), {x});  // may collect
    if (!retract_first(f, fact)) break;       // the sentinel is gone: nothing more is ours
    cell v = deref(*x);
    if (is_atom(v) && atom_of(v) == mark_atom()) break;
    cell* pair = global_alloc(f, 2);  // may collect: x and records are local cells
    pair[0] = *x;
    pair[1] = *records;
    *records = list_cell(pair);
    local_top = top;
    n++;
  }
  return n;
}

// ---- grouping ------------------------------------------------------------------------------
// The witness part of a record [T|W].
inline cell* record_witness(cell record) { return ptr_of(deref(record)) + 1; }
inline cell* record_template(cell record) { return ptr_of(deref(record)); }

// *groups := [[W1|Bag1], [W2|Bag2], ...] for the n records of the list *records, in the order
// of the groups' first records, each bag in solution order. The bags are written into the
// cells of *records, which nothing else refers to. May collect.
void group_records(frame* f, cell* records, size_t n, bool witnessed, cell* groups) {
  if (!witnessed) {
    // Every witness is []: one group, all the records.
    cell* entry = global_alloc(f, 4);  // may collect: the records are read after it
    for (cell c = deref(*records); is_list(c); c = deref(ptr_of(c)[1])) {
      cell* pair = ptr_of(c);
      pair[0] = slot_value(record_template(pair[0]));
    }
    entry[0] = atom_cell(ATOM_NIL);
    entry[1] = *records;
    entry[2] = list_cell(entry);
    entry[3] = atom_cell(ATOM_NIL);
    *groups = list_cell(entry + 2);
    return;
  }
  // [groups: at most 4n][records by group: n][rest: n][group starts: n + 1]; the cells past
  // the groups made are given back.
  uword un = static_cast<uword>(n);
  uword size = 7 * un + 1;
  cell* block = global_alloc(f, size);  // may collect: the records are read after it
  cell* group_cells = block;
  cell* by_group = group_cells + 4 * n;
  cell* rest = by_group + n;
  cell* starts = rest + n;
  size_t m = 0;
  for (cell c = deref(*records); is_list(c); c = deref(ptr_of(c)[1])) rest[m++] = ptr_of(c)[0];
  size_t placed = 0, count = 0;
  while (m > 0) {
    starts[count++] = int_cell(static_cast<word>(placed));
    cell first = rest[0];
    by_group[placed++] = first;
    size_t kept = 0;
    for (size_t i = 1; i < m; i++) {
      cell** mark = bindings_mark();
      if (unify(record_witness(rest[i]), record_witness(first))) {
        by_group[placed++] = rest[i];
      } else {
        undo_bindings(mark);
        rest[kept++] = rest[i];
      }
    }
    m = kept;
  }
  starts[count] = int_cell(static_cast<word>(n));
  // The cells of *records in order, then the bags written into them.
  m = 0;
  for (cell c = deref(*records); is_list(c); c = deref(ptr_of(c)[1])) rest[m++] = c;
  for (size_t g = 0; g < count; g++) {
    size_t from = static_cast<size_t>(int_of(starts[g]));
    size_t to = static_cast<size_t>(int_of(starts[g + 1]));
    for (size_t i = from; i < to; i++) {
      cell* pair = ptr_of(rest[i]);
      pair[0] = slot_value(record_template(by_group[i]));
      pair[1] = i + 1 < to ? rest[i + 1] : atom_cell(ATOM_NIL);
    }
    cell* entry = group_cells + 4 * g;  // [W|Bag], then the list cell holding it
    entry[0] = slot_value(record_witness(by_group[from]));
    entry[1] = rest[from];
    entry[2] = list_cell(entry);
    entry[3] = g + 1 < count ? list_cell(entry + 6) : atom_cell(ATOM_NIL);
  }
  ORVEL_ASSERT(global_top == block + size);
  global_top = group_cells + 4 * count;
  *groups = list_cell(group_cells + 2);
}

// ---- answers -------------------------------------------------------------------------------
struct bag_kind {
  unsigned arity;    // of the predicate: Bag is its third argument
  bool set;          // setof: each bag is sorted
  sort_order order;  // and in this order
};

// The next group: W unifies with its witness and Bag with its bag (or the sorted bag).
answer_kind group_answer(frame* f, unsigned, void* data) {
  const bag_kind* kind = static_cast<const bag_kind*>(data);
  cell rest = deref(f->args[R_GROUPS]);
  if (!is_list(rest)) return ANSWERS_END;
  cell* pair = ptr_of(rest);
  f->args[R_GROUPS] = slot_value(pair + 1);
  bool last = !is_list(deref(pair[1]));
  cell* group = ptr_of(deref(pair[0]));
  cell* top = local_top;
  bool ok = unify(f->args + R_WITNESS, group);
  if (ok && kind->set) {
    cell* bag = push_value(group + 1);
    cell* sorted = local_push(atom_cell(ATOM_NIL));
    ok = sort_list(f, kind->order, bag, sorted, true) && unify(arg_cell(f, kind->arity, 2), sorted);
  } else if (ok) {
    ok = unify(arg_cell(f, kind->arity, 2), group + 1);
  }
  local_top = top;
  if (!ok) return last ? ANSWERS_END : ANSWER_NONE;
  return last ? ANSWER_LAST : ANSWER_MADE;
}

step collect(frame* f, const cell* tmpl, const cell* goal, bag_kind* kind) {
  push_value(tmpl);
  cell* witness = local_push(atom_cell(ATOM_NIL));
  cell* groups = local_push(atom_cell(ATOM_NIL));
  goal_witness(f, tmpl, goal, witness);  // may collect
  cell* top = local_top;
  cell* mark = local_push(atom_cell(mark_atom()));
  cell* sentinel = local_push(atom_cell(ATOM_NIL));
  build_struct(f, sentinel, found_atom(), {mark});  // may collect
  add_first(f, sentinel);
  local_top = top;
  call_each(f, goal, solution_found);
  size_t n = collect_records(f, groups);
  if (n == 0) return FAIL;
  group_records(f, groups, n, is_list(deref(*witness)), groups);  // may collect
  return answer_loop(f, group_answer, kind);
}

}  // namespace

step all_bagof_3(frame* f) {
  entry_check(f);
  bag_kind kind{3, false, SORT_ASC};
  return collect(f, arg_cell(f, 3, 0), arg_cell(f, 3, 1), &kind);
}

step all_setof_4(frame* f) {
  entry_check(f);
  sort_order order = sort_order_of(arg_cell(f, 4, 3));
  if (order == SORT_OTHER) return FAIL;
  bag_kind kind{4, true, order};
  return collect(f, arg_cell(f, 4, 0), arg_cell(f, 4, 1), &kind);
}

step all_setof_3(frame* f) {
  entry_check(f);
  bag_kind kind{3, true, SORT_ASC};
  return collect(f, arg_cell(f, 3, 0), arg_cell(f, 3, 1), &kind);
}

// ^/2: Goal through call/1, as its last call.
step all_caret_2(frame*) {
  cell goal = local_top[-1];  // pushed by the slot rule: never an unbound cell itself
  local_top[-2] = goal;
  local_top--;
  return next(bi_call_1);
}
