// The CGI programs' entry and start-up: the console's standard-input terminal, except that
// the end of standard input is final (a web server's request has no console behind it), and
// the CGI module in its slot among the library modules.
#include "cgi_main.h"

#include "cgi_module.h"
#include "edit_preds.h"
#include "engine_main.h"
#include "interrupt.h"
#include "stdio_main.h"
#include "stdio_terminal.h"

static void make_cgi_terminal() {
  make_stdio_terminal();
  stdio_end_is_final = true;
}

static front_end cgi_front_end = {
    PROGRAM_WEBRUN, make_cgi_terminal, catch_interrupts, cgi_top_level, true,
};

void cgi_startup(int argc, char** argv, program_kind kind) {
  connect_editor_layer();
  library_module_table[MOD_CGI] = &cgi_module;
  cgi_front_end.kind = kind;
  engine_main(argc, argv, &cgi_front_end);
}

void cgi_main(int argc, char** argv, program_kind kind) {
  run_stdio_program(argc, argv, kind, cgi_startup);
}
