// orvelpc's second output: a byte-code block for a program's data, as a C++ source (see
// programs64/program_block.h for what the program sees). The sources are read in order as one
// text; include/1 directives are left out (the build names every file).
#pragma once
#include <string>
#include <vector>

#include "codegen.h"
#include "program.h"

namespace orvelpc {

// The callee table as a text gives it, one callee a line: name/arity (a kernel builtin; the
// name may hold '/', the arity follows the last one). Blank lines and lines starting with '#'
// are skipped. The natives come first, in the order given, as name/arity=entry. False (and
// why) for a line that is no callee.
bool parse_callees(const std::vector<std::string>& natives, const std::string& list,
                   program_block_callees* out, std::string* why);

struct program_block_result {
  bool ok;
  std::string source;  // the C++ source when ok
};

// Compiles the sources (texts[i] read from names[i]) into the C++ source that defines
// `const program_block NAME_block`. Messages name each file and its own line.
program_block_result compile_program_block(const std::string& name, const std::vector<std::string>& names,
                                           const std::vector<std::string>& texts,
                                           const program_block_callees& callees, reporter& rep,
                                           compiled_block* block_out = nullptr);

// The C++ source for a compiled block.
std::string program_block_source(const std::string& name, const compiled_block& b,
                                 const program_block_callees& callees, const std::vector<std::string>& sources);

}  // namespace orvelpc
