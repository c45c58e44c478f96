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
  HANDLE_MECAB_TAGGER, // a MeCab tagger with its n-best text
  HANDLE_CABOCHA_PARSER, // a CaboCha parser
  HANDLE_CABOCHA_TREE, // the tree of a CaboCha parser's last parse
  HANDLE_ODBC_ENV,     // an ODBC environment
  HANDLE_ODBC_DBC,     // an ODBC connection, owned by its environment's key
  HANDLE_ODBC_STMT,    // an ODBC statement, owned by its connection's key
  HANDLE_ODBC_BUFFER,  // a column or parameter buffer, owned by its statement's key
};

// A new key for p (not null) of the given kind; 0 when no key or no memory is left. The owner
// is the key of the object p belongs to (0 for none): an object that goes with its owner, as
// a library frees it, is found again through it.
int32_t handle_add(handle_kind kind, void* p, int32_t owner = 0);
// The object the key names when it is live and of that kind; else null.
void* handle_get(handle_kind kind, int32_t key);
// Retires the key: answers its object when it was live and of that kind (the caller frees the
// object), else null and nothing changes.
void* handle_retire(handle_kind kind, int32_t key);
// Calls visit(key, object, data) for every live key of the kind whose owner is the given key,
// in the order the keys were given out. visit may retire keys (any, the one visited
// included) but must not add any.
void handle_each_owned(handle_kind kind, int32_t owner,
                       void (*visit)(int32_t key, void* object, void* data), void* data);
