// The CGI module: the front end of the CGI programs. Its entry cgi_top_level reads the
// request into param_assoc_list/1, loads the program file named by the one argument and runs
// its top_call; get_param/2 and html_call/1 serve the program.
#pragma once
#include <cstddef>

#include "cgi_request.h"
#include "frame.h"
#include "modules.h"

extern const module_desc cgi_module;

enum cgi_atom_index : unsigned {
#define CGI_ATOM(id, name) id,
#include "cgi_atoms.def"
#undef CGI_ATOM
  CGI_ATOM_COUNT
};
word cgi_atom(cgi_atom_index i);

// The first goal of the CGI programs.
step cgi_top_level(frame* f);

step cgi_get_param_2(frame* f);
step cgi_html_call_1(frame* f);

// ---- the steps of cgi_top_level (each may collect; errors pass through) ---------------------
// Loads the program file (an empty name loads nothing): 1, or 0 when the load fails.
int load_cgi_program(frame* f, const char* program);
// The program's goal as the last call of f (whose frame is the current one).
step run_top_call(frame* f);

// ---- the request's items (each may collect; errors pass through) ---------------------------
// Room for n + 1 codes in the request's code buffer, kept to the exit (null when memory runs
// out); each call may move it.
request_code* request_codes(size_t n);
// *value := the item value of n codes: '' when there are none, name/2's atom or number up to
// 255 bytes without a code 0, else the code list. value is an unbound variable's slot.
void piece_value(frame* f, const request_code* codes, size_t n, cell* value);
// (param_assoc_list(Items) :- !), asserted at the front with the system mode on.
void assert_param_list(frame* f, cell* items);
// A multipart/form-data body of n bytes with the boundary text given: its parts asserted as
// items, a field's value its text, a file's {FileName, ContentType, Data}. 0 when it is
// not such a body or a part has no name.
int parse_multipart_body(frame* f, const char* boundary, const char* body, size_t n);

// ---- the templates ---------------------------------------------------------------------------
step cgi_html_tmplate_1(frame* f);
step cgi_html_tmplate_2(frame* f);

// Writes "Status: <status>", a plain-text content type, an empty line and the line of text
// as the response, and the same line on standard error.
void refuse_request(const char* status, const char* text);
