// The database predicates' hook for writing the terms of a listing (the writer; a test may
// put its own in its place).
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
