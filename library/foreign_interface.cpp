// The foreign interface over the engine's term access (foreign.h) and registration.
#include "foreign_interface.h"

#include <cstdlib>
#include <cstring>

#include "areas.h"
#include "atom_table.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_terms.h"
#include "modules.h"
#include "term_access.h"
#include "unify.h"

namespace {

// The local-stack top saved by begin_foreign_call; null until the first call, and back_to_mark
// leaves the top alone while it is null.
cell* list_mark = nullptr;

// Atoms made from byte ranges are cut to this many bytes.
constexpr size_t ATOM_BUFFER_SIZE = 256;
// One buffer shared by every call of foreign_atom_from_bytes, which needs a NUL-terminated copy
// because the byte range it gets need not end in NUL.
char atom_buffer[ATOM_BUFFER_SIZE];

// Code lists longer than the caller's buffer; kept for the process.
char* growing_buffer = nullptr;
// The capacity of growing_buffer; it only grows, so a later shorter code list reuses it.
size_t growing_size = 0;

int result(int ok) { return ok ? 0 : -1; }

void back_to_mark() {
  if (list_mark && list_mark < local_top) local_top = list_mark;
}

// The cell after a list cell's head: its dereferenced tail.
cell* tail_of(cell* c) { return deref_ptr(ptr_of(*c) + 1); }

// Copies at most size - 1 bytes and a NUL, so size must be at least 1; for size 256 and a 300-byte
// name, 255 bytes are copied and 255 is answered.
size_t copy_bounded(char* dst, const char* src, size_t size) {
  size_t n = std::strlen(src);
  if (n >= size) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = 0;
  return n;
}

}  // namespace

void register_foreign_predicate(frame* f, const char* name, unsigned arity, pred_fn entry) {
  register_predicate(f, name, arity, entry);
}

cell* push_foreign_cell(frame* f) { return push_fresh_variable(f); }

void pop_foreign_cell(frame*) { local_top--; }

word get_foreign_integer(frame*, cell* term) { return expect_integer(term); }

int unify_foreign_integer(word value, cell* term) { return result(unify_integer(term, value)); }

int unify_foreign_float(frame* f, double d, cell* term) { return result(unify_float(f, term, d)); }

int unify_foreign_atom(word atom, cell* term) { return result(unify_atom(term, atom)); }

int unify_foreign_term(frame*, cell* a, cell* b) { return result(unify(a, b)); }

word foreign_atom_from_string(frame* f, const char* text) { return intern_atom(f, text); }

word foreign_atom_from_bytes(frame* f, const char* bytes, size_t length) {
  if (length > ATOM_BUFFER_SIZE - 1) length = ATOM_BUFFER_SIZE - 1;
  std::memcpy(atom_buffer, bytes, length);
  atom_buffer[length] = 0;
  return intern_atom_bytes(f, atom_buffer, length);
}

// Counting stops at the first tail that is not a list cell, so a partial list [a,b|_] gives 2.
int32_t foreign_list_length(frame*, cell* term) {
  cell* c = deref_ptr(term);
  if (!is_list(*c)) return -1;
  int32_t n = 0;
  for (; is_list(*c); c = tail_of(c)) n++;
  return n;
}

const char* foreign_text_of(frame*, cell* term, char* buf, size_t size, size_t* length) {
  cell* c = deref_ptr(term);
  if (is_atom(*c)) {
    size_t n = copy_bounded(buf, atom_name(atom_of(*c)), size);
    if (length) *length = n;
    return buf;
  }
  if (!is_list(*c)) raise_type_error();
  size_t n = 0;
  // A first pass checks every element and counts them, so a non-integer raises before any byte is
  // written, and n picks the buffer.
  for (cell* e = c; is_list(*e); e = tail_of(e)) {
    expect_integer(ptr_of(*e));
    n++;
  }
  char* out = buf;
  // The text needs n + 1 bytes; with size 2048, a list of 2048 elements already goes to the
  // growing buffer.
  if (n >= size) {
    if (n + 1 > growing_size) {
      char* grown = static_cast<char*>(std::realloc(growing_buffer, n + 1));
      if (!grown) return nullptr;
      growing_buffer = grown;
      growing_size = n + 1;
    }
    out = growing_buffer;
  }
  size_t i = 0;
  for (cell* e = c; is_list(*e); e = tail_of(e))
    out[i++] = static_cast<char>(int_of(deref(*ptr_of(*e))) & 0xFF);
  out[n] = 0;
  if (length) *length = n;
  return out;
}

int foreign_string_array(frame*, cell* term, char** array, int max) {
  // All max + 1 slots start null, so the entry after the last copy is null, whatever the count.
  for (int i = 0; i <= max; i++) array[i] = nullptr;
  cell* c = deref_ptr(term);
  // Every element is checked before the copying loop, so a type error leaves nothing allocated.
  if (!is_atom(*c) && !is_list(*c)) raise_type_error();
  if (is_list(*c))
    for (cell* e = c; is_list(*e); e = tail_of(e))
      if (!is_atom(deref(*ptr_of(*e)))) raise_type_error();
  int count = 0;
  // An atom is one entry: the loop reads *e itself and stops after it.
  bool one = is_atom(*c);
  for (cell* e = c; count < max && (one || is_list(*e)); e = tail_of(e)) {
    const char* name = atom_name(atom_of(one ? *e : deref(*ptr_of(*e))));
    // Empty names are skipped, so the count can be smaller than the number of elements.
    if (*name) {
      char* copy = static_cast<char*>(std::malloc(ATOM_BUFFER_SIZE));
      if (!copy) {
        // On a failed allocation the copies made so far are freed and their slots cleared, so the
        // caller has nothing to free.
        for (int i = 0; i < count; i++) std::free(array[i]), array[i] = nullptr;
        return -1;
      }
      copy_bounded(copy, name, ATOM_BUFFER_SIZE);
      array[count++] = copy;
    }
    if (one) break;
  }
  return count;
}

int begin_foreign_call(int value) {
  list_mark = local_top;
  return value;
}

void end_foreign_call() { back_to_mark(); }

cell* foreign_list_next(frame* f, cell* list, cell** head) {
  // H and T are both pushed before the unification, so they are roots if it collects.
  cell* h = push_fresh_variable(f);  // may collect
  cell* t = push_fresh_variable(f);  // may collect
  // Going back to the mark also pops H, T and the cells of elements already built.
  if (!unify_with_cons(f, list, h, t)) {  // may collect
    back_to_mark();
    return nullptr;
  }
  *head = h;
  return t;
}

int foreign_list_close(cell* tail) {
  int ok = unify_nil(tail);
  back_to_mark();
  return result(ok);
}

cell* foreign_code_list(frame* f, const char* bytes, size_t length) {
  if (!bytes) return nullptr;
  // The result cell holds [] and is pushed before the builder may collect, so it stays a root;
  // code_list_end writes the list into it.
  cell* dst = local_push(atom_cell(ATOM_NIL));
  code_list_builder b;
  code_list_begin(f, &b, length);  // may collect
  // The cast through unsigned char makes bytes above 127 codes 128 to 255 instead of negative
  // numbers.
  for (size_t i = 0; i < length; i++) code_list_put(&b, static_cast<unsigned char>(bytes[i]));
  code_list_end(&b, dst);
  return dst;
}

cell* foreign_string_codes(frame* f, const char* text) {
  if (!text) return nullptr;
  return foreign_code_list(f, text, std::strlen(text));
}

int unify_foreign_value(frame* f, const foreign_value* v, cell* term) {
  switch (v->type) {
    case FOREIGN_INTEGER: return unify_foreign_integer(v->value.i, term);
    case FOREIGN_ATOM: return unify_foreign_atom(v->value.atom, term);
    case FOREIGN_FLOAT: return unify_foreign_float(f, v->value.d, term);
    case FOREIGN_TEXT:
      return unify_foreign_atom(foreign_atom_from_string(f, v->value.text), term);
    case FOREIGN_CODES: {
      cell* codes = foreign_string_codes(f, v->value.text);
      if (!codes) return -1;
      int r = unify_foreign_term(f, codes, term);
      // Pops the code-list cell right after the unification; foreign_string_codes pushes that one
      // cell.
      local_top = codes;  // nothing was pushed after it
      return r;
    }
    case FOREIGN_TERM: return unify_foreign_term(f, v->value.term, term);
    default: return -1;
  }
}

int unify_foreign_value_list(frame* f, const foreign_value* values, int n, cell* term) {
  begin_foreign_call(0);
  cell* tail = term;
  for (int i = 0; i < n; i++) {
    cell* head;
    tail = foreign_list_next(f, tail, &head);  // may collect
    if (!tail) return -1;
    // When foreign_list_next fails it has already gone back to the mark, but a failed element must
    // be popped here.
    if (unify_foreign_value(f, values + i, head) != 0) {  // may collect
      end_foreign_call();
      return -1;
    }
  }
  return foreign_list_close(tail);
}

void* foreign_malloc(size_t size) { return std::malloc(size); }

void foreign_free(void* p) {
  if (p) std::free(p);
}

int foreign_char_length(const char* p) {
  unsigned char c = static_cast<unsigned char>(*p);
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
}
