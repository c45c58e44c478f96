// The clause adders and a once-retract for library code.
#include "lib_database.h"

#include "areas.h"
#include "builtin_table.h"
#include "clause_store.h"
#include "lib_calls.h"
#include "term_access.h"

// The adders store the clause held by a local-stack cell.
void asserta_clause(frame* f, const cell* clause) {
  cell* top = local_top;
  asserta_term(f, push_value(clause));  // may collect
  local_top = top;
}

void assertz_clause(frame* f, const cell* clause) {
  cell* top = local_top;
  assertz_term(f, push_value(clause));  // may collect
  local_top = top;
}

int retract_first(frame* f, const cell* clause) {
  cell* c = const_cast<cell*>(clause);
  return call_once_entry(f, bi_retract_1, 1, &c);
}
