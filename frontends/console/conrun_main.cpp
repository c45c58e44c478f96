// conrun: the console program without the language glue.
#include "stdio_main.h"

int main(int argc, char** argv) { stdio_main(argc, argv, PROGRAM_CONRUN); }
