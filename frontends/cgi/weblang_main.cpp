// weblang: the CGI program with the language glue.
#include "cgi_main.h"
#include "language_glue.h"

int main(int argc, char** argv) {
  connect_language_glue();
  cgi_main(argc, argv, PROGRAM_WEBLANG);
}
