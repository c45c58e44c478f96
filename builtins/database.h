// The database predicates' hook for writing the terms of a listing. The writer proper
// installs itself here; until then a small canonical writer serves.
#pragma once
#include "cell.h"
#include "frame.h"

struct stream_object;

// Writer flag words of a listing: a clause without goals is written as by writeq at 1200;
// heads of clauses with goals and the goals themselves quoted at 999.
constexpr unsigned LISTING_FACT_FLAGS = 0x44B0;
constexpr unsigned LISTING_GOAL_FLAGS = 0x43E7;

// Writes one term of a stored clause on s: variable slots by the names in their record's
// name table (a name `_` followed by the slot number).
typedef void (*listing_write_fn)(frame* f, stream_object* s, const cell* term, unsigned flags);
extern listing_write_fn listing_write_term;

// The stand-in: atoms (quoted when needed), integers, floats, variables, and compounds in
// canonical form (no operators), lists in brackets.
void fallback_listing_write(frame* f, stream_object* s, const cell* term, unsigned flags);
