// Reading, analysis, code generation and the file's text, in that order.
#include "compile_driver.h"

#include "bfile.h"
#include "codegen.h"
#include "normalise.h"

namespace orvelpc {

// Every stage runs even after an earlier one reports errors, so a single compile reports them all.
compile_result compile_text(const char* bytes, size_t size, const std::string& source_name, reporter& rep) {
  program prog = read_program(bytes, size, rep);
  std::vector<norm_pred> preds = normalise(prog, rep);
  // No callee table is passed, so this is a file block, not a program block.
  compiled_block block = generate(preds, prog, rep);
  // Any reported error gives ok false with empty text.
  if (rep.errors() > 0) return {false, ""};
  if (!prog.interpreted.empty() && !prog.conversions.empty())
    rep.note(1, "b_load_add/1 stops at the dynamic/1 term and does not read the char_conversion/2 terms after it");
  return {true, bfile_text(module_name(source_name), block, prog)};
}

}  // namespace orvelpc
