// rexpl, the utility module's own pattern language: compiling a pattern text into its node
// list, turning a subject into the code list it searches, and the search itself. The
// predicates pattern_compile/2, rexpl/3 to rexpl/6 and rexpl_search/6 are thin entries over
// these routines, which other native code (the CGI module matching a request's text) calls
// directly.
//
// A compiled pattern is a list of nodes, optionally led by the atom head (the pattern began
// with ^): an integer code; ? (any code); end ($ closing the pattern); member(Pos, Neg) (a
// class: Pos and Neg hold codes, ranges Lo-Hi and ?); part(K) (the text of group K again); a
// node list (a capturing group), [] for (); ;(A, B) (alternation, node lists; three or more
// alternatives nest to the right as ;(P, [;(Q, R)])); reps(Q, Node), Q one of * + ? *? +? ??
// */ +/ ?/ or a count.
//
// Every routine takes the frame of the native predicate that calls, whose entry check has
// run; destinations are local-stack slots. All may collect.
#pragma once
#include <cstddef>

#include "cell.h"
#include "frame.h"

// dst := the node list of the pattern text of Pattern: a code list as it is, an atom's codes
// (name/2, so a double-byte character is one code in kanji mode), or for pattern(List) the
// codes of the texts of List joined by atom_appends/2. An empty text compiles as the text []
// (one class matching any code). 0, nothing bound, when Pattern is none of these or its text
// is no valid pattern; errors of name/2 and atom_appends/2 pass through, a count or code of
// more than 255 digits raises 9 as name/2 would, and groups nested past the local stack's room
// raise 19.
int rexpl_compile(frame* f, const cell* pattern, cell* dst);
// The same for a text given as n codes.
int rexpl_compile_codes(frame* f, const word* codes, size_t n, cell* dst);

// dst := the codes a search of Subject runs over: a non-empty list as it is; for X is E the
// codes of X after is/2; for call(X, Goal) Goal run once, then X by these rules; any other
// term the codes of its text (term_atom/2, then name/2; the empty atom gives []). 0 for []
// or an unbound Subject (which is bound to []); errors of is/2, of Goal, of term_atom/2 and of
// name/2 pass through.
int rexpl_subject_codes(frame* f, const cell* subject, cell* dst);

// The first answer of rexpl_search/6 for the code list Codes and the compiled pattern: 1 with
// its Match, After, Before and Groups in the slots (the element bindings of the match kept), 0
// when there is no match. Errors raised inside the match (19 past the local stack's room, those
// of ranges compared by evaluation) pass through; an interrupt runs the interrupt dialogue,
// whose abort passes through as well. May collect.
int rexpl_search_first(frame* f, const cell* codes, const cell* compiled, cell* match,
                       cell* after, cell* before, cell* groups);
