// winlang: the full-screen program with the oleauto module and the language glue.
#include "gui_main.h"
#include "language_glue.h"
#include "oleauto.h"

int main(int argc, char** argv) {
  connect_oleauto();
  connect_language_glue();
  gui_main(argc, argv, PROGRAM_WINLANG);
}
