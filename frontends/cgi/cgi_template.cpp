// HTML templates: html_tmplate/1 copies a template file line by line to the current output,
// a <TMPL_VAR NAME=x> tag replaced by the value of tmp_name(x, V) and the text between
// <TMPL_IF NAME=x> and </TMPL_IF> written only when such a fact exists; html_tmplate/2 first
// replaces the facts with those of a file (or of asserts_all/1, which a program may define).
//
// Values are written HTML-escaped (& < > " ' as their entities), so a value taken from a
// request cannot put markup into the page; raw(V) writes V as it is. Every other code goes
// out as put/1 writes it, so a double-byte code is never split (no trail byte is one of the
// five). The template is closed however the expansion ends: a failed expansion leaves no
// half-read template as the current input.
#include <cstring>

#include "adapters.h"
#include "areas.h"
#include "atom_table.h"
#include "build.h"
#include "builtin_table.h"
#include "cgi_module.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_adapters.h"
#include "lib_calls.h"
#include "lib_cleanup.h"
#include "lib_terms.h"
#include "rexpl.h"
#include "stream.h"
#include "stream_kinds.h"
#include "term_access.h"
#include "user_output.h"
#include "utility_module.h"
#include "writer.h"

namespace {

// The three tag patterns. (T|t) and the like are alternatives, so the name is the only group;
// \t is the pattern language's tab.
const char IF_PATTERN[] =
    "<[\\t ]*(T|t)(M|m)(P|p)(L|l)_(I|i)(F|f)[\\t ]?(N|n)(A|a)(M|m)(E|e)[\\t ]*=[\\t \"]*"
    "([^ ^\\t^>^\"]+)[\\t \"]*>";
const char END_IF_PATTERN[] = "<[\\t ]*\\/(T|t)(M|m)(P|p)(L|l)_(I|i)(F|f)[\\t ]*>";
const char VAR_PATTERN[] =
    "<[\\t ]*(T|t)(M|m)(P|p)(L|l)_(V|v)(A|a)(R|r)[\\t ]?(N|n)(A|a)(M|m)(E|e)[\\t ]*=[\\t \"]*"
    "([^ ^\\t^>^\"]+)[\\t \"]*>";

constexpr size_t PATTERN_CODES = 160;
static_assert(sizeof IF_PATTERN <= PATTERN_CODES && sizeof VAR_PATTERN <= PATTERN_CODES &&
              sizeof END_IF_PATTERN <= PATTERN_CODES);

void compile_tmpl_pattern(frame* f, const char* text, cell* dst) {
  word codes[PATTERN_CODES];
  size_t n = std::strlen(text);
  for (size_t i = 0; i < n; i++) codes[i] = static_cast<unsigned char>(text[i]);
  rexpl_compile_codes(f, codes, n, dst);  // may collect; these patterns always compile
}

// The expansion's registers: local-stack cells the collector updates.
struct tmpl_state {
  cell* if_pattern;
  cell* end_if_pattern;
  cell* var_pattern;
  cell* flags;  // [Flag | Outer], innermost first; [1] at the start
  cell* line;   // the rest of the line being expanded
  cell* status; // cont, or end for the last line
};

// The first match of a compiled pattern in the code list *text: 1 with the codes before it,
// its first group and the codes after it; 0 for no match (or an empty text).
int search_tmpl_tag(frame* f, const cell* text, cell* pattern, cell* before, cell* group,
                    cell* after) {
  if (!is_list(deref(*text))) return 0;
  cell* top = local_top;
  cell* match = local_push(atom_cell(ATOM_NIL));
  cell* groups = local_push(atom_cell(ATOM_NIL));
  int found = rexpl_search_first(f, text, pattern, match, after, before, groups);  // may collect
  if (found) {
    cell g = deref(*groups);
    *group = is_list(g) ? deref(ptr_of(g)[0]) : atom_cell(ATOM_NIL);
  }
  local_top = top;
  return found;
}

// get_chars_list(con, 31, Status, Line): the next line of the template, without its line end.
int read_tmpl_line(frame* f, tmpl_state* s) {
  cell* top = local_top;
  cell* stream = local_push(atom_cell(cgi_atom(C_CON)));
  cell* end_code = local_push(int_cell(NEWLINE_CODE));
  cell* status = push_fresh_variable(f);  // may collect
  cell* line = push_fresh_variable(f);    // may collect
  int ok = call_builtin(f, utility_get_chars_list_4, {stream, end_code, status, line}) != FAIL;
  if (ok) {
    *s->status = deref(*status);
    *s->line = deref(*line);
  }
  local_top = top;
  return ok;
}

void put_code(frame* f, word code) {
  cell* c = local_push(int_cell(code));
  call_put(f, c);
  local_top = c;
}

// put/1 of each code of a code list (an element that is no code raises put/1's error).
void put_codes(frame* f, const cell* list) {
  cell* top = local_top;
  cell* rest = local_push(slot_value(list));
  for (cell c = deref(*rest); is_list(c); c = deref(*rest)) {
    cell* element = local_push(slot_value(ptr_of(c)));
    *rest = slot_value(ptr_of(c) + 1);
    call_put(f, element);
    local_top = rest + 1;
  }
  local_top = top;
}

// A code, with the five characters of markup written as their entities.
void put_escaped(frame* f, word code) {
  const char* entity = nullptr;
  switch (code) {
    case '&': entity = "&amp;"; break;
    case '<': entity = "&lt;"; break;
    case '>': entity = "&gt;"; break;
    case '"': entity = "&quot;"; break;
    case '\'': entity = "&#39;"; break;
    default: put_code(f, code); return;
  }
  for (const char* p = entity; *p; p++) put_code(f, static_cast<unsigned char>(*p));
}

// A value as the template writes it: a non-empty code list put code by code, anything else as
// write/1 writes it; escaped unless raw(V) asked for V as it is.
void print_tmpl_value(frame* f, cell* value) {
  cell v = deref(*value);
  bool raw = is_struct(v) && arity_of(v) == 1 &&
             std::strcmp(atom_name(atom_of(ptr_of(v)[0])), "raw") == 0;
  if (raw) {
    cell* inner = local_push(slot_value(ptr_of(v) + 1));
    if (is_list(deref(*inner))) put_codes(f, inner);
    else call_write(f, inner);
    local_top = inner;
    return;
  }
  if (is_list(v)) {
    cell* top = local_top;
    cell* rest = local_push(v);
    for (cell c = deref(*rest); is_list(c); c = deref(*rest)) {
      cell code = deref(ptr_of(c)[0]);
      *rest = slot_value(ptr_of(c) + 1);
      if (is_int(code)) {
        put_escaped(f, int_of(code));
      } else {  // put/1 gives the error an element that is no code deserves
        cell* element = local_push(code);
        call_put(f, element);
        local_top = rest + 1;
      }
    }
    local_top = top;
    return;
  }
  // The text write/1 gives, byte by byte: an atom's own text, anything else written into the
  // string stream first.
  if (is_atom(v)) {
    word atom = atom_of(v);
    size_t n = atom_length(atom);
    // The text is fetched again for each byte: the value's slot keeps the atom, not its place.
    for (size_t i = 0; i < n; i++) put_escaped(f, static_cast<unsigned char>(atom_name(atom)[i]));
    return;
  }
  string_stream_clear();
  write_to_stream(f, value, string_stream);
  int n = string_stream_length();
  for (int i = 0; i < n; i++) put_escaped(f, static_cast<unsigned char>(string_stream_text()[i]));
}

// The value of the first tmp_name/2 fact named name/2 of the codes, or '' when there is none.
void lookup_tmpl_var(frame* f, cell* name_codes, cell* value) {
  cell* top = local_top;
  cell* name = push_fresh_variable(f);  // may collect
  call_name(f, name, name_codes);
  cell* found = push_fresh_variable(f);  // may collect
  cell* goal = local_push(atom_cell(ATOM_NIL));
  build_goal(f, cgi_atom(C_TMP_NAME), {name, found}, goal);  // may collect
  *value = call_once(f, goal) ? deref(*found) : atom_cell(cgi_atom(C_EMPTY));
  local_top = top;
}

// The text with each TMPL_VAR tag replaced by its value.
void print_tmpl_vars(frame* f, tmpl_state* s, cell* text) {
  cell* top = local_top;
  cell* rest = local_push(slot_value(text));
  cell* before = local_push(atom_cell(ATOM_NIL));
  cell* name = local_push(atom_cell(ATOM_NIL));
  cell* after = local_push(atom_cell(ATOM_NIL));
  cell* value = local_push(atom_cell(ATOM_NIL));
  while (search_tmpl_tag(f, rest, s->var_pattern, before, name, after)) {
    lookup_tmpl_var(f, name, value);
    put_codes(f, before);
    print_tmpl_value(f, value);
    *rest = *after;
  }
  put_codes(f, rest);
  local_top = top;
}

bool top_flag_set(const tmpl_state* s) {
  cell flags = deref(*s->flags);
  return is_list(flags) && int_of(deref(ptr_of(flags)[0])) == 1;
}

void print_tmpl_text_if_enabled(frame* f, tmpl_state* s, cell* text) {
  if (top_flag_set(s)) print_tmpl_vars(f, s, text);
}

// Inside a region not written every flag is 0; inside a written one the flag is 1 when a
// tmp_name/2 fact of that name exists, whatever its value. An empty stack (a stray /TMPL_IF
// popped the first flag) has no top to push on: the expansion fails.
int push_tmpl_if_flag(frame* f, tmpl_state* s, cell* name_codes) {
  cell flags = deref(*s->flags);
  if (!is_list(flags)) return 0;
  word flag = 0;
  if (top_flag_set(s)) {
    cell* value = local_push(atom_cell(ATOM_NIL));
    cell* top = value;
    cell* name = push_fresh_variable(f);  // may collect
    call_name(f, name, name_codes);
    cell* any = push_fresh_variable(f);  // may collect
    cell* goal = local_push(atom_cell(ATOM_NIL));
    build_goal(f, cgi_atom(C_TMP_NAME), {name, any}, goal);  // may collect
    flag = call_once(f, goal) ? 1 : 0;
    local_top = top;
  }
  cell* head = local_push(int_cell(flag));
  build_cons(f, head, s->flags, s->flags);  // may collect
  local_top = head;
  return 1;
}

// Line by line: a TMPL_IF anywhere in the line first, then (while the stack holds a flag) a
// /TMPL_IF, then the rest of the line; a newline after every line but the last, whatever the
// flags.
int process_tmpl_lines(frame* f, void* data) {
  tmpl_state* s = static_cast<tmpl_state*>(data);
  cell* top = local_top;
  cell* before = local_push(atom_cell(ATOM_NIL));
  cell* name = local_push(atom_cell(ATOM_NIL));
  cell* after = local_push(atom_cell(ATOM_NIL));
  if (!read_tmpl_line(f, s)) return 0;
  for (;;) {
    if (search_tmpl_tag(f, s->line, s->if_pattern, before, name, after)) {
      print_tmpl_text_if_enabled(f, s, before);
      if (!push_tmpl_if_flag(f, s, name)) return 0;
      *s->line = *after;
      continue;
    }
    if (is_list(deref(*s->flags)) &&
        search_tmpl_tag(f, s->line, s->end_if_pattern, before, name, after)) {
      print_tmpl_text_if_enabled(f, s, before);
      *s->flags = deref(ptr_of(deref(*s->flags))[1]);
      *s->line = *after;
      continue;
    }
    print_tmpl_text_if_enabled(f, s, s->line);
    cell status = deref(*s->status);
    if (is_atom(status) && atom_of(status) == cgi_atom(C_END)) break;
    call_nl(f);
    if (!read_tmpl_line(f, s)) return 0;
  }
  local_top = top;
  return 1;
}

void close_template(frame* f, void*) { call_seen(f); }

// see/1 of the template (a file that cannot be opened fails: file errors fail in the CGI
// programs), the expansion, and seen/0 however it ends.
int expand_template(frame* f, cell* template_name) {
  cell* top = local_top;
  tmpl_state s;
  s.if_pattern = local_push(atom_cell(ATOM_NIL));
  s.end_if_pattern = local_push(atom_cell(ATOM_NIL));
  s.var_pattern = local_push(atom_cell(ATOM_NIL));
  s.flags = local_push(atom_cell(ATOM_NIL));
  s.line = local_push(atom_cell(ATOM_NIL));
  s.status = local_push(atom_cell(ATOM_NIL));
  compile_tmpl_pattern(f, IF_PATTERN, s.if_pattern);
  compile_tmpl_pattern(f, END_IF_PATTERN, s.end_if_pattern);
  compile_tmpl_pattern(f, VAR_PATTERN, s.var_pattern);
  cell* one = local_push(int_cell(1));
  build_cons(f, one, s.flags, s.flags);  // may collect
  if (call_see(f, template_name) == FAIL) {
    local_top = top;
    return 0;
  }
  int ok = run_with_cleanup(f, process_tmpl_lines, close_template, &s);
  local_top = top;
  return ok;
}

}  // namespace

step cgi_html_tmplate_1(frame* f) {
  entry_check(f);
  return expand_template(f, arg_cell(f, 1, 0)) ? SUCCEED : FAIL;
}

// The facts of tmp_name/2 replaced: by reconsult/1 of an atom Data, else by asserts_all(Data);
// what that goal does wrong (an error, a failure, asserts_all/1 left undefined) is passed over.
step cgi_html_tmplate_2(frame* f) {
  entry_check(f);
  cell* name = local_push(atom_cell(cgi_atom(C_TMP_NAME)));
  cell* arity = local_push(int_cell(2));
  if (call_builtin(f, bi_abolish_2, {name, arity}) == FAIL) return FAIL;
  cell* data = arg_cell(f, 2, 1);
  cell* goal = local_push(atom_cell(ATOM_NIL));
  word loader = is_atom(deref(*data)) ? cgi_atom(C_RECONSULT) : cgi_atom(C_ASSERTS_ALL);
  build_goal(f, loader, {data}, goal);  // may collect
  guarded_call(f, goal);
  return expand_template(f, arg_cell(f, 2, 0)) ? SUCCEED : FAIL;
}
