// The library modules each program registers at start-up, in its fixed order. The order is
// part of a build's atom numbering: never change it for an existing build.
#pragma once
#include <cstddef>

#include "frame.h"
#include "modules.h"

enum library_module_id : unsigned {
#define LIBRARY_MODULE(id, name) id,
#include "library_modules.def"
#undef LIBRARY_MODULE
  LIBRARY_MODULE_COUNT
};

// The six 32-bit programs; each has its own module order.
enum program_kind : unsigned {
  PROGRAM_WINLANG,  // GUI, with the CaboCha and MeCab glue
  PROGRAM_PROLOG,   // GUI
  PROGRAM_CONLANG,  // console, with the CaboCha and MeCab glue
  PROGRAM_CONRUN,   // console
  PROGRAM_WEBLANG,  // CGI, with the CaboCha and MeCab glue
  PROGRAM_WEBRUN,   // CGI
  PROGRAM_KIND_COUNT
};

// The description of each module: an empty stand-in until the layer that builds the module
// puts its own description in the slot, which it does before start-up registers the modules.
extern const module_desc* library_module_table[LIBRARY_MODULE_COUNT];

// The modules of a program, in registration order; *count gets their number.
const library_module_id* library_module_order(program_kind kind, size_t* count);

// Runs the initialisation of every module of the program, in its order. May collect.
void register_library_modules(frame* f, program_kind kind);
