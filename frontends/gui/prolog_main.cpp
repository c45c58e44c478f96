// prolog: the full-screen program without the language glue.
#include "gui_main.h"

int main(int argc, char** argv) { gui_main(argc, argv, PROGRAM_PROLOG); }
