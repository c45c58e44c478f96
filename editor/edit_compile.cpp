// The buffer compiled by the external compiler and its byte code loaded. The compiler runs
// with the console in line mode; the window is drawn again after it, since its messages may
// have gone over the screen.
//
// Only byte code this compile produced is loaded: a "tmp0000.b" already in the directory (an
// earlier run's, or one put there) is deleted before the compiler runs, and nothing is loaded
// when the compiler reports failure or leaves no file. A source that could not be written
// stops the compile; when the user keeps an existing "tmp0000.00" (n to the overwrite
// question) that file is compiled.
#include "edit_compile.h"

#include <cstring>

#include "atom_table.h"
#include "builtin_table.h"
#include "bytecode_compile.h"
#include "bytecode_program.h"
#include "edit_buffer.h"
#include "edit_files.h"
#include "edit_keys.h"
#include "edit_preds.h"
#include "fixed_atoms.h"
#include "lib_calls.h"
#include "plat_files.h"
#include "stream.h"

namespace {

constexpr const char SOURCE_FILE[] = "tmp0000.00";
constexpr const char BYTECODE_FILE[] = "tmp0000.b";

bool fail_with_bell(frame* f) {
  ring_bell(f);
  return false;
}

// rename(Name, []): the file deleted as rename/2 deletes it (under the session's
// nofileerrors, a refusal fails).
bool delete_by_rename(frame* f, const char* name) {
  cell* top = local_top;
  word atom = intern_atom(f, name);  // may collect
  cell* file = local_push(atom_cell(atom));
  cell* nil = local_push(atom_cell(ATOM_NIL));
  int done = call_once_entry(f, kernel_builtin_rows[ROW_bi_rename_2_255].entry, {file, nil});
  local_top = top;
  return done;
}

// The compiler on the temporary source, the console in line mode while it runs and the
// whole screen drawn again after it. Answers its status.
int run_compiler(frame* f) {
  const char* argv[] = {"orvelpc", "-p", SOURCE_FILE, "/byte", "/no_module", "/NOM", nullptr};
  terminal_cooked_mode_hook();
  int status = run_bytecode_compiler(argv);
  terminal_program_mode_hook(1);
  without_args(f, e_refresh_0);
  return status;
}

// The whole buffer written, compiled and loaded; the files deleted after a load. The cursor
// is at p again once the source is written.
bool compile_buffer(frame* f, int64_t p) {
  if (!ok(write_buffer_to_file(f, SOURCE_FILE, std::strlen(SOURCE_FILE)))) return false;
  if (!ok(with_int(f, e_jump_1, p))) return false;
  without_args(f, e_echo_0);
  if (!echo_text(f, " Compile....")) return false;
  if (plat_name_taken(BYTECODE_FILE) && (!plat_delete_file(BYTECODE_FILE) || plat_name_taken(BYTECODE_FILE)))
    return fail_with_bell(f);
  int status = run_compiler(f);
  without_args(f, e_echo_0);
  if (status != 0 || !plat_name_taken(BYTECODE_FILE)) return fail_with_bell(f);
  if (!echo_text(f, " Loading....")) return false;
  cell* top = local_top;
  word name = intern_atom(f, BYTECODE_FILE);  // may collect
  cell* file = local_push(atom_cell(name));
  int loaded = call_once_entry(f, bi_b_load_1, {file});
  local_top = top;
  if (!loaded || !echo_text(f, "done")) return false;
  return delete_by_rename(f, SOURCE_FILE) && delete_by_rename(f, BYTECODE_FILE);
}

}  // namespace

step compile_buffer_command(frame* f) {
  edit_buffer* b = current_edit_buffer();
  int64_t p = cursor_offset(b), m = slot_offset(b, b->mark);
  if (!ok(with_int(f, e_jump_1, 0)) || !ok(without_args(f, e_markend_0))) return FAIL;
  bool done = compile_buffer(f, p);
  with_int(f, e_jump_1, m);
  without_args(f, e_mark_0);
  with_int(f, e_jump_1, p);
  return done ? SUCCEED : FAIL;
}
