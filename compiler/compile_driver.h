// A whole compile: the source text in, the ".b" file's text out. The command line and the
// files around it are the program's; this part runs in the engine that start_compiler_engine
// made (or, in tests, in any running engine).
#pragma once
#include <cstddef>
#include <string>

#include "program.h"

namespace orvelpc {

struct compile_result {
  bool ok;           // no errors: text is the file to write
  std::string text;
};

// source_name names the module and appears in nothing else.
compile_result compile_text(const char* bytes, size_t size, const std::string& source_name, reporter& rep);

}  // namespace orvelpc
