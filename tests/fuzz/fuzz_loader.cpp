// Fuzzing the byte-code loader: mutations of a seed corpus of module files are loaded with
// b_load/1 in-process. Every load must end in success, failure or an error code, with the
// input as it was, the system mode off and the integer registers untouched; and every module
// that loads is run: each predicate it exports is called on a few argument lists (unbound
// variables, atoms, integers, short lists) under errorset/2 with a bound on its steps, so that
// code the check let through shows its faults to the sanitizers. The seeds are modules the
// test assembler writes, one written by hand, and what the built orvelpc makes of the bench
// programs, of the compiler's differential test programs and of the end-to-end cases'
// Prolog sources (the corpus folder the build fills, make_corpus.py).
//
// The mutations know the file: besides numbers, bytes, lines and lengths of the text, they
// decode the code words into instructions and change an opcode into another (of the same
// operand spelling or any), an operand to a value at an edge of what its kind may address
// (0, the predicate's arity, one past the constant area, the atom cells or the callee table,
// a label moved onto another instruction), a count (push, pop, enter, a repeated part), an
// entry's arity or offset, a switch row's target and a constant cell's tag.
//
//   fuzz_loader32 [iterations [seed [first]]]   (defaults: 1200 iterations, seed 1, first 0)
//
// Iteration i of a seed mutates from a generator seeded with (seed, i) alone, so
// `fuzz_loader32 1 SEED I` takes up iteration I again (in a fresh engine). A failing
// iteration is reported, its file kept as fuzz-fail-SEED-I.b, and the run goes on with a
// fresh engine; the exit code is 1 when any failed. The file under load is kept as
// fuzz-last.b in the current directory, so that the input of a run that dies is at hand.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "adapters.h"
#include "areas.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "bytecode.h"
#include "bytecode_asm.h"
#include "bytecode_program.h"
#include "engine_modes.h"
#include "engine_thread.h"
#include "fuzz_engine.h"
#include "heap_gc.h"
#include "interpreter.h"
#include "jump.h"
#include "modules.h"
#include "operators.h"
#include "registers.h"
#include "startup_registration.h"
#include "stream.h"
#include "stream_kinds.h"

namespace {

using namespace bcasm;

// ---- the seed corpus ---------------------------------------------------------------------------
// app/3 and twice/2: clauses, alternatives, a solution delivered, a callee pair.
std::string lists_seed() {
  assembler b;
  label app = emit_app3(b);
  label twice = emit_twice2(b);
  return b.file_text("lists", {{"app", 3, app}, {"twice", 2, twice}});
}

// Switch tables of every kind, and two tables in one area.
std::string switch_seed() {
  assembler b;
  label e = b.new_label(), one = b.new_label(), foo = b.new_label(), f1 = b.new_label(), f2 = b.new_label();
  auto ints = b.switch_table({assembler::int_case(7, one), assembler::int_case(-1, one),
                              assembler::int_case(1, one)});
  auto atoms = b.switch_table({assembler::atom_case("foo", foo), assembler::atom_case("baz", foo)});
  auto functors = b.switch_table({assembler::functor_case("f", 2, f2), assembler::functor_case("f", 1, f1)});
  b.place(e);
  b.emit(OP_enter_marks, {0});
  b.emit(OP_switch_int, {arg(2), ints.first, ints.count});
  b.emit(OP_switch_atom, {arg(2), atoms.first, atoms.count});
  b.emit(OP_switch_functor, {arg(2), functors.first, functors.count});
  for (label l : {one, foo, f1, f2}) {
    b.place(l);
    b.emit(OP_get_block_cell, {arg(1), b.atom("hit")});
    b.emit(OP_succeed);
  }
  b.emit(OP_get_block_cell, {arg(1), b.atom("none")});
  b.emit(OP_succeed);
  return b.file_text("switches", {{"sw", 2, e}});
}

// Constants of every shape: integers, an atom, a float, structures, lists, a template with
// argument and variable slots, read as operands and put.
std::string constants_seed() {
  assembler b;
  label e = b.here();
  unsigned s = b.const_struct("g", {b.const_int(-3), b.const_float(2.5), b.const_list({b.const_atom("a")})});
  unsigned v = b.const_var_slot(0);
  unsigned tmpl = b.const_struct("h", {b.const_arg_slot(3), v, b.const_list({b.const_arg_slot(2), v})});
  b.emit(OP_enter, {16, 1, 0});
  b.emit(OP_unify, {arg(1), constant(s)});
  b.emit(OP_push, {2});
  b.emit(OP_put_arg, {2, arg(2)});
  b.emit(OP_put_template, {1, 0, tmpl});
  b.emit(OP_call_det_builtin, {ROW_bi_unify_2_233});
  b.emit(OP_push, {1});
  b.emit(OP_put_constant, {1, s});
  b.emit(OP_call_det, {b.callee(1, "write")});
  b.emit(OP_succeed);
  return b.file_text("constants", {{"c", 3, e}});
}

// A barrier and a cut, calls with continuation segments and a marker, guarded calls.
std::string control_seed() {
  assembler b;
  label e = b.here(), second = b.new_label(), seg = b.new_label(), fin = b.new_label();
  b.emit(OP_push_barrier);
  unsigned distance_at = b.offset() + 1;
  b.emit(OP_set_barrier, {0});
  unsigned base = b.offset();
  b.emit(OP_enter_noenv, {0, second});
  b.emit(OP_push, {1});
  b.emit(OP_put_arg, {1, arg(2)});
  b.emit(OP_call_cont_mark, {b.callee(1, "write"), seg, fin});
  b.emit(OP_fail);
  b.set_word(distance_at, static_cast<instruction_word>(b.offset() - base));
  b.emit(OP_succeed);
  b.place(seg);
  b.emit(OP_cont_next, {fin});
  b.emit(OP_push, {0});
  b.emit(OP_last_call_builtin, {ROW_bi_nl_0_53});
  b.place(fin);
  b.emit(OP_cut);
  b.place(second);
  b.emit(OP_retry_noenv, {0});
  b.emit(OP_reset_barrier, {2});
  b.emit(OP_push, {4});
  b.emit(OP_put_callee_entry, {4, b.callee(0, "nl")});
  b.emit(OP_put_arg, {3, arg(2)});
  b.emit(OP_put_block, {2});
  b.emit(OP_put_int16, {1, 0});
  b.emit(OP_jump, {fin});
  return b.file_text("control", {{"k", 1, e}});
}

const char* const HAND_SEED =
    "module(m,4,31,3,2,1,[p,2,2,q,0,20]).\n"
    "atom([none,first,f,b]).\n"
    "code([93,114,3,0,8,2,0,2,22,1,5,92,22,1,6,92,20,1,768,92,"
    "2,0,0,70,1,59,1,8,73,0,92]).\n"
    "heap([1,23,7,4,8,4]).\n"
    "index([zq,12,b,16]).\n"
    "sort(0,2).\n"
    "extern([write,1]).\n"
    "op(700,xfx,===>).\n"
    "interpritive(rule(a===>b)).\n"
    "dynamic([gone,0]).\n"
    "interpritive((r(X) :- p(X,_))).\n";


// The corpus the build made: every .b file of the folder, in the order of their names.
std::vector<std::string> corpus_seeds() {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(fuzz_paths::corpus, ec))
    if (e.path().extension() == ".b") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const std::filesystem::path& p : files) {
    std::ifstream in(p, std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

// ---- the module text -----------------------------------------------------------------------------
// A list of a section term, as its elements' texts: [begin, end) is the text between the
// brackets. Quoted atoms may hold commas and brackets.
struct list_ref {
  size_t begin = 0, end = 0;
  std::vector<std::string> items;
};

bool read_list(const std::string& t, size_t open, list_ref* out) {
  if (open >= t.size() || t[open] != '[') return false;
  out->begin = open + 1;
  out->items.clear();
  std::string item;
  for (size_t i = open + 1; i < t.size(); i++) {
    char c = t[i];
    if (c == '\'') {
      size_t j = i + 1;
      while (j < t.size() && !(t[j] == '\'' && (j + 1 >= t.size() || t[j + 1] != '\''))) j += t[j] == '\'' ? 2 : 1;
      item += t.substr(i, j + 1 - i);
      i = j;
      continue;
    }
    if (c == '[' || c == '(') return false;  // nested terms: not a list of numbers and atoms
    if (c == ',' || c == ']') {
      size_t a = item.find_first_not_of(" \n"), b = item.find_last_not_of(" \n");
      out->items.push_back(a == std::string::npos ? "" : item.substr(a, b - a + 1));
      item.clear();
      if (c == ']') {
        out->end = i;
        if (out->items.size() == 1 && out->items[0].empty()) out->items.clear();
        return true;
      }
      continue;
    }
    item += c;
  }
  return false;
}

std::string joined_items(const std::vector<std::string>& items) {
  std::string s;
  for (size_t i = 0; i < items.size(); i++) s += (i ? "," : "") + items[i];
  return s;
}

bool integer_item(const std::string& s, long* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = std::strtol(s.c_str(), &end, 10);
  return *end == 0;
}

// The lists of every term `name([...])` that starts a line, in order.
std::vector<list_ref> section_lists(const std::string& t, const std::string& name) {
  std::vector<list_ref> out;
  std::string head = name + "([";
  for (size_t at = 0; (at = t.find(head, at)) != std::string::npos; at += head.size()) {
    if (at != 0 && t[at - 1] != '\n') continue;
    list_ref l;
    if (read_list(t, at + head.size() - 1, &l)) out.push_back(l);
  }
  return out;
}

// What the mutations need of a module: its counts, entries and code words.
struct module_view {
  long counts[5] = {0, 0, 0, 0, 0};  // atoms, code, heap, index, extern
  list_ref preds;                    // name, arity, offset, ...
  std::vector<list_ref> code_lists;  // every code term's list, in order
  std::vector<instruction_word> code;
  std::vector<size_t> starts;        // the instructions' offsets, as far as they decode
};

bool view_module(const std::string& t, module_view* m) {
  if (t.compare(0, 7, "module(") != 0) return false;
  size_t open = t.find('[');
  if (open == std::string::npos) return false;
  std::string head = t.substr(7, open - 7);
  std::vector<long> numbers;
  for (size_t a = head.find(',') + 1, b; a != 0 && a < head.size(); a = b + 1) {
    b = head.find(',', a);
    if (b == std::string::npos) break;
    long v;
    if (!integer_item(head.substr(a, b - a), &v)) return false;
    numbers.push_back(v);
  }
  if (numbers.size() != 5 || !read_list(t, open, &m->preds)) return false;
  std::copy(numbers.begin(), numbers.end(), m->counts);
  m->code_lists = section_lists(t, "code");
  for (const list_ref& l : m->code_lists)
    for (const std::string& s : l.items) {
      long v;
      m->code.push_back(static_cast<instruction_word>(integer_item(s, &v) ? v : 0));
    }
  for (size_t at = 0; at < m->code.size();) {
    size_t n = instruction_length_in(m->code.data(), m->code.size(), at);
    if (n == 0) break;
    m->starts.push_back(at);
    at += n;
  }
  return true;
}

// Writes the code words back over the code lists (the same number of words).
void write_code(std::string& t, module_view& m) {
  size_t k = 0;
  std::vector<std::string> texts;
  for (const list_ref& l : m.code_lists) {
    std::vector<std::string> items;
    for (size_t i = 0; i < l.items.size(); i++) items.push_back(std::to_string(m.code[k++]));
    texts.push_back(joined_items(items));
  }
  for (size_t i = m.code_lists.size(); i-- > 0;)  // from the end: earlier offsets stay valid
    t.replace(m.code_lists[i].begin, m.code_lists[i].end - m.code_lists[i].begin, texts[i]);
}

// ---- mutations ---------------------------------------------------------------------------------
struct mutator {
  std::mt19937 rng;
  size_t below(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; }
  template <class T, size_t N> T pick(const T (&a)[N]) { return a[below(N)]; }

  // Where the integers of the text stand.
  std::vector<std::pair<size_t, size_t>> numbers(const std::string& t) {
    std::vector<std::pair<size_t, size_t>> at;
    for (size_t i = 0; i < t.size();) {
      bool sign = t[i] == '-' && i + 1 < t.size() && isdigit(static_cast<unsigned char>(t[i + 1]));
      if (!isdigit(static_cast<unsigned char>(t[i])) && !sign) {
        i++;
        continue;
      }
      size_t j = i + (sign ? 1 : 0);
      while (j < t.size() && isdigit(static_cast<unsigned char>(t[j]))) j++;
      at.push_back({i, j - i});
      i = j;
    }
    return at;
  }

  // A value near what operands, counts and offsets can reach, or far past it.
  std::string value(long old) {
    static const long interesting[] = {0, 1, 2, 3, 5, 92, 93, 114, 133, 134, 200, 255, 256, 511, 767, 768,
                                       1023, 1024, 32767, 32768, 65535, 65536, 131070, 2147483647,
                                       -1, -2147483647 - 1, 1000000000};
    switch (below(4)) {
      case 0: return std::to_string(old + static_cast<long>(below(5)) - 2);
      case 1: return std::to_string(below(65536));
      case 2: return std::to_string(below(300));
      default: return std::to_string(interesting[below(std::size(interesting))]);
    }
  }

  std::vector<std::string> lines(const std::string& t) {
    std::vector<std::string> out;
    for (size_t a = 0, b; a < t.size(); a = b + 1) {
      b = t.find('\n', a);
      if (b == std::string::npos) b = t.size();
      out.push_back(t.substr(a, b - a));
    }
    return out;
  }
  std::string joined(const std::vector<std::string>& ls) {
    std::string t;
    for (const std::string& l : ls) t += l + "\n";
    return t;
  }

  // The arity of the entry whose code the offset most likely lies in (the nearest entry at
  // or before it), 0 when none.
  unsigned arity_at(const module_view& m, size_t at) {
    long best_offset = -1, arity = 0;
    for (size_t i = 0; i + 2 < m.preds.items.size(); i += 3) {
      long a, o;
      if (integer_item(m.preds.items[i + 1], &a) && integer_item(m.preds.items[i + 2], &o) &&
          o <= static_cast<long>(at) && o > best_offset)
        best_offset = o, arity = a;
    }
    return static_cast<unsigned>(arity);
  }
  size_t some_start(const module_view& m) { return m.starts.empty() ? 0 : m.starts[below(m.starts.size())]; }

  // A value at an edge of what an operand of this kind addresses.
  long edge_value(char kind, long old, const module_view& m, size_t at) {
    long arity = arity_at(m, at), consts = m.counts[2], atoms = m.counts[0], callees = 2 * m.counts[4];
    long words = static_cast<long>(m.code.size());
    switch (kind) {
      case 'v': case 'o': {
        const long v[] = {0, arity, arity + 1, 1, 255, OPERAND_ENV, OPERAND_ENV + 1, OPERAND_ENV + 255,
                          OPERAND_SCRATCH, OPERAND_SCRATCH + 1, OPERAND_SCRATCH + 255, OPERAND_CONSTANT,
                          OPERAND_CONSTANT + consts - 1, OPERAND_CONSTANT + consts, OPERAND_END - 1,
                          OPERAND_END, 65535};
        return pick(v);
      }
      case 's': { const long v[] = {0, 1, 2, old - 1, old + 1, 255, 256}; return pick(v); }
      case 'a': { const long v[] = {0, 1, arity, arity + 1, 255, 256}; return pick(v); }
      case 'c': {
        const long v[] = {0, 1, 4, BLOCK_HEADER_CELLS, BLOCK_HEADER_CELLS + atoms - 1, BLOCK_HEADER_CELLS + atoms, 65535};
        return pick(v);
      }
      case 'k': { const long v[] = {0, consts - 1, consts, consts + 1, 65535}; return pick(v); }
      case 'e': { const long v[] = {0, 1, old + 1, 255, 256}; return pick(v); }
      case 'n': { const long v[] = {0, 1, old - 1, old + 1, 255, 256, 65535}; return pick(v); }
      case 'f': { const long v[] = {0, 1, callees - 2, callees - 1, callees, 65535}; return pick(v); }
      case 'b': { const long v[] = {static_cast<long>(below(BUILTIN_ROW_COUNT)), BUILTIN_ROW_COUNT - 1, BUILTIN_ROW_COUNT, 65535}; return pick(v); }
      case 'L': case 'T': case 'M': {
        const long v[] = {static_cast<long>(some_start(m)), static_cast<long>(some_start(m)), 0, 1,
                          words - 1, words, static_cast<long>(some_start(m)) + 1};
        return pick(v);
      }
      case 'R': {
        long to = static_cast<long>(some_start(m)) - static_cast<long>(at) - 2;
        const long v[] = {to, to, 0, 1, words, 65535};
        return pick(v);
      }
      case 'r': { const long v[] = {0, 1, old - 1, old + 1, 255, old | 0xFF00}; return pick(v); }
      default: { const long v[] = {0, 1, 32767, 32768, 65535}; return pick(v); }  // immediates, one word of them
    }
  }

  // A changed instruction: its opcode, one operand or its count.
  bool mutate_code(module_view& m) {
    if (m.starts.size() < 3) return false;
    size_t at = m.starts[2 + below(m.starts.size() - 2)];  // not the leading fail and cut
    unsigned op = m.code[at];
    const char* spelling = opcode_table[op].operands;
    switch (below(3)) {
      case 0: {  // another opcode: one of the same spelling, one the other machine runs, or any
        std::vector<unsigned> same;
        for (unsigned o = 0; o < OPCODE_COUNT; o++)
          if (o != op && std::string(opcode_table[o].operands) == spelling) same.push_back(o);
        unsigned to = !same.empty() && below(2) ? same[below(same.size())] : static_cast<unsigned>(below(OPCODE_COUNT));
        m.code[at] = static_cast<instruction_word>(to);
        return true;
      }
      case 1: {  // an operand at an edge
        std::vector<std::pair<size_t, char>> operands;
        size_t w = at + 1;
        long count = 0;
        for (const char* p = spelling; *p; p++) {
          if (*p == '*') {
            for (long r = 0; r < count; r++, w += operand_words(p[1])) operands.push_back({w, p[1]});
            p++;
            continue;
          }
          if (*p == 'n') count = m.code[w];
          for (unsigned k = 0; k < operand_words(*p); k++) operands.push_back({w + k, *p});
          w += operand_words(*p);
        }
        if (operands.empty()) return false;
        auto [word_at, kind] = operands[below(operands.size())];
        if (word_at >= m.code.size()) return false;
        m.code[word_at] = static_cast<instruction_word>(edge_value(kind, m.code[word_at], m, at));
        return true;
      }
      default: {  // a count: push, pop, push_cells, or any `n` operand
        std::vector<size_t> counted;
        for (size_t s : m.starts)
          if (std::strchr(opcode_table[m.code[s]].operands, 'n')) counted.push_back(s);
        if (counted.empty()) return false;
        size_t s = counted[below(counted.size())];
        const char* p = opcode_table[m.code[s]].operands;
        size_t w = s + 1;
        for (; *p != 'n'; p++) w += operand_words(*p);
        long old = m.code[w];
        const long v[] = {old - 1, old - 1, old + 1, 0, 1};
        m.code[w] = static_cast<instruction_word>(pick(v));
        return true;
      }
    }
  }

  // A structural change: an instruction, an entry, a switch row or a constant cell.
  bool mutate_structure(std::string& t) {
    module_view m;
    if (!view_module(t, &m)) return false;
    switch (below(6)) {
      case 0: case 1: case 2:
        if (!mutate_code(m)) return false;
        write_code(t, m);
        return true;
      case 3: {  // an entry's arity or offset
        if (m.preds.items.size() < 3) return false;
        size_t e = 3 * below(m.preds.items.size() / 3);
        long v;
        if (below(2)) {
          if (!integer_item(m.preds.items[e + 1], &v)) return false;
          const long to[] = {v - 1, v + 1, 0, 253, 254};
          m.preds.items[e + 1] = std::to_string(pick(to));
        } else {
          const long to[] = {static_cast<long>(some_start(m)), static_cast<long>(some_start(m)) + 1, 0, 1,
                             static_cast<long>(m.code.size())};
          m.preds.items[e + 2] = std::to_string(pick(to));
        }
        t.replace(m.preds.begin, m.preds.end - m.preds.begin, joined_items(m.preds.items));
        return true;
      }
      case 4: {  // a switch row's target (rows: key, target)
        std::vector<list_ref> rows = section_lists(t, "index");
        if (rows.empty() || rows[0].items.size() < 2) return false;
        list_ref& l = rows[below(rows.size())];
        size_t r = 2 * below(l.items.size() / 2) + 1;
        const long to[] = {static_cast<long>(some_start(m)), static_cast<long>(some_start(m)) + 1, 0, 1,
                           static_cast<long>(m.code.size()), 65536 + static_cast<long>(some_start(m))};
        l.items[r] = std::to_string(pick(to));
        t.replace(l.begin, l.end - l.begin, joined_items(l.items));
        return true;
      }
      default: {  // a constant cell's tag word or value (cells: value, tag-and-small)
        std::vector<list_ref> heaps = section_lists(t, "heap");
        if (heaps.empty() || heaps[0].items.size() < 2) return false;
        list_ref& l = heaps[below(heaps.size())];
        size_t c = 2 * below(l.items.size() / 2);
        long v;
        if (below(2) && integer_item(l.items[c + 1], &v)) {
          const long tags[] = {TAG_REF, TAG_UNBOUND, TAG_INT, TAG_FLOAT, TAG_ATOM, TAG_STRUCT, TAG_LIST,
                               TAG_STATIC_STRUCT, TAG_STATIC_LIST, TAG_STREAM, TAG_OBJECT, TAG_ARG_SLOT,
                               TAG_VAR_SLOT, 13, 15};
          l.items[c + 1] = std::to_string((v & ~15L) | pick(tags));
        } else if (integer_item(l.items[c], &v)) {
          const long to[] = {0, 1, v - 1, v + 1, static_cast<long>(l.items.size() / 2), 65535, -1};
          l.items[c] = std::to_string(pick(to));
        } else {
          return false;
        }
        t.replace(l.begin, l.end - l.begin, joined_items(l.items));
        return true;
      }
    }
  }

  void mutate(std::string& t) {
    switch (below(16)) {
      case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
        if (mutate_structure(t)) return;
        [[fallthrough]];
      case 8: case 9: case 10: {  // a changed number: counts, code words, operands
        auto at = numbers(t);
        if (at.empty()) return;
        auto [p, n] = at[below(at.size())];
        t.replace(p, n, value(std::strtol(t.substr(p, n).c_str(), nullptr, 10)));
        return;
      }
      case 11:  // truncation
        t.resize(below(t.size() + 1));
        return;
      case 12: {  // a term dropped, doubled or moved
        auto ls = lines(t);
        if (ls.empty()) return;
        size_t i = below(ls.size()), j = below(ls.size());
        switch (below(3)) {
          case 0: ls.erase(ls.begin() + static_cast<long>(i)); break;
          case 1: ls.insert(ls.begin() + static_cast<long>(j), ls[i]); break;
          default: std::swap(ls[i], ls[j]);
        }
        t = joined(ls);
        return;
      }
      case 13: {  // a byte changed
        if (t.empty()) return;
        static const char bytes[] = "0123456789,.[]()'|-_ az";
        t[below(t.size())] = bytes[below(sizeof bytes - 1)];
        return;
      }
      case 14: {  // an unknown opcode or a huge word at a code word
        auto at = numbers(t);
        if (at.empty()) return;
        auto [p, n] = at[below(at.size())];
        t.replace(p, n, std::to_string(134 + below(65536 - 134)));
        return;
      }
      default: {  // a long list: more elements than any count allows
        std::string list;
        size_t n = 1000 + below(70000);
        for (size_t i = 0; i < n; i++) list += i ? ",0" : "0";
        static const char* const terms[] = {"code", "atom", "heap", "index", "extern"};
        std::string term = terms[below(std::size(terms))];
        t += term + "([" + (term == "atom" ? std::string("a") + list.substr(1) : list) + "]).\n";
        return;
      }
    }
  }
};

// ---- the engine ----------------------------------------------------------------------------------
frame& driver = fuzz_driver;

void start_engine() {
  fuzz_start_engine("fuzz_loader");
  for (int r = 0; r < 5; r++) integer_registers[r] = 100 + r;
}

// b_load of the file: its error code, 0 after success, -1 after failure.
int load_code(word file) { return fuzz_call_on_atom(bi_b_load_1, file); }

// Steps a call of an exported predicate may take, and how many of a module's predicates run.
constexpr long STEP_BUDGET = 400;
constexpr size_t MAX_ENTRIES_RUN = 8;

struct run_counts {
  long goals = 0, bounded = 0, escaped = 0;
};

// Each predicate the module just loaded exports (at most MAX_ENTRIES_RUN, picked by the
// generator when there are more), on every argument list.
void run_module(std::mt19937& rng, run_counts* counts) {
  std::vector<std::pair<word, unsigned>> entries = fuzz_latest_module_entries();
  std::shuffle(entries.begin(), entries.end(), rng);
  if (entries.size() > MAX_ENTRIES_RUN) entries.resize(MAX_ENTRIES_RUN);
  for (auto [name, arity] : entries)
    for (unsigned v = 0; v < FUZZ_ARGUMENT_LISTS; v++) {
      int code;
      fuzz_goal_end e = fuzz_run_goal(name, arity, v, STEP_BUDGET, &code);
      frame_undo(&driver);
      counts->goals++;
      if (e == FUZZ_GOAL_BOUNDED) counts->bounded++;
      if (e == FUZZ_GOAL_ESCAPED) counts->escaped++;
    }
  for (int r = 0; r < 5; r++) integer_registers[r] = 100 + r;  // a goal may set them
}

struct run_args {
  long iterations;
  unsigned seed;
  long first;
};

void write_text(const char* path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

int run(void* p) {
  const run_args* args = static_cast<const run_args*>(p);
  start_engine();
  std::vector<std::string> seeds = {lists_seed(), switch_seed(), constants_seed(), control_seed(), HAND_SEED};
  const size_t own_seeds = seeds.size();
  std::vector<std::string> corpus = corpus_seeds();
  // Unmutated, every seed of the harness's own loads, and the corpus's mostly do (one may
  // define a builtin's name, say); each loaded seed runs as a mutant would.
  std::mt19937 seed_rng(args->seed);
  run_counts runs;
  size_t corpus_loaded = 0;
  for (size_t k = 0; k < own_seeds + corpus.size(); k++) {
    const std::string& text = k < own_seeds ? seeds[k] : corpus[k - own_seeds];
    write_text("fuzz-last.b", text);
    int code = load_code(intern_atom(&driver, "fuzz-last.b"));
    frame_undo(&driver);
    if (code != 0 && k < own_seeds) {
      std::fprintf(stderr, "fuzz_loader: seed %zu does not load (answer %d); it is fuzz-last.b\n", k, code);
      return 1;
    }
    if (code != 0) continue;
    run_module(seed_rng, &runs);
    if (k >= own_seeds) {
      seeds.push_back(text);
      corpus_loaded++;
    }
    if (k % 32 == 31) start_engine();
  }
  if (corpus_loaded < 100) {
    std::fprintf(stderr, "fuzz_loader: only %zu of the %zu corpus files in %s load\n", corpus_loaded,
                 corpus.size(), fuzz_paths::corpus);
    return 1;
  }
  start_engine();
  long counts[3] = {0, 0, 0};  // successes, failures, errors
  long failures = 0;
  for (long i = args->first; i < args->first + args->iterations; i++) {
    std::seed_seq iteration_seed{args->seed, static_cast<unsigned>(i), static_cast<unsigned>(i >> 32)};
    mutator m{std::mt19937(iteration_seed)};
    fuzz_note_input("fuzz_loader", args->seed, i);
    std::string text = seeds[m.below(seeds.size())];
    for (size_t k = 1 + m.below(3); k > 0; k--) m.mutate(text);
    write_text("fuzz-last.b", text);
    word file = intern_atom(&driver, "fuzz-last.b");
    stream_object* input_before = current_input();
    int depth_before = input_stack_index;
    int code = load_code(file);
    frame_undo(&driver);
    counts[code == 0 ? 0 : code < 0 ? 1 : 2]++;
    bool input_kept = current_input() == input_before && input_stack_index == depth_before;
    bool registers_kept = true;
    for (int r = 0; r < 5; r++) registers_kept = registers_kept && integer_registers[r] == 100 + r;
    if (!input_kept || modes.system_mode || !registers_kept) {
      std::string kept = "fuzz-fail-" + std::to_string(args->seed) + "-" + std::to_string(i) + ".b";
      write_text(kept.c_str(), text);
      std::fprintf(stderr, "fuzz_loader: iteration %ld (seed %u, answer %d) left %s; its file is %s\n", i,
                   args->seed, code,
                   !input_kept ? "the input changed" : modes.system_mode ? "the system mode on" : "registers changed",
                   kept.c_str());
      failures++;
      start_engine();
      continue;
    }
    if (code == 0) run_module(m.rng, &runs);
    if (i % 16 == 15) s_reclaim(&driver);
    if (i % 512 == 511) start_engine();  // the tables fill with the modules of every name a mutation made
  }
  std::printf("fuzz_loader: %ld loads (seed %u, from %ld; %zu seeds): %ld installed, %ld failed, %ld refused with "
              "an error; %ld goals run, %ld of them to the step bound, %ld ended past errorset\n",
              args->iterations, args->seed, args->first, seeds.size(), counts[0], counts[1], counts[2], runs.goals,
              runs.bounded, runs.escaped);
  if (failures) std::fprintf(stderr, "fuzz_loader: %ld iterations failed\n", failures);
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  run_args args{argc > 1 ? std::atol(argv[1]) : 1200, argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 1u,
                argc > 3 ? std::atol(argv[3]) : 0};
  return run_engine_thread(run, &args, argv[0]);
}
