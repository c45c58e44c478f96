// multipart/form-data bodies. The body's bytes become codes as the terminal delivers them
// (CR LF and LF give 31, a lone CR stays 13) up to a byte 26, which ends it; with a 31 in
// front, the text runs from one separator (31, "--" and the boundary) to the next. The
// separator is found code by code, never as a pattern: the boundary is the client's, and its
// characters may be pattern syntax. Each part's headers are read with the module's patterns:
// its name, and for a file its file name and content type.
#include <cstring>

#include "areas.h"
#include "build.h"
#include "cgi_module.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_adapters.h"
#include "lib_terms.h"
#include "rexpl.h"
#include "stream.h"
#include "term_access.h"
#include "user_output.h"

namespace {

constexpr size_t NOT_FOUND = static_cast<size_t>(-1);

// The first place at or after from where the m separator codes stand, or NOT_FOUND. Only a
// separator's first code is a 31, so the comparisons started at two 31s cover text that does
// not overlap: the search is linear in the text.
size_t find_separator(const request_code* text, size_t from, size_t n, const request_code* sep,
                      size_t m) {
  for (size_t p = from; p + m <= n; p++) {
    if (text[p] != sep[0]) continue;
    size_t k = 1;
    while (k < m && text[p + k] == sep[k]) k++;
    if (k == m) return p;
  }
  return NOT_FOUND;
}

// The item value of a code list, as piece_value gives it for the same codes: '' for [],
// name/2's value up to 255 bytes without a code 0, else the list itself. value is an unbound
// variable's slot.
void list_item_value(frame* f, cell* list, cell* value) {
  size_t codes = 0, bytes = 0;
  bool zero = false;
  cell c = deref(*list);
  for (; is_list(c); c = deref(ptr_of(c)[1])) {
    cell code = deref(ptr_of(c)[0]);
    codes++;
    bytes += is_int(code) ? request_code_bytes(int_of(code)) : 1;
    if (is_int(code) && int_of(code) == 0) zero = true;
  }
  if (codes == 0)
    *value = atom_cell(cgi_atom(C_EMPTY));
  else if (bytes <= ITEM_TEXT_BYTES && !zero)
    call_name(f, value, list);  // may collect
  else
    *value = deref(*list);
}

// *list := its tail after two codes; 0 when it has fewer.
int drop_two_codes(cell* list) {
  cell c = deref(*list);
  for (int i = 0; i < 2; i++) {
    if (!is_list(c)) return 0;
    c = deref(ptr_of(c)[1]);
  }
  *list = c;
  return 1;
}

// The three header patterns, compiled once per body.
struct part_patterns {
  cell* name;
  cell* filename;
  cell* content_type;
};

// The first match of a pattern in *text: 1 with *group its first group and *after the text
// after the match.
int search_group(frame* f, cell* text, cell* pattern, cell* group, cell* after) {
  cell* top = local_top;
  cell* match = local_push(atom_cell(ATOM_NIL));
  cell* before = local_push(atom_cell(ATOM_NIL));
  cell* groups = local_push(atom_cell(ATOM_NIL));
  if (!is_list(deref(*text)) ||
      !rexpl_search_first(f, text, pattern, match, after, before, groups)) {  // may collect
    local_top = top;
    return 0;
  }
  cell g = deref(*groups);
  *group = is_list(g) ? deref(ptr_of(g)[0]) : atom_cell(ATOM_NIL);
  local_top = top;
  return 1;
}

// A file field, when a file name and after it a content type are found: {FileName,
// ContentType, Data}, Data the text after the content type's line end and the empty line.
// Otherwise the text after the header's line end and the empty line. 0 when that text is
// shorter than the two line ends.
int parse_part_value(frame* f, cell* text, const part_patterns* p, cell* value) {
  cell* top = local_top;
  cell* file = local_push(atom_cell(ATOM_NIL));
  cell* type = local_push(atom_cell(ATOM_NIL));
  cell* after_file = local_push(atom_cell(ATOM_NIL));
  cell* data = local_push(atom_cell(ATOM_NIL));
  if (search_group(f, text, p->filename, file, after_file) &&
      search_group(f, after_file, p->content_type, type, data)) {
    if (!drop_two_codes(data)) return 0;
    cell* parts[3] = {file, type, data};
    for (cell*& part : parts) {
      cell* v = push_fresh_variable(f);  // may collect
      list_item_value(f, part, v);
      part = v;
    }
    cell* tail = local_push(atom_cell(ATOM_NIL));
    build_struct(f, tail, ATOM_COMMA, {parts[1], parts[2]});  // may collect
    cell* args = local_push(atom_cell(ATOM_NIL));
    build_struct(f, args, ATOM_COMMA, {parts[0], tail});  // may collect
    build_struct(f, value, ATOM_CURLY, {args});           // may collect
    local_top = top;
    return 1;
  }
  *data = deref(*text);
  if (!drop_two_codes(data)) return 0;
  list_item_value(f, data, value);
  local_top = top;
  return 1;
}

// One part: name="..." gives its name (from the first match on), then its value. 0 when it
// has no name.
int parse_part(frame* f, const request_code* codes, size_t n, const part_patterns* p,
               cell* name, cell* value) {
  cell* top = local_top;
  cell* text = local_push(atom_cell(ATOM_NIL));
  make_code_list(f, codes, n, text);  // may collect
  cell* group = local_push(atom_cell(ATOM_NIL));
  cell* after = local_push(atom_cell(ATOM_NIL));
  int ok = search_group(f, text, p->name, group, after);
  if (ok) {
    list_item_value(f, group, name);
    ok = parse_part_value(f, after, p, value);
  }
  local_top = top;
  return ok;
}

void compile_pattern(frame* f, cgi_atom_index pattern, cell* dst) {
  cell* top = local_top;
  cell* text = local_push(atom_cell(cgi_atom(pattern)));
  rexpl_compile(f, text, dst);  // may collect; the module's own patterns compile
  local_top = top;
}

}  // namespace

int parse_multipart_body(frame* f, const char* boundary, const char* body, size_t n) {
  const char* stop = static_cast<const char*>(std::memchr(body, EOF_CODE, n));
  size_t length = stop ? static_cast<size_t>(stop - body) : n;
  size_t boundary_length = std::strlen(boundary);
  request_code* text = request_codes(1 + length + 3 + boundary_length);
  if (!text) return 0;
  bool join = kanji_mode_switch == 1;
  text[0] = NEWLINE_CODE;
  size_t count = 1 + request_bytes_to_codes(reinterpret_cast<const unsigned char*>(body), length,
                                            join, true, text + 1);
  request_code* sep = text + count;
  sep[0] = NEWLINE_CODE;
  sep[1] = sep[2] = '-';
  size_t m = 3 + request_bytes_to_codes(reinterpret_cast<const unsigned char*>(boundary),
                                        boundary_length, join, false, sep + 3);
  // A line end inside the boundary could never be matched as the text's line ends are.
  for (size_t k = 1; k < m; k++)
    if (sep[k] == NEWLINE_CODE || sep[k] == '\r' || sep[k] == '\n') return 0;
  size_t first = find_separator(text, 0, count, sep, m);
  if (first == NOT_FOUND) return 0;

  cell* top = local_top;
  part_patterns p;
  p.name = local_push(atom_cell(ATOM_NIL));
  p.filename = local_push(atom_cell(ATOM_NIL));
  p.content_type = local_push(atom_cell(ATOM_NIL));
  compile_pattern(f, C_PART_NAME, p.name);
  compile_pattern(f, C_PART_FILENAME, p.filename);
  compile_pattern(f, C_PART_CONTENT_TYPE, p.content_type);
  cell* items = push_fresh_variable(f);  // may collect
  open_list list;
  open_list_begin(&list, items);
  // The text after the last separator (the closing "--" and what follows) is no part.
  for (size_t start = first + m;;) {
    size_t next = find_separator(text, start, count, sep, m);
    if (next == NOT_FOUND) break;
    cell* mark = local_top;
    cell* name = push_fresh_variable(f);   // may collect
    cell* value = push_fresh_variable(f);  // may collect
    if (!parse_part(f, text + start, next - start, &p, name, value)) {
      local_top = top;
      return 0;
    }
    open_list_add(f, &list, name);   // may collect
    open_list_add(f, &list, value);  // may collect
    local_top = mark;
    start = next + m;
  }
  open_list_close(&list);
  assert_param_list(f, items);
  local_top = top;
  return 1;
}
