// The oleauto predicates whose bodies have not landed: a call names the predicate and raises
// error 15, so that a program never takes a missing body for a failure.
#include "builtin_table.h"
#include "oleauto_entries.h"

#define OLEAUTO_PENDING(entry, label) \
  step entry(frame*) { builtin_not_available(label); }
#include "oleauto_pending.def"
#undef OLEAUTO_PENDING
