// The foreign interface: the small layer the language glue (MeCab) is written on. It registers
// predicates, reads arguments, makes atoms and code lists from native texts and builds result
// lists, without the glue touching cells itself. Only the 32-bit *lang programs carry it.
//
// A predicate on this layer has the kernel-builtin form: entry_check, arguments read with
// arg_cell, SUCCEED or FAIL. Unifying operations answer 0 for success and -1 for failure.
//
// Terms handed to and returned by the layer are local-stack cells, so a collection (any
// operation marked "may collect") never moves them; cells the glue pushes stay roots until the
// list mark or the predicate's return pops them.
//
// The list mark: begin_foreign_call saves the local-stack top, and closing or abandoning a list
// goes back to it, releasing the cells pushed while building in one step. There is one mark
// per process; a list begun inside another replaces it, and the outer list's remaining cells
// go when the predicate returns. Going back never raises the top: a mark above it (left by an
// inner list whose cells were popped since) is taken as the top itself.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cell.h"
#include "frame.h"

enum foreign_type : int32_t {
  FOREIGN_INTEGER = 1,  // i: a 32-bit integer
  FOREIGN_ATOM = 2,     // atom: an atom number
  FOREIGN_FLOAT = 3,    // d: a new float
  FOREIGN_TEXT = 4,     // text: the atom of a NUL-terminated text
  FOREIGN_CODES = 5,    // text: the code list of a NUL-terminated text's bytes
  FOREIGN_TERM = 6,     // term: general unification with that term
};

// A tagged value for unify_foreign_value; any other type fails.
struct foreign_value {
  int32_t type;
  union {
    int32_t i;
    word atom;
    double d;
    const char* text;
    cell* term;
  } value;
};

// Defines Name/Arity as a native predicate (may collect).
void register_foreign_predicate(frame* f, const char* name, unsigned arity, pred_fn entry);

// A fresh unbound variable pushed on the local stack (may collect; error 19 when full).
cell* push_foreign_cell(frame* f);
void pop_foreign_cell(frame* f);

// The term's integer; error 9 for anything else.
word get_foreign_integer(frame* f, cell* term);

int unify_foreign_integer(word value, cell* term);
int unify_foreign_float(frame* f, double d, cell* term);  // may collect
int unify_foreign_atom(word atom, cell* term);
int unify_foreign_term(frame* f, cell* a, cell* b);

// The atom number of the interned text (may collect).
word foreign_atom_from_string(frame* f, const char* text);
// The atom of the first min(length, 255) bytes (may collect).
word foreign_atom_from_bytes(frame* f, const char* bytes, size_t length);

// The number of elements while the tails are list cells; -1 when the term is no list cell
// ([] included).
int32_t foreign_list_length(frame* f, cell* term);

// The bytes of a text argument, NUL-terminated: an atom ([] too) gives its name (cut to size - 1
// bytes), a list one byte per element (the low 8 bits of each integer; another element is
// error 9). A list of fewer than size elements goes into buf, a longer one into the growing
// buffer, kept and enlarged for the process. *length (when not null) gets the byte count.
// Anything else is error 9. Null when the growing buffer cannot be enlarged.
const char* foreign_text_of(frame* f, cell* term, char* buf, size_t size, size_t* length);

// Option names into array (max + 1 slots, all cleared first): an atom gives one entry, a list
// of atoms one per element; each non-empty name (cut to 255 bytes) is copied into memory of
// its own (foreign_free), at most max of them, then a null entry. Answers the count. A term
// that is neither an atom nor a list, or a list element that is no atom, is error 9, raised
// before anything is allocated; -1 when memory runs out (nothing is kept then).
int foreign_string_array(frame* f, cell* term, char** array, int max);

// Sets the list mark to the local-stack top; answers value.
int begin_foreign_call(int value);
// Back to the list mark.
void end_foreign_call();

// Pushes fresh H and T, unifies list with [H|T], stores H in *head and answers T; on failure
// goes back to the list mark and answers null (may collect).
cell* foreign_list_next(frame* f, cell* list, cell** head);
// Unifies tail with [] and goes back to the list mark: 0 / -1.
int foreign_list_close(cell* tail);

// The code list of the bytes (0 to 255) in a freshly pushed cell, answered; null for a null
// pointer (may collect). The cell stays pushed until the mark or the predicate's return pops
// it, so it stays a root while the caller uses it.
cell* foreign_code_list(frame* f, const char* bytes, size_t length);
cell* foreign_string_codes(frame* f, const char* text);

// Unifies term with the value, by type: 0 / -1 (may collect).
int unify_foreign_value(frame* f, const foreign_value* v, cell* term);
// Unifies term with the list of the n values, in order, using the list mark: 0 / -1 (may
// collect).
int unify_foreign_value_list(frame* f, const foreign_value* values, int n, cell* term);

void* foreign_malloc(size_t size);
void foreign_free(void* p);  // a null pointer is left alone

// 2 when *p is a Shift JIS lead byte (0x81 to 0x9F, 0xE0 to 0xFC), else 1.
int foreign_char_length(const char* p);
