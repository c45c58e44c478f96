// webrun: the CGI program without the language glue.
#include "cgi_main.h"

int main(int argc, char** argv) { cgi_main(argc, argv, PROGRAM_WEBRUN); }
