// The test assembler: layout of a code block in one low-memory allocation, and the pool of
// native entries that run blocks.
#include "bytecode_asm.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "atom_table.h"
#include "bytecode.h"
#include "bytecode_disasm.h"
#include "bytecode_machine.h"
#include "float_box.h"
#include "known_blocks.h"
#include "modules.h"
#include "plat_low_memory.h"

namespace bcasm {

namespace {

// Every assembly mistake goes through here as std::invalid_argument, so a test's faulty code fails
// while it is being assembled.
[[noreturn]] void refuse(const std::string& why) { throw std::invalid_argument(why); }

packed_static_cell packed(int32_t value, unsigned tag, unsigned small = 0) {
  // The info word keeps the tag in its low 4 bits and the small byte above them, so tag 3 with
  // small 2 gives info 3 | 2 << 4 = 35.
  if (tag > 15 || small > 255) refuse("a packed cell holds a 4-bit tag and an 8-bit small");
  return packed_static_cell{value, static_cast<uint32_t>(tag | (small << 4))};
}

}  // namespace

// ---- the assembled block -----------------------------------------------------------------------
assembled_block& assembled_block::operator=(assembled_block&& o) noexcept {
  // Guards self-move; otherwise the block would be forgotten and its memory freed before being
  // taken back from itself.
  if (this != &o) {
    // The block leaves the known list before the allocation it lives in is released, the same
    // order the destructor keeps.
    if (block_) forget_code_block(block_);
    plat_low_free(memory_);
    // std::exchange nulls the source's pointers, so the moved-from object no longer holds this
    // allocation or block.
    memory_ = std::exchange(o.memory_, nullptr);
    block_ = std::exchange(o.block_, nullptr);
    code_words_ = o.code_words_;
    block_cell_count_ = o.block_cell_count_;
    label_offsets_ = std::move(o.label_offsets_);
  }
  return *this;
}

assembled_block::~assembled_block() {
  if (block_) forget_code_block(block_);
  plat_low_free(memory_);
}

// Disassembles exactly code_words_ words starting at the code the block's header points to.
std::string assembled_block::listing() const { return disassemble(code(), code_words_); }

// ---- the assembler -------------------------------------------------------------------------------
assembler::assembler() {
  // Offset 0 is fail and offset 1 is cut, so emitted code starts at offset 2, and finish maps any
  // unplaced label to 0, the fail.
  code_.push_back(OP_fail);
  code_.push_back(OP_cut);
}

label assembler::new_label() {
  // A label's id is its index here; -1 marks it unplaced until place() records an offset.
  labels_.push_back(-1);
  return label{static_cast<int>(labels_.size() - 1)};
}

void assembler::place(label l) {
  if (l.id < 0 || static_cast<size_t>(l.id) >= labels_.size()) refuse("unknown label");
  // A label has one position; placing it again would silently move earlier patches, so it is
  // refused.
  if (labels_[l.id] >= 0) refuse("label placed twice");
  labels_[l.id] = static_cast<int>(code_.size());
}

label assembler::here() {
  label l = new_label();
  place(l);
  return l;
}

// Called only when patches, rows or entries are resolved, so a label may be used long before it is
// placed.
unsigned assembler::label_offset(int id) const {
  if (id < 0 || static_cast<size_t>(id) >= labels_.size() || labels_[id] < 0)
    refuse("a label is used but never placed");
  return static_cast<unsigned>(labels_[id]);
}

// Walks the opcode's operand spelling one letter at a time, taking one given operand per letter;
// 'n' records a count that a later "*x" uses to repeat letter x. For spelling "n*L" with operands
// {2, a, b}, count becomes 2 and two label patches follow.
void assembler::emit(unsigned op, const operand* given, size_t left) {
  if (op >= OPCODE_COUNT) refuse("no opcode " + std::to_string(op) + " (use raw_word())");
  const opcode_info& info = opcode_table[op];
  code_.push_back(static_cast<instruction_word>(op));
  // Stays -1 until an 'n' is read, so a '*' with no count before it is refused.
  int64_t count = -1;  // the last n operand: how often a repeated letter comes
  auto take = [&]() -> const operand& {
    if (left == 0) refuse(std::string(info.name) + ": too few operands");
    left--;
    return *given++;
  };
  auto put = [&](char kind, const operand& o) {
    bool position = kind == 'L' || kind == 'T' || kind == 'M' || kind == 'R';
    if (o.label_id >= 0) {
      if (!position) refuse(std::string(info.name) + ": a label where a number belongs");
      // A label leaves a zero word and a patch; only R patches are relative.
      patches_.push_back({code_.size(), o.label_id, kind == 'R'});
      code_.push_back(0);
      return;
    }
    int64_t v = o.value;
    switch (kind) {
      case 'i':
        // Both signed and unsigned 32-bit values are accepted, since the two halves hold the same
        // bits either way.
        if (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX))
          refuse(std::string(info.name) + ": a 32-bit immediate out of range");
        code_.push_back(static_cast<instruction_word>(v));
        // Low half first, so 0x12345678 becomes the words 0x5678 then 0x1234.
        code_.push_back(static_cast<instruction_word>(static_cast<uint64_t>(v) >> 16));
        return;
      case 'l':
        // A 64-bit immediate takes four words, lowest first, with no range check.
        for (int k = 0; k < 4; k++)
          code_.push_back(static_cast<instruction_word>(static_cast<uint64_t>(v) >> (16 * k)));
        return;
      case 'r':
        // A resume distance still takes a full word but must fit one byte.
        if (v < 0 || v > 255) refuse(std::string(info.name) + ": a resume distance is one byte");
        break;
      default:
        if (v < 0 || v > 0xFFFF) refuse(std::string(info.name) + ": an operand word out of range");
    }
    code_.push_back(static_cast<instruction_word>(v));
  };
  for (const char* p = info.operands; *p; p++) {
    if (*p == '*') {
      // Skips to the repeated letter; the loop's p++ then moves past it.
      p++;
      if (count < 0) refuse(std::string(info.name) + ": a repeated part with no count");
      for (int64_t k = 0; k < count; k++) put(*p, take());
      continue;
    }
    const operand& o = take();
    if (*p == 'n') count = o.value;
    put(*p, o);
  }
  // Operands left over after the spelling ends are an error just as missing ones are.
  if (left != 0) refuse(std::string(info.name) + ": too many operands");
}

unsigned assembler::atom(const char* name, unsigned small) {
  word a = intern_atom(nullptr, name);
  cell c = make_cell(TAG_ATOM, a, small);
  // Requests are deduplicated on value and small byte, so atom("a") twice answers the same cell,
  // while atom("a", 1) gets another.
  for (size_t i = 0; i < atoms_.size(); i++)
    if (atoms_[i].value == c.value && atoms_[i].small == c.small)
      return BLOCK_HEADER_CELLS + static_cast<unsigned>(i);
  atoms_.push_back(c);
  return BLOCK_HEADER_CELLS + static_cast<unsigned>(atoms_.size() - 1);
}

unsigned assembler::callee(unsigned arity, const char* name) {
  // An arity at or above CALLEE_NATIVE_MIN would make the pair's first word read as a native
  // entry.
  if (arity >= CALLEE_NATIVE_MIN) refuse("a callee pair's arity is below 256");
  callees_.push_back(arity);
  callees_.push_back(static_cast<uword>(intern_atom(nullptr, name)));
  // Answers the index of the arity word, with the atom word right after it.
  return static_cast<unsigned>(callees_.size() - 2);
}

unsigned assembler::callee(pred_fn entry) {
  uword w = static_cast<uword>(reinterpret_cast<uintptr_t>(entry));
  // The address must survive the round trip through uword and fall in the range callee_is_native
  // accepts, as it takes a single word.
  if (static_cast<uintptr_t>(w) != reinterpret_cast<uintptr_t>(entry) || !callee_is_native(w))
    refuse("a native entry must be an address of 256 or more that fits a word");
  callees_.push_back(w);
  return static_cast<unsigned>(callees_.size() - 1);
}

assembler::table assembler::switch_table(std::initializer_list<row> rows) {
  // Rows are numbered across all tables: a first table of 3 rows is {0, 3}, and a following one of
  // 2 rows is {3, 2}.
  table_rows t{row_count_, std::vector<row>(rows)};
  row_count_ += static_cast<unsigned>(t.rows.size());
  tables_.push_back(std::move(t));
  return table{tables_.back().first, static_cast<unsigned>(rows.size())};
}

// ---- constants -----------------------------------------------------------------------------------
unsigned assembler::const_packed(int32_t value, unsigned tag, unsigned small) {
  constants_.push_back(packed(value, tag, small));
  return static_cast<unsigned>(constants_.size() - 1);
}

unsigned assembler::const_int(int32_t v) { return const_packed(v, TAG_INT); }

unsigned assembler::const_atom(const char* name, unsigned small) {
  return const_packed(static_cast<int32_t>(atom(name, small)), TAG_ATOM);
}

unsigned assembler::const_float(double d) {
  cell box[2];
  fill_float_box(box, d);
  // The float is two integer cells holding the box's cell values, followed by a float cell whose
  // value is the index of the first. In an empty area this gives cells 0 and 1, then the float
  // cell at 2, which points at 0.
  unsigned at = const_packed(static_cast<int32_t>(box[0].value), TAG_INT);
  const_packed(static_cast<int32_t>(box[1].value), TAG_INT);
  return const_packed(static_cast<int32_t>(at), TAG_FLOAT);
}

// The body of a compound constant holds copies of its argument cells: a copied packed cell
// keeps its index value, so after relocation it points where the original does.
unsigned assembler::const_struct(const char* name, std::initializer_list<unsigned> args) {
  std::vector<packed_static_cell> body;
  body.push_back(packed(static_cast<int32_t>(atom(name)), TAG_ATOM));
  // Copies of the argument cells, not references: with constants 0 and 1 already made, struct("f",
  // {0, 1}) puts the functor at 2 and the copies at 3 and 4, then answers cell 5, whose value is 2
  // and whose small byte is 2.
  for (unsigned k : args) body.push_back(constants_.at(k));
  unsigned at = static_cast<unsigned>(constants_.size());
  constants_.insert(constants_.end(), body.begin(), body.end());
  return const_packed(static_cast<int32_t>(at), TAG_STATIC_STRUCT, static_cast<unsigned>(args.size()));
}

unsigned assembler::const_list(unsigned head, unsigned tail) {
  packed_static_cell h = constants_.at(head), t = constants_.at(tail);
  unsigned at = static_cast<unsigned>(constants_.size());
  constants_.push_back(h);
  constants_.push_back(t);
  // A list cell's value is the index of its head copy; the tail copy follows it.
  return const_packed(static_cast<int32_t>(at), TAG_STATIC_LIST);
}

unsigned assembler::const_list(std::initializer_list<unsigned> elements) {
  unsigned tail = const_atom("[]");
  // Built from the last element back: for {a, b} it makes [], then [b|[]], then [a|[b]].
  for (auto e = elements.end(); e != elements.begin();) tail = const_list(*--e, tail);
  return tail;
}

// The slot number sits in the small byte, so packed() caps it at 255.
unsigned assembler::const_arg_slot(unsigned n) { return const_packed(0, TAG_ARG_SLOT, n); }
unsigned assembler::const_var_slot(unsigned n) { return const_packed(0, TAG_VAR_SLOT, n); }

// ---- the block -------------------------------------------------------------------------------------
// One allocation, in this order (every part keeps the alignment of the next):
//   cells: header and atom cells | constant cells | switch rows | callee words | code words
std::vector<instruction_word> assembler::resolved_code() const {
  // Patches are applied to a copy, so both finish() and file_text() can resolve the code while the
  // assembler stays unchanged.
  std::vector<instruction_word> code = code_;
  for (const patch& p : patches_) {
    unsigned target = label_offset(p.label_id);
    if (p.relative) {
      if (target < p.at + 1) refuse("a relative jump goes forward only");
      // The distance counts from the word after the operand: an operand at 10 aimed at 15 stores
      // 4.
      code[p.at] = static_cast<instruction_word>(target - (p.at + 1));
    } else {
      // An absolute target must fit one code word.
      if (target > 0xFFFF) refuse("a label beyond 65535 words");
      code[p.at] = static_cast<instruction_word>(target);
    }
  }
  return code;
}

assembled_block assembler::finish() const {
  std::vector<instruction_word> code = resolved_code();
  size_t n_cells = BLOCK_HEADER_CELLS + atoms_.size();
  size_t n_consts = constants_.size();
  size_t bytes_cells = n_cells * sizeof(cell);
  size_t bytes_consts = n_consts * sizeof(cell);
  size_t bytes_rows = row_count_ * sizeof(switch_entry);
  size_t bytes_callees = callees_.size() * sizeof(uword);
  size_t bytes_code = code.size() * sizeof(instruction_word);
  size_t total = bytes_cells + bytes_consts + bytes_rows + bytes_callees + bytes_code;

  assembled_block out;
  // A single allocation whose byte sizes add up in the order the layout comment gives; each part's
  // pointer below is the sum of the sizes before it.
  out.memory_ = plat_low_alloc(total);
  if (!out.memory_) refuse("no low memory for a block");
  char* at = static_cast<char*>(out.memory_);
  cell* cells = reinterpret_cast<cell*>(at);
  cell* consts = reinterpret_cast<cell*>(at + bytes_cells);
  switch_entry* rows = reinterpret_cast<switch_entry*>(at + bytes_cells + bytes_consts);
  uword* callees = reinterpret_cast<uword*>(at + bytes_cells + bytes_consts + bytes_rows);
  instruction_word* words =
      reinterpret_cast<instruction_word*>(at + bytes_cells + bytes_consts + bytes_rows + bytes_callees);

  // A header cell is an integer holding an address, so a copy in an array's elements is inert
  // for the collectors.
  auto address_cell = [](const void* p, bool present) {
    // A part that is empty gets address 0 in the header instead of a pointer to the part after it.
    return int_cell(present ? word_of_ptr(p) : 0);
  };
  cells[0] = address_cell(words, true);
  cells[1] = address_cell(rows, row_count_ > 0);
  cells[2] = address_cell(consts, n_consts > 0);
  cells[3] = address_cell(callees, !callees_.empty());
  // Cell 4 is written as integer 0.
  cells[4] = int_cell(0);
  for (size_t i = 0; i < atoms_.size(); i++) cells[BLOCK_HEADER_CELLS + i] = atoms_[i];

  if (n_consts > 0) {
    // Packed cells are copied to the start of the constant area, then relocated there into cells,
    // taking atom values from the block cells.
    std::memcpy(consts, constants_.data(), n_consts * sizeof(packed_static_cell));
    relocate_packed_cells(consts, consts, cells, n_consts);
  }

  for (const table_rows& t : tables_) {
    // Each table's rows begin at the index switch_table gave its first row.
    switch_entry* r = rows + t.first;
    for (size_t i = 0; i < t.rows.size(); i++) {
      const row& w = t.rows[i];
      switch (w.kind) {
        case row::INTEGER:
          r[i] = {static_cast<uword>(w.key), 0, 0};
          break;
        case row::ATOM:
          r[i] = {static_cast<uword>(intern_atom(nullptr, w.name.c_str())), 0, 0};
          break;
        case row::FUNCTOR:
          r[i] = {static_cast<uword>(intern_atom(nullptr, w.name.c_str())), w.arity, 0};
          break;
      }
      r[i].target = label_offset(w.target.id);
    }
    // Sorted one table at a time, since a table's rows are ordered only after their atom keys are
    // interned and tables must not mix.
    sort_switch_table(r, t.rows.size());
  }

  if (!callees_.empty()) std::memcpy(callees, callees_.data(), bytes_callees);
  std::memcpy(words, code.data(), bytes_code);

  // The block pointer is the start of the allocation, where the header cells lie.
  out.block_ = reinterpret_cast<code_block*>(cells);
  // Known as the program's own blocks are: bytecall and run_stacked_bytecode take it.
  register_code_block(out.block_, code.size(), false);
  out.code_words_ = code.size();
  out.block_cell_count_ = n_cells;
  // Unplaced labels map to 0, the fail instruction at offset 0.
  for (int offset : labels_) out.label_offsets_.push_back(offset < 0 ? 0u : static_cast<unsigned>(offset));
  return out;
}

// ---- byte-code files --------------------------------------------------------------------------------
namespace {

// An atom as the reader takes it back: plain names bare, [] as itself, anything else quoted
// (a quote doubled, nothing else escaped).
std::string quoted(const std::string& name) {
  // "[]" is written bare even though it is not plain.
  if (name == "[]") return name;
  // Plain means a lowercase first letter and only letters, digits and underscores: foo_1 stays
  // bare, Foo becomes 'Foo', and it's becomes 'it''s'.
  bool plain = !name.empty() && name[0] >= 'a' && name[0] <= 'z';
  for (char c : name)
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
  if (plain) return name;
  std::string out = "'";
  for (char c : name) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// name([e1, ..., en]). terms of at most `per_term` elements each (even: pairs stay whole).
void list_terms(std::string& out, const char* name, const std::vector<std::string>& items,
                size_t per_term = 48) {
  for (size_t at = 0; at < items.size(); at += per_term) {
    out += name;
    out += "([";
    // With the default of 48, 100 items make terms of 48, 48 and 4; an even size keeps two-word
    // pairs in one term.
    for (size_t i = at; i < items.size() && i < at + per_term; i++) out += (i > at ? "," : "") + items[i];
    out += "]).\n";
  }
}

}  // namespace

std::string assembler::file_text(const std::string& module, const std::vector<file_pred>& preds) const {
  std::vector<instruction_word> code = resolved_code();
  std::vector<std::string> atoms, words, heap, index, externs;
  for (const cell& a : atoms_) {
    // The file form holds only an atom's name, so there is nowhere to write the small byte.
    if (a.small != 0) refuse("an atom cell with a small byte has no file form");
    atoms.push_back(quoted(atom_name(atom_of(a))));
  }
  for (instruction_word w : code) words.push_back(std::to_string(w));
  for (const packed_static_cell& p : constants_) {
    // Constants are written as packed, before relocation: value, then info.
    heap.push_back(std::to_string(p.value));
    heap.push_back(std::to_string(p.info));
  }
  std::string sorts;
  for (const table_rows& t : tables_) {
    for (const row& r : t.rows) {
      uint64_t kind = r.kind == row::FUNCTOR ? r.arity : 0;
      index.push_back(r.kind == row::INTEGER ? std::to_string(r.key) : quoted(r.name));
      // The arity rides above the 16-bit target offset: a functor of arity 2 aimed at offset 40
      // gives 131112.
      index.push_back(std::to_string(kind * 65536 + label_offset(r.target.id)));
    }
    // Each table's sort term names its first row and row count and comes after all index terms.
    sorts += "sort(" + std::to_string(t.first) + "," + std::to_string(t.rows.size()) + ").\n";
  }
  for (size_t i = 0; i < callees_.size(); i++) {
    if (callee_is_native(callees_[i])) refuse("a native callee has no file form");
    // Callees are read as pairs from the arity word: the name goes first and the arity second; i++
    // skips over the atom word.
    externs.push_back(quoted(atom_name(static_cast<word>(callees_[i + 1]))));
    externs.push_back(std::to_string(callees_[i]));
    i++;
  }
  // Counts of atoms, code words, constants, rows and callee pairs, then each predicate flattened
  // as name, arity and entry offset.
  std::string out = "module(" + quoted(module) + "," + std::to_string(atoms_.size()) + "," +
                    std::to_string(code.size()) + "," + std::to_string(constants_.size()) + "," +
                    std::to_string(row_count_) + "," + std::to_string(callees_.size() / 2) + ",[";
  for (size_t i = 0; i < preds.size(); i++)
    out += (i ? "," : "") + quoted(preds[i].name) + "," + std::to_string(preds[i].arity) + "," +
           std::to_string(label_offset(preds[i].entry.id));
  out += "]).\n";
  list_terms(out, "atom", atoms);
  list_terms(out, "code", words);
  list_terms(out, "heap", heap);
  list_terms(out, "index", index);
  out += sorts;
  list_terms(out, "extern", externs);
  return out;
}

// ---- entries -------------------------------------------------------------------------------------
namespace {

constexpr size_t ENTRY_POOL = 32;
struct entry_target {
  code_block* block;
  unsigned offset;
};
// Slot K holds the block and offset that pooled_entry<K> runs.
std::array<entry_target, ENTRY_POOL> entry_targets;
size_t entries_used;

template <size_t K>
step pooled_entry(frame* f) {
  f->block = entry_targets[K].block;
  // The offset is narrowed to 16 bits, the same range the absolute label patches allow.
  f->entry_offset = static_cast<uint16_t>(entry_targets[K].offset);
  return run_bytecode(f);
}

template <size_t... K>
constexpr std::array<pred_fn, ENTRY_POOL> make_pool(std::index_sequence<K...>) {
  return {pooled_entry<K>...};
}
// All 32 entries exist at compile time; bytecode_entry only assigns their slots.
constexpr std::array<pred_fn, ENTRY_POOL> entry_pool = make_pool(std::make_index_sequence<ENTRY_POOL>{});

}  // namespace

pred_fn bytecode_entry(const assembled_block& b, label entry) {
  unsigned offset = b.offset(entry);
  for (size_t k = 0; k < entries_used; k++)
    if (entry_targets[k].block == b.block() && entry_targets[k].offset == offset) return entry_pool[k];
  if (entries_used == ENTRY_POOL) refuse("the pool of byte-code entries is used up");
  entry_targets[entries_used] = {b.block(), offset};
  return entry_pool[entries_used++];
}

// Only the count is cleared; a pointer handed out earlier runs whatever target its slot is given
// next.
void reset_bytecode_entries() { entries_used = 0; }

label emit_app3(assembler& b) {
  label e = b.here(), open = b.new_label(), second = b.new_label();
  // Arguments are counted from the top, so for app/3 arg(3) is the first argument, arg(2) the
  // second and arg(1) the third.
  b.emit(OP_enter, {8, 0, open});
  // First clause: the first argument must be [], then the second and third are unified.
  b.emit(OP_test_nil, {arg(3)});
  b.emit(OP_unify, {arg(2), arg(1)});
  b.emit(OP_succeed);
  b.place(open);
  // Reached through enter's label; retry_noenv names the second clause to try next.
  b.emit(OP_retry_noenv, {second});
  b.emit(OP_get_nil, {arg(3)});
  b.emit(OP_unify, {arg(2), arg(1)});
  b.emit(OP_deliver);
  b.place(second);
  // Second clause: two environment cells take the list's head and tail.
  b.emit(OP_retry, {2, 0});                                   // H in e0, T in e1
  b.emit(OP_unify_cons, {arg(3), env(0), env(1)});
  b.emit(OP_unify_head_get_tail, {arg(1), env(0), arg(1)});  // the third argument := R
  b.emit(OP_put_env_value, {3, 1});                           // the first := T (top = argument top)
  // Jumps back to the entry with the arguments rewritten in place, making the recursion a loop.
  b.emit(OP_last_call_local, {e});
  return e;
}

label emit_twice2(assembler& b) {
  label e = b.here();
  b.emit(OP_enter_noenv, {0, 0});
  b.emit(OP_push, {3});
  b.emit(OP_put_arg, {3, arg(2)});
  b.emit(OP_put_arg, {2, arg(2)});
  b.emit(OP_put_arg, {1, arg(1)});
  // The callee pair is this block's only callee here, so file_text can write it as an extern.
  b.emit(OP_last_call, {b.callee(3, "app")});
  return e;
}

}  // namespace bcasm
