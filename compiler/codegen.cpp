// Code generation. One activation per predicate: a clause entry (1, then 4 for each later
// clause) reserves the clause's environment, every clause variable lives in an environment
// cell, head arguments are matched with the get and unify instructions, and the body runs
// goal by goal:
//  - inline (=/2, is/2 on + - * /) and deterministic builtins stay in the clause's code;
//  - a call that can leave alternatives runs the rest of the body as continuation code, once
//    per solution, in segments chained by 110 and last calls; when the clause has no
//    alternative left, its last solution also comes back inline (82-84), so that a
//    deterministic callee costs no native stack;
//  - a cut is a commit (6) where no call before it can have left alternatives, and otherwise a
//    jump from continuation code (114) to the predicate's barrier (10, 11), whose landing runs
//    the rest of the body;
//  - the last call reuses the predicate's argument cells; while later clauses remain, a
//    solution is delivered (88, or 85-87 for a last call) and the next clause tried after it.
#include "codegen.h"

#include <map>
#include <set>
#include <tuple>

#include "builtin_table.h"
#include "bytecode.h"
#include "cell.h"
#include "float_box.h"

namespace orvelpc {

namespace {

constexpr unsigned ENV_CELLS = 256;          // environment operands reach cells 0 to 255
constexpr unsigned DIRECT_CONSTANTS = 256;   // constant operands reach cells 0 to 255
constexpr unsigned MAX_CODE_WORDS = 65535;   // labels are one word
constexpr int ARITH_DEPTH = 4;               // deeper expressions go to is/2
constexpr size_t NONVAR_TEST_SKIPS = 2;      // see indexed_predicate

constexpr unsigned env_operand(unsigned i) { return OPERAND_ENV + i; }
constexpr unsigned scratch_operand(unsigned t) { return OPERAND_SCRATCH + t; }
constexpr unsigned constant_operand(unsigned k) { return OPERAND_CONSTANT + k; }

constexpr int ROW_CALL = 163;
constexpr int ROW_IS = 35;

// In a program block, a native entry of the program stands in the code as this pseudo row plus
// its callee index until every row becomes a callee (rewrite_to_callees).
constexpr int NATIVE_ROW_BASE = 0x8000;
// The first argument of a guarded-call frame: the entry of the callee of that row (62, then 61).
const std::string ENTRY_MARK("\0entry", 6);
term entry_of_row(int row) {
  term t;
  t.kind = term::STRUCT;
  t.name = ENTRY_MARK;
  t.ival = row;
  return t;
}

// ---- code words and labels -----------------------------------------------------------------
struct label {
  int id = -1;
};

// An operand as written: a number, a label, or a constant cell of the area that follows the
// directly addressed ones (its index is known only when the block is finished).
struct opnd {
  enum kind_t { NUM, LABEL, LATE_CONSTANT } kind;
  int64_t value;
  static opnd num(int64_t v) { return {NUM, v}; }
  static opnd at(label l) { return {LABEL, l.id}; }
  static opnd late(unsigned k) { return {LATE_CONSTANT, k}; }
};

class code_buffer {
 public:
  code_buffer() : words_{OP_fail, OP_cut} {}

  label new_label() {
    labels_.push_back(-1);
    return label{static_cast<int>(labels_.size() - 1)};
  }
  void place(label l) { labels_[l.id] = static_cast<int>(words_.size()); }
  bool placed(label l) const { return labels_[l.id] >= 0; }
  size_t size() const { return words_.size(); }
  size_t offset(label l) const { return static_cast<size_t>(labels_[l.id]); }
  void set(size_t at, uint16_t w) { words_[at] = w; }

  // One instruction, its operands laid out as the opcode's spelling says.
  void emit(unsigned op, std::initializer_list<opnd> ops) { emit(op, ops.begin(), ops.size()); }
  void emit(unsigned op, const std::vector<opnd>& ops) { emit(op, ops.data(), ops.size()); }

  // Removes the n words at `at`, which no label or recorded position points inside: every later
  // label, label use and constant use moves back with the code.
  void erase(size_t at, size_t n) {
    words_.erase(words_.begin() + static_cast<ptrdiff_t>(at), words_.begin() + static_cast<ptrdiff_t>(at + n));
    for (int& l : labels_)
      if (l > static_cast<int>(at)) l -= static_cast<int>(n);
    for (auto& u : label_uses_)
      if (u.first > at) u.first -= n;
    for (auto& u : relative_uses_)
      if (u.first > at) u.first -= n;
    for (size_t& u : late_uses_)
      if (u > at) u -= n;
    if (last_ > at) last_ -= n;
  }

  // Position of the operand word k (0-based word after the opcode) of the last instruction.
  size_t last_operand(size_t k) const { return last_ + 1 + k; }

  std::vector<uint16_t> finish(unsigned late_base) {
    std::vector<uint16_t> out = words_;
    for (auto [at, id] : label_uses_) {
      int target = labels_[id];
      out[at] = static_cast<uint16_t>(target < 0 ? 0 : target);
    }
    for (auto [at, id] : relative_uses_) out[at] = static_cast<uint16_t>(labels_[id] - static_cast<int>(at + 1));
    for (size_t at : late_uses_) out[at] = static_cast<uint16_t>(out[at] + late_base);
    return out;
  }

 private:
  std::vector<uint16_t> words_;
  std::vector<int> labels_;
  std::vector<std::pair<size_t, int>> label_uses_, relative_uses_;
  std::vector<size_t> late_uses_;
  size_t last_ = 0;

  void emit(unsigned op, const opnd* given, size_t n) {
    const opcode_info& info = opcode_table[op];
    last_ = words_.size();
    words_.push_back(static_cast<uint16_t>(op));
    int64_t count = 0;
    size_t k = 0;
    auto put = [&](char kind, const opnd& o) {
      if (o.kind == opnd::LABEL) {
        (kind == 'R' ? relative_uses_ : label_uses_).push_back({words_.size(), static_cast<int>(o.value)});
        words_.push_back(0);
        return;
      }
      if (o.kind == opnd::LATE_CONSTANT) late_uses_.push_back(words_.size());
      uint64_t v = static_cast<uint64_t>(o.value);
      for (unsigned w = 0; w < operand_words(kind); w++) words_.push_back(static_cast<uint16_t>(v >> (16 * w)));
    };
    for (const char* p = info.operands; *p; p++) {
      if (*p == '*') {
        p++;
        for (int64_t i = 0; i < count && k < n; i++) put(*p, given[k++]);
        continue;
      }
      if (k >= n) break;
      if (*p == 'n') count = given[k].value;
      put(*p, given[k++]);
    }
    ORVEL_ASSERT(k == n);
  }
};

// ---- atoms and constants -------------------------------------------------------------------
class block_data {
 public:
  unsigned atom(const std::string& name) {
    auto it = atom_index_.find(name);
    if (it != atom_index_.end()) return it->second;
    unsigned cell = BLOCK_HEADER_CELLS + static_cast<unsigned>(atoms_.size());
    atoms_.push_back(name);
    atom_index_[name] = cell;
    return cell;
  }

  // The cell for t; compound parts go to the late area. slot(v) gives the environment cell of
  // a template's variable v.
  template <class Slot>
  packed_constant cell_of(const term& t, Slot&& slot) {
    switch (t.kind) {
      case term::VAR: {
        // slot(v): an environment cell (v >= 0), or an argument cell -a
        int at = slot(t.ival);
        return at >= 0 ? packed(0, TAG_VAR_SLOT, static_cast<unsigned>(at)) : packed(0, TAG_ARG_SLOT, static_cast<unsigned>(-at));
      }
      case term::ATOM: return packed(static_cast<int32_t>(atom(t.name)), TAG_ATOM);
      case term::INT: return packed(t.ival, TAG_INT);
      case term::FLOAT: {
        cell box[2];
        fill_float_box(box, t.fval);
        unsigned at = static_cast<unsigned>(late_.size());
        late_.push_back(packed(static_cast<int32_t>(box[0].value), TAG_INT));
        late_.push_back(packed(static_cast<int32_t>(box[1].value), TAG_INT));
        return packed(static_cast<int32_t>(at), TAG_FLOAT);
      }
      case term::STRUCT: {
        unsigned at = static_cast<unsigned>(late_.size());
        late_.resize(at + t.args.size() + 1);
        late_[at] = packed(static_cast<int32_t>(atom(t.name)), TAG_ATOM);
        for (size_t i = 0; i < t.args.size(); i++) {
          packed_constant c = cell_of(t.args[i], slot);
          late_[at + 1 + i] = c;
        }
        return packed(static_cast<int32_t>(at), TAG_STATIC_STRUCT, static_cast<unsigned>(t.args.size()));
      }
      case term::LIST: {
        packed_constant tail = cell_of(t.list_tail(), slot);
        for (size_t i = t.list_length(); i-- > 0;) {
          unsigned at = static_cast<unsigned>(late_.size());
          late_.resize(at + 2);
          packed_constant head = cell_of(t.args[i], slot);
          late_[at] = head;
          late_[at + 1] = tail;
          tail = packed(static_cast<int32_t>(at), TAG_STATIC_LIST);
        }
        return tail;
      }
    }
    return packed(0, TAG_INT);
  }

  // A ground term in a directly addressed cell: its index, or -1 when they are all taken.
  int direct(const term& t) {
    std::string key = kind_key(t);
    auto it = direct_index_.find(key);
    if (it != direct_index_.end()) return static_cast<int>(it->second);
    if (direct_.size() >= DIRECT_CONSTANTS) return -1;
    packed_constant c = cell_of(t, no_slots);
    direct_.push_back(c);
    direct_index_[key] = static_cast<unsigned>(direct_.size() - 1);
    return static_cast<int>(direct_.size() - 1);
  }

  // A ground term's cell in the late area (for put_constant).
  unsigned late_ground(const term& t) {
    std::string key = kind_key(t);
    auto it = late_index_.find(key);
    if (it != late_index_.end()) return it->second;
    unsigned at = late_cell(cell_of(t, no_slots));
    late_index_[key] = at;
    return at;
  }

  template <class Slot>
  unsigned late_template(const term& t, Slot&& slot) {
    return late_cell(cell_of(t, slot));
  }

  std::vector<std::string> take_atoms() { return std::move(atoms_); }
  unsigned direct_count() const { return static_cast<unsigned>(direct_.size()); }

  // The constant area: the directly addressed cells, then the late ones, every index into the
  // late area moved past the direct cells.
  std::vector<packed_constant> constants() const {
    std::vector<packed_constant> out = direct_;
    out.insert(out.end(), late_.begin(), late_.end());
    unsigned base = direct_count();
    for (packed_constant& c : out) {
      unsigned tag = c.info & 15;
      if (tag == TAG_FLOAT || tag == TAG_STATIC_STRUCT || tag == TAG_STATIC_LIST) c.value += static_cast<int32_t>(base);
    }
    return out;
  }

 private:
  std::vector<std::string> atoms_;
  std::map<std::string, unsigned> atom_index_;
  std::vector<packed_constant> direct_, late_;
  std::map<std::string, unsigned> direct_index_, late_index_;

  static packed_constant packed(int32_t value, unsigned tag, unsigned small = 0) {
    return packed_constant{value, static_cast<uint32_t>(tag | (small << 4))};
  }
  static int no_slots(int) { return 0; }
  static std::string kind_key(const term& t) { return std::to_string(t.kind) + canonical_text(t); }
  unsigned late_cell(packed_constant c) {
    late_.push_back(c);
    return static_cast<unsigned>(late_.size() - 1);
  }
};

// ---- what a goal calls ----------------------------------------------------------------------
struct call_target {
  bool local;      // a predicate of this block, at its label
  label entry;
  int row;         // else a kernel builtin row
};

enum goal_class { G_CUT, G_INLINE, G_DET, G_NONDET };

struct classified {
  goal_class cls;
  std::string problem;  // a program block: why the goal cannot be called (empty: it can)
  enum inline_kind { NONE, UNIFY, ARITH, TRUE, FAIL } inline_kind = NONE;
  call_target target{};
  std::vector<term> args;
  const goal* source = nullptr;
};

// ---- one clause ----------------------------------------------------------------------------
class generator;

class clause_code {
 public:
  // alt: a later clause may still be tried after this one; next_clause is then the label to
  // go on at, or none when the alternative register says where (the clause's code is shared by
  // several first-argument chains). self: the predicate's entry, for a self-recursive last
  // call compiled as a jump (none when the predicate pushes a barrier).
  clause_code(generator& g, const norm_clause& c, unsigned own_args, bool alt, label next_clause, label self);
  // Emits the clause after its entry instruction; answers the global cells the head may take.
  unsigned emit(unsigned* env_size);

 private:
  generator& g_;
  code_buffer& code_;
  block_data& data_;
  const norm_clause& c_;
  unsigned own_args_;          // the predicate's argument cells, the barrier cell included
  bool alt_;                   // a later clause may be tried
  label next_;                 // where it starts (label id -1: at the alternative)
  label self_;                 // the predicate's entry for a jump (label id -1: none)
  std::vector<classified> goals_;
  std::map<int, int> occurrences_;
  std::map<int, unsigned> env_;
  std::set<int> seen_;         // head variables whose environment cell has its value
  unsigned env_count_ = 0;
  int sink_ = -1;              // environment cell for the values nobody reads
  unsigned need_ = 0;
  bool overflowed_ = false;
  std::map<std::tuple<size_t, bool, bool>, label> run_paths_;
  std::map<size_t, label> segments_, landings_;
  std::vector<std::pair<label, size_t>> segment_work_;
  std::vector<std::pair<label, size_t>> landing_work_;

  unsigned new_env();
  unsigned env_of(int v);
  // Variables that stay in the argument cell where the head first meets them: their operand.
  std::map<int, unsigned> home_;
  std::set<int> first_in_body_;
  std::set<unsigned> written_first_;  // environment cells that head outputs write first  // variables whose first occurrence is the `is` goal that sets them
  unsigned var_operand(int v) {
    auto it = home_.find(v);
    return it != home_.end() ? it->second : env_operand(env_of(v));
  }
  void find_homes();
  bool is_void(int v) const { return occurrences_.at(v) == 1; }
  void count(const term& t);

  // head
  std::vector<unsigned> free_temps_;
  unsigned head_temp();
  void head_arg(unsigned operand, const term& t);
  void head_struct(unsigned operand, const term& t);
  void head_list(unsigned operand, const term& t);
  bool head_list_whole(unsigned operand, const term& t);
  unsigned output_for(const term& t, std::vector<std::pair<unsigned, const term*>>& later);
  bool value_for(const term& t, unsigned* operand);
  void match_later(std::vector<std::pair<unsigned, const term*>>& later);
  void match_constant(unsigned operand, const term& t);

  // values
  void put(unsigned slot, const term& t);
  void push_args(const std::vector<term>& args);
  void args_in_place(const std::vector<term>& args);
  void unify_inline(const term& a, const term& b);
  bool arith_inline(const term& x, const term& e);
  bool arith_operand_ok(const term& t, int depth, unsigned* directs);
  void arith_eval(const term& e, unsigned dst);
  unsigned arith_value(const term& t, bool* immediate, int32_t* imm);

  // body
  void classify();
  size_t first_cut_after(size_t j) const;
  void run_path(size_t i, bool alt, bool armed);
  void segment(size_t i);
  label segment_label(size_t i);
  label landing_label(size_t cut);
  void emit_inline(const classified& g, bool cont);
  void emit_det(const classified& g);
  void last_call(const classified& g, bool alt);
  void arm_barrier(label landing, bool alt, bool armed);
  void to_next();
};

// ---- the generator --------------------------------------------------------------------------
// What a clause's first head argument lets a switch tell apart: an integer, an atom ([]
// included) or a functor is a key; a variable matches every key; a list, a float or an
// integer no switch row can hold (REST) is left to the chain taken when no switch row applies.
struct first_key {
  enum kind_t { VAR, INT, ATOM, STRUCT, REST } kind = VAR;
  int64_t ival = 0;
  std::string name;
  unsigned arity = 0;
  bool same(const first_key& o) const {
    return kind == o.kind && ival == o.ival && name == o.name && arity == o.arity;
  }
};

first_key key_of(const term& t) {
  first_key k;
  switch (t.kind) {
    case term::VAR: k.kind = first_key::VAR; break;
    case term::ATOM: k.kind = first_key::ATOM; k.name = t.name; break;
    case term::INT:
      k.kind = t.ival >= INT32_MIN && t.ival <= INT32_MAX ? first_key::INT : first_key::REST;
      k.ival = t.ival;
      break;
    case term::STRUCT: k.kind = first_key::STRUCT; k.name = t.name; k.arity = t.arity(); break;
    default: k.kind = first_key::REST; break;
  }
  return k;
}

class generator {
 public:
  generator(const std::vector<norm_pred>& preds, const program& prog, reporter& rep, const program_block_callees* pb)
      : preds_(preds), prog_(prog), rep_(rep), pb_(pb) {
    for (int row = 0; row < BUILTIN_ROW_COUNT; row++) {
      const builtin_row& r = kernel_builtin_rows[row];
      if (r.arity != INTERNAL_ARITY) rows_.insert({{r.name, static_cast<unsigned>(r.arity)}, row});
    }
    if (pb_) find_callees();
    for (size_t i = 0; i < preds.size(); i++) {
      entries_.push_back(code_.new_label());
      if (!preds[i].aux) local_.insert({preds[i].key, i});
    }
    find_deterministic();
  }

  compiled_block run() {
    if (pb_) check_program_block();
    bool any = false;
    for (const norm_pred& p : preds_) any = any || index_argument(p) >= 0;
    if (any) fail_constant_ = data_.direct(term::integer(0));
    for (size_t i = 0; i < preds_.size(); i++) predicate(i);
    compiled_block b;
    b.code = code_.finish(data_.direct_count());
    b.constants = data_.constants();
    b.atoms = data_.take_atoms();
    for (size_t i = 0; i < preds_.size(); i++)
      if (!preds_[i].aux) b.entries.push_back({preds_[i].key, static_cast<unsigned>(code_.offset(entries_[i]))});
    for (const pending_row& r : switch_rows_) {
      compiled_block::switch_row out = r.row;
      out.target = static_cast<unsigned>(code_.offset(r.target));
      b.rows.push_back(out);
    }
    b.sorted = sorted_;
    if (pb_ && rep_.errors() == 0) rewrite_to_callees(b.code);
    return b;
  }

  code_buffer& code() { return code_; }
  block_data& data() { return data_; }
  reporter& rep() { return rep_; }

  // Goes on at the activation's alternative: a test that always fails (the constant 0 is not
  // []).
  void fail_to_alternative() {
    ORVEL_ASSERT(fail_constant_ >= 0);
    code_.emit(OP_test_nil, {opnd::num(constant_operand(static_cast<unsigned>(fail_constant_)))});
  }

  // What a goal term calls: a predicate of the block, a kernel builtin, or call/1 with the goal.
  classified classify_call(const term& t) {
    classified c;
    c.args = t.kind == term::STRUCT ? t.args : std::vector<term>{};
    pred_key k{t.name, t.arity()};
    auto l = local_.find(k);
    if (l != local_.end()) {
      c.cls = det_[l->second] ? G_DET : G_NONDET;
      c.target = call_target{true, entries_[l->second], 0};
      return c;
    }
    if (pb_) {
      // Only the callee table reaches outside the block: a native entry (which may call its
      // continuation), or a builtin row that the table lists.
      auto n = native_rows_.find(k);
      auto r = rows_.find(k);
      if (n != native_rows_.end()) {
        c.cls = G_NONDET;
        c.target = call_target{false, label{}, n->second};
      } else if (r != rows_.end() && callee_of_row_.count(r->second)) {
        c.cls = builtin_row_continues(r->second) ? G_NONDET : G_DET;
        c.target = call_target{false, label{}, r->second};
      } else {
        c.cls = G_NONDET;
        c.target = call_target{false, label{}, ROW_CALL};
        c.problem = r != rows_.end() ? "the builtin " + key_text(k) + " is not in the callee table"
                                     : key_text(k) + " is neither a predicate of the block nor a native entry";
      }
      return c;
    }
    auto r = rows_.find(k);
    if (r != rows_.end() && !prog_.compiles(k)) {
      c.target = call_target{false, label{}, r->second};
      c.cls = builtin_row_continues(r->second) ? G_NONDET : G_DET;
      return c;
    }
    c.cls = G_NONDET;
    c.target = call_target{false, label{}, ROW_CALL};
    c.args = {t};
    return c;
  }
  classified classify_aux(const goal& g) {
    classified c;
    c.cls = det_[g.aux] ? G_DET : G_NONDET;
    c.target = call_target{true, entries_[g.aux], 0};
    c.args = g.args;
    return c;
  }
  classified classify(const goal& x) {
    classified c;
    if (x.kind == goal::CUT) {
      c.cls = G_CUT;
    } else if (x.kind == goal::AUX) {
      c = classify_aux(x);
    } else if (x.t.is("=", 2)) {
      c.cls = G_INLINE;
      c.inline_kind = classified::UNIFY;
    } else if (x.t.is("is", 2)) {
      c.cls = G_INLINE;
      c.inline_kind = classified::ARITH;
    } else if (pb_ && (x.t.is_atom("true") || x.t.is_atom("fail"))) {
      // No callee for these two: a program block runs them in place.
      c.cls = G_INLINE;
      c.inline_kind = x.t.is_atom("true") ? classified::TRUE : classified::FAIL;
    } else if (guarded_call(x.t, &c)) {
    } else {
      c = classify_call(x.t);
    }
    c.source = &x;
    return c;
  }

 private:
  struct pending_row {
    compiled_block::switch_row row;
    label target;
  };

  const std::vector<norm_pred>& preds_;
  const program& prog_;
  reporter& rep_;
  code_buffer code_;
  block_data data_;
  std::vector<label> entries_;
  std::vector<bool> det_;
  std::map<pred_key, size_t> local_;
  std::map<pred_key, int> rows_;
  std::vector<pending_row> switch_rows_;
  std::vector<std::pair<unsigned, unsigned>> sorted_;
  const program_block_callees* pb_;
  std::map<int, unsigned> callee_of_row_;   // a program block: row (or pseudo row) -> callee
  std::map<pred_key, int> native_rows_;     // a program block: native entry -> pseudo row
  int guard_row_ = -1;                      // the row of S2_errorset when the table lists it
  int fail_constant_ = -1;
  bool too_big_ = false;
  bool trial_ = false;  // laying out a predicate that may be laid out again: no size errors

  void find_deterministic();
  void find_callees();
  void check_program_block();
  void rewrite_to_callees(std::vector<uint16_t>& code);
  bool guarded_call(const term& t, classified* c);
  bool deterministic(const norm_pred& p);
  int index_argument(const norm_pred& p) const;
  void predicate(size_t i);
  void plain_predicate(size_t i, bool barrier);
  void indexed_predicate(size_t i, bool barrier);
  unsigned first_clause_env(const norm_clause& c, unsigned own, label self);
  void check_size(int line);
  bool needs_barrier(const norm_clause& c);
};

// ---- program blocks ---------------------------------------------------------------------------
void generator::find_callees() {
  for (size_t i = 0; i < pb_->callees.size(); i++) {
    const program_block_callees::callee& c = pb_->callees[i];
    unsigned index = static_cast<unsigned>(i);
    if (!c.native.empty()) {
      int pseudo = NATIVE_ROW_BASE + static_cast<int>(index);
      native_rows_[c.key] = pseudo;
      callee_of_row_[pseudo] = index;
      continue;
    }
    int row = -1;
    for (int r = 0; r < BUILTIN_ROW_COUNT && row < 0; r++)
      if (c.key.first == kernel_builtin_rows[r].name && static_cast<int32_t>(c.key.second) == kernel_builtin_rows[r].arity)
        row = r;
    if (row < 0) {
      rep_.error(0, "the callee " + key_text(c.key) + " is no kernel builtin");
      continue;
    }
    callee_of_row_[row] = index;
    if (c.key.first == "S2_errorset" && c.key.second == INTERNAL_ARITY) guard_row_ = row;
  }
}

// errorset(G, S) with G a callee: S2_errorset's frame [G's entry][S][G's arguments][count],
// so that no errorset/2 (and no call/1 of G) is needed.
bool generator::guarded_call(const term& t, classified* c) {
  if (!pb_ || guard_row_ < 0 || !t.is("errorset", 2) || !t.args[0].is_callable()) return false;
  const term& g = t.args[0];
  // A predicate of the block is guarded through its native entry (lint_files/2 through
  // lint_files_entry); the frame has no way to name byte code.
  classified inner;
  auto n = native_rows_.find({g.name, g.arity()});
  if (n != native_rows_.end()) {
    inner.target = call_target{false, label{}, n->second};
    inner.args = g.kind == term::STRUCT ? g.args : std::vector<term>{};
  } else {
    if (local_.count({g.name, g.arity()})) return false;
    inner = classify_call(g);
    if (!inner.problem.empty() || inner.target.local) return false;
  }
  c->cls = builtin_row_continues(guard_row_) ? G_NONDET : G_DET;
  c->target = call_target{false, label{}, guard_row_};
  c->args = {entry_of_row(inner.target.row), t.args[1]};
  for (const term& a : inner.args) c->args.push_back(a);
  c->args.push_back(term::integer(static_cast<int32_t>(inner.args.size())));
  return true;
}

// What a program block cannot hold, each at its line: goals the callee table does not reach,
// clauses left to the interpreter (nothing consults them) and float constants (their boxes are
// laid out for one cell width).
void generator::check_program_block() {
  for (const norm_pred& p : preds_)
    for (const norm_clause& c : p.clauses) {
      for (const goal& g : c.body) {
        classified k = classify(g);
        if (!k.problem.empty()) rep_.error(c.line, k.problem);
      }
      bool has_float = false;
      auto look = [&](const term& t, auto&& self) -> void {
        if (t.kind == term::FLOAT) has_float = true;
        if (t.kind == term::STRUCT || t.kind == term::LIST)
          for (const term& a : t.args) self(a, self);
      };
      for (const term& a : c.head_args) look(a, look);
      for (const goal& g : c.body) {
        if (g.kind == goal::CALL) look(g.t, look);
        for (const term& a : g.args) look(a, look);
      }
      if (has_float) rep_.error(c.line, "a program block holds no floats");
    }
  for (const source_clause& c : prog_.interpreted)
    rep_.error(c.line, "clauses of " + key_text({c.head.name, c.head.arity()}) +
                           " would stay interpreted, and a program block consults nothing");
}

// Every builtin-row instruction becomes its callee twin with the row's callee index: the
// operand words are laid out alike.
void generator::rewrite_to_callees(std::vector<uint16_t>& code) {
  static const std::map<unsigned, unsigned> twin = {
      {OP_put_builtin_entry, OP_put_callee_entry}, {OP_call_det_builtin, OP_call_det},
      {OP_call_cont_builtin, OP_call_cont},        {OP_call_cont_mark_builtin, OP_call_cont_mark},
      {OP_call_cont_inline_builtin, OP_call_cont_inline}, {OP_call_pass_builtin, OP_call_pass},
      {OP_last_call_builtin, OP_last_call}};
  for (size_t at = 0; at < code.size();) {
    size_t n = instruction_length_in(code.data(), code.size(), at);
    ORVEL_ASSERT(n > 0);
    auto t = twin.find(code[at]);
    if (t != twin.end()) {
      const char* ops = opcode_table[code[at]].operands;
      size_t w = at + 1;
      for (const char* q = ops; *q != 'b'; q++) w += operand_words(*q);
      auto callee = callee_of_row_.find(code[w]);
      if (callee == callee_of_row_.end()) {
        // is/2 behind arithmetic that stays out of line, nonvar/1 behind a switch
        rep_.error(0, "the code calls " + std::string(kernel_builtin_rows[code[w]].name) + "/" +
                          std::to_string(kernel_builtin_rows[code[w]].arity) + ", which is not in the callee table");
        at += n;
        continue;
      }
      code[at] = static_cast<uint16_t>(t->second);
      code[w] = static_cast<uint16_t>(callee->second);
    }
    at += n;
  }
}

// A predicate never calls its continuation when every clause but the last commits (cuts)
// before it can succeed, and every goal of every clause is a deterministic builtin, an inline
// goal, a cut or a call of such a predicate: no solution is then delivered while an
// alternative remains, and no call or last call can deliver one. The largest set closed
// under that rule is found by striking out, from all of them, those that break it, until
// none does: a recursion among them never delivers either.
void generator::find_deterministic() {
  det_.assign(preds_.size(), true);
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < preds_.size(); i++) {
      if (det_[i] && !deterministic(preds_[i])) {
        det_[i] = false;
        changed = true;
      }
    }
  }
}

bool generator::deterministic(const norm_pred& p) {
  for (size_t k = 0; k < p.clauses.size(); k++) {
    bool cut = false;
    for (const goal& g : p.clauses[k].body) {
      goal_class c = classify(g).cls;
      if (c == G_NONDET) return false;
      if (c == G_CUT) cut = true;
    }
    if (!cut && k + 1 < p.clauses.size()) return false;
  }
  return true;
}

// The argument a switch tests, or -1 when none is worth one (a single clause, or no argument
// whose keys help). The first argument when some clause keys it, as programs that put their
// key first expect; otherwise the leftmost argument where some clause has a key and a second
// clause a different one, or a list, float or other term no key row catches (so that `[]`
// against `[H|T]` decides, as in an accumulator walker or a state machine over a list). A
// position where some clause holds an integer no row can hold is passed over.
int generator::index_argument(const norm_pred& p) const {
  if (p.key.second == 0 || p.clauses.size() < 2) return -1;
  for (unsigned a = 0; a < p.key.second; a++) {
    std::vector<first_key> keys;
    bool keyed = false, fits = true;
    for (const norm_clause& c : p.clauses) {
      const term& t = c.head_args[a];
      keys.push_back(key_of(t));
      if (t.kind == term::INT && keys.back().kind == first_key::REST) fits = false;
      first_key::kind_t k = keys.back().kind;
      if (k == first_key::INT || k == first_key::ATOM || k == first_key::STRUCT) keyed = true;
    }
    if (!fits) {
      if (a == 0) return -1;
      continue;
    }
    if (a == 0 && keyed) return 0;
    if (!keyed) continue;
    for (size_t i = 0; i < keys.size(); i++) {
      if (keys[i].kind == first_key::VAR || keys[i].kind == first_key::REST) continue;
      for (size_t j = 0; j < keys.size(); j++)
        if (keys[j].kind != first_key::VAR && !keys[j].same(keys[i])) return static_cast<int>(a);
    }
  }
  return -1;
}

// A cut after a call that can leave alternatives is a jump to the barrier (the clause code
// arms it before each such call).
bool generator::needs_barrier(const norm_clause& c) {
  bool open = false;
  for (const goal& g : c.body) {
    goal_class k = classify(g).cls;
    if (k == G_CUT && open) return true;
    if (k == G_NONDET) open = true;
  }
  return false;
}

void generator::check_size(int line) {
  if (code_.size() > MAX_CODE_WORDS && !too_big_ && !trial_) {
    rep_.error(line, "the block's code passes " + std::to_string(MAX_CODE_WORDS) + " words here and cannot be loaded");
    too_big_ = true;
  }
}

// The environment cells the clause takes when laid out with an alternative after it: a trial
// layout, taken back. Its messages are held: the clause's real layout reports them.
unsigned generator::first_clause_env(const norm_clause& c, unsigned own, label self) {
  code_buffer code = code_;
  block_data data = data_;
  size_t rows = switch_rows_.size(), sorted = sorted_.size();
  bool was_trial = trial_;
  trial_ = true;
  rep_.hold(true);
  unsigned env = 0;
  clause_code cc(*this, c, own, true, label{}, self);
  cc.emit(&env);
  rep_.hold(false);
  trial_ = was_trial;
  code_ = std::move(code);
  data_ = std::move(data);
  switch_rows_.resize(rows);
  sorted_.resize(sorted);
  return env;
}

void generator::predicate(size_t i) {
  const norm_pred& p = preds_[i];
  bool barrier = false;
  for (const norm_clause& c : p.clauses) barrier = barrier || needs_barrier(c);
  unsigned own = p.key.second + (barrier ? 1 : 0);
  if (fail_constant_ >= 0 && own < 256 && index_argument(p) >= 0) {
    // The switches cost code (a clause may be laid out twice); where that would pass the
    // block's limit, the predicate is laid out plainly instead.
    code_buffer code = code_;
    block_data data = data_;
    size_t rows = switch_rows_.size(), sorted = sorted_.size();
    trial_ = true;
    indexed_predicate(i, barrier);
    trial_ = false;
    if (code_.size() <= MAX_CODE_WORDS) return;
    code_ = std::move(code);
    data_ = std::move(data);
    switch_rows_.resize(rows);
    sorted_.resize(sorted);
  }
  plain_predicate(i, barrier);
}

// Clause after clause, each entry naming the next as the alternative.
void generator::plain_predicate(size_t i, bool barrier) {
  const norm_pred& p = preds_[i];
  code_.place(entries_[i]);
  if (barrier) code_.emit(OP_push_barrier, {});
  unsigned own = p.key.second + (barrier ? 1 : 0);
  label self = barrier ? label{} : entries_[i];
  std::vector<label> starts;
  for (size_t k = 0; k < p.clauses.size(); k++) starts.push_back(code_.new_label());
  size_t need_at = 0;
  unsigned need = 0;
  for (size_t k = 0; k < p.clauses.size(); k++) {
    bool alt = k + 1 < p.clauses.size();
    label next = alt ? starts[k + 1] : label{};
    opnd alt_op = alt ? opnd::at(next) : opnd::num(0);
    code_.place(starts[k]);
    if (k == 0) {
      code_.emit(OP_enter, {opnd::num(0), opnd::num(0), alt_op});  // need and size filled in below
      need_at = code_.last_operand(0);
    } else {
      code_.emit(OP_retry, {opnd::num(0), alt_op});
    }
    size_t size_at = code_.last_operand(k == 0 ? 1 : 0);
    clause_code cc(*this, p.clauses[k], own, alt, next, self);
    unsigned env = 0;
    unsigned head = cc.emit(&env);
    code_.set(size_at, static_cast<uint16_t>(env));
    if (env + head > need) need = env + head;
    check_size(p.clauses[k].line);
  }
  code_.set(need_at, static_cast<uint16_t>(need > 0xFFFF ? 0xFFFF : need));
}

// Switches on one argument (index_argument) in front of the clauses. The entry takes the
// marks (2); a switch row leads to the chain of the clauses that can match its key (those with
// that key and those with a variable there), in source order; the chains of the rest are
// taken by what no row catches:
//  - an unbound argument, and anything when no chain is cheaper, falls through into every
//    clause in order, laid out one after another;
//  - a bound one that no row catches (a list, a float, a missing key) can match only the
//    clauses with a variable, a list or a float there: when that chain ends elsewhere than
//    the last clause, or leaves out NONVAR_TEST_SKIPS clauses or more, nonvar/1 sends it
//    there. (The test costs about what two refused clauses do: the deriv family's d/3, whose
//    eight keyed clauses come before its catch-alls, is sent past them; `app([], L, L)`
//    first, one clause to pass, is not.)
// Every clause entry in a chain is a retry (4) naming the chain's next clause, so the last
// candidate runs with no alternative: its code is the clause laid out without one (a second
// copy, unless it is the last clause), and its success, cut or last call leaves nothing
// behind. Chains that share their ends share their entries.
//
// When what no row catches falls through into every clause (no nonvar/1 test) and the first
// clause needs no environment, the entry names the second clause as the alternative and the
// fall-through runs the first clause's code at once. A retry there would undo nothing, on
// every such call: `app([], L, L)` first, called with a list, passes through it before its
// head refuses the list. The entry that leads into every clause from elsewhere (a row whose
// chain is every clause) is then a retry and a jump. (A first clause with an environment
// keeps its retry: taking its cells at the entry would cost every call a row sends elsewhere.)
void generator::indexed_predicate(size_t i, bool barrier) {
  const norm_pred& p = preds_[i];
  const size_t n = p.clauses.size();
  code_.place(entries_[i]);
  if (barrier) code_.emit(OP_push_barrier, {});
  const unsigned own = p.key.second + (barrier ? 1 : 0);
  const label self = barrier ? label{} : entries_[i];
  const unsigned position = static_cast<unsigned>(index_argument(p));
  std::vector<first_key> keys;
  for (const norm_clause& c : p.clauses) keys.push_back(key_of(c.head_args[position]));

  // The clauses laid out in order: suffix k of that chain starts at inline_at[k].
  std::vector<label> inline_at;
  for (size_t k = 0; k < n; k++) inline_at.push_back(code_.new_label());
  std::map<std::vector<size_t>, label> chains;
  std::vector<std::pair<label, std::vector<size_t>>> chain_work;
  auto chain_label = [&](const std::vector<size_t>& chain) {
    if (chain.back() == n - 1 && chain.size() == n - chain.front()) return inline_at[chain.front()];
    auto it = chains.find(chain);
    if (it != chains.end()) return it->second;
    label l = code_.new_label();
    chains[chain] = l;
    chain_work.push_back({l, chain});
    return l;
  };

  std::vector<size_t> rest;
  for (size_t k = 0; k < n; k++)
    if (keys[k].kind == first_key::VAR || keys[k].kind == first_key::REST) rest.push_back(k);
  const size_t skipped = n - rest.size();  // clauses that such a bound argument cannot match
  const bool test_nonvar = rest.empty() || rest.back() != n - 1 || skipped >= NONVAR_TEST_SKIPS;
  const bool falls_into_first = !test_nonvar && first_clause_env(p.clauses[0], own, self) == 0;
  code_.emit(OP_enter_noenv, {opnd::num(0), opnd::at(inline_at[falls_into_first ? 1 : 0])});
  size_t need_at = code_.last_operand(0);
  const unsigned tested = own - position;  // the argument's slot
  const first_key::kind_t kinds[3] = {first_key::INT, first_key::ATOM, first_key::STRUCT};
  const unsigned ops[3] = {OP_switch_int, OP_switch_atom, OP_switch_functor};
  for (int t = 0; t < 3; t++) {
    unsigned from = static_cast<unsigned>(switch_rows_.size());
    std::vector<first_key> done;
    for (size_t k = 0; k < n; k++) {
      if (keys[k].kind != kinds[t]) continue;
      bool seen = false;
      for (const first_key& d : done) seen = seen || d.same(keys[k]);
      if (seen) continue;
      done.push_back(keys[k]);
      std::vector<size_t> chain;
      for (size_t j = 0; j < n; j++)
        if (keys[j].kind == first_key::VAR || keys[j].same(keys[k])) chain.push_back(j);
      compiled_block::switch_row row{kinds[t] == first_key::INT, keys[k].ival, keys[k].name,
                                     kinds[t] == first_key::STRUCT ? keys[k].arity : 0, 0};
      switch_rows_.push_back({row, chain_label(chain)});
    }
    unsigned count = static_cast<unsigned>(switch_rows_.size()) - from;
    if (count == 0) continue;
    code_.emit(ops[t], {opnd::num(tested), opnd::num(from), opnd::num(count)});
    sorted_.push_back({from, count});
  }
  if (test_nonvar) {
    auto row = rows_.find({"nonvar", 1});
    ORVEL_ASSERT(row != rows_.end());
    code_.emit(OP_push, {opnd::num(1)});
    code_.emit(OP_put_arg, {opnd::num(1), opnd::num(tested)});
    code_.emit(OP_call_det_builtin, {opnd::num(row->second)});  // unbound: on to every clause
    if (rest.empty()) code_.emit(OP_fail, {});
    else code_.emit(OP_jump, {opnd::at(chain_label(rest))});
  }

  unsigned need = 0;
  std::vector<label> alone(n);   // a clause laid out with no alternative after it
  std::vector<unsigned> sizes(n), alone_sizes(n);
  auto lay_out = [&](size_t k, bool alt, unsigned* env) {
    clause_code cc(*this, p.clauses[k], own, alt, label{}, self);
    unsigned head = cc.emit(env);
    if (*env + head > need) need = *env + head;
    check_size(p.clauses[k].line);
  };
  std::vector<label> body(n);
  for (size_t k = 0; k < n; k++) {
    body[k] = code_.new_label();
    if (k == 0 && falls_into_first) {
      code_.place(body[0]);
      lay_out(0, true, &sizes[0]);
      continue;
    }
    code_.place(inline_at[k]);
    code_.emit(OP_retry, {opnd::num(0), k + 1 < n ? opnd::at(inline_at[k + 1]) : opnd::num(0)});
    size_t size_at = code_.last_operand(0);
    code_.place(body[k]);
    lay_out(k, k + 1 < n, &sizes[k]);
    code_.set(size_at, static_cast<uint16_t>(sizes[k]));
  }
  if (falls_into_first) {
    code_.place(inline_at[0]);
    code_.emit(OP_retry, {opnd::num(0), opnd::at(inline_at[1])});
    code_.emit(OP_jump, {opnd::at(body[0])});
  }
  alone[n - 1] = body[n - 1];
  alone_sizes[n - 1] = sizes[n - 1];
  // Chain entries: a retry naming the rest of the chain, and a jump to the clause's code.
  for (size_t w = 0; w < chain_work.size(); w++) {
    auto [l, chain] = chain_work[w];
    size_t k = chain.front();
    bool last = chain.size() == 1;
    label next = last ? label{} : chain_label(std::vector<size_t>(chain.begin() + 1, chain.end()));
    if (last && alone[k].id < 0) {
      alone[k] = code_.new_label();
      code_.place(alone[k]);
      lay_out(k, false, &alone_sizes[k]);
    }
    code_.place(l);
    code_.emit(OP_retry, {opnd::num(last ? alone_sizes[k] : sizes[k]), last ? opnd::num(0) : opnd::at(next)});
    code_.emit(OP_jump, {opnd::at(last ? alone[k] : body[k])});
    check_size(p.clauses[k].line);
  }
  code_.set(need_at, static_cast<uint16_t>(need > 0xFFFF ? 0xFFFF : need));
}

// ---- the clause ------------------------------------------------------------------------------
clause_code::clause_code(generator& g, const norm_clause& c, unsigned own_args, bool alt, label next_clause, label self)
    : g_(g), code_(g.code()), data_(g.data()), c_(c), own_args_(own_args), alt_(alt), next_(next_clause), self_(self) {
  for (const term& a : c.head_args) count(a);
  for (const goal& x : c.body) {
    if (x.kind == goal::CALL) count(x.t);
    for (const term& a : x.args) count(a);
  }
  classify();
  find_homes();
}

// A variable first met as a whole argument of the head is read from that argument cell, which
// stays put while the clause runs (calls push their arguments above it), instead of being
// copied into the environment. Only the final call writes over the argument cells: a variable
// it passes on elsewhere than in its own position, or inside a term, keeps an environment cell,
// and one passed on in its own position needs no move at all.
void clause_code::find_homes() {
  std::set<int> met;
  for (unsigned i = 0; i < c_.head_args.size(); i++) {
    const term& a = c_.head_args[i];
    unsigned operand = own_args_ - i;
    if (a.is_var() && !is_void(a.ival) && !met.count(a.ival) && operand < OPERAND_ENV) home_[a.ival] = operand;
    for_each_var(a, [&](int v) { met.insert(v); });
  }
  if (!goals_.empty()) {
    const classified& last = goals_.back();
    if (last.cls == G_DET || last.cls == G_NONDET) {
      for (size_t p = 0; p < last.args.size(); p++) {
        const term& a = last.args[p];
        if (a.is_var()) {
          auto it = home_.find(a.ival);
          if (it != home_.end() && static_cast<int64_t>(it->second) != static_cast<int64_t>(own_args_) - static_cast<int64_t>(p))
            home_.erase(it);
        } else {
          for_each_var(a, [&](int v) { home_.erase(v); });
        }
      }
    }
  }
  // X is Y + 1 and X is Y - 1 store into a fresh X without a test.
  for (const classified& g : goals_) {
    const goal& x = *g.source;
    if (g.cls == G_INLINE && g.inline_kind == classified::ARITH && x.t.args[0].is_var() && !met.count(x.t.args[0].ival))
      first_in_body_.insert(x.t.args[0].ival);
    if (x.kind == goal::CALL) for_each_var(x.t, [&](int v) { met.insert(v); });
    for (const term& a : x.args) for_each_var(a, [&](int v) { met.insert(v); });
  }
}

void clause_code::count(const term& t) {
  for_each_var(t, [&](int v) { occurrences_[v]++; });
}

unsigned clause_code::new_env() {
  if (env_count_ >= ENV_CELLS) {
    if (!overflowed_)
      g_.rep().error(c_.line, "the clause needs more than " + std::to_string(ENV_CELLS) +
                                  " environment cells and cannot be compiled");
    overflowed_ = true;
    return 0;
  }
  return env_count_++;
}

unsigned clause_code::env_of(int v) {
  auto it = env_.find(v);
  if (it != env_.end()) return it->second;
  unsigned e = new_env();
  env_[v] = e;
  return e;
}

unsigned clause_code::emit(unsigned* env_size) {
  code_.emit(OP_init_env, {opnd::num(0)});
  size_t init_at = code_.last_operand(0);

  unsigned n = static_cast<unsigned>(c_.head_args.size());
  for (unsigned i = 0; i < n; i++) head_arg(own_args_ - i, c_.head_args[i]);

  run_path(0, alt_, false);
  // Continuation segments and cut landings, until every one referred to is there.
  while (!segment_work_.empty() || !landing_work_.empty()) {
    if (!segment_work_.empty()) {
      auto [l, i] = segment_work_.back();
      segment_work_.pop_back();
      code_.place(l);
      segment(i);
    } else {
      auto [l, cut] = landing_work_.back();
      landing_work_.pop_back();
      code_.place(l);
      run_path(cut + 1, false, true);
    }
  }
  // Cells that a head instruction writes before anything reads them need no initialising; the
  // instruction covers the first cells up to the last one that does.
  unsigned init = 0;
  for (unsigned e = 0; e < env_count_; e++)
    if (!written_first_.count(e)) init = e + 1;
  if (init == 0) code_.erase(init_at - 1, 2);  // nothing to initialise: no instruction
  else code_.set(init_at, static_cast<uint16_t>(init));
  *env_size = env_count_;
  return need_;
}

void clause_code::to_next() {
  if (next_.id >= 0) code_.emit(OP_jump, {opnd::at(next_)});
  else g_.fail_to_alternative();
}

// ---- head ------------------------------------------------------------------------------------
void clause_code::match_constant(unsigned operand, const term& t) {
  int k = data_.direct(t);
  if (k >= 0) {
    code_.emit(OP_unify, {opnd::num(operand), opnd::num(constant_operand(static_cast<unsigned>(k)))});
    return;
  }
  // Put in a cell, which the pop leaves just above the local top, where a scratch operand
  // reaches it; nothing between the pop and the unification uses the stack.
  code_.emit(OP_push, {opnd::num(1)});
  code_.emit(OP_put_constant, {opnd::num(1), opnd::late(data_.late_ground(t))});
  code_.emit(OP_pop, {opnd::num(1)});
  code_.emit(OP_unify, {opnd::num(operand), opnd::num(scratch_operand(0))});
}

// Head temporaries are written only as the output operands of get instructions, never bound and
// never referred to by what those instructions build, so one can serve again once the part it
// received has been matched.
unsigned clause_code::head_temp() {
  if (!free_temps_.empty()) {
    unsigned t = free_temps_.back();
    free_temps_.pop_back();
    return t;
  }
  unsigned t = new_env();
  written_first_.insert(t);
  return t;
}

// The output operand a get instruction writes a part into: the environment cell of a
// variable met for the first time, a sink for a part nobody reads, or a temporary matched
// against the part afterwards.
unsigned clause_code::output_for(const term& t, std::vector<std::pair<unsigned, const term*>>& later) {
  if (t.is_var()) {
    if (is_void(t.ival)) {
      if (sink_ < 0) {
        sink_ = static_cast<int>(new_env());
        written_first_.insert(static_cast<unsigned>(sink_));
      }
      return env_operand(static_cast<unsigned>(sink_));
    }
    if (!seen_.count(t.ival)) {
      seen_.insert(t.ival);
      bool fresh = !env_.count(t.ival);
      unsigned e = env_of(t.ival);
      if (fresh) written_first_.insert(e);
      return env_operand(e);
    }
  }
  unsigned temp = head_temp();
  later.push_back({temp, &t});
  return env_operand(temp);
}

// The operand that stands for t as a value, when it needs no matching of its own: a variable
// (met before, or now), or a constant in a directly addressed cell. False otherwise.
bool clause_code::value_for(const term& t, unsigned* operand) {
  if (t.is_var()) {
    if (is_void(t.ival) || !seen_.count(t.ival)) return false;
    *operand = var_operand(t.ival);
    return true;
  }
  if (t.kind == term::STRUCT || t.kind == term::LIST) {
    if (!is_ground(t)) return false;
  }
  int k = data_.direct(t);
  if (k < 0) return false;
  *operand = constant_operand(static_cast<unsigned>(k));
  return true;
}

void clause_code::match_later(std::vector<std::pair<unsigned, const term*>>& later) {
  for (auto& [temp, part] : later) {
    head_arg(env_operand(temp), *part);
    free_temps_.push_back(temp);
  }
}

void clause_code::head_arg(unsigned operand, const term& t) {
  switch (t.kind) {
    case term::VAR:
      if (is_void(t.ival)) return;
      if (!seen_.count(t.ival)) {
        seen_.insert(t.ival);
        auto home = home_.find(t.ival);
        if (home != home_.end() && home->second == operand) return;  // it stays where it is
        code_.emit(OP_unify, {opnd::num(env_operand(env_of(t.ival))), opnd::num(operand)});
      } else {
        code_.emit(OP_unify, {opnd::num(operand), opnd::num(var_operand(t.ival))});
      }
      return;
    case term::ATOM:
      if (t.is_nil()) code_.emit(OP_get_nil, {opnd::num(operand)});
      else code_.emit(OP_get_block_cell, {opnd::num(operand), opnd::num(data_.atom(t.name))});
      return;
    case term::INT:
      if (t.ival >= 0 && t.ival <= 0xFFFF) code_.emit(OP_get_int16, {opnd::num(operand), opnd::num(t.ival)});
      else code_.emit(OP_get_int, {opnd::num(operand), opnd::num(t.ival)});
      return;
    case term::FLOAT:
      match_constant(operand, t);
      return;
    case term::STRUCT:
      if (is_ground(t)) match_constant(operand, t);
      else head_struct(operand, t);
      return;
    case term::LIST:
      if (is_ground(t)) match_constant(operand, t);
      else head_list(operand, t);
      return;
  }
}

// f(A1..An): with every argument a plain value, one unify_struct; otherwise get_struct hands
// every argument out, and each that is not a new variable is matched from its temporary.
void clause_code::head_struct(unsigned operand, const term& t) {
  std::vector<opnd> ops{opnd::num(operand), opnd::num(data_.atom(t.name)), opnd::num(static_cast<int64_t>(t.args.size()))};
  need_ += static_cast<unsigned>(t.args.size()) + 1;
  bool values = true;
  for (const term& a : t.args) {
    bool plain = (a.is_var() && !is_void(a.ival) && seen_.count(a.ival)) || a.kind == term::ATOM || a.kind == term::INT ||
                 ((a.kind == term::FLOAT || a.kind == term::STRUCT || a.kind == term::LIST) && is_ground(a));
    if (!plain) values = false;
  }
  if (values) {
    std::set<int> seen_before = seen_;
    std::vector<opnd> value_ops = ops;
    bool all = true;
    for (const term& a : t.args) {
      unsigned o;
      if (!value_for(a, &o)) {
        all = false;
        break;
      }
      value_ops.push_back(opnd::num(o));
    }
    if (all) {
      code_.emit(OP_unify_struct, value_ops);
      return;
    }
    seen_ = seen_before;  // no constant cell was left for some argument
  }
  std::vector<std::pair<unsigned, const term*>> later;
  for (const term& a : t.args) ops.push_back(opnd::num(output_for(a, later)));
  code_.emit(OP_get_struct, ops);
  match_later(later);
}

// A short list whose elements are matched at once, by one instruction: with every element a
// plain value, [C1..Cn] (unify_singleton, unify_closed_list), [C1..Cn|Tail] with the tail a
// value (unify_open_list) or met here first (unify_list_get_tail, the tail handed out);
// otherwise every element is handed out (get_singleton, get_closed_list, get_open_list) and
// those that are not new variables are matched from their temporaries, as get_struct does.
// False, with nothing emitted, for a list left to the element-at-a-time code: [H|T], and
// lists longer than whole_list_max.
constexpr size_t whole_list_max = 8;

bool clause_code::head_list_whole(unsigned operand, const term& t) {
  const size_t n = t.list_length();
  const term& tail = t.list_tail();
  const bool closed = tail.is_nil();
  if (n > whole_list_max || (n < 2 && !closed)) return false;
  // An anonymous tail: the element-at-a-time forms end without handing out the rest, and
  // their single-pair matches run in line in the machine.
  if (tail.is_var() && is_void(tail.ival)) return false;
  const opnd count = opnd::num(static_cast<int64_t>(n));
  need_ += 2 * static_cast<unsigned>(n);
  // The instruction with its leading operands, then one per element.
  auto emit_list = [&](unsigned op, std::vector<opnd> ops, const std::vector<opnd>& elements) {
    ops.insert(ops.end(), elements.begin(), elements.end());
    code_.emit(op, ops);
  };
  std::vector<opnd> cells;
  bool values = true;
  for (size_t i = 0; i < n && values; i++) {
    unsigned o;
    if (value_for(t.args[i], &o)) cells.push_back(opnd::num(o));
    else values = false;
  }
  unsigned tv;
  if (values && closed) {
    if (n == 1) code_.emit(OP_unify_singleton, {opnd::num(operand), cells[0]});
    else emit_list(OP_unify_closed_list, {opnd::num(operand), count}, cells);
    return true;
  }
  if (values && value_for(tail, &tv)) {
    emit_list(OP_unify_open_list, {opnd::num(operand), count, opnd::num(tv)}, cells);
    return true;
  }
  std::vector<std::pair<unsigned, const term*>> later;
  if (values && tail.is_var()) {  // a tail met here first is handed out
    emit_list(OP_unify_list_get_tail, {opnd::num(operand), count, opnd::num(output_for(tail, later))}, cells);
    return true;
  }
  std::vector<opnd> slots;
  for (size_t i = 0; i < n; i++) slots.push_back(opnd::num(output_for(t.args[i], later)));
  if (!closed)
    emit_list(OP_get_open_list, {opnd::num(operand), count, opnd::num(output_for(tail, later))}, slots);
  else if (n == 1)
    code_.emit(OP_get_singleton, {opnd::num(operand), slots[0]});
  else
    emit_list(OP_get_closed_list, {opnd::num(operand), count}, slots);
  match_later(later);
  return true;
}

// [E1..En|Tail] one element at a time, the rest of the list handed from cursor to cursor: a
// list of any length needs two cursors and at most one temporary per element at a time.
void clause_code::head_list(unsigned operand, const term& t) {
  if (head_list_whole(operand, t)) return;
  unsigned cursors[2] = {0, 0};
  bool have_cursors = false;
  unsigned cur = operand;
  size_t n = t.list_length();
  const term& tail = t.list_tail();
  for (size_t i = 0; i < n; i++) {
    const term& e = t.args[i];
    bool last = i + 1 == n;
    // The last rest goes straight into a tail variable met here first, or nowhere when the
    // tail is anonymous.
    bool tail_void = last && tail.is_var() && is_void(tail.ival);
    bool tail_new = false;
    if (last && tail.is_var() && !tail_void && !seen_.count(tail.ival)) {
      tail_new = true;
      for_each_var(e, [&](int v) { tail_new = tail_new && v != tail.ival; });
    }
    unsigned rest = 0;
    if (tail_new) {
      bool fresh = !env_.count(tail.ival);
      unsigned e = env_of(tail.ival);
      if (fresh) written_first_.insert(e);
      rest = env_operand(e);
    } else if (!tail_void) {
      if (!have_cursors) {
        cursors[0] = head_temp();
        cursors[1] = head_temp();
        have_cursors = true;
      }
      rest = env_operand(cursors[i % 2]);
    }
    unsigned h;
    if (e.is_var() && is_void(e.ival)) {
      if (tail_void) code_.emit(OP_match_list_cell, {opnd::num(cur)});
      else code_.emit(OP_get_list_tail, {opnd::num(cur), opnd::num(rest)});
    } else if (value_for(e, &h)) {
      if (tail_void) code_.emit(OP_unify_list_head, {opnd::num(cur), opnd::num(h)});
      else code_.emit(OP_unify_head_get_tail, {opnd::num(cur), opnd::num(h), opnd::num(rest)});
    } else {
      std::vector<std::pair<unsigned, const term*>> later;
      unsigned out = output_for(e, later);
      if (tail_void) code_.emit(OP_get_list_head, {opnd::num(cur), opnd::num(out)});
      else code_.emit(OP_get_list, {opnd::num(cur), opnd::num(out), opnd::num(rest)});
      match_later(later);
    }
    need_ += 2;
    if (tail_new) seen_.insert(tail.ival);
    if (last && (tail_new || tail_void)) {
      cur = 0;
      break;
    }
    cur = rest;
  }
  if (cur) head_arg(cur, tail);
  if (have_cursors) {
    free_temps_.push_back(cursors[0]);
    free_temps_.push_back(cursors[1]);
  }
}

// ---- values for calls ------------------------------------------------------------------------
void clause_code::put(unsigned slot, const term& t) {
  if (t.kind == term::STRUCT && t.name == ENTRY_MARK) {
    code_.emit(OP_put_builtin_entry, {opnd::num(slot), opnd::num(t.ival)});
    return;
  }
  switch (t.kind) {
    case term::VAR:
      if (is_void(t.ival)) code_.emit(OP_put_variable, {opnd::num(slot), opnd::num(new_env())});
      else if (home_.count(t.ival)) code_.emit(OP_put_arg, {opnd::num(slot), opnd::num(home_[t.ival])});
      else code_.emit(OP_put_env_value, {opnd::num(slot), opnd::num(env_of(t.ival))});
      return;
    case term::ATOM:
      if (t.is_nil()) code_.emit(OP_put_nil, {opnd::num(slot)});
      else code_.emit(OP_put_block_cell, {opnd::num(slot), opnd::num(data_.atom(t.name))});
      return;
    case term::INT:
      if (t.ival >= 0 && t.ival <= 0xFFFF) code_.emit(OP_put_int16, {opnd::num(slot), opnd::num(t.ival)});
      else code_.emit(OP_put_int, {opnd::num(slot), opnd::num(t.ival)});
      return;
    default: break;
  }
  if (is_ground(t)) {
    code_.emit(OP_put_constant, {opnd::num(slot), opnd::late(data_.late_ground(t))});
    return;
  }
  // A template: each variable its environment cell, each anonymous one a cell of its own.
  unsigned k = data_.late_template(t, [&](int v) {
    if (home_.count(v)) return -static_cast<int>(home_[v]);
    return static_cast<int>(is_void(v) ? new_env() : env_of(v));
  });
  code_.emit(OP_put_template, {opnd::num(slot), opnd::num(0), opnd::late(k)});
}

void clause_code::push_args(const std::vector<term>& args) {
  unsigned m = static_cast<unsigned>(args.size());
  if (m == 0) return;
  code_.emit(OP_push, {opnd::num(m)});
  for (unsigned i = 0; i < m; i++) put(m - i, args[i]);
}

// The callee's arguments written over the predicate's own argument cells (and its barrier
// cell), which nothing reads any more: every value is in the environment.
void clause_code::args_in_place(const std::vector<term>& args) {
  unsigned m = static_cast<unsigned>(args.size());
  unsigned own = own_args_;
  // A variable living in the very cell it is passed in needs no move.
  auto in_place = [&](unsigned i) {
    if (i >= own || !args[i].is_var()) return false;
    auto it = home_.find(args[i].ival);
    return it != home_.end() && it->second == own - i;
  };
  if (m > own) {
    code_.emit(OP_push, {opnd::num(m - own)});
    for (unsigned i = 0; i < m; i++)
      if (!in_place(i)) put(m - i, args[i]);
    return;
  }
  for (unsigned i = 0; i < m; i++)
    if (!in_place(i)) put(own - i, args[i]);
  if (own > m) code_.emit(OP_pop, {opnd::num(own - m)});
}

// X = Y without a call.
void clause_code::unify_inline(const term& a, const term& b) {
  if ((a.is_var() && is_void(a.ival)) || (b.is_var() && is_void(b.ival))) return;
  if (a.is_var() && b.is_var()) {
    code_.emit(OP_unify, {opnd::num(var_operand(a.ival)), opnd::num(var_operand(b.ival))});
    return;
  }
  if (a.is_var() || b.is_var()) {
    const term& v = a.is_var() ? a : b;
    const term& o = a.is_var() ? b : a;
    unsigned e = var_operand(v.ival);
    if (o.kind == term::ATOM) {
      code_.emit(OP_get_block_cell, {opnd::num(e), opnd::num(data_.atom(o.name))});
      return;
    }
    if (o.kind == term::INT) {
      if (o.ival >= 0 && o.ival <= 0xFFFF) code_.emit(OP_get_int16, {opnd::num(e), opnd::num(o.ival)});
      else code_.emit(OP_get_int, {opnd::num(e), opnd::num(o.ival)});
      return;
    }
    if (is_ground(o)) {
      match_constant(e, o);
      return;
    }
    code_.emit(OP_push, {opnd::num(1)});
    put(1, o);
    code_.emit(OP_pop, {opnd::num(1)});
    code_.emit(OP_unify, {opnd::num(e), opnd::num(scratch_operand(0))});
    return;
  }
  code_.emit(OP_push, {opnd::num(2)});
  put(2, a);
  put(1, b);
  code_.emit(OP_pop, {opnd::num(2)});
  code_.emit(OP_unify, {opnd::num(scratch_operand(0)), opnd::num(scratch_operand(1))});
}

// ---- arithmetic --------------------------------------------------------------------------------
// X is E inline when E is a tree of + - * / over variables and numbers, not too deep, and X a
// variable. Each operation evaluates the right operand before the left, as is/2 does, so that
// the first error met is the same. An operation's instruction takes its two leaves in that
// order itself; a subexpression is computed by instructions of its own, so one on the right
// goes first, and one on the left goes after a right leaf that can raise (a variable or an
// atom) has been evaluated into a temporary (times 1, which changes no number). Temporaries
// are fresh environment cells, which the collector sees.
static bool is_arith_node(const term& t) {
  return t.is("+", 2) || t.is("-", 2) || t.is("*", 2) || t.is("/", 2);
}

bool clause_code::arith_operand_ok(const term& t, int depth, unsigned* directs) {
  switch (t.kind) {
    case term::VAR:
    case term::INT: return true;
    case term::FLOAT:
    case term::ATOM: (*directs)++; return true;
    default: break;
  }
  if (!is_arith_node(t) || depth >= ARITH_DEPTH) return false;
  if (t.args[0].kind == term::INT && t.args[1].kind == term::INT) (*directs)++;  // the left in a cell
  return arith_operand_ok(t.args[0], depth + 1, directs) && arith_operand_ok(t.args[1], depth + 1, directs);
}

// The operand word for a leaf (or an immediate for an integer).
unsigned clause_code::arith_value(const term& t, bool* immediate, int32_t* imm) {
  *immediate = false;
  if (t.kind == term::INT) {
    *immediate = true;
    *imm = t.ival;
    return 0;
  }
  if (t.is_var()) return is_void(t.ival) ? env_operand(new_env()) : var_operand(t.ival);
  return constant_operand(static_cast<unsigned>(data_.direct(t)));
}

static bool may_raise(const term& t) { return t.kind != term::INT && t.kind != term::FLOAT; }

void clause_code::arith_eval(const term& e, unsigned dst) {
  const term& l = e.args[0];
  const term& r = e.args[1];
  bool r_imm = false, l_imm = false;
  int32_t r_val = 0, l_val = 0;
  unsigned r_op = 0, l_op = 0;
  if (is_arith_node(r)) {
    unsigned t = env_operand(new_env());
    arith_eval(r, t);
    r_op = t;
  } else if (may_raise(r) && is_arith_node(l)) {
    unsigned t = env_operand(new_env());
    code_.emit(OP_mul_imm16, {opnd::num(t), opnd::num(arith_value(r, &r_imm, &r_val)), opnd::num(1)});
    r_op = t;
  } else {
    r_op = arith_value(r, &r_imm, &r_val);
  }
  if (is_arith_node(l)) {
    unsigned t = env_operand(new_env());
    arith_eval(l, t);
    l_op = t;
  } else {
    l_op = arith_value(l, &l_imm, &l_val);
  }
  if (l_imm && r_imm) {  // both numbers: the left one from a constant cell
    l_imm = false;
    l_op = constant_operand(static_cast<unsigned>(data_.direct(l)));
  }
  auto imm_op = [](int32_t v, unsigned op16, unsigned op32) { return v >= 0 && v <= 0xFFFF ? op16 : op32; };
  const std::string& f = e.name;
  opnd d = opnd::num(dst);
  if (r_imm || l_imm) {
    int32_t v = r_imm ? r_val : l_val;
    unsigned x = r_imm ? l_op : r_op;
    unsigned op;
    if (f == "+") op = imm_op(v, OP_add_imm16, OP_add_imm);  // commutative: only x is evaluated
    else if (f == "*") op = imm_op(v, OP_mul_imm16, OP_mul_imm);
    else if (f == "-") op = r_imm ? imm_op(v, OP_sub_imm16, OP_sub_imm) : imm_op(v, OP_imm16_sub, OP_imm_sub);
    else op = r_imm ? imm_op(v, OP_div_imm16, OP_div_imm) : imm_op(v, OP_imm16_div, OP_imm_div);
    bool imm_first = op == OP_imm16_sub || op == OP_imm_sub || op == OP_imm16_div || op == OP_imm_div;
    if (imm_first) code_.emit(op, {d, opnd::num(v), opnd::num(x)});
    else code_.emit(op, {d, opnd::num(x), opnd::num(v)});
    return;
  }
  unsigned op = f == "+" ? OP_add : f == "-" ? OP_sub : f == "*" ? OP_mul : OP_div;
  code_.emit(op, {d, opnd::num(2), opnd::num(l_op), opnd::num(r_op)});
}

bool clause_code::arith_inline(const term& x, const term& e) {
  // The result goes into X's environment cell; a constant cell is never written.
  if (!x.is_var() || !is_arith_node(e)) return false;
  unsigned directs = 0;
  if (!arith_operand_ok(e, 0, &directs)) return false;
  if (data_.direct_count() + directs > DIRECT_CONSTANTS) return false;
  unsigned dst = is_void(x.ival) ? env_operand(new_env()) : var_operand(x.ival);
  // A fresh X takes Y + 1 or Y - 1 stored without a test.
  const term& r = e.args[1];
  bool imm = false;
  int32_t imm_value = 0;
  if (first_in_body_.count(x.ival) && !home_.count(x.ival) && (e.is("+", 2) || e.is("-", 2)) &&
      e.args[0].is_var() && r.kind == term::INT && r.ival == 1) {
    code_.emit(e.is("+", 2) ? OP_add_one : OP_sub_one, {opnd::num(dst), opnd::num(arith_value(e.args[0], &imm, &imm_value))});
    return true;
  }
  arith_eval(e, dst);
  return true;
}

// ---- the body --------------------------------------------------------------------------------
void clause_code::classify() {
  for (const goal& x : c_.body) goals_.push_back(g_.classify(x));
}

size_t clause_code::first_cut_after(size_t j) const {
  for (size_t k = j + 1; k < goals_.size(); k++)
    if (goals_[k].cls == G_CUT) return k;
  return goals_.size();
}

label clause_code::segment_label(size_t i) {
  auto it = segments_.find(i);
  if (it != segments_.end()) return it->second;
  label l = code_.new_label();
  segments_[i] = l;
  segment_work_.push_back({l, i});
  return l;
}

label clause_code::landing_label(size_t cut) {
  auto it = landings_.find(cut);
  if (it != landings_.end()) return it->second;
  label l = code_.new_label();
  landings_[cut] = l;
  landing_work_.push_back({l, cut});
  return l;
}

// The barrier's landing for the next cut: a jump there lands on the 94 after the skip.
void clause_code::arm_barrier(label landing, bool alt, bool armed) {
  if (!armed || alt) {
    code_.emit(OP_set_barrier, {opnd::num(2)});  // lands 2 words after itself, on the 94
  } else {
    code_.emit(OP_reset_barrier, {opnd::num(4)});  // lands 4 words from its own start
  }
  code_.emit(OP_jump_forward, {opnd::num(2)});
  code_.emit(OP_jump, {opnd::at(landing)});
}

void clause_code::emit_inline(const classified& g, bool cont) {
  const term& t = g.source->t;
  if (g.inline_kind == classified::TRUE) return;
  if (g.inline_kind == classified::FAIL) {
    // Clause code goes on at the alternative (a test that never holds: the integer 0 is not
    // []); continuation code fails back into the call before it.
    if (cont) {
      code_.emit(OP_fail, {});
      return;
    }
    int zero = data_.direct(term::integer(0));
    if (zero < 0) g_.rep().error(c_.line, "no constant cell is left for fail/0");
    else code_.emit(OP_test_nil, {opnd::num(constant_operand(static_cast<unsigned>(zero)))});
    return;
  }
  if (g.inline_kind == classified::UNIFY) {
    unify_inline(t.args[0], t.args[1]);
  } else if (!arith_inline(t.args[0], t.args[1])) {
    push_args(t.args);
    code_.emit(OP_call_det_builtin, {opnd::num(ROW_IS)});
  }
}

void clause_code::emit_det(const classified& g) {
  push_args(g.args);
  if (g.target.local) code_.emit(OP_call_det_local, {opnd::at(g.target.entry)});
  else code_.emit(OP_call_det_builtin, {opnd::num(g.target.row)});
}

// The clause's last goal, run-mode side. With alternatives left the solutions go through the
// caller's continuation here and the next clause follows; without, it is a real last call.
void clause_code::last_call(const classified& g, bool alt) {
  opnd target = g.target.local ? opnd::at(g.target.entry) : opnd::num(g.target.row);
  if (alt) {
    push_args(g.args);
    code_.emit(g.target.local ? OP_call_pass_local : OP_call_pass_builtin, {target});
    to_next();
    return;
  }
  args_in_place(g.args);
  // Calling itself with its own arity, the predicate starts over in this activation: the
  // arguments are in place, and the entry takes new marks as a new call's would.
  if (g.target.local && self_.id >= 0 && g.target.entry.id == self_.id && g.args.size() == own_args_) {
    code_.emit(OP_jump, {opnd::at(self_)});
    return;
  }
  code_.emit(g.target.local ? OP_last_call_local : OP_last_call_builtin, {target});
}

// The body from goal i on, in run_bytecode. alt: a later clause may still be tried; armed: the
// barrier's jump buffer is set on every way here.
void clause_code::run_path(size_t i, bool alt, bool armed) {
  auto key = std::make_tuple(i, alt, armed);
  auto it = run_paths_.find(key);
  if (it != run_paths_.end()) {
    code_.emit(OP_jump, {opnd::at(it->second)});
    return;
  }
  label here = code_.new_label();
  code_.place(here);
  run_paths_[key] = here;
  for (size_t j = i; j < goals_.size(); j++) {
    const classified& g = goals_[j];
    bool last = j + 1 == goals_.size();
    switch (g.cls) {
      case G_CUT:
        // From here on the path is the landing's, when a barrier is armed.
        code_.emit(OP_commit, {});
        run_path(j + 1, false, armed);
        return;
      case G_INLINE:
        emit_inline(g, false);
        continue;
      case G_DET:
        if (last && (!g.target.local || !alt)) {
          last_call(g, alt);
          return;
        }
        emit_det(g);
        continue;
      case G_NONDET:
        break;
    }
    if (last) {
      last_call(g, alt);
      return;
    }
    size_t cut = first_cut_after(j);
    if (cut < goals_.size()) {
      arm_barrier(landing_label(cut), alt, armed);
      armed = true;
    }
    label seg = segment_label(j + 1);
    push_args(g.args);
    opnd target = g.target.local ? opnd::at(g.target.entry) : opnd::num(g.target.row);
    if (alt) {
      code_.emit(g.target.local ? OP_call_cont_local : OP_call_cont_builtin, {target, opnd::at(seg)});
      to_next();
      return;
    }
    code_.emit(g.target.local ? OP_call_cont_inline_local : OP_call_cont_inline_builtin, {target, opnd::at(seg)});
  }
  if (alt) {
    code_.emit(OP_deliver, {});
    to_next();
  } else {
    code_.emit(OP_succeed, {});
  }
}

// The body from goal i on as continuation code, run once per solution of the call before it.
void clause_code::segment(size_t i) {
  for (size_t j = i; j < goals_.size(); j++) {
    const classified& g = goals_[j];
    bool last = j + 1 == goals_.size();
    switch (g.cls) {
      case G_CUT:
        landing_label(j);
        code_.emit(OP_cut, {});
        return;
      case G_INLINE:
        emit_inline(g, true);
        continue;
      case G_DET:
        if (!last) {
          emit_det(g);
          continue;
        }
        break;
      case G_NONDET:
        break;
    }
    push_args(g.args);
    opnd target = g.target.local ? opnd::at(g.target.entry) : opnd::num(g.target.row);
    if (last) {
      code_.emit(OP_cont_pass, {});
    } else {
      code_.emit(OP_cont_next, {opnd::at(segment_label(j + 1))});
    }
    code_.emit(g.target.local ? OP_last_call_local : OP_last_call_builtin, {target});
    return;
  }
  code_.emit(OP_proceed, {});
}

}  // namespace

compiled_block generate(const std::vector<norm_pred>& preds, const program& prog, reporter& rep,
                        const program_block_callees* callees) {
  generator g(preds, prog, rep, callees);
  return g.run();
}

}  // namespace orvelpc
