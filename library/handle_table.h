// Handles of native library objects as Prolog sees them. A cell holds a 32-bit integer, and a
// native pointer of this process does not fit in one, so a glue module gives Prolog a key and
// keeps the pointer here.
//
// Invariants: keys are positive, 0 is never a key (so 0 keeps the meaning of a null handle),
// and a key is never given out twice in a process, whatever its kind, so a stale or made-up
// key names nothing, or an object of another kind, and is refused by a lookup.
//
// Never raises and never calls into Prolog.
#pragma once
#include <cstdint>

// The kinds of object a key can name. A lookup succeeds only for the kind the key was made
// for.
enum handle_kind : unsigned {
  HANDLE_REGEX = 1,    // a compiled Oniguruma pattern
  HANDLE_REGEX_TARGET, // a subject text of the regex glue
};

// A new key for p (not null) of the given kind; 0 when no key or no memory is left.
int32_t handle_add(handle_kind kind, void* p);
// The object the key names when it is live and of that kind; else null.
void* handle_get(handle_kind kind, int32_t key);
// Retires the key: answers its object when it was live and of that kind (the caller frees the
// object), else null and nothing changes.
void* handle_retire(handle_kind kind, int32_t key);
