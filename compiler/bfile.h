// The ".b" file: its name, the module's name, and its text (the terms the loader reads), put
// together from a compiled block and the parts of the program that stay as terms.
#pragma once
#include <string>

#include "codegen.h"
#include "program.h"

namespace orvelpc {

// The source name with the last extension of its base name replaced by ".b", or ".b"
// appended when the base name has none (a leading dot starts no extension).
std::string output_name(const std::string& source);
// The base name without its extension.
std::string module_name(const std::string& source);

// The whole file:
//   module(Name, NAtoms, NCode, NHeap, 0, 0, Preds)
//   op/3 terms, as the directives ran
//   atom/1, code/1 and heap/1 terms, long sections split into several
//   interpritive/1 terms for the interpreted predicates' clauses, then dynamic/1 naming
//   them, then their clauses again (b_load_add/1 stops at dynamic/1; b_load/1 abolishes what
//   the first copy added and reads the second)
//   char_conversion/2 terms, last, so that nothing above is read under a conversion
std::string bfile_text(const std::string& module, const compiled_block& block, const program& prog);

// Writes text to a new file beside path and renames it into place. False (and why) on
// failure, the new file removed.
bool write_file_replacing(const std::string& path, const std::string& text, std::string* why);
// Removes a file of that name, if there is one.
void remove_file(const std::string& path);

}  // namespace orvelpc
