// orvellint: checks Prolog sources meant for the native compiler. The program is byte code:
// the lint's Prolog source (programs64/lint/) compiled at build time by orvelpc into a block
// in this program's data (lint_block.cpp, generated), run by the byte-code machine of the
// 64-bit engine. What is native here is only the start: the block's init, and the two entries
// that send a frame into the block (the first goal, and lint_files/2 for the guarded call that
// runs the linting).
//
// Start-up is runtime_main with the full option reader of the 32-bit programs (-a -h -l -g,
// -p and the parameters; -r and -s act before the first goal; -child and -nologo are read and
// change nothing) and the message path of the 32-bit programs.
#include "builtin_table.h"
#include "bytecode.h"
#include "bytecode_machine.h"
#include "edit_preds.h"
#include "errors.h"
#include "interrupt.h"
#include "known_blocks.h"
#include "modules.h"
#include "program_block.h"
#include "runtime_main.h"
#include "startup.h"
#include "stdio_main.h"

extern const program_block lint_block;

step lint_files_entry(frame* f);

namespace {

uint16_t lint_main_offset;
uint16_t lint_files_offset;

code_block* lint_code_block() { return reinterpret_cast<code_block*>(lint_block.block_cells); }

// The block's data copied into its writable cells, then: the atom cells interned, the
// constants relocated, the switch keys interned and each sub-table sorted, the callee table
// filled (the edit-buffer rows have their bodies by now: connect_editor_layer ran before
// start-up), and the block listed as one the program holds (its guarded calls unchecked).
void lint_module_init(frame* f) {
  const program_block* b = &lint_block;
  cell* cells = b->block_cells;
  for (size_t i = 0; i < b->atom_count; i++)
    cells[BLOCK_HEADER_CELLS + i] = make_cell(TAG_ATOM, word_of_ptr(b->atom_names[i]));
  intern_block_atoms(f, cells + BLOCK_HEADER_CELLS, b->atom_count);  // may collect
  for (size_t i = 0; i < b->constant_count; i++) b->constant_cells[i] = b->constants[i];
  relocate_block_cells(b->constant_cells, b->constant_cells, cells, b->constant_count);
  for (size_t i = 0; i < b->row_count; i++) b->row_cells[i] = b->rows[i];
  intern_switch_keys(f, b->row_cells, b->row_count);  // may collect
  for (size_t i = 0; i < b->bound_count; i++) sort_switch_table(b->row_cells + b->bounds[i][0], b->bounds[i][1]);
  b->fill_callees(b->callee_words);
  cells[0] = int_cell(word_of_ptr(b->code));
  cells[1] = int_cell(b->row_count ? word_of_ptr(b->row_cells) : 0);
  cells[2] = int_cell(b->constant_count ? word_of_ptr(b->constant_cells) : 0);
  cells[3] = int_cell(b->callee_count ? word_of_ptr(b->callee_words) : 0);
  cells[4] = int_cell(0);
  register_code_block(lint_code_block(), b->code_words, false);
}

// The program's init: the block, and the two predicates the native entries start. A block
// without them cannot run: that is a start-up failure (exit code 3).
void lint_program_init(frame* f) {
  lint_module_init(f);
  int main_at = program_block_offset(&lint_block, "lint_main", 0);
  int files_at = program_block_offset(&lint_block, "lint_files", 2);
  if (main_at < 0 || files_at < 0) raise_error(ERR_UNDEFINED);
  lint_main_offset = static_cast<uint16_t>(main_at);
  lint_files_offset = static_cast<uint16_t>(files_at);
}

// The first goal: lint_main/0.
step lint_main_entry(frame* f) {
  f->block = lint_code_block();
  f->entry_offset = lint_main_offset;
  return run_bytecode(f);
}

const char* installation_message_path(char*, size_t) { return nullptr; }

const module_desc lint_module = {
    "orvellint", nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, lint_program_init,
};

const runtime_program lint_program = {
    make_stdio_terminal, catch_interrupts, read_settings_and_options, installation_message_path,
    &lint_module, lint_main_entry,
};

void start(int argc, char** argv) {
  connect_editor_layer();  // e_lower/2 is an edit-buffer predicate
  runtime_main(argc, argv, &lint_program);
}

}  // namespace

// lint_files/2 (callee 0): the same for the predicate that lint_main/0 hands to S2_errorset.
step lint_files_entry(frame* f) {
  f->block = lint_code_block();
  f->entry_offset = lint_files_offset;
  return run_bytecode(f);
}

int main(int argc, char** argv) { run_stdio_program(argc, argv, start); }
