// prolog: the full-screen program without the language glue, with the oleauto module.
#include "gui_main.h"
#include "oleauto.h"

int main(int argc, char** argv) {
  connect_oleauto();
  gui_main(argc, argv, PROGRAM_PROLOG);
}
