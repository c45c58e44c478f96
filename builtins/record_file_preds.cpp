// Entries of the record-file predicates d_open/1, d_close/1, d_opening/1, d_create/2,
// d_struct/2, d_record/4, d_seek/3, d_read/2,3 and d_write/3, d_writeq/3: argument checks, the
// failure rule, and the lists of [Name, Value] pairs. The operations are in record_files.cpp;
// field texts become terms through record_field_parser and values become texts through
// record_value_printer: the reader and the writer (at the end of this file).
#include <cstdio>
#include <cstring>

#include "arith.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "errors.h"
#include "reader.h"
#include "record_files.h"
#include "stream.h"
#include "stream_kinds.h"
#include "term_access.h"
#include "unify.h"
#include "writer.h"

static int read_field_term(frame* f, const char* text, size_t n, cell* out);
static void print_field_value(frame* f, stream_object* s, cell* value, bool quoted);
int (*record_field_parser)(frame*, const char*, size_t, cell*) = read_field_term;
void (*record_value_printer)(frame*, stream_object*, cell*, bool) = print_field_value;

static step result(int ok) { return ok ? SUCCEED : FAIL; }
static step type_failure() { return result(file_failure(ERR_TYPE)); }

// The file atom of an argument, or 0 for any other term (the caller applies the failure rule).
static word file_of(const cell* c) {
  cell v = deref(*c);
  return is_atom(v) ? atom_of(v) : 0;
}

// True when t is a proper list ([] or [_|...] ending in []); *n its length. A cyclic list is
// not proper.
static bool proper_list(const cell* t, uword* n) {
  cell c = deref(*t);
  const cell* lap = nullptr;  // a pair passed earlier: meeting it again means a cycle
  uword count = 0, next_lap = 1;
  while (is_list(c)) {
    const cell* pair = ptr_of(c);
    if (pair == lap) return false;
    if (++count == next_lap) {
      lap = pair;
      next_lap *= 2;
    }
    c = deref(pair[1]);
  }
  *n = count;
  return is_atom(c) && atom_of(c) == ATOM_NIL;
}

// The elements of a two-element list [A, B] into a and b (undereferenced cells); false for any
// other term.
static bool two_elements(cell t, cell** a, cell** b) {
  t = deref(t);
  if (!is_list(t)) return false;
  cell* first = ptr_of(t);
  cell rest = deref(first[1]);
  if (!is_list(rest)) return false;
  cell* second = ptr_of(rest);
  if (!is_nil(second + 1)) return false;
  *a = first;
  *b = second;
  return true;
}

// One pair [Name, Value] given alone: two elements of which the first is an atom.
static bool single_pair(const cell* t) {
  cell *a, *b;
  return two_elements(*t, &a, &b) && is_atom(a);
}

// [[N1, V1], ...] from names[0..n) and the n value cells at values (local-stack cells; a
// value left unbound becomes a fresh variable). May collect.
static cell pairs_list(frame* f, int n, const word* names, cell* values) {
  if (n == 0) return atom_cell(ATOM_NIL);
  cell* b = global_alloc(f, 6u * static_cast<uword>(n));  // may collect
  cell nil = atom_cell(ATOM_NIL);
  for (int k = 0; k < n; k++) {
    cell* e = b + 6 * k;
    cell* v = deref_ptr(values + k);
    e[0] = list_cell(e + 2);
    e[1] = k + 1 < n ? list_cell(e + 6) : nil;
    e[2] = atom_cell(names[k]);
    e[3] = list_cell(e + 4);
    e[4] = !is_unbound(*v) ? *v : v == values + k ? unbound_cell() : ref_cell(v);
    e[5] = nil;
  }
  return list_cell(b);
}

// ---- opening and closing ------------------------------------------------------------------------
step bi_d_open_1(frame* f) {
  entry_check(f);
  word file = file_of(arg_cell(f, 1, 0));
  if (!file) return type_failure();
  if (open_record_file(f, file)) return SUCCEED;
  return result(file_failure(ERR_OUTPUT));
}

step bi_d_close_1(frame* f) {
  entry_check(f);
  word file = file_of(arg_cell(f, 1, 0));
  if (!file) return type_failure();
  close_record_file(file);
  return SUCCEED;
}

step bi_d_opening_1(frame* f) {
  entry_check(f);
  word files[RECORD_FILE_SLOTS];
  int n = 0;
  for (const record_file_slot& s : record_file_slots)
    if (s.state == RECORD_SLOT_OPEN) files[n++] = s.file;
  if (n == 0) return result(unify_nil(arg_cell(f, 1, 0)));
  cell* b = global_alloc(f, 2u * static_cast<uword>(n));  // may collect
  for (int k = 0; k < n; k++) {
    b[2 * k] = atom_cell(files[k]);
    b[2 * k + 1] = k + 1 < n ? list_cell(b + 2 * k + 2) : atom_cell(ATOM_NIL);
  }
  cell* made = local_push(list_cell(b));
  return result(unify(arg_cell(f, 1, 0), made));
}

// ---- creating ------------------------------------------------------------------------------------
enum spec_result { SPEC_OK, SPEC_FAIL, SPEC_TYPE_ERROR };

// Adds the field [name, size] to the request; a repeated name keeps its first place and takes
// the new size.
static spec_result add_field_spec(record_request* r, cell* name, cell* size) {
  cell n = deref(*name);
  cell z = deref(*size);
  if (!is_atom(n) || !is_int(z)) return SPEC_FAIL;
  if (atom_length(atom_of(n)) > RECORD_MAX_NAME) return SPEC_TYPE_ERROR;
  if (int_of(z) < 1 || int_of(z) > RECORD_MAX_SIZE) return SPEC_TYPE_ERROR;
  int i = 0;
  while (i < r->count && r->atoms[i] != atom_of(n)) i++;
  if (i == RECORD_MAX_FIELDS) return SPEC_TYPE_ERROR;
  r->atoms[i] = atom_of(n);
  r->sizes[i] = static_cast<uint16_t>(int_of(z));
  if (i == r->count) r->count++;
  return SPEC_OK;
}

// The fields of d_create/2's Spec into the request.
static spec_result read_field_specs(cell* spec, record_request* r) {
  r->count = 0;
  uword n = 0;
  if (!is_list_cell(spec) || !proper_list(spec, &n)) return SPEC_TYPE_ERROR;
  cell *name, *size;
  if (single_pair(spec)) {
    two_elements(*spec, &name, &size);
    return add_field_spec(r, name, size);
  }
  for (cell c = deref(*spec); is_list(c); c = deref(ptr_of(c)[1])) {
    if (!two_elements(ptr_of(c)[0], &name, &size)) return SPEC_FAIL;
    spec_result got = add_field_spec(r, name, size);
    if (got != SPEC_OK) return got;
  }
  long total = 0;
  for (int i = 0; i < r->count; i++) total += r->sizes[i];
  return total > RECORD_MAX_SIZE ? SPEC_TYPE_ERROR : SPEC_OK;
}

step bi_d_create_2(frame* f) {
  entry_check(f);
  word file = file_of(arg_cell(f, 2, 0));
  if (!file) return type_failure();
  record_request* r = &the_record_request;
  switch (read_field_specs(arg_cell(f, 2, 1), r)) {
    case SPEC_TYPE_ERROR: return type_failure();
    case SPEC_FAIL: return FAIL;
    case SPEC_OK: break;
  }
  return result(create_record_file(file, r));
}

// ---- structure and position ------------------------------------------------------------------------
step bi_d_struct_2(frame* f) {
  entry_check(f);
  word file = file_of(arg_cell(f, 2, 0));
  if (!file) return type_failure();
  record_request* r = &the_record_request;
  int slot = find_record_file_slot(file);
  if (slot != RECORD_NO_SLOT) {
    const record_file_slot& s = record_file_slots[slot];
    r->count = s.field_count;
    for (int i = 0; i < s.field_count; i++) {
      r->atoms[i] = s.names[i];
      r->sizes[i] = s.sizes[i];
    }
  } else if (!read_header_fields(f, file, r)) {  // may collect
    return result(file_failure(ERR_INPUT));
  }
  cell* sizes = local_top;
  for (int i = 0; i < r->count; i++) local_push(int_cell(r->sizes[i]));
  cell* made = local_push(pairs_list(f, r->count, r->atoms, sizes));  // may collect
  return result(unify(arg_cell(f, 2, 1), made));
}

step bi_d_record_4(frame* f) {
  entry_check(f);
  word file = file_of(arg_cell(f, 4, 0));
  if (!file) return type_failure();
  record_request* r = &the_record_request;
  if (!record_file_info(file, r)) return FAIL;
  return result(unify_integer(arg_cell(f, 4, 1), static_cast<word>(r->record_number)) &&
                unify_integer(arg_cell(f, 4, 2), static_cast<word>(r->record_count)) &&
                unify_integer(arg_cell(f, 4, 3), r->record_size));
}

// d_seek/3: back to record 0, Old unified with the last record read before the call, then New
// evaluated and made the position.
step bi_d_seek_3(frame* f) {
  entry_check(f);
  word file = file_of(arg_cell(f, 3, 0));
  if (!file) return type_failure();
  record_request* r = &the_record_request;
  if (!record_file_info(file, r)) return FAIL;
  word old = static_cast<word>(r->record_number);
  r->record_number = 0;
  seek_record(file, r);
  if (!unify_integer(arg_cell(f, 3, 1), old)) return FAIL;
  word position = eval_int(arg_cell(f, 3, 2));  // may collect
  r->record_number = position;
  return result(seek_record(file, r));
}

// ---- reading -------------------------------------------------------------------------------------
// The request for d_read/3's Names: at most 50 atoms; [] asks for every field.
static spec_result read_field_names(cell* names, record_request* r) {
  uword n = 0;
  if (!proper_list(names, &n)) return SPEC_TYPE_ERROR;
  if (n > RECORD_MAX_FIELDS) return SPEC_FAIL;
  r->count = 0;
  for (cell c = deref(*names); is_list(c); c = deref(ptr_of(c)[1])) {
    cell name = deref(ptr_of(c)[0]);
    if (!is_atom(name)) return SPEC_FAIL;
    r->atoms[r->count++] = atom_of(name);
  }
  return SPEC_OK;
}

// Reads the record after the last one read with the request's fields, parses the kept field
// texts and unifies Values with their pairs. Error 1 for a text that is not a term.
static step read_next_record(frame* f, word file, cell* values) {
  record_request* r = &the_record_request;
  int slot = find_record_file_slot(file);
  if (slot == RECORD_NO_SLOT) return FAIL;
  r->record_number = record_file_slots[slot].last_read + 1;
  if (!read_record(file, r)) return FAIL;
  cell* parsed = local_top;
  for (int k = 0; k < r->count; k++) local_push(unbound_cell());
  for (int k = 0; k < r->count; k++) {
    const char* text = reinterpret_cast<const char*>(record_buffer) + r->text_at[k];
    if (!record_field_parser(f, text, r->text_length[k], parsed + k)) raise_error(ERR_TEXT);  // may collect
  }
  cell* made = local_push(pairs_list(f, r->count, r->atoms, parsed));  // may collect
  return result(unify(values, made));
}

step bi_d_read_2(frame* f) {
  entry_check(f);
  word file = file_of(arg_cell(f, 2, 0));
  if (!file) return type_failure();
  the_record_request.count = 0;
  return read_next_record(f, file, arg_cell(f, 2, 1));
}

step bi_d_read_3(frame* f) {
  entry_check(f);
  word file = file_of(arg_cell(f, 3, 0));
  if (!file) return type_failure();
  switch (read_field_names(arg_cell(f, 3, 1), &the_record_request)) {
    case SPEC_TYPE_ERROR: return type_failure();
    case SPEC_FAIL: return FAIL;
    case SPEC_OK: break;
  }
  return read_next_record(f, file, arg_cell(f, 3, 2));
}

// ---- writing -------------------------------------------------------------------------------------
// The pairs of d_write's Fields into the request's atoms, their value cells pushed on the local
// stack from *values on (kept there because printing may collect).
static spec_result read_write_pairs(cell* fields, record_request* r, cell** values) {
  uword n = 0;
  if (!proper_list(fields, &n)) return SPEC_TYPE_ERROR;
  *values = local_top;
  r->count = 0;
  cell *name, *value;
  if (single_pair(fields)) {
    two_elements(*fields, &name, &value);
    r->atoms[r->count++] = atom_of(deref(*name));
    local_push(slot_value(value));
    return SPEC_OK;
  }
  if (n > RECORD_REQUEST_FIELDS) return SPEC_FAIL;
  for (cell c = deref(*fields); is_list(c); c = deref(ptr_of(c)[1])) {
    if (!two_elements(ptr_of(c)[0], &name, &value) || !is_atom(name)) return SPEC_FAIL;
    r->atoms[r->count++] = atom_of(deref(*name));
    local_push(slot_value(value));
  }
  return SPEC_OK;
}

// Prints each value into the string stream and records where its text lies; the texts are
// then copied to the record text buffer. A text is cut at its first NUL byte.
static void print_values(frame* f, record_request* r, cell* values, bool quoted) {
  string_stream_clear();
  for (int j = 0; j < r->count; j++) {
    int start = string_stream_length();
    record_value_printer(f, string_stream, values + j, quoted);  // may collect
    int length = string_stream_length() - start;
    const void* nul = std::memchr(string_stream_text() + start, 0, static_cast<size_t>(length));
    if (nul) length = static_cast<int>(static_cast<const char*>(nul) - (string_stream_text() + start));
    r->text_at[j] = static_cast<uint32_t>(start);
    r->text_length[j] = static_cast<uint16_t>(length);
  }
  std::memcpy(record_text_buffer, string_stream_text(), static_cast<size_t>(string_stream_length()));
}

static step write_entry(frame* f, bool quoted) {
  entry_check(f);
  word file = file_of(arg_cell(f, 3, 0));
  cell number = deref(*arg_cell(f, 3, 1));
  if (!file || !is_int(number)) return type_failure();
  record_request* r = &the_record_request;
  cell* values = nullptr;
  switch (read_write_pairs(arg_cell(f, 3, 2), r, &values)) {
    case SPEC_TYPE_ERROR: return type_failure();
    case SPEC_FAIL: return FAIL;
    case SPEC_OK: break;
  }
  print_values(f, r, values, quoted);
  r->record_number = int_of(number);
  if (write_record(file, r)) return SUCCEED;
  return record_file_status == RECORD_WRITE_ERROR ? result(file_failure(ERR_OUTPUT)) : FAIL;
}

step bi_d_write_3(frame* f) { return write_entry(f, false); }
step bi_d_writeq_3(frame* f) { return write_entry(f, true); }

// ---- field texts through the reader and the writer -------------------------------------------
// The text and " . " go through the string stream and one term is read back. The read runs in
// a child frame, so the caller's own marks stay; the term's cells are reached from the local
// stack until it is copied into *out.
static int read_field_term(frame* f, const char* text, size_t n, cell* out) {
  string_stream_clear();
  for (size_t i = 0; i < n; i++) put_char_checked(256 + static_cast<unsigned char>(text[i]), string_stream);
  string_stream_puts(" . ");
  string_stream_rewind();
  frame c = child_of(f, nullptr, nullptr);
  cell* top = local_top;
  int r = read_term(&c, string_stream);  // may collect
  if (r == READ_TERM) *out = local_top[-1];
  local_top = top;
  return r == READ_TERM ? 1 : 0;
}

static void print_field_value(frame* f, stream_object* s, cell* value, bool quoted) {
  write_term(f, s, value, 0, 0, quoted ? WRITEQ_FLAGS : WRITE_FLAGS, nullptr, 0);  // may collect
}
