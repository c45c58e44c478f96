// The database predicates' listing interface: the hook for writing the terms of a listing (the
// writer; a test may put its own in its place) and the listing of a spec on any stream.
#pragma once
#include "cell.h"
#include "frame.h"
#include "writer.h"

struct stream_object;

// Writer flag words of a listing: a clause without goals is written as by writeq at 1200;
// heads of clauses with goals and the goals themselves quoted at 999.
constexpr unsigned LISTING_FACT_FLAGS = WRITEQ_FLAGS;  // LISTING_GOAL_FLAGS: writer.h

// Writes one term of a stored clause on s: variable slots by the names in their record's
// name table (a name `_` followed by the slot number).
typedef void (*listing_write_fn)(frame* f, stream_object* s, const cell* term, unsigned flags);
extern listing_write_fn listing_write_term;

// The listing of a spec (an atom: every arity; Name/Arity; or a list of those) on s, by the
// rules of listing/1: 1, or after the failure rule for error 9 when the spec is bad.
int list_spec_on(frame* f, stream_object* s, const cell* spec);

// Erases the dynamic predicate name/arity whatever its class and the system mode; nothing when
// there is none. Never collects.
void erase_dynamic_predicate(const char* name, unsigned arity);
