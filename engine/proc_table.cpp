// The procedure table: node lookup that skips erased nodes, creation with the table-space
// check, replacing native definitions, and s_sort/2.
#include "proc_table.h"

#include "areas.h"
#include "atom_table.h"
#include "clause_heap.h"
#include "clause_index.h"
#include "engine_modes.h"
#include "errors.h"
#include "heap_gc.h"

proc_node* first_user_node;

// Decides by address alone: any definition pointer inside [heap_base, heap_end) counts as a clause
// list, so a native entry that lay in that range would be taken for one.
bool is_clause_list(const void* definition) {
  const cell* p = static_cast<const cell*>(definition);
  return p >= heap_base && p < heap_end;
}

proc_node* find_live_proc(word atom, unsigned arity) {
  // New nodes go to the chain's end and erased ones are skipped, so after a reconsult erases the
  // old node, the newer node behind it is the one found.
  for (proc_node* p = atom_table_base[atom].procs; p && p != PROC_CHAIN_END; p = p->next)
    if (p->arity == arity && !(p->flags & PROC_ERASED)) return p;
  return nullptr;
}

void* find_predicate(word atom, unsigned arity, bool* system) {
  proc_node* p = find_live_proc(atom, arity);
  // With no live node, *system is false and the result null.
  if (system) *system = p && (p->flags & PROC_SYSTEM);
  return p ? p->definition : nullptr;
}

int find_dynamic_procedure(word atom, unsigned arity, void** definition) {
  proc_node* p = find_live_proc(atom, arity);
  *definition = p ? p->definition : nullptr;
  // The native entry is still written to *definition even though the answer is 0.
  return p && is_clause_list(p->definition);
}

uint16_t creation_flags() {
  uint16_t flags = 0;
  if (modes.system_mode) flags |= PROC_SYSTEM;
  if (modes.consult_mode & CONSULT_RECONSULT) flags |= PROC_RECONSULT;
  return flags;
}

// The last entry of the table is never handed out.
static bool table_full() { return next_free_proc() >= proc_table_end - 1; }

// One collection is tried before giving up; the check runs again because s_reclaim may or may not
// free table entries.
static void make_room(frame* f) {
  if (!table_full()) return;
  s_reclaim(f);
  if (table_full()) raise_error(ERR_MEMORY);
}

static void link_at_chain_end(word atom, proc_node* node) {
  proc_node** link = &atom_table_base[atom].procs;
  while (*link && *link != PROC_CHAIN_END) link = &(*link)->next;
  *link = node;
}

proc_node* create_predicate(frame* f, word atom, unsigned arity, void* definition,
                            uint16_t flags) {
  make_room(f);  // may collect; only reached after an earlier creation was refused
  // Nodes are handed out in table order from the header's next-free word, so nothing is searched
  // for.
  proc_node* node = next_free_proc();
  node->flags = flags;
  node->arity = static_cast<uint16_t>(arity);
  node->definition = definition;
  node->next = PROC_CHAIN_END;
  node->atom = 0;
  link_at_chain_end(atom, node);
  // Advancing the free pointer before the second check makes that check count the node just taken:
  // with the free node at proc_table_end - 2, the pointer becomes proc_table_end - 1 and the table
  // counts as full.
  proc_table_base[0].next = node + 1;
  make_room(f);  // may collect; the node just made stays even when this raises
  return node;
}

// Only the first live node changes; its flags, including the class, stay as they were.
int replace_definition(word atom, unsigned arity, void* entry) {
  proc_node* p = find_live_proc(atom, arity);
  if (!p) return 0;
  p->definition = entry;
  return 1;
}

// ---- adding clauses ----------------------------------------------------------------------
int check_assert_permission(word atom, unsigned arity) {
  proc_node* p = find_live_proc(atom, arity);
  if (!p) return 1;
  // The native check comes first, so asserting onto a native predicate fails even outside a
  // reconsult.
  if (!is_clause_list(p->definition)) raise_error(ERR_NOT_DYNAMIC);
  if (!(modes.consult_mode & CONSULT_RECONSULT)) return 0;
  // A node already marked was made by this same reconsult, so further clauses add to it.
  if (p->flags & PROC_RECONSULT) return 0;
  if (proc_class(p) != (modes.system_mode ? 1 : 0)) raise_error(ERR_NOT_DYNAMIC);
  // The erased node stays in the chain; the caller's new node is linked after it and is the one
  // lookups then find.
  p->flags |= PROC_ERASED;
  return 1;
}

int find_for_add(word atom, unsigned arity, word* position, cell** list, int cls) {
  proc_node* p = find_live_proc(atom, arity);
  *list = nullptr;
  if (!p) return 0;
  if (!is_clause_list(p->definition)) return 1;
  if (cls != -1 && proc_class(p) != cls) return 1;
  *list = static_cast<cell*>(p->definition);
  // Example: with 3 clauses, -1 becomes 3 (after the last) and -4 becomes 0 (first). The position
  // is untouched when no list is returned.
  if (*position < 0) *position += static_cast<word>(clause_count(*list)) + 1;
  return 0;
}

void insert_clause(cell* record, cell* list, word position) {
  clause_chains_changed();
  cell* prev = position <= 0 ? nullptr : first_clause(list);
  // The walk stops at the last clause, so a position past the end appends. Position 2 moves prev
  // once, to the second clause, and the record follows it.
  for (word i = 1; prev && i < position && clause_next(prev); i++) prev = clause_next(prev);
  if (prev) {
    set_clause_next(record, clause_next(prev));
    set_clause_next(prev, record);
  } else {
    set_clause_next(record, first_clause(list));
    list[0].value = word_of_ptr(record);
  }
  if (record_var_count(record) > list_max_vars(list)) list[0].small = record[0].small;
}

// The list appended to last and the clause appended, while no heap collection has moved the
// records since. The clause is still the list's last while it is not marked removed and
// links to nothing; anything else linked after it shows in its link.
static struct {
  const cell* list;
  cell* last;
  // heap_collections when last was stored; a collection moves records, so an older last is not
  // used.
  unsigned long collections;
} appended;

void forget_appended_clauses() {
  appended = {nullptr, nullptr, 0};
  clause_chains_changed();
}

void append_clause(cell* record, cell* list) {
  cell* last = appended.last;
  if (appended.list != list || appended.collections != heap_collections || clause_removed(last) ||
      clause_next(last)) {
    // Any mismatch falls back to walking the whole list from its first clause.
    last = first_clause(list);
    while (clause_next(last)) last = clause_next(last);
  }
  clause_chains_changed();
  set_clause_next(record, nullptr);
  set_clause_next(last, record);
  if (record_var_count(record) > list_max_vars(list)) list[0].small = record[0].small;
  // Remembered so the next append to the same list can skip the walk.
  appended = {list, record, heap_collections};
}

unsigned count_clauses(word atom, unsigned arity) {
  void* def;
  if (!find_dynamic_procedure(atom, arity, &def)) return 0;
  return clause_count(static_cast<cell*>(def));
}

void clear_consult_marks() {
  // Erased nodes keep their mark; only live ones are cleared.
  for (proc_node* p = proc_table_base + 1; p < next_free_proc(); p++)
    if (!(p->flags & PROC_ERASED)) p->flags &= static_cast<uint16_t>(~PROC_RECONSULT);
}

// ---- s_sort/2 ---------------------------------------------------------------------------
// Unifies the argument with an atom (the general unify replaces this when it exists).
static bool unify_with_atom(cell* arg, word atom) {
  cell* a = deref_ptr(arg);
  if (is_unbound(*a)) {
    bind_value(a, atom_cell(atom));
    return true;
  }
  // A bound argument succeeds only when it is the very same atom; a structure or number fails.
  return is_atom(*a) && atom_of(*a) == atom;
}

step bi_s_sort_2(frame* f) {
  entry_check(f);
  cell head = *deref_ptr(arg_cell(f, 2, 0));
  word atom;
  unsigned arity;
  if (is_atom(head)) {
    atom = atom_of(head);
    arity = 0;
  } else if (is_struct(head)) {
    atom = atom_of(*ptr_of(head));
    arity = arity_of(head);
  } else if (is_list(head)) {
    atom = ATOM_DOT;
    arity = 2;
  } else {
    raise_error(ERR_TYPE);
  }
  proc_node* p = find_live_proc(atom, arity);
  // A missing predicate fails quietly, while a head that is not an atom, structure or list raises
  // a type error.
  if (!p) return FAIL;
  // The native test comes first, so a native predicate counts as builtin even when it carries
  // PROC_SYSTEM.
  word kind = !is_clause_list(p->definition) ? ATOM_BUILTIN
              : (p->flags & PROC_SYSTEM)     ? ATOM_SYSTEM
                                             : ATOM_USER;
  return unify_with_atom(arg_cell(f, 2, 1), kind) ? SUCCEED : FAIL;
}
