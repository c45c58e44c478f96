// Fuzzing restore/1: base states are saved and mutants of them are restored in-process. The
// bases: a program holding every kind of record (clauses with floats, strings, ground and open
// parts, term records in arrays of every kind, a network, array registers, a 300-byte atom,
// streams kept in clauses, byte-code modules with and without constants, one of them what
// orvelpc makes of a program), an array kept in a clause and nothing else, and a module of
// orvelpc's alone. The mutations know the file's layout (saved_state.cpp): truncations, bit
// flips, header words, each cell's value, tag, small, mark and name bytes (the tags of record
// cells, object handles and pointers above all), procedure node fields, the atoms and the
// record chain's data, and in that the code words, switch rows and constants of the modules.
//
// A refusal of any kind is a pass, provided it leaves the program unchanged (compared as the
// bytes a save of it would write). A mutant that restores must give a sound program: its own
// state passes the restore's checks, listing/0 succeeds, a heap collection survives it, every
// predicate runs (a few argument lists under errorset/2, with a bound on its steps), and a
// save of it writes a state that passes the checks. Before the mutants, every clause link
// turned into a cycle must be refused as damaged. A signal or a sanitizer report ends the run.
//
//   fuzz_restore32 [iterations [seed [first]]]   (defaults: 2000 iterations, seed 1, first 0)
//
// Iteration i of a seed mutates from a generator seeded with (seed, i) alone, so
// `fuzz_restore32 1 SEED I` takes up iteration I again. A failing iteration is reported, its
// mutant kept as fuzz-fail-SEED-I.state, and the run goes on; the exit code is 1 when any
// failed. The mutant under test is kept as fuzz-last.state in the current directory.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "adapters.h"
#include "arrays.h"
#include "areas.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "bytecode.h"
#include "clause_heap.h"
#include "fixed_atoms.h"
#include "bytecode_program.h"
#include "engine_modes.h"
#include "engine_thread.h"
#include "fuzz_engine.h"
#include "heap_gc.h"
#include "interpreter.h"
#include "jump.h"
#include "modules.h"
#include "object_records.h"
#include "operators.h"
#include "proc_table.h"
#include "registers.h"
#include "saved_state.h"
#include "startup_registration.h"
#include "stream.h"
#include "stream_kinds.h"

namespace {

// A module with constants (a structure, a list, a float) and one without.
const char* const MODULE_WITH_CONSTANTS =
    "module(mc,5,15,13,0,0,[k,1,2]).\n"
    "atom([g,h,'[]',b,a]).\n"
    "code([93,114,1,1,1,0,14,1,20,256,1,20,256,768,92]).\n"
    "heap([1,55,5,4,5,23,9,8,11,3,6,4,1,2,8,4,\n"
    "7,4,9,4,7,8,0,2,1074003968,2]).\n";
const char* const MODULE_PLAIN =
    "module(mn,2,22,0,0,1,[p,0,2,q,0,12]).\n"
    "atom([p1,q1]).\n"
    "code([93,114,2,0,0,70,1,59,1,5,89,0,2,0,0,70,1,59,1,6,89,0]).\n"
    "extern([write,1]).\n";

// The bases' programs. fuzz_ob.b is orvelpc's output for a program of the corpus.
const char* const PROGRAM =
    ":- b_load(fuzz_mc), b_load(fuzz_mn), b_load(fuzz_ob).\n"
    "f(1, 2.5, \"str\", g(X, Y, X), [a, b|T]).\n"
    "f(2, -3.25, 'ground one', g(h(i), [1, 2, 3]), k).\n"
    "r(X) :- f(X, _, _, _, _), X > 1, write(X).\n"
    "r(X) :- k(X), p, q.\n"
    ":- create_array(4, A1), set_array(A1, 0, foo(Z, 1.5)), set_array(A1, 1, run_time_atom),\n"
    "   set_array(A1, 2, [p, q, W]), set_array(A1, 3, 7.75),\n"
    "   create_array(1, 4, A2), set_array(A2, 2, 200),\n"
    "   create_array(2, 3, A3), set_array(A3, 1, 30000),\n"
    "   create_array(4, 2, A4), set_array(A4, 0, 123456789),\n"
    "   create_neuron(2, 3, 1, N),\n"
    "   array_register(0, _, A1), array_register(1, _, A2), array_register(5, _, N),\n"
    "   assert(arrays(A1, A2, A3, A4)), assert(net(N)), op(700, xfx, ===>).\n"
    ":- tell(fuzz_told, O), see(fuzz_program, I), current_fp(CI, CO),\n"
    "   assert(streams(O, I, [CI, CO|O])), assert((out(X) :- streams(S, _, _), write(S, X))).\n";
const char* const ARRAY_PROGRAM = ":- create_array(1, 1, A), assert(arr(A)).\n";
const char* const MODULE_PROGRAM = ":- b_load(fuzz_ob).\n";
// The corpus file the module bases load: switch rows, constants, cuts and calls of builtins.
const char* const CORPUS_MODULE = "o_control.b";

frame& driver = fuzz_driver;

void start_engine() { fuzz_start_engine("fuzz_restore"); }

int call_on_atom(pred_fn entry, word name) { return fuzz_call_on_atom(entry, name); }

int call_plain(pred_fn entry) {
  handler h;
  push_handler(&h);
  if (HANDLER_SET(&h)) return h.code;
  step r = call_builtin(&driver, entry, {});
  pop_handler(&h);
  return r == SUCCEED ? 0 : -1;
}

// The program as a save would write it (without the collection a save runs first).
std::vector<unsigned char> snapshot() {
  size_t n = 0;
  unsigned char* bytes = serialize_state(&n);
  if (!bytes) {
    std::fprintf(stderr, "fuzz_restore: no memory for a snapshot\n");
    std::exit(2);
  }
  std::vector<unsigned char> v(bytes, bytes + n);
  std::free(bytes);
  return v;
}

void write_file(const char* path, const std::vector<unsigned char>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t word_at(const std::vector<unsigned char>& s, size_t at) {
  return s[at] | s[at + 1] << 8 | s[at + 2] << 16 | static_cast<uint32_t>(s[at + 3]) << 24;
}
void set_word(std::vector<unsigned char>& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) s[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// States whose clause links run in a cycle: each clause linked to itself, and the clause at
// the end of each chain linked back to the chain's first clause.
std::vector<std::vector<unsigned char>> cycle_mutants(const std::vector<unsigned char>& s) {
  constexpr size_t HEADER = 44;
  constexpr unsigned CLAUSE_TAG = 58, ATOM_TAG = 4;
  uint32_t low = word_at(s, 0), base = word_at(s, 16);
  auto tag = [&](size_t i) { return s[HEADER + 8 * i + 6]; };
  auto link_at = [&](size_t i) { return HEADER + 8 * (i + 3); };
  std::vector<size_t> clauses, targets;
  for (size_t i = 0; i < low; i++)
    if (tag(i) == CLAUSE_TAG && s[link_at(i) + 6] != ATOM_TAG) {
      clauses.push_back(i);
      uint32_t next = word_at(s, link_at(i));
      if (next) targets.push_back((next - base) / 8);
    }
  std::vector<std::vector<unsigned char>> mutants;
  for (size_t c : clauses) {
    std::vector<unsigned char> m = s;
    set_word(m, link_at(c), base + 8 * static_cast<uint32_t>(c));
    mutants.push_back(m);
    bool first = std::find(targets.begin(), targets.end(), c) == targets.end();
    if (!first || !word_at(s, link_at(c))) continue;
    size_t last = c;
    while (word_at(s, link_at(last))) last = (word_at(s, link_at(last)) - base) / 8;
    m = s;
    set_word(m, link_at(last), base + 8 * static_cast<uint32_t>(c));
    mutants.push_back(m);
  }
  return mutants;
}

// ---- the layout of a state --------------------------------------------------------------------
constexpr size_t HEADER = 44, CELL = 8, NODE = 16;
constexpr unsigned CLAUSE_TAG = 58;

// What an array of the record chain's data holds, for the mutations that aim at a module.
enum region_kind { R_OTHER, R_CODE, R_ROWS, R_CONSTANTS, R_CALLEES, R_BLOCK };
struct chain_region {
  size_t at, bytes;
  region_kind kind;
};

// The record chain's data of the program in place, as serialize_state writes it: where each
// array's elements lie in a state of `size` bytes (they end where the registers begin).
std::vector<chain_region> chain_regions(size_t size) {
  std::vector<std::pair<const cell*, region_kind>> module_arrays;
  void* def;
  if (find_dynamic_procedure(ATOM_MODULE_FACT, 7, &def) == 1)
    for (const cell* r = first_clause(static_cast<cell*>(def)); r; r = clause_next(r)) {
      const region_kind kinds[] = {R_BLOCK, R_CODE, R_ROWS, R_CONSTANTS, R_CALLEES};
      for (int k = 0; k < 5; k++)
        if (is_object(record_head(r)[1 + k])) module_arrays.push_back({ptr_of(record_head(r)[1 + k]), kinds[k]});
    }
  std::vector<chain_region> out;
  size_t at = 0;
  for (const cell* r = static_cast<const cell*>(record_chain_head()); r; r = ptr_of(r[1])) {
    region_kind kind = R_OTHER;
    for (auto& [array, k] : module_arrays)
      if (array == r) kind = k;
    size_t bytes;
    if (r->tag == TAG_NETWORK_RECORD) bytes = 12;
    else if (array_kind(r) == KIND_TERMS) bytes = CELL * array_count(r);
    else if (kind == R_CONSTANTS) bytes = CELL * (array_count(r) / 2) + 4 * (array_count(r) % 2);
    else bytes = static_cast<size_t>(array_count(r)) * array_kind(r);
    out.push_back({at, bytes, kind});
    at += bytes;
  }
  size_t start = size - STATE_TRAILER_BYTES - 4 * std::size(array_registers) - at;
  for (chain_region& c : out) c.at += start;
  return out;
}

struct base_state {
  std::string name;                  // the file it is kept in
  std::vector<unsigned char> bytes;  // as saved
  std::vector<chain_region> regions;
};

struct mutator {
  std::mt19937 rng;
  size_t below(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; }
  template <class T, size_t N> T pick(const T (&a)[N]) { return a[below(N)]; }

  // A word near the saved heap, the procedure table or a count, or anything.
  uint32_t value(const std::vector<unsigned char>& s, uint32_t old) {
    uint32_t base = word_at(s, 16), end = word_at(s, 20);
    switch (below(7)) {
      case 0: return old + 8 * (static_cast<uint32_t>(below(9)) - 4);
      case 1: return base + 8 * static_cast<uint32_t>(below((end - base) / 8 + 2));
      case 2: return end - 8 * static_cast<uint32_t>(below(64));
      case 3: return static_cast<uint32_t>(below(70000));
      case 4: return 0xFFFFFFFFu - static_cast<uint32_t>(below(4));
      case 5: return old + static_cast<uint32_t>(1 + below(7));  // inside a cell
      default: return static_cast<uint32_t>(rng());
    }
  }

  // A tag a cell may hold, one only a marker or a header has, or none at all.
  unsigned char tag() {
    static const unsigned char tags[] = {TAG_REF, TAG_UNBOUND, TAG_INT, TAG_FLOAT, TAG_ATOM, TAG_STRUCT,
                                         TAG_LIST, TAG_STATIC_STRUCT, TAG_STATIC_LIST, TAG_STREAM, TAG_OBJECT,
                                         TAG_ARG_SLOT, TAG_VAR_SLOT, TAG_CLAUSE_REF, TAG_TRAIL_MARK,
                                         TAG_CLAUSE_LIST, TAG_RECORD_HEADER, TAG_ARRAY_RECORD,
                                         TAG_NETWORK_RECORD, TAG_VOID_VAR, TAG_NEVER_USED, 13};
    return below(8) == 0 ? static_cast<unsigned char>(rng()) : pick(tags);
  }

  // A cell to change: any, or (half the time) one whose tag says it holds a pointer, an
  // object or a stream, a slot, or a header.
  size_t some_cell(const std::vector<unsigned char>& s, size_t cells) {
    size_t any = HEADER + CELL * below(cells);
    if (below(2)) return any;
    std::vector<size_t> aimed;
    for (size_t i = 0; i < cells; i++) {
      unsigned t = s[HEADER + CELL * i + 6];
      if (t == TAG_OBJECT || t == TAG_STREAM || (t >= TAG_FLOAT && t <= TAG_STATIC_LIST && t != TAG_ATOM) ||
          t == TAG_ARG_SLOT || t == TAG_VAR_SLOT || t >= TAG_CLAUSE_LIST)
        aimed.push_back(HEADER + CELL * i);
    }
    return aimed.empty() ? any : aimed[below(aimed.size())];
  }

  // A cell of a clause or term record (header, head, body, names), given a tag.
  bool record_cell_tag(std::vector<unsigned char>& s, size_t low) {
    uint32_t base = word_at(s, 16);
    std::vector<size_t> records;
    for (size_t i = 0; i < low; i++)
      if (s[HEADER + CELL * i + 6] == CLAUSE_TAG) records.push_back(i);
    if (records.empty()) return false;
    size_t r = records[below(records.size())];
    size_t end = (word_at(s, HEADER + CELL * (r + 4)) - base) / CELL;
    if (end <= r || end > low) end = r + 6;
    size_t at = HEADER + CELL * (r + below(end - r));
    s[at + 6] = below(2) ? static_cast<unsigned char>(TAG_STREAM) : tag();
    return true;
  }

  // A word of a module's code (an opcode or an operand at an edge), switch rows, constants
  // or callee table, in the record chain's data.
  bool module_data(std::vector<unsigned char>& s, const std::vector<chain_region>& regions) {
    std::vector<const chain_region*> aimed;
    for (const chain_region& c : regions)
      if (c.kind != R_OTHER && c.bytes >= 4 && c.at + c.bytes <= s.size()) aimed.push_back(&c);
    if (aimed.empty()) return false;
    const chain_region& c = *aimed[below(aimed.size())];
    if (c.kind == R_CODE) {
      std::vector<instruction_word> code(c.bytes / 2);
      std::memcpy(code.data(), s.data() + c.at, 2 * code.size());
      std::vector<size_t> starts;
      for (size_t at = 0; at < code.size();) {
        size_t n = instruction_length_in(code.data(), code.size(), at);
        if (n == 0) break;
        starts.push_back(at);
        at += n;
      }
      if (starts.size() < 3) return false;
      size_t at = starts[2 + below(starts.size() - 2)];
      size_t n = instruction_length_in(code.data(), code.size(), at);
      if (n == 1 || below(3) == 0) {
        code[at] = static_cast<instruction_word>(below(OPCODE_COUNT + 2));
      } else {
        size_t w = at + 1 + below(n - 1);
        const long edges[] = {0, 1, 2, 255, 256, 511, 512, 767, 768, 769, 1023, 1024, 65535,
                              static_cast<long>(code[w]) - 1, static_cast<long>(code[w]) + 1,
                              static_cast<long>(starts[below(starts.size())])};
        code[w] = static_cast<instruction_word>(pick(edges));
      }
      std::memcpy(s.data() + c.at, code.data(), 2 * code.size());
      return true;
    }
    if (c.kind == R_CONSTANTS || c.kind == R_BLOCK) {  // cells
      if (c.bytes < CELL) return false;
      size_t at = c.at + CELL * below(c.bytes / CELL);
      if (below(2)) s[at + 6] = tag();
      else set_word(s, at, pick({0u, 1u, 2u, 5u, 0xFFFFu, 0x7FFFFFFFu, static_cast<uint32_t>(c.bytes / CELL)}));
      return true;
    }
    size_t at = c.at + 4 * below(c.bytes / 4);  // rows and callees: words
    set_word(s, at, pick({0u, 1u, 2u, 255u, 256u, 0xFFFFu, 0x10000u, 0xFFFFFFFFu, word_at(s, at) + 1}));
    return true;
  }
  uint32_t pick(std::initializer_list<uint32_t> l) { return *(l.begin() + below(l.size())); }

  void mutate(std::vector<unsigned char>& s, const std::vector<chain_region>& regions) {
    if (s.size() < HEADER) {
      if (!s.empty()) s.resize(below(s.size()));
      return;
    }
    uint32_t low = word_at(s, 0), high = word_at(s, 4), nodes = word_at(s, 8);
    size_t cells = size_t{low} + high;
    size_t cells_end = HEADER + CELL * cells;
    bool cells_whole = cells > 0 && cells_end <= s.size();
    switch (below(13)) {
      case 0:  // cut short
        s.resize(below(s.size()));
        return;
      case 1: {  // a bit flipped anywhere
        size_t at = below(s.size());
        s[at] ^= static_cast<unsigned char>(1u << below(8));
        return;
      }
      case 2:  // a header word
        set_word(s, 4 * below(11), value(s, word_at(s, 4 * below(11))));
        return;
      case 3: case 4: {  // a cell's value (pointers among them)
        if (!cells_whole) return;
        size_t at = some_cell(s, cells);
        set_word(s, at, value(s, word_at(s, at)));
        return;
      }
      case 5: case 6: {  // a cell's tag
        if (!cells_whole) return;
        s[some_cell(s, cells) + 6] = tag();
        return;
      }
      case 7: {  // a cell's mark, small or name byte
        if (!cells_whole) return;
        size_t at = some_cell(s, cells) + 4 + below(4);
        if (at % CELL == 6) at--;
        s[at] = pick({0u, 1u, 2u, 3u, 127u, 128u, 254u, 255u}) & 0xFF;
        return;
      }
      case 8:  // a record's cell made a stream or another tag
        if (cells_whole && low <= cells) record_cell_tag(s, low);
        return;
      case 9: {  // a procedure node's field
        if (!nodes || cells_end + NODE * size_t{nodes} > s.size()) return;
        size_t at = cells_end + NODE * below(nodes);
        size_t field = below(4);
        if (field == 0)
          s[at + below(4)] ^= static_cast<unsigned char>(1u << below(8));
        else
          set_word(s, at + 4 * field, value(s, word_at(s, at + 4 * field)));
        return;
      }
      case 10: case 11:  // a module's code, rows, constants or callees
        if (module_data(s, regions)) return;
        [[fallthrough]];
      default: {  // a word past the nodes: atoms, the chain's data, the registers, the trailer
        size_t from = cells_end + NODE * size_t{nodes};
        if (from + 4 > s.size()) return;
        size_t at = from + below(s.size() - from - 3);
        set_word(s, at, value(s, word_at(s, at)));
        return;
      }
    }
  }
};

struct run_args {
  long iterations;
  unsigned seed;
  long first;
};

// Steps each predicate call of a restored program may take, and how many predicates run.
constexpr long STEP_BUDGET = 300;
constexpr size_t MAX_PREDICATES_RUN = 10;

// Makes a base: a fresh engine, the program consulted (atom and array extras by `extra`),
// the heap collected, the state saved as `name` and checked; it must restore to itself.
bool make_base(const char* program, const char* name, bool extra, base_state* b) {
  start_engine();
  std::ofstream("fuzz_program.pl", std::ios::binary | std::ios::trunc) << program;
  if (call_on_atom(bi_consult_1, intern_atom(&driver, "fuzz_program.pl")) != 0) {
    std::fprintf(stderr, "fuzz_restore: the program of %s does not load\n", name);
    return false;
  }
  if (extra) {
    // A 300-byte run-time atom, held by a term element.
    std::string long_name(300, 'x');
    long_name[0] = 'L';
    word long_atom = intern_atom(&driver, long_name.c_str());
    cell* handle = local_push(object_handle(array_registers[0]));
    cell* index = local_push(int_cell(2));
    cell* value = local_push(atom_cell(long_atom));
    call_builtin(&driver, bi_set_array_3, {handle, index, value});
  }
  frame_undo(&driver);
  s_reclaim(&driver);
  b->name = name;
  b->bytes = snapshot();
  b->regions = chain_regions(b->bytes.size());
  const char* why = nullptr;
  if (check_saved_state(b->bytes.data(), b->bytes.size(), &why) != STATE_OK) {
    std::fprintf(stderr, "fuzz_restore: the state %s is refused: %s\n", name, why);
    return false;
  }
  write_file(name, b->bytes);
  int code = call_on_atom(bi_restore_1, intern_atom(&driver, name));
  frame_undo(&driver);
  if (code != JMP_UNBREAK || snapshot() != b->bytes) {
    std::vector<unsigned char> now = snapshot();
    size_t at = 0;
    while (at < now.size() && at < b->bytes.size() && now[at] == b->bytes[at]) at++;
    std::fprintf(stderr, "fuzz_restore: the state %s does not restore to itself (answer %d, %zu bytes, then %zu, "
                 "first difference at %zu)\n", name, code, b->bytes.size(), now.size(), at);
    return false;
  }
  return true;
}

// What is unsound in the program a mutant restored, or null: its state fails the checks,
// listing/0 does not succeed, or a save of it (after a collection and a run of every
// predicate) writes a state that fails them.
const char* unsound_program(std::mt19937& rng, std::string* detail) {
  const char* why = nullptr;
  std::vector<unsigned char> now = snapshot();
  if (check_saved_state(now.data(), now.size(), &why) != STATE_OK) {
    *detail = why;
    return "restored a program that fails the checks";
  }
  s_reclaim(&driver);
  int listed = call_plain(bi_listing_0);
  frame_undo(&driver);
  if (listed != 0) {
    *detail = "answer " + std::to_string(listed);
    return "restored a program that listing/0 does not list";
  }
  std::vector<std::pair<word, unsigned>> preds = fuzz_program_predicates();
  std::shuffle(preds.begin(), preds.end(), rng);
  if (preds.size() > MAX_PREDICATES_RUN) preds.resize(MAX_PREDICATES_RUN);
  for (auto [name, arity] : preds)
    for (unsigned v = 0; v < FUZZ_ARGUMENT_LISTS; v += 2) {
      int code;
      fuzz_run_goal(name, arity, v, STEP_BUDGET, &code);
      frame_undo(&driver);
    }
  s_reclaim(&driver);
  int saved = call_on_atom(bi_save_1, intern_atom(&driver, "fuzz-resaved.state"));
  frame_undo(&driver);
  if (saved != 0) {
    *detail = "answer " + std::to_string(saved);
    return "restored a program that save/1 does not save";
  }
  std::ifstream in("fuzz-resaved.state", std::ios::binary);
  std::vector<unsigned char> again((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (check_saved_state(again.data(), again.size(), &why) != STATE_OK) {
    *detail = why;
    return "restored a program whose saved state fails the checks";
  }
  return nullptr;
}

int run(void* p) {
  const run_args* args = static_cast<const run_args*>(p);
  start_engine();
  std::ofstream("fuzz_mc.b", std::ios::binary | std::ios::trunc) << MODULE_WITH_CONSTANTS;
  std::ofstream("fuzz_mn.b", std::ios::binary | std::ios::trunc) << MODULE_PLAIN;
  {
    std::ifstream in(std::string(fuzz_paths::corpus) + "/" + CORPUS_MODULE, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty()) {
      std::fprintf(stderr, "fuzz_restore: no %s in the corpus %s\n", CORPUS_MODULE, fuzz_paths::corpus);
      return 1;
    }
    std::ofstream("fuzz_ob.b", std::ios::binary | std::ios::trunc) << text;
  }
  std::vector<base_state> bases(3);
  if (!make_base(PROGRAM, "fuzz-pristine.state", true, &bases[0]) ||
      !make_base(ARRAY_PROGRAM, "fuzz-pristine-array.state", false, &bases[1]) ||
      !make_base(MODULE_PROGRAM, "fuzz-pristine-module.state", false, &bases[2]))
    return 1;
  size_t current = 2;  // the program in place: the last base made

  // Clause links in a cycle, in the base with every kind of record.
  auto restore_base = [&](size_t k) {
    int code = call_on_atom(bi_restore_1, intern_atom(&driver, bases[k].name.c_str()));
    frame_undo(&driver);
    current = k;
    return code == JMP_UNBREAK;
  };
  if (!restore_base(0)) {
    std::fprintf(stderr, "fuzz_restore: the state %s no longer restores\n", bases[0].name.c_str());
    return 1;
  }
  std::vector<std::vector<unsigned char>> cycles = cycle_mutants(bases[0].bytes);
  for (size_t i = 0; i < cycles.size(); i++) {
    write_file("fuzz-last.state", cycles[i]);
    word file = intern_atom(&driver, "fuzz-last.state");
    std::vector<unsigned char> before = snapshot();
    int code = call_on_atom(bi_restore_1, file);
    frame_undo(&driver);
    if (code != ERR_INPUT || snapshot() != before) {
      std::fprintf(stderr, "fuzz_restore: clause links in a cycle (mutant %zu, answer %d) were not refused as "
                   "damaged with the program unchanged; its file is fuzz-last.state\n", i, code);
      return 1;
    }
  }
  if (cycles.size() < 4) {
    std::fprintf(stderr, "fuzz_restore: only %zu clause-cycle mutants\n", cycles.size());
    return 1;
  }

  long counts[3] = {0, 0, 0};  // restored, failed, refused with an error
  long failures = 0;
  for (long i = args->first; i < args->first + args->iterations; i++) {
    std::seed_seq iteration_seed{args->seed, static_cast<unsigned>(i), static_cast<unsigned>(i >> 32)};
    mutator m{std::mt19937(iteration_seed)};
    fuzz_note_input("fuzz_restore", args->seed, i);
    size_t k = m.below(10);
    k = k < 6 ? 0 : k < 8 ? 1 : 2;
    if (k != current && !restore_base(k)) {
      std::fprintf(stderr, "fuzz_restore: the state %s no longer restores\n", bases[k].name.c_str());
      return 1;
    }
    std::vector<unsigned char> state = bases[k].bytes;
    for (size_t n = 1 + m.below(3); n > 0; n--) m.mutate(state, bases[k].regions);
    write_file("fuzz-last.state", state);
    word file = intern_atom(&driver, "fuzz-last.state");  // before the snapshot: it is new
    std::vector<unsigned char> before = snapshot();
    int code = call_on_atom(bi_restore_1, file);
    frame_undo(&driver);
    const char* fault = nullptr;
    std::string detail;
    if (code == JMP_UNBREAK) {
      counts[0]++;
      current = bases.size();  // the mutant's program
      fault = unsound_program(m.rng, &detail);
    } else {
      counts[code < 0 ? 1 : 2]++;
      if (snapshot() != before) fault = "was refused but changed the program";
    }
    if (fault) {
      failures++;
      std::string kept = "fuzz-fail-" + std::to_string(args->seed) + "-" + std::to_string(i) + ".state";
      write_file(kept.c_str(), state);
      std::fprintf(stderr, "fuzz_restore: iteration %ld (seed %u, base %s, answer %d) %s%s%s; its file is %s\n", i,
                   args->seed, bases[k].name.c_str(), code, fault, detail.empty() ? "" : ": ", detail.c_str(),
                   kept.c_str());
      if (!restore_base(k)) {
        std::fprintf(stderr, "fuzz_restore: the state %s no longer restores\n", bases[k].name.c_str());
        return 1;
      }
    }
  }
  std::printf("fuzz_restore: %ld mutants (seed %u, from %ld): %ld restored, %ld failed, %ld refused with an error\n",
              args->iterations, args->seed, args->first, counts[0], counts[1], counts[2]);
  if (failures) std::fprintf(stderr, "fuzz_restore: %ld iterations failed\n", failures);
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  run_args args{argc > 1 ? std::atol(argv[1]) : 2000, argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 1u,
                argc > 3 ? std::atol(argv[3]) : 0};
  return run_engine_thread(run, &args, argv[0]);
}
