// Entries of library predicates whose bodies are not built yet (pending_library.def).
#pragma once
#include "frame.h"

#define LIBRARY_PENDING(entry, label) step entry(frame* f);
#include "pending_library.def"
#undef LIBRARY_PENDING
