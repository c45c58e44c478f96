// Stand-in entries: a call names the predicate and raises error 15, as the kernel's own
// pending rows do, so that a program never takes a missing body for a failure.
#include "pending_library.h"

#include "builtin_table.h"

#define LIBRARY_PENDING(entry, label) \
  step entry(frame*) { builtin_not_available(label); }
#include "pending_library.def"
#undef LIBRARY_PENDING
