// The byte-code program's predicates: bytecall, b_load/1, b_load_add/1 and the file list
// rules of load_bytecode_files, and their registration.
#include "bytecode_program.h"

#include <array>
#include <cstring>
#include <utility>

#include "atom_table.h"
#include "bytecode_compile.h"
#include "bytecode_loader.h"
#include "bytecode_machine.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "jump.h"
#include "known_blocks.h"
#include "modules.h"
#include "stream.h"
#include "term_access.h"

static module_atom program_atoms[] = {
#define PROGRAM_ATOM(id, text) {text, 0},
#include "bytecode_atoms.def"
#undef PROGRAM_ATOM
};
static_assert(sizeof program_atoms / sizeof program_atoms[0] == PROGRAM_ATOM_COUNT);

word program_atom(program_atom_id id) { return program_atoms[id].atom; }

// ---- bytecall ------------------------------------------------------------------------------------
// bytecall(Args..., Block, Offset): one entry per arity, since a loaded block is entered only
// at a predicate with as many arguments as the call gives.
template <unsigned N> step bytecall(frame* f) {
  if (local_top - local_base < 2) raise_error(ERR_TYPE);
  uint16_t offset;
  code_block* b = checked_block(local_top - 2, local_top - 1, N - 2, &offset);  // error 9
  local_top -= 2;
  f->block = b;
  f->entry_offset = offset;
  return run_bytecode(f);
}

constexpr unsigned MAX_BYTECALL_ARITY = 255;
template <unsigned... I> constexpr auto bytecall_entries(std::integer_sequence<unsigned, I...>) {
  return std::array<pred_fn, sizeof...(I)>{bytecall<I + 2>...};
}
// bytecall_by_arity[n - 2] is bytecall/n.
constexpr auto bytecall_by_arity = bytecall_entries(std::make_integer_sequence<unsigned, MAX_BYTECALL_ARITY - 1>{});

// ---- loading files -------------------------------------------------------------------------------
constexpr size_t MAX_FILE_NAME = 255;  // bytes of an atom made by atom_append/3

// The file an atom names: itself when its text ends in "." and a character whose upper case
// is "B", else its text followed by ".b" (error 1 past 255 bytes).
static word file_of(frame* f, word name) {
  const char* text = atom_name(name);
  size_t n = atom_length(name);
  if (n >= 2 && text[n - 2] == '.' && (text[n - 1] == 'b' || text[n - 1] == 'B')) return name;
  if (n + 2 > MAX_FILE_NAME) raise_error(ERR_TEXT);
  char buf[MAX_FILE_NAME + 1];
  std::memcpy(buf, text, n);
  std::memcpy(buf + n, ".b", 2);
  return intern_atom_bytes(f, buf, n + 2);  // may collect
}

// One file between see/1 and seen/0; the input is closed on every way out.
static int load_file(frame* f, load_mode mode, word name) {
  struct file_load {
    handler h;
  } run;
  word file = file_of(f, name);  // may collect
  if (!see_stream(atom_cell(file), atom_name(file))) return 0;
  push_handler(&run.h);
  if (HANDLER_SET(&run.h)) {
    seen_stream();
    jump_to_handler(run.h.code);
  }
  int done = load_module_file(f, mode);  // may collect
  pop_handler(&run.h);
  seen_stream();
  return done;
}

// Files held by the local cell `files`: [] loads nothing, a list each element in turn, an
// atom one file; anything else fails.
static int load_files(frame* f, load_mode mode, cell* files) {
  check_native_depth();  // lists inside lists recurse
  for (;;) {
    cell t = deref(*files);
    if (is_atom(t)) return atom_of(t) == ATOM_NIL ? 1 : load_file(f, mode, atom_of(t));
    if (!is_list(t)) return 0;
    cell* rest = push_value(ptr_of(t) + 1);
    cell* first = push_value(ptr_of(t));
    if (!load_files(f, mode, first)) return 0;  // may collect: the cells are read again
    files = rest;
  }
}

static step load_entry(frame* f, load_mode mode, cell* files) {
  cell* top = local_top;
  int done = load_files(f, mode, files);  // may collect
  local_top = top;
  return done ? SUCCEED : FAIL;
}

step load_bytecode_files(frame* f) {
  entry_check(f);
  cell mode = deref(*arg_cell(f, 2, 0));
  if (!is_atom(mode)) return FAIL;
  if (atom_of(mode) == program_atom(PA_REPLACE)) return load_entry(f, LOAD_REPLACE, arg_cell(f, 2, 1));
  if (atom_of(mode) == program_atom(PA_ADD)) return load_entry(f, LOAD_ADD, arg_cell(f, 2, 1));
  return FAIL;
}

step bi_b_load_1(frame* f) {
  entry_check(f);
  return load_entry(f, LOAD_REPLACE, arg_cell(f, 1, 0));
}

step bi_b_load_add_1(frame* f) {
  entry_check(f);
  return load_entry(f, LOAD_ADD, arg_cell(f, 1, 0));
}

// ---- registration --------------------------------------------------------------------------------
void register_bytecode_predicates(frame* f) {
  forget_code_blocks();
  for (unsigned n = 2; n <= MAX_BYTECALL_ARITY; n++)
    register_predicate(f, "bytecall", n, bytecall_by_arity[n - 2]);  // may collect
  intern_atom_table(f, program_atoms, PROGRAM_ATOM_COUNT);                             // may collect
  register_predicate(f, "b_load", 1, bi_b_load_1);                                     // may collect
  register_predicate(f, "b_load_add", 1, bi_b_load_add_1);                             // may collect
  register_predicate(f, "compile_all", 0, bi_compile_all_0);                           // may collect
  register_predicate(f, "compile", 1, bi_compile_1);                                   // may collect
  register_predicate(f, "compile_add", 1, bi_compile_add_1);                           // may collect
}
