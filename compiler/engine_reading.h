// What the compiler asks of the engine: a running engine to read with (its reader, operators
// and character conversion, exactly as consult reads), the source as a stream that knows its
// lines, the op/3 and char_conversion/2 directives run by the kernel's own entries, and the
// list of native predicates that a source may not define.
//
// Every call into the engine here runs under an engine error handler in a function that holds
// nothing with a destructor; the terms read are copied into the compiler's own terms before the
// caller does anything else.
#pragma once
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "terms.h"

namespace orvelpc {

// Work areas of the default sizes, the fixed atoms, the initial operators, the kernel builtins
// and the byte-code program's predicates, and a user stream that writes to standard error;
// error messages off. Once per process; a
// failure ends the process (exit 3), as every program's start-up does.
void start_compiler_engine(const char* program);

// The predicates a source cannot define: every live native predicate of the engine.
std::set<std::pair<std::string, unsigned>> native_predicates();

// A source text read term by term. The bytes are the caller's and must outlive the reading.
struct source_reading;
source_reading* open_source(const char* bytes, size_t size);
void close_source(source_reading* s);

struct read_outcome {
  enum kind_t { TERM, END, SYNTAX_ERROR, ERROR } kind;
  int error;        // ERROR: the engine's error code (too many variables, nesting, ...)
  int line;         // TERM: the line the term starts on; otherwise the line of the error
  term value;       // TERM: the term, its variables numbered in order of appearance
  std::vector<std::string> var_names;  // TERM: each variable's name as written ("_" if none)
};
// The next term of the source. After an error the rest of the bad term is skipped.
read_outcome read_next(source_reading* s);

// Runs op(P, T, N) or char_conversion(X, Y) with the kernel's entries, which then govern the
// reading of the rest of the source. 1: succeeded; 0: failed; negative: -(error code).
// Arguments must be atomic (integers and atoms); anything else is answered as error 9.
int run_op(const term& p, const term& type, const term& name);
int run_char_conversion(const term& from, const term& to);

}  // namespace orvelpc
