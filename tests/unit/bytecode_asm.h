// A byte-code assembler for tests: instructions by their opcodes.def mnemonics (OP_ names),
// labels, atom cells, callees, switch rows and constant cells, put together into a code block
// in low memory with the header the machine reads. The operand spelling of each opcode says
// how many words an operand takes and what it may be, so a test writes operands as numbers
// (or labels) and the assembler lays them out: immediates low word first, labels patched once
// the whole code is known, a repeated operand list counted by the `n` before it.
//
// Mistakes in a test's code (a wrong operand count, a value that does not fit its word, an
// unplaced label) throw std::invalid_argument at assembly time, before any Prolog runs.
//
// Names are interned as the code is written, so an assembler is used with the engine's work
// areas in place. Nothing shows a block's atoms to the heap collector: a test that collects the
// heap while a block lives must keep them reached some other way (a copy of the block's cells
// in a term array is).
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "bytecode.h"

namespace bcasm {

// ---- general operands ------------------------------------------------------------------------
// Argument n counted down from the argument top (1: the last argument), environment cell i,
// scratch cell t above the local top, constant cell k.
constexpr unsigned arg(unsigned n) { return n; }
constexpr unsigned env(unsigned i) { return OPERAND_ENV + i; }
constexpr unsigned scratch(unsigned t) { return OPERAND_SCRATCH + t; }
constexpr unsigned constant(unsigned k) { return OPERAND_CONSTANT + k; }

// A code position, placed once; references to it may come before the placing.
struct label {
  int id = -1;
};

// One operand as written: a number of any kind (operand word, count, row, immediate) or a
// label (for L, T, M and R operands).
struct operand {
  int64_t value = 0;
  int label_id = -1;
  template <class T, class = std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>>
  operand(T v) : value(static_cast<int64_t>(v)) {}
  operand(label l) : label_id(l.id) {}
};

// ---- the assembled block -----------------------------------------------------------------------
// Owns one low-memory allocation holding the block's cells, constants, switch rows, callee
// table and code; the addresses in the header and in the constants point into it, so it stays
// put for the block's life (copies of its cells, in an array say, must not outlive it). The
// block is on the list of known blocks (known_blocks.h) while it lives, as a block the program
// holds: not a loaded one, so its guarded calls are not checked.
class assembled_block {
 public:
  assembled_block() = default;
  assembled_block(assembled_block&& o) noexcept { *this = std::move(o); }
  assembled_block& operator=(assembled_block&& o) noexcept;
  assembled_block(const assembled_block&) = delete;
  assembled_block& operator=(const assembled_block&) = delete;
  ~assembled_block();

  code_block* block() const { return block_; }
  const instruction_word* code() const { return block_code(block_); }
  size_t code_words() const { return code_words_; }
  // The header and atom cells: what a copy of the block (an array's elements) must hold.
  size_t block_cell_count() const { return block_cell_count_; }
  unsigned offset(label l) const { return label_offsets_.at(static_cast<size_t>(l.id)); }
  // The code as text, for failure messages.
  std::string listing() const;

 private:
  friend class assembler;
  void* memory_ = nullptr;
  code_block* block_ = nullptr;
  size_t code_words_ = 0;
  size_t block_cell_count_ = 0;
  std::vector<unsigned> label_offsets_;
};

// ---- the assembler -------------------------------------------------------------------------------
class assembler {
 public:
  assembler();  // the code starts with fail and cut: label 0 fails, offset 1 cuts

  label new_label();
  void place(label l);  // l is the next instruction's offset
  label here();         // a new label placed here
  unsigned offset() const { return static_cast<unsigned>(code_.size()); }

  // One instruction: the operands in the order its spelling gives, a repeated part written
  // out in full (as many operands as the count before it says).
  void emit(unsigned op, std::initializer_list<operand> operands = {}) {
    emit(op, operands.begin(), operands.size());
  }
  void emit(unsigned op, const std::vector<operand>& operands) {
    emit(op, operands.data(), operands.size());
  }
  // A raw word, for code the machine must refuse.
  void raw_word(instruction_word w) { code_.push_back(w); }
  // Rewrites an operand word already emitted: for a distance known only once the code after
  // it is (the resume distance of a barrier, say).
  void set_word(unsigned at, instruction_word w) { code_.at(at) = w; }

  // The block cell (5 on) of an atom cell with that small byte; equal requests share a cell.
  unsigned atom(const char* name, unsigned small = 0);

  // Callee-table indices: an {arity, atom} pair resolved at each call, or a native entry.
  unsigned callee(unsigned arity, const char* name);
  unsigned callee(pred_fn entry);

  // Switch rows. A table's rows are kept together and sorted by (key, kind) unsigned, as the
  // searches need; an instruction names the table by its first row and count.
  struct row {
    enum kind_t { INTEGER, ATOM, FUNCTOR } kind;
    int64_t key;       // an integer key
    std::string name;  // an atom or functor name
    unsigned arity;    // a functor's
    label target;
  };
  static row int_case(int64_t key, label target) { return {row::INTEGER, key, "", 0, target}; }
  static row atom_case(const char* name, label target) { return {row::ATOM, 0, name, 0, target}; }
  static row functor_case(const char* name, unsigned arity, label target) {
    return {row::FUNCTOR, 0, name, arity, target};
  }
  struct table {
    unsigned first, count;
  };
  table switch_table(std::initializer_list<row> rows);

  // Constant cells; each answers the index of the cell that stands for the constant. They are
  // written as a byte-code file writes them (packed cells whose values are indices) and
  // relocated in place when the block is made, so compound constants point at other cells
  // of the same area and an atom takes a copy of its block cell.
  unsigned const_int(int32_t v);
  unsigned const_atom(const char* name, unsigned small = 0);
  unsigned const_float(double d);
  unsigned const_struct(const char* name, std::initializer_list<unsigned> args);
  unsigned const_list(unsigned head, unsigned tail);
  unsigned const_list(std::initializer_list<unsigned> elements);  // a proper list
  unsigned const_arg_slot(unsigned n);  // a template's argument n (a general operand number)
  unsigned const_var_slot(unsigned n);  // a template's environment cell n
  // A packed cell as a file holds it: {value, tag | small << 4}.
  unsigned const_packed(int32_t value, unsigned tag, unsigned small = 0);

  assembled_block finish() const;

  // ---- byte-code files ----
  // A predicate of the module: name/arity entered at the label.
  struct file_pred {
    std::string name;
    unsigned arity;
    label entry;
  };
  // The block as the text of a byte-code file: the module term, then atom/1, code/1, heap/1,
  // index/1 (each switch table's rows as written, a sort/2 of the table after all rows) and
  // extern/1, every list cut into terms of 48 elements that continue one another (a pair of
  // index/1 or extern/1 is never cut). A native callee and an atom cell with a small byte
  // have no file form: refused.
  std::string file_text(const std::string& module, const std::vector<file_pred>& preds) const;

 private:
  struct patch {
    size_t at;      // the code word to fill
    int label_id;
    bool relative;  // R: counted from the word after the operand
  };
  struct table_rows {
    unsigned first;
    std::vector<row> rows;
  };
  std::vector<instruction_word> code_;
  std::vector<int> labels_;  // offset, or -1 until placed
  std::vector<patch> patches_;
  std::vector<cell> atoms_;  // block cells 5 on
  std::vector<uword> callees_;
  std::vector<table_rows> tables_;
  unsigned row_count_ = 0;
  std::vector<packed_static_cell> constants_;

  unsigned label_offset(int id) const;
  std::vector<instruction_word> resolved_code() const;
  void emit(unsigned op, const operand* given, size_t left);
};

// ---- fixture code ------------------------------------------------------------------------------
// app([], L, L).  app([H|T], L, [H|R]) :- app(T, L, R).  written at the assembler's current
// position; answers its entry. A first argument that is [] selects the first clause alone; an
// unbound one makes the first clause a solution delivered with the second still to try.
label emit_app3(assembler& b);

// twice(L, LL) :- app(L, L, LL).  as a last call through a callee pair naming app/3 (so the
// block must export app/3); written at the current position; answers its entry.
label emit_twice2(assembler& b);

// ---- entries -------------------------------------------------------------------------------------
// A native entry that runs the block from the offset, as a loaded predicate's bytecall does:
// the frame gets the block and entry offset, then run_bytecode. The entries come from a fixed
// pool; reset_bytecode_entries gives them all back (each test starts with it).
pred_fn bytecode_entry(const assembled_block& b, label entry);
void reset_bytecode_entries();

}  // namespace bcasm
