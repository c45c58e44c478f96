// cgi_top_level: the CGI programs' first goal. The request is read once, before the program
// is loaded, and asserted as the one clause (param_assoc_list(Items) :- !) of the system
// class, so that the load's s_new/0 keeps it. Nothing from the request reaches a shell or a
// path: under a server the program is the script the server named.
//
// The request's text is worked on in one buffer of codes outside the stacks; its size is
// checked against what the work areas can hold before anything is read, so an oversized
// request is refused instead of overflowing the global stack in the middle of the run.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adapters.h"
#include "areas.h"
#include "build.h"
#include "builtin_table.h"
#include "cgi_module.h"
#include "cgi_request.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_adapters.h"
#include "lib_calls.h"
#include "lib_cleanup.h"
#include "lib_database.h"
#include "lib_terms.h"
#include "platform.h"
#include "startup.h"
#include "stdio_terminal.h"
#include "stream.h"

namespace {

// The request's buffers outside the stacks: its codes, the body's bytes and the program name
// cut from a command-line argument. One request per process: they stay to the exit, where
// they are given back.
struct request_buffers {
  request_code* codes;
  size_t capacity;
  char* body;
  char* program;
  bool release_at_exit;
};
request_buffers request;

void release_request_buffers() {
  std::free(request.codes);
  std::free(request.body);
  std::free(request.program);
  request = request_buffers{};
}

void keep_until_exit() {
  if (request.release_at_exit) return;
  request.release_at_exit = true;
  plat_at_exit(release_request_buffers);
}

}  // namespace

request_code* request_codes(size_t n) {
  keep_until_exit();
  if (n + 1 > request.capacity) {
    std::free(request.codes);
    request.capacity = n + 1;
    request.codes = static_cast<request_code*>(std::malloc(request.capacity * sizeof(request_code)));
    if (!request.codes) request.capacity = 0;
  }
  return request.codes;
}

// ---- the items ---------------------------------------------------------------------------------
void piece_value(frame* f, const request_code* codes, size_t n, cell* value) {
  size_t bytes = 0;
  for (size_t i = 0; i < n; i++) bytes += request_code_bytes(codes[i]);
  if (n == 0)
    *value = atom_cell(cgi_atom(C_EMPTY));
  else if (bytes <= ITEM_TEXT_BYTES && !request_codes_hold_zero(codes, n))
    value_of_codes(f, codes, n, value);  // may collect
  else
    make_code_list(f, codes, n, value);  // may collect
}

namespace {

size_t text_cap() { return request_text_cap(current_area_sizes.global, current_area_sizes.heap); }

// items := the decoded codes cut at every separator into values, in order. The list is built
// from its end, so it takes no trail.
void split_param_items(frame* f, const request_code* codes, size_t n, cell* items) {
  *items = atom_cell(ATOM_NIL);
  size_t end = n;
  for (;;) {
    size_t start = end;
    while (start > 0 && codes[start - 1] != REQUEST_SEPARATOR) start--;
    cell* mark = local_top;
    cell* value = push_fresh_variable(f);  // may collect
    piece_value(f, codes + start, end - start, value);
    build_cons(f, value, items, items);  // may collect
    local_top = mark;
    if (start == 0) return;
    end = start - 1;
  }
}

int assert_clause(frame* f, void* clause) {
  asserta_clause(f, static_cast<cell*>(clause));
  return 1;
}

}  // namespace

void assert_param_list(frame* f, cell* items) {
  cell* top = local_top;
  cell* head = local_push(atom_cell(ATOM_NIL));
  build_struct(f, head, cgi_atom(C_PARAM_ASSOC_LIST), {items});  // may collect
  cell* cut = local_push(atom_cell(ATOM_CUT));
  cell* clause = local_push(atom_cell(ATOM_NIL));
  build_struct(f, clause, ATOM_NECK, {head, cut});  // may collect
  with_system_mode(f, true, assert_clause, clause);
  local_top = top;
}

namespace {

// A query or a body: its codes decoded, cut into items and asserted. 0 when the decoding
// fails. A body's line ends come as the terminal delivers them.
int parse_query_codes(frame* f, const char* bytes, size_t n, bool body) {
  request_code* codes = request_codes(n);
  if (!codes) return 0;
  size_t count = request_bytes_to_codes(reinterpret_cast<const unsigned char*>(bytes), n,
                                        kanji_mode_switch == 1, body, codes);
  long decoded = url_decode(codes, count, codes);  // never longer: in place
  if (decoded < 0) return 0;
  cell* top = local_top;
  cell* items = local_push(atom_cell(ATOM_NIL));
  split_param_items(f, codes, static_cast<size_t>(decoded), items);
  assert_param_list(f, items);
  local_top = top;
  return 1;
}

// A query string: over the cap it is refused (-1).
int parse_query(frame* f, const char* query) {
  size_t n = std::strlen(query);
  size_t cap = text_cap();
  if (n > cap) {
    char line[128];
    std::snprintf(line, sizeof line, "The query string is longer than %zu bytes.", cap);
    refuse_request("414 URI Too Long", line);
    return -1;
  }
  return parse_query_codes(f, query, n, false);
}

// Exactly length bytes of standard input, fewer when it ends first.
const char* read_n_chars(size_t length, size_t* got) {
  keep_until_exit();
  std::free(request.body);
  request.body = static_cast<char*>(std::malloc(length + 1));
  if (!request.body) return nullptr;
  *got = stdio_read_bytes(request.body, length);
  return request.body;
}

constexpr const char MULTIPART_PREFIX[] = "multipart/form-data; boundary=";

// A body of the given length, multipart when CONTENT_TYPE names the form-data boundary, else
// url-encoded. Over the cap it is refused (-1) unread.
int read_post_params(frame* f, const char* content_type, size_t length) {
  size_t cap = text_cap();
  if (length > cap) {
    char line[128];
    std::snprintf(line, sizeof line, "The request body is larger than %zu bytes.", cap);
    refuse_request("413 Content Too Large", line);
    return -1;
  }
  size_t got;
  const char* body = read_n_chars(length, &got);
  if (!body) return 0;
  const char* boundary = std::strstr(content_type, MULTIPART_PREFIX);
  if (boundary) return parse_multipart_body(f, boundary + sizeof MULTIPART_PREFIX - 1, body, got);
  return parse_query_codes(f, body, got, true);
}

// GET: QUERY_STRING (set). POST: CONTENT_LENGTH (decimal digits) and CONTENT_TYPE (set).
// Any other method fails.
int read_request_params(frame* f, const char* method) {
  if (std::strcmp(method, "GET") == 0) {
    const char* query_string = std::getenv("QUERY_STRING");
    return query_string ? parse_query(f, query_string) : 0;
  }
  if (std::strcmp(method, "POST") != 0) return 0;
  const char* length_text = std::getenv("CONTENT_LENGTH");
  size_t length;
  if (!length_text || !parse_content_length(length_text, &length)) return 0;
  const char* content_type = std::getenv("CONTENT_TYPE");
  return content_type ? read_post_params(f, content_type, length) : 0;
}

// From the server's request when REQUEST_METHOD is set, else from the command line's query.
// 1, 0 for a failed request, or -1 after a refusal.
int get_request_params(frame* f, const char* query) {
  const char* method = std::getenv("REQUEST_METHOD");
  return method ? read_request_params(f, method) : parse_query(f, query);
}

}  // namespace

void refuse_request(const char* status, const char* text) {
  put_format(current_output(), "Status: %s\nContent-Type: text/plain\n\n%s\n", status, text);
  standard_output_flush_hook();
  plat_write_stderr(text, std::strlen(text));
  plat_write_stderr("\n", 1);
}

// ---- the entry ---------------------------------------------------------------------------------
namespace {

// fileerrors(_, fail), errormode(_, 0), prompt(_, ''): file errors fail quietly, errors
// write nothing, and a read shows no prompt in the response.
int set_quiet_modes(frame* f) {
  cell* old = push_fresh_variable(f);  // may collect
  cell* value = local_push(atom_cell(ATOM_FAIL));
  if (call_builtin(f, bi_fileerrors_2, {old, value}) == FAIL) return 0;
  old = push_fresh_variable(f);  // may collect
  value = local_push(int_cell(0));
  if (call_builtin(f, bi_errormode_2, {old, value}) == FAIL) return 0;
  old = push_fresh_variable(f);  // may collect
  value = local_push(atom_cell(cgi_atom(C_EMPTY)));
  return call_builtin(f, bi_prompt_2, {old, value}) != FAIL;
}

// The one program parameter, or '' when there is not exactly one.
const char* get_cgi_argument() { return parameter_count == 1 ? program_parameters[0] : ""; }

// A program already in the system (top_call/0 defined before the run).
bool top_call_defined(frame* f) {
  cell* name = local_push(atom_cell(cgi_atom(C_TOP_CALL)));
  cell* arity = local_push(int_cell(0));
  return call_once_entry(f, bi_current_pred_2, {name, arity}) != 0;
}

// Program and query of the argument. A program already in the system: no program, the whole
// argument the query. Under a server the query comes from the request and the whole argument
// is the program, which must be the script the server named (else the request is refused:
// -1). Otherwise the argument is cut at its first `?`. 1, or 0 when memory runs out.
int split_cgi_argument(frame* f, const char* arg, const char** program, const char** query) {
  if (top_call_defined(f)) {
    *program = "";
    *query = arg;
    return 1;
  }
  if (std::getenv("REQUEST_METHOD")) {
    const char* script = std::getenv("SCRIPT_FILENAME");
    if (!script || std::strcmp(script, arg) != 0) {
      refuse_request("403 Forbidden", "The program is not the script of the request.");
      return -1;
    }
    *program = arg;
    *query = "";
    return 1;
  }
  const char* mark = std::strchr(arg, '?');
  if (!mark) {
    *program = arg;
    *query = "";
    return 1;
  }
  size_t n = static_cast<size_t>(mark - arg);
  keep_until_exit();
  request.program = static_cast<char*>(std::malloc(n + 1));
  if (!request.program) return 0;
  std::memcpy(request.program, arg, n);
  request.program[n] = 0;
  *program = request.program;
  *query = mark + 1;
  return 1;
}

}  // namespace

// Exit codes: 0 when the program's goal succeeds, 1 when a step fails (or after a refusal),
// 2 when an error escapes (no message: error mode 0).
step cgi_top_level(frame* f) {
  entry_check(f);
  if (!set_quiet_modes(f)) return FAIL;
  const char* program;
  const char* query;
  if (split_cgi_argument(f, get_cgi_argument(), &program, &query) <= 0) return FAIL;
  local_top = f->args;
  if (get_request_params(f, query) <= 0) return FAIL;
  local_top = f->args;
  if (!load_cgi_program(f, program)) return FAIL;
  local_top = f->args;
  return run_top_call(f);
}
