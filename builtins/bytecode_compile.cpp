// compile/1, compile_add/1 and compile_all/0: a source (or what listing/0 writes) copied to a
// temporary file in the current directory, compiled there by orvelpc into a ".b" file, loaded,
// and both files deleted.
//
// The compiler is started by argument vector, never through a shell: the file name reaches it
// as one argument whatever bytes it holds. The temporary source is created exclusively and no
// symbolic link is followed, so a file or link planted under its predictable name is refused
// (error 3) rather than overwritten; a ".b" file already there before the compiler runs is
// refused the same way, so only a file this run's compiler wrote is ever loaded. Both
// temporaries go on every way out: errors while copying, an interrupt while the compiler runs.
//
// Everything here runs goals or raises, so no object with a destructor lives in these frames.
#include "bytecode_compile.h"

#include <cstdio>
#include <cstring>

#include "adapters.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "bytecode_loader.h"
#include "bytecode_program.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "jump.h"
#include "modules.h"
#include "plat_files.h"
#include "plat_process.h"
#include "stream.h"
#include "term_access.h"

namespace {

constexpr size_t NAME_BYTES = 255;  // the longest atom atom_append/3 makes

// The temporary source's name: "$OrvelPC_tmp$_", the text of `source` with every '.', '\'
// and '/' turned into '_', then this process's number. Error 1 past 255 bytes.
void temporary_name(word source, char* out) {
  word prefix = program_atom(PA_TEMP_PREFIX);
  size_t n = atom_length(prefix);
  std::memcpy(out, atom_name(prefix), n);
  const char* text = atom_name(source);
  size_t len = atom_length(source);
  char pid[24];
  int pid_len = std::snprintf(pid, sizeof pid, "%ld", plat_pid());
  if (n + len + static_cast<size_t>(pid_len) > NAME_BYTES) raise_error(ERR_TEXT);
  for (size_t i = 0; i < len; i++) {
    char c = text[i];
    out[n++] = c == '.' || c == '\\' || c == '/' ? '_' : c;
  }
  std::memcpy(out + n, pid, static_cast<size_t>(pid_len) + 1);
}

// The files one compilation owns, deleted by whichever way out is taken.
struct compilation {
  handler h;
  char temp[NAME_BYTES + 1];
  char temp_b[NAME_BYTES + 3];
  bool temp_made;      // the temporary source exists and is ours
  bool compiler_ran;   // a ".b" file of that name is the compiler's
};

void remove_temporaries(compilation* c) {
  if (c->temp_made) plat_delete_file(c->temp);
  if (c->compiler_ran) plat_delete_file(c->temp_b);
  c->temp_made = c->compiler_ran = false;
}

cell* push_atom_text(frame* f, const char* text) {
  word a = intern_atom(f, text);  // may collect
  return local_push(atom_cell(a));
}

// Writes the source into the temporary file: the named file copied code by code, or, for a
// null source, what listing/0 writes. The streams opened here are closed again whatever
// happens, so the current input and output stay as they were. False when see/1 or tell/1
// fails (their errors are off under nofileerrors/0).
bool write_temporary(frame* f, compilation* c, cell* source) {
  struct streams {
    handler h;
    bool input, output;
  } s{};
  cell* temp = push_atom_text(f, c->temp);  // may collect
  push_handler(&s.h);
  if (HANDLER_SET(&s.h)) {
    if (s.output) told_stream();
    if (s.input) seen_stream();
    jump_to_handler(s.h.code);
  }
  bool opened = true;
  if (source) {
    cell name = deref(*source);
    opened = s.input = see_stream(name, atom_name(atom_of(name)));
  }
  if (opened) opened = s.output = tell_stream(*temp, c->temp);
  if (opened) {
    if (source)
      call_builtin(f, bi_copy0_0, {});  // may collect
    else
      call_builtin(f, bi_listing_0, {});  // may collect
  }
  pop_handler(&s.h);
  if (s.output) told_stream();
  if (s.input) seen_stream();
  return opened;
}

// Loads the compiler's output as S2_errorset would run it: its first solution only, its errors
// shown as the error mode says (when raised) and swallowed, codes from 200 on but abort passed.
void load_quietly(frame* f, load_mode mode, compilation* c) {
  handler h;
  cell* top = local_top;
  cell* mode_cell = local_push(atom_cell(program_atom(mode == LOAD_REPLACE ? PA_REPLACE : PA_ADD)));
  cell* file = push_atom_text(f, c->temp_b);  // may collect
  push_handler(&h);
  if (HANDLER_SET(&h)) {
    local_top = top;
    if (h.code >= 200 && h.code != JMP_ABORT) jump_to_handler(h.code);
    return;
  }
  call_builtin(f, load_bytecode_files, {mode_cell, file});  // may collect
  pop_handler(&h);
  local_top = top;
}

// One compilation: the temporary source from `source` (a file's atom cell, or null for
// listing/0), orvelpc run on it, its output loaded, both files deleted with rename/2 (whose
// error for a missing ".b" file is how a failed compile shows).
step compile_and_load(frame* f, load_mode mode, cell* source) {
  compilation c{};
  cell* top = local_top;
  temporary_name(source ? atom_of(deref(*source)) : program_atom(PA_EMPTY), c.temp);
  std::snprintf(c.temp_b, sizeof c.temp_b, "%s.b", c.temp);
  push_handler(&c.h);
  if (HANDLER_SET(&c.h)) {
    remove_temporaries(&c);
    local_top = top;
    jump_to_handler(c.h.code);
  }
  if (!plat_create_new_file(c.temp)) raise_error(ERR_OUTPUT);
  c.temp_made = true;
  if (!write_temporary(f, &c, source)) {  // may collect
    pop_handler(&c.h);
    remove_temporaries(&c);
    local_top = top;
    return FAIL;
  }
  if (plat_name_taken(c.temp_b)) raise_error(ERR_OUTPUT);
  c.compiler_ran = true;  // from here the ".b" name is this run's
  const char* argv[] = {"orvelpc", "-p", "/byte", "/no_module", "/NOM", c.temp, nullptr};
  run_bytecode_compiler(argv);  // its status is not looked at
  load_quietly(f, mode, &c);    // may collect
  pop_handler(&c.h);

  cell* temp = push_atom_text(f, c.temp);      // may collect
  cell* temp_b = push_atom_text(f, c.temp_b);  // may collect
  cell* nil = local_push(atom_cell(ATOM_NIL));
  c.temp_made = c.compiler_ran = false;
  step done = call_builtin(f, bi_rename_2, {temp, nil});
  if (done != FAIL) done = call_builtin(f, bi_rename_2, {temp_b, nil});
  else plat_delete_file(c.temp_b);
  local_top = top;
  return done == FAIL ? FAIL : SUCCEED;
}

// [] succeeds, a list each element in turn (lists inside too), an atom one source file;
// anything else fails.
step compile_files(frame* f, load_mode mode, cell* files) {
  check_native_depth();
  for (;;) {
    cell t = deref(*files);
    if (is_atom(t)) return atom_of(t) == ATOM_NIL ? SUCCEED : compile_and_load(f, mode, files);
    if (!is_list(t)) return FAIL;
    cell* rest = push_value(ptr_of(t) + 1);
    cell* first = push_value(ptr_of(t));
    if (compile_files(f, mode, first) == FAIL) return FAIL;  // may collect
    files = rest;
  }
}

step compile_entry(frame* f, load_mode mode) {
  entry_check(f);
  cell* top = local_top;
  step done = compile_files(f, mode, arg_cell(f, 1, 0));  // may collect
  local_top = top;
  return done;
}

}  // namespace

int run_bytecode_compiler(const char* const* argv) {
  return plat_run_argv(argv, PLAT_INPUT_NULL, PLAT_OUTPUT_TO_STDERR);
}

step bi_compile_all_0(frame* f) {
  entry_check(f);
  return compile_and_load(f, LOAD_REPLACE, nullptr);
}

step bi_compile_1(frame* f) { return compile_entry(f, LOAD_REPLACE); }

step bi_compile_add_1(frame* f) { return compile_entry(f, LOAD_ADD); }
