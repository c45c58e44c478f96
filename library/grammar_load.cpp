// grammar/1: loading a grammar file and translating its rules.
//
// A rule Head --> Body becomes a clause whose head has two more arguments, the input list S0
// and the rest S, threaded through the body's items from left to right: terminal lists are
// unified with the thread at translation time, !, and the goals of {G} leave it alone, and
// every other item is a nonterminal called with the next two. A term whose translation fails
// (a pushback or terminal list with a tail that is no list) is skipped; errors of read/1,
// =../2 and assertz/1 pass through and leave the file the current input.
//
// Every term under work is held in a local-stack cell, since building, =../2 and the calls
// may collect.
#include "areas.h"
#include "build.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "grammar_module.h"
#include "lib_adapters.h"
#include "lib_calls.h"
#include "lib_database.h"
#include "lib_terms.h"
#include "term_access.h"
#include "unify.h"

namespace {

bool is_functor(cell c, grammar_atom_index name, unsigned arity) {
  return is_struct(c) && arity_of(c) == arity && atom_of(ptr_of(c)[0]) == grammar_atom(name);
}

bool is_atom_named(cell c, grammar_atom_index name) {
  return is_atom(c) && atom_of(c) == grammar_atom(name);
}

// The elements of the list held by *list go onto the open list l. An unbound tail is bound
// to [] (the list ends there); 0 when the tail is neither a list nor []. May collect.
int append_elements(frame* f, cell* list, open_list* l) {
  cell* rest = push_value(list);
  for (;;) {
    cell* r = deref_ptr(rest);
    if (is_unbound(*r)) {
      bind_value(r, atom_cell(ATOM_NIL));
      return 1;
    }
    if (is_atom(*r) && atom_of(*r) == ATOM_NIL) return 1;
    if (!is_list(*r)) return 0;
    cell* pair = ptr_of(*r);
    cell* elem = push_value(pair);
    *rest = slot_value(pair + 1);
    if (!open_list_add(f, l, elem)) return 0;  // may collect
    local_top = elem;
  }
}

// *out := the term Name(Args..., A, B) for the list [Name|Args] held by *parts, through =../2.
void add_two_arguments(frame* f, cell* parts, cell* a, cell* b, cell* out) {
  cell* list = push_fresh_variable(f);  // may collect
  open_list l;
  open_list_begin(&l, list);
  append_elements(f, parts, &l);  // a list made by =../2: always proper
  open_list_add(f, &l, a);
  open_list_add(f, &l, b);
  open_list_close(&l);
  cell* made = push_fresh_variable(f);  // may collect
  call_univ(f, made, list);             // errors pass through
  *out = *made;
}

// *parts := T =.. [Name|Args]; errors pass through (9 for a number or an unbound T).
void decompose(frame* f, cell* t, cell* parts) {
  cell* l = push_fresh_variable(f);  // may collect
  call_univ(f, t, l);
  *parts = *l;
}

// ---- head ----------------------------------------------------------------------------------
// *new_head := the head with S0 and S (or PushBack followed by S) added; *name := its name.
// 0 when the pushback is not a list.
int translate_head(frame* f, cell* head, cell* s0, cell* s, cell* new_head, cell* name) {
  cell* top = local_top;
  cell h = deref(*head);
  cell* rest = push_value(s);
  cell* parts = local_push(atom_cell(ATOM_NIL));
  if (is_functor(h, GR_COMMA, 2)) {
    cell* nonterminal = local_push(slot_value(ptr_of(h) + 1));
    cell* pushback = local_push(slot_value(ptr_of(h) + 2));
    decompose(f, nonterminal, parts);
    cell* made = push_fresh_variable(f);  // may collect
    open_list l;
    open_list_begin(&l, made);
    if (!append_elements(f, pushback, &l)) {
      local_top = top;
      return 0;
    }
    unify(l.tail, s);
    *rest = *made;
  } else {
    decompose(f, head, parts);
  }
  *name = slot_value(ptr_of(deref(*parts)));
  add_two_arguments(f, parts, s0, rest, new_head);
  local_top = top;
  return 1;
}

// ---- body ----------------------------------------------------------------------------------
// The goals made so far sit on the local stack from `goals` up; *thread holds the current list
// variable. Each item's rule, first match: a list or [] (an unbound item becomes []), !, {G},
// any other term.
int translate_item(frame* f, cell* item, cell* thread) {
  cell* p = deref_ptr(item);
  if (is_unbound(*p)) {
    bind_value(p, atom_cell(ATOM_NIL));
    return 1;
  }
  cell c = *p;
  if (is_list(c) || (is_atom(c) && atom_of(c) == ATOM_NIL)) {
    cell* top = local_top;
    open_list l;
    open_list_begin(&l, thread);
    if (!append_elements(f, item, &l)) return 0;
    cell next = *l.tail;
    local_top = top;
    *thread = next;
    return 1;
  }
  if (is_atom_named(c, GR_CUT)) {
    local_push(c);
    return 1;
  }
  if (is_functor(c, GR_CURLY, 1)) {
    // The top-level conjuncts of G, in order; an unbound G is one goal. The item's cell
    // holds the conjuncts not yet taken.
    *item = slot_value(ptr_of(c) + 1);
    for (;;) {
      cell r = deref(*item);
      if (!is_functor(r, GR_COMMA, 2)) break;
      local_push(slot_value(ptr_of(r) + 1));
      *item = slot_value(ptr_of(r) + 2);
    }
    local_push(*item);
    return 1;
  }
  cell* goal = local_push(atom_cell(ATOM_NIL));
  cell* top = local_top;
  cell* parts = local_push(atom_cell(ATOM_NIL));
  decompose(f, item, parts);
  cell* next = push_fresh_variable(f);  // may collect
  add_two_arguments(f, parts, thread, next, goal);
  *thread = *next;
  local_top = top;
  return 1;
}

// *new_body := the goals of the body threaded from S0 to S, joined by ','/2 (true for none).
int translate_body(frame* f, cell* body, cell* s0, cell* s, cell* new_body) {
  cell* top = local_top;
  cell* thread = push_value(s0);
  cell* rest = push_value(body);
  cell* item = local_push(atom_cell(ATOM_NIL));
  cell* goals = local_top;
  for (bool more = true; more;) {
    cell r = deref(*rest);
    if (is_functor(r, GR_COMMA, 2)) {
      *item = slot_value(ptr_of(r) + 1);
      *rest = slot_value(ptr_of(r) + 2);
    } else {
      *item = *rest;  // the last item, an unbound one too
      more = false;
    }
    if (!translate_item(f, item, thread)) {
      local_top = top;
      return 0;
    }
  }
  unify(thread, s);
  size_t n = static_cast<size_t>(local_top - goals);
  if (n == 0) {
    *new_body = atom_cell(grammar_atom(GR_TRUE));
  } else {
    cell* conj = local_push(goals[n - 1]);
    cell* made = local_push(atom_cell(ATOM_NIL));
    for (size_t i = n - 1; i-- > 0;) {
      build_struct(f, made, grammar_atom(GR_COMMA), {goals + i, conj});  // may collect
      *conj = *made;
    }
    *new_body = *conj;
  }
  local_top = top;
  return 1;
}

// ---- adding --------------------------------------------------------------------------------
void record_nonterminal(frame* f, cell* name) {
  cell* top = local_top;
  cell* fact = local_push(atom_cell(ATOM_NIL));
  build_struct(f, fact, grammar_atom(GR_ELEM), {name});  // may collect
  if (!call_once(f, fact)) assertz_clause(f, fact);
  local_top = top;
}

void add_translated(frame* f, cell* head, cell* body) {
  cell* top = local_top;
  if (is_atom_named(deref(*body), GR_TRUE)) {
    assertz_clause(f, head);
  } else {
    cell* clause = local_push(atom_cell(ATOM_NIL));
    build_struct(f, clause, grammar_atom(GR_NECK), {head, body});  // may collect
    assertz_clause(f, clause);
  }
  local_top = top;
}

// A rule is translated and added, any other term added as it is; a rule whose translation
// fails is skipped.
void translate_term(frame* f, cell* t) {
  cell c = deref(*t);
  if (!is_functor(c, GR_ARROW, 2)) {
    assertz_clause(f, t);
    return;
  }
  cell* head = local_push(slot_value(ptr_of(c) + 1));
  cell* body = local_push(slot_value(ptr_of(c) + 2));
  cell* s0 = push_fresh_variable(f);  // may collect
  cell* s = push_fresh_variable(f);   // may collect
  cell* new_head = local_push(atom_cell(ATOM_NIL));
  cell* name = local_push(atom_cell(ATOM_NIL));
  cell* new_body = local_push(atom_cell(ATOM_NIL));
  if (!translate_head(f, head, s0, s, new_head, name)) return;
  if (!translate_body(f, body, s0, s, new_body)) return;
  record_nonterminal(f, name);
  add_translated(f, new_head, new_body);
}

}  // namespace

step grammar_grammar_1(frame* f) {
  entry_check(f);
  if (call_see(f, arg_cell(f, 1, 0)) != SUCCEED) return FAIL;  // nofileerrors
  for (;;) {
    cell* top = local_top;
    cell* t = push_fresh_variable(f);  // may collect
    if (call_read(f, t) == SUCCEED) {
      if (is_atom_named(deref(*t), GR_END_OF_FILE)) break;
      translate_term(f, t);
    }
    local_top = top;
  }
  return call_seen(f);
}
