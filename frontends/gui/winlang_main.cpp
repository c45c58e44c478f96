// winlang: the full-screen program with the language glue.
#include "gui_main.h"
#include "language_glue.h"

int main(int argc, char** argv) {
  connect_language_glue();
  gui_main(argc, argv, PROGRAM_WINLANG);
}
