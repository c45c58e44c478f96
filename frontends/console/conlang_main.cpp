// conlang: the console program with the language glue.
#include "language_glue.h"
#include "stdio_main.h"

int main(int argc, char** argv) {
  connect_language_glue();
  stdio_main(argc, argv, PROGRAM_CONLANG);
}
