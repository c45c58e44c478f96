// Entries of kernel builtins whose bodies are not built yet.
#include <cstdio>

#include "builtin_table.h"
#include "errors.h"
#include "platform.h"

void builtin_not_available(const char* predicate) {
  char line[128];
  int n = std::snprintf(line, sizeof line, "%s is not available yet\n", predicate);
  // snprintf answers the length the full message would need, so a long predicate name would exceed
  // the buffer; n is clamped to the 127 bytes actually held.
  if (n > static_cast<int>(sizeof line) - 1) n = sizeof line - 1;
  plat_write_stderr(line, static_cast<size_t>(n));
  raise_error(ERR_UNDEFINED);
}

// Each PENDING(entry, label) in the .def file becomes a step function named entry that reports
// label and raises ERR_UNDEFINED.
#define PENDING(entry, label) \
  step entry(frame*) { builtin_not_available(label); }
#include "pending_builtins.def"
#undef PENDING
