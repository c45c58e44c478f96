// The database predicates: assert, retract, clause, abolish, listing, current_pred/2, s_new/0,
// and s_mode/2, which sets the system mode that decides the class rules: adding to,
// abolishing and listing a predicate require its class to equal the mode.
#include "database.h"

#include <cstring>

#include "areas.h"
#include "atom_table.h"
#include "build.h"
#include "builtin_table.h"
#include "clause_heap.h"
#include "clause_store.h"
#include "drive.h"
#include "engine_modes.h"
#include "errors.h"
#include "float_box.h"
#include "head_unify.h"
#include "heap_gc.h"
#include "interpreter.h"
#include "interrupt.h"
#include "name_index.h"
#include "proc_table.h"
#include "stream.h"
#include "unify.h"
#include "writer.h"

// ---- argument helpers ----------------------------------------------------------------------
static int mode_class() { return modes.system_mode ? 1 : 0; }

static bool has_functor(cell c, word atom, unsigned arity) {
  return is_struct(c) && arity_of(c) == arity && atom_of(*ptr_of(c)) == atom;
}

// Name and arity of a clause head: an atom or a structure.
static bool head_key(cell h, word* atom, unsigned* arity) {
  if (is_atom(h)) {
    *atom = atom_of(h);
    *arity = 0;
    return true;
  }
  if (!is_struct(h)) return false;
  *atom = atom_of(*ptr_of(h));
  *arity = arity_of(h);
  return true;
}

// The atom of an argument, else error 9.
static word atom_arg(const cell* c) {
  cell v = deref(*c);
  if (!is_atom(v)) raise_error(ERR_TYPE);
  return atom_of(v);
}
static word int_arg(const cell* c) {
  cell v = deref(*c);
  if (!is_int(v)) raise_error(ERR_TYPE);
  return int_of(v);
}
// An integer as a predicate arity: values no node can have map to one that matches nothing.
static unsigned as_arity(word n) { return (n < 0 || n > 0xFFFF) ? 0x10000u : static_cast<unsigned>(n); }

// ---- assert ----------------------------------------------------------------------------------
step bi_assert_1(frame* f) {
  entry_check(f);
  assert_body(f, arg_cell(f, 1, 0), -1);  // may collect
  return SUCCEED;
}

step bi_asserta_1(frame* f) {
  entry_check(f);
  assert_body(f, arg_cell(f, 1, 0), 0);  // may collect
  return SUCCEED;
}

step bi_assert_2(frame* f) {
  entry_check(f);
  word n = int_arg(arg_cell(f, 2, 1));
  assert_body(f, arg_cell(f, 2, 0), n);  // may collect
  return SUCCEED;
}

// ---- retract/1 and clause/2 ------------------------------------------------------------------
// The clause under a cursor (a TAG_CLAUSE_REF cell on the local stack that the heap collector
// keeps up to date) and moving the cursor on. A clause removed while the cursor stood on it
// still leads to its successor.
static cell* cursor_clause(const cell* cursor) { return ptr_of(*cursor); }
static void advance(cell* cursor) { cursor->value = word_of_ptr(clause_next(cursor_clause(cursor))); }

// Rebuilds clause r in a new local cell: the head alone, or Head :- Body (body true when the
// clause has no goals).
static cell* rebuild(frame* f, const cell* r, word atom, unsigned arity, bool with_body) {
  push_named_vars(f, r);  // may collect
  cell* out = local_push(unbound_cell());
  if (!with_body) {
    build_clause_head(f, atom, arity, record_head(r), out);  // may collect
    return out;
  }
  cell* h = local_push(unbound_cell());
  cell* b = local_push(unbound_cell());
  build_clause_head(f, atom, arity, record_head(r), h);                     // may collect
  build_clause_body(f, record_goals(r), record_goal_count(r), b);           // may collect
  build_struct(f, out, ATOM_NECK, {h, b});                                  // may collect
  return out;
}

// Takes the clause r itself out of atom/arity (the clause the caller unified, wherever the
// continuation has moved it); erases the predicate when it was the only clause. With
// prev_known, prev is the clause the caller passed just before r (null: r was first), a hint
// that is checked before use.
static void delete_retracted(word atom, unsigned arity, cell* r, bool prev_known, cell* prev) {
  proc_node* p = find_live_proc(atom, arity);
  if (!p || !is_clause_list(p->definition)) return;
  cell* list = static_cast<cell*>(p->definition);
  int erased = prev_known ? unlink_clause_record_after(r, list, prev) : unlink_clause_record(r, list);
  if (erased) p->flags |= PROC_ERASED;
}

struct retract_goal {
  cell* arg;        // the argument cell
  word atom;        // the head's name
  unsigned arity;   // and arity
  bool with_body;   // the Head :- Body form: clauses with goals match too
  first_arg_key key;  // the head's first argument: clauses it refuses are not rebuilt
};

// The first-argument key of a head (an atom or a structure, dereferenced).
static first_arg_key head_first_arg_key(cell head) {
  return is_struct(head) ? term_first_arg_key(deref(ptr_of(head)[1])) : any_first_arg;
}

// Whether the predicate's live chain has no clause at all that admits the goal's key, as its
// index tells (never by a walk). The chain only loses clauses while no index is rebuilt, so
// a cursor on the chain as it was finds nothing there that is not removed either.
static bool no_clause_left(const retract_goal& g) {
  if (g.key.tag != TAG_INT && g.key.tag != TAG_ATOM && g.key.tag != TAG_STRUCT) return false;
  proc_node* p = find_live_proc(g.atom, g.arity);
  if (!p || !is_clause_list(p->definition)) return true;
  const cell* start = first_clause(static_cast<cell*>(p->definition));
  return start && clause_key_absent(start, g.key);
}

// Clauses the key refuses are passed over in first_admitted's tight loop. The clause passed
// just before the one tried is kept as the hint for unlinking it: a raw address, so it is
// dropped when a heap collection may have moved the records (the cursor itself is a root the
// collector keeps up to date).
static step retract_loop(frame* f, const retract_goal& g, cell* cursor) {
  const cell* prev = nullptr;  // the cursor starts on the first clause
  bool retracted = false;  // the clause tried last was a solution, and is gone
  while (cursor_clause(cursor)) {
    // Backtracking into a retract by key: when the index of the live chain says that no
    // clause is left with the key (the one retracted was its only one), nothing behind the
    // cursor can match either, and the rest of a long table is not walked.
    if (retracted && no_clause_left(g)) return FAIL;
    retracted = false;
    cell* r = const_cast<cell*>(first_admitted(cursor_clause(cursor), g.key, &prev));
    if (!r) return FAIL;
    cursor->value = word_of_ptr(r);
    bool last = !clause_next(r);
    if (!clause_removed(r) && (g.with_body || record_goal_count(r) == 0)) {
      unsigned long collections = heap_collections;
      cell* t = rebuild(f, r, g.atom, g.arity, g.with_body);  // may collect
      if (unify(t, g.arg)) {
        delete_retracted(g.atom, g.arity, cursor_clause(cursor), collections == heap_collections,
                         const_cast<cell*>(prev));
        if (last) return SUCCEED;
        unsigned long before = heap_collections;
        run_continuation(f);  // may collect
        if (before != heap_collections) prev = nullptr;  // unknown: the check below sees it
        retracted = true;
      } else if (last) {
        return FAIL;
      }
      frame_undo(f);
      // A continuation that asserts what it retracted keeps the loop going for ever, and
      // one of byte code may call nothing that polls: Ctrl-C must still reach it.
      unsigned long before_poll = heap_collections;
      if (interrupt_pending) interrupt_prompt(f);  // a break level may collect
      if (before_poll != heap_collections) prev = nullptr;
    }
    // The clause tried precedes the next one unless it has been taken out since.
    cell* here = cursor_clause(cursor);
    if (!clause_removed(here)) prev = here;
    advance(cursor);
  }
  return FAIL;
}

step bi_retract_1(frame* f) {
  entry_check(f);
  retract_goal g{arg_cell(f, 1, 0), 0, 0, false, any_first_arg};
  cell c = deref(*g.arg);
  g.with_body = has_functor(c, ATOM_NECK, 2);
  cell head = g.with_body ? deref(ptr_of(c)[1]) : c;
  if (!head_key(head, &g.atom, &g.arity)) raise_error(ERR_TYPE);
  g.key = head_first_arg_key(head);
  void* def;
  if (!find_dynamic_procedure(g.atom, g.arity, &def)) return FAIL;
  cell* cursor = local_push(make_cell(TAG_CLAUSE_REF, word_of_ptr(first_clause(static_cast<cell*>(def)))));
  return retract_loop(f, g, cursor);
}

// One clause against clause/2's arguments: the head (arity above 0), then the body.
static bool clause_matches(frame* f, const cell* r, word atom, unsigned arity, cell* head,
                           cell* body) {
  push_named_vars(f, r);  // may collect
  if (arity > 0) {
    cell* h = local_push(unbound_cell());
    build_clause_head(f, atom, arity, record_head(r), h);  // may collect
    if (!unify(h, head)) return false;
  }
  cell* b = local_push(unbound_cell());
  build_clause_body(f, record_goals(r), record_goal_count(r), b);  // may collect
  return unify(b, body);
}

step bi_clause_2(frame* f) {
  entry_check(f);
  cell* head = arg_cell(f, 2, 0);
  cell* body = arg_cell(f, 2, 1);
  word atom;
  unsigned arity;
  if (!head_key(deref(*head), &atom, &arity)) raise_error(ERR_TYPE);
  first_arg_key key = head_first_arg_key(deref(*head));
  void* def;
  if (!find_dynamic_procedure(atom, arity, &def)) return FAIL;
  cell* cursor = local_push(make_cell(TAG_CLAUSE_REF, word_of_ptr(first_clause(static_cast<cell*>(def)))));
  while (cursor_clause(cursor)) {
    cell* r = cursor_clause(cursor);
    bool last = !clause_next(r);
    if (!clause_removed(r) && !(arity > 0 && head_refuses(record_head(r), key))) {
      bool ok = clause_matches(f, r, atom, arity, head, body);  // may collect
      if (last) return ok ? SUCCEED : FAIL;
      if (ok) run_continuation(f);  // may collect
      frame_undo(f);
    }
    advance(cursor);
  }
  return FAIL;
}

// ---- clause/3, clause/4, retract/3, abolish/2 ------------------------------------------------
step bi_clause_3(frame* f) {
  entry_check(f);
  word atom = atom_arg(arg_cell(f, 3, 0));
  unsigned arity = as_arity(int_arg(arg_cell(f, 3, 1)));
  return unify_integer(arg_cell(f, 3, 2), static_cast<word>(count_clauses(atom, arity))) ? SUCCEED
                                                                                          : FAIL;
}

step bi_clause_4(frame* f) {
  entry_check(f);
  cell* clause = arg_cell(f, 4, 3);
  word atom = atom_arg(arg_cell(f, 4, 0));
  unsigned arity = as_arity(int_arg(arg_cell(f, 4, 1)));
  word n = int_arg(arg_cell(f, 4, 2));
  cell* list;
  if (find_for_add(atom, arity, &n, &list, -1) || !list) return FAIL;
  if (n == 0) n = 1;
  cell* r = nth_clause(list, n);
  if (!r) return FAIL;
  // The instance is Head :- Body, or the head alone: a head it names whose first argument
  // the clause refuses cannot unify.
  cell c = deref(*clause);
  cell head = record_goal_count(r) > 0 && has_functor(c, ATOM_NECK, 2) ? deref(ptr_of(c)[1]) : c;
  if (arity > 0 && has_functor(head, atom, arity) &&
      head_refuses(record_head(r), head_first_arg_key(head)))
    return FAIL;
  cell* t = instantiate_clause(f, r, atom, arity);  // may collect
  return unify(t, clause) ? SUCCEED : FAIL;
}

// delete_clause: clause n of atom/arity; nothing for an undefined predicate.
static void delete_clause(word atom, unsigned arity, word n) {
  proc_node* p = find_live_proc(atom, arity);
  if (!p) return;
  if (!is_clause_list(p->definition)) raise_error(ERR_NOT_DYNAMIC);
  if (unlink_clause(n, static_cast<cell*>(p->definition))) p->flags |= PROC_ERASED;
}

step bi_retract_3(frame* f) {
  entry_check(f);
  word atom = atom_arg(arg_cell(f, 3, 0));
  unsigned arity = as_arity(int_arg(arg_cell(f, 3, 1)));
  word n = int_arg(arg_cell(f, 3, 2));
  delete_clause(atom, arity, n);
  return SUCCEED;
}

step bi_abolish_2(frame* f) {
  entry_check(f);
  word atom = atom_arg(arg_cell(f, 2, 0));
  unsigned arity = as_arity(int_arg(arg_cell(f, 2, 1)));
  for (proc_node* p = atom_table_base[atom].procs; p && p != PROC_CHAIN_END; p = p->next) {
    if (p->arity != arity || (p->flags & PROC_ERASED) || !is_clause_list(p->definition)) continue;
    if (proc_class(p) == mode_class()) p->flags |= PROC_ERASED;
    break;
  }
  return SUCCEED;
}

void erase_dynamic_predicate(const char* name, unsigned arity) {
  size_t length = std::strlen(name);
  name_record* r = name_index_find(name, length, name_hash(name, length));
  if (!r) return;
  proc_node* p = find_live_proc(r->number, arity);
  if (p && is_clause_list(p->definition)) p->flags |= PROC_ERASED;
}

// ---- current_pred/2, s_new/0, s_mode/2 -------------------------------------------------------
// The k-th live node of an atom's chain (0 first), or null. Nodes are found again by count
// because a collection in a continuation may move them.
static proc_node* nth_live_node(word atom, unsigned k) {
  for (proc_node* p = atom_table_base[atom].procs; p && p != PROC_CHAIN_END; p = p->next)
    if (!(p->flags & PROC_ERASED) && k-- == 0) return p;
  return nullptr;
}

step bi_current_pred_2(frame* f) {
  entry_check(f);
  cell* name = arg_cell(f, 2, 0);
  cell* arity = arg_cell(f, 2, 1);
  for (word a = 1; a <= highest_atom; a++) {
    for (unsigned k = 0;; k++) {
      proc_node* p = nth_live_node(a, k);
      if (!p) break;
      word n = p->arity;
      if (unify_atom(name, a) && unify_integer(arity, n)) run_continuation(f);  // may collect
      frame_undo(f);
    }
  }
  return FAIL;
}

step bi_s_new_0(frame* f) {
  entry_check(f);
  proc_node* from = first_user_node ? first_user_node : proc_table_base + 1;
  for (proc_node* p = from; p < next_free_proc(); p++)
    if ((!(p->flags & PROC_SYSTEM) || (p->flags & PROC_ERASED)) && is_clause_list(p->definition))
      p->flags |= PROC_ERASED;
  return SUCCEED;
}

step bi_s_mode_2(frame* f) {
  entry_check(f);
  if (!unify_on_off(arg_cell(f, 2, 0), modes.system_mode)) return FAIL;
  word mode = atom_arg(arg_cell(f, 2, 1));
  if (mode == ATOM_ON)
    modes.system_mode = true;
  else if (mode == ATOM_OFF)
    modes.system_mode = false;
  else
    return FAIL;
  return SUCCEED;
}

// ---- listing ---------------------------------------------------------------------------------
// Terms of a listing go through the writer; a stored clause's variable slots are written by
// their names from the clause's name table.
static void write_listing_term(frame* f, stream_object* s, const cell* term, unsigned flags) {
  write_term(f, s, term, 0, 0, flags, nullptr, 0);
}
listing_write_fn listing_write_term = write_listing_term;

// One clause: "Head." or "Head :-", then each goal on its own line after four blanks.
static void list_clause(frame* f, stream_object* s, cell* r, word atom, unsigned arity) {
  cell head = atom_cell(atom);
  if (arity > 0) {
    r[RECORD_HEADER_CELLS - 1] = atom_cell(atom);  // the functor cell before the arguments
    head = struct_cell(r + RECORD_HEADER_CELLS - 1, arity);
  }
  unsigned n = record_goal_count(r);
  if (n == 0) {
    listing_write_term(f, s, &head, LISTING_FACT_FLAGS);
    put_line(s, ".");
    return;
  }
  listing_write_term(f, s, &head, LISTING_GOAL_FLAGS);
  put_line(s, " :-");
  for (unsigned i = 0; i < n; i++) {
    put_format(s, "    ");
    listing_write_term(f, s, record_goals(r) + i, LISTING_GOAL_FLAGS);
    put_line(s, i + 1 < n ? "," : ".");
  }
}

// Lists atom's dynamic predicates of the current class: every arity, or only `arity`.
static void list_atom(frame* f, stream_object* s, word atom, bool every, unsigned arity) {
  for (proc_node* p = atom_table_base[atom].procs; p && p != PROC_CHAIN_END; p = p->next) {
    if ((p->flags & PROC_ERASED) || !is_clause_list(p->definition)) continue;
    if (proc_class(p) != mode_class() || (!every && p->arity != arity)) continue;
    for (cell* r = first_clause(static_cast<cell*>(p->definition)); r; r = clause_next(r))
      list_clause(f, s, r, atom, p->arity);
  }
}

step bi_listing_0(frame* f) {
  entry_check(f);
  stream_object* s = current_output();
  for (word a = 1; a <= highest_atom; a++)
    if (atom_text(a)) list_atom(f, s, a, true, 0);
  return SUCCEED;
}

// One element of a listing spec: an atom (every arity), Name/Arity, or another structure
// (nothing). False for anything else.
static bool list_spec_item(frame* f, stream_object* s, cell c) {
  if (is_atom(c)) {
    list_atom(f, s, atom_of(c), true, 0);
    return true;
  }
  if (!is_struct(c)) return false;
  if (!has_functor(c, ATOM_SLASH, 2)) return true;
  cell name = deref(ptr_of(c)[1]);
  cell arity = deref(ptr_of(c)[2]);
  if (!is_atom(name) || !is_int(arity)) return false;
  list_atom(f, s, atom_of(name), false, as_arity(int_of(arity)));
  return true;
}

int list_spec_on(frame* f, stream_object* s, const cell* spec_cell) {
  cell spec = deref(*spec_cell);
  if (!is_list(spec)) return list_spec_item(f, s, spec) ? 1 : file_failure(ERR_TYPE);
  for (; is_list(spec); spec = deref(ptr_of(spec)[1]))
    if (!list_spec_item(f, s, deref(ptr_of(spec)[0]))) return file_failure(ERR_TYPE);
  if (!(is_atom(spec) && atom_of(spec) == ATOM_NIL)) return file_failure(ERR_TYPE);
  return 1;
}

step bi_listing_1(frame* f) {
  entry_check(f);
  return list_spec_on(f, current_output(), arg_cell(f, 1, 0)) ? SUCCEED : FAIL;
}
