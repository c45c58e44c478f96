// Fuzzing restore/1: a state holding every kind of record (clauses with floats, strings,
// ground and open parts, term records in arrays of every kind, a network, array registers, a
// 300-byte atom, byte-code modules with and without constants) is saved, and mutants of it
// (truncations, bit flips, random words over the header and over cells that hold pointers)
// are restored in-process. Every mutant must be refused with the program unchanged (compared
// as the bytes a save of it would write: heap, procedures, atoms, arrays, registers), or be
// restored into a program whose own state passes the restore's checks and survives a heap
// collection and a listing. Before them, every clause link turned into a cycle must be refused
// as damaged. A signal or a sanitizer report ends the run.
//
//   fuzz_restore32 [iterations [seed]]     (defaults: 3000 iterations, seed 1)
//
// The mutant under test is kept as fuzz-last.state in the current directory.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "adapters.h"
#include "areas.h"
#include "atom_table.h"
#include "builtin_table.h"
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

const char* const PROGRAM =
    ":- b_load(fuzz_mc), b_load(fuzz_mn).\n"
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
    "   assert(arrays(A1, A2, A3, A4)), assert(net(N)), op(700, xfx, ===>).\n";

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

struct mutator {
  std::mt19937 rng;
  size_t below(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; }

  // A word near the saved heap, the procedure table or a count, or anything.
  uint32_t value(const std::vector<unsigned char>& s, uint32_t old) {
    uint32_t base = word_at(s, 16), end = word_at(s, 20);
    switch (below(6)) {
      case 0: return old + 8 * (static_cast<uint32_t>(below(9)) - 4);
      case 1: return base + 8 * static_cast<uint32_t>(below((end - base) / 8 + 2));
      case 2: return end - 8 * static_cast<uint32_t>(below(64));
      case 3: return static_cast<uint32_t>(below(70000));
      case 4: return 0xFFFFFFFFu - static_cast<uint32_t>(below(4));
      default: return static_cast<uint32_t>(rng());
    }
  }

  void mutate(std::vector<unsigned char>& s) {
    if (s.size() < 44) {
      if (!s.empty()) s.resize(below(s.size()));
      return;
    }
    uint32_t low = word_at(s, 0), high = word_at(s, 4), nodes = word_at(s, 8);
    size_t cells_end = 44 + 8 * (size_t{low} + high);
    switch (below(7)) {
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
      case 3: case 4: {  // a cell's value (pointers among them) or its tag
        if (cells_end <= 44 || cells_end > s.size()) return;
        size_t at = 44 + 8 * below(size_t{low} + high);
        if (below(3) == 0)
          s[at + 6] = static_cast<unsigned char>(below(14) == 0 ? rng() : below(14));
        else
          set_word(s, at, value(s, word_at(s, at)));
        return;
      }
      case 5: {  // a procedure node's field
        if (!nodes || cells_end + 16 * size_t{nodes} > s.size()) return;
        size_t at = cells_end + 16 * below(nodes);
        size_t field = below(4);
        if (field == 0)
          s[at + below(4)] ^= static_cast<unsigned char>(1u << below(8));
        else
          set_word(s, at + 4 * field, value(s, word_at(s, at + 4 * field)));
        return;
      }
      default: {  // a word past the nodes: atoms, the chain's data, the registers, the trailer
        size_t from = cells_end + 16 * size_t{nodes};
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
};

int run(void* p) {
  const run_args* args = static_cast<const run_args*>(p);
  start_engine();
  std::ofstream("fuzz_mc.b", std::ios::binary | std::ios::trunc) << MODULE_WITH_CONSTANTS;
  std::ofstream("fuzz_mn.b", std::ios::binary | std::ios::trunc) << MODULE_PLAIN;
  std::ofstream("fuzz_program.pl", std::ios::binary | std::ios::trunc) << PROGRAM;
  if (call_on_atom(bi_consult_1, intern_atom(&driver, "fuzz_program.pl")) != 0) {
    std::fprintf(stderr, "fuzz_restore: the program does not load\n");
    return 1;
  }
  // A 300-byte run-time atom, held by a term element.
  std::string long_name(300, 'x');
  long_name[0] = 'L';
  word long_atom = intern_atom(&driver, long_name.c_str());
  {
    cell* handle = local_push(object_handle(array_registers[0]));
    cell* index = local_push(int_cell(2));
    cell* value = local_push(atom_cell(long_atom));
    call_builtin(&driver, bi_set_array_3, {handle, index, value});
  }
  frame_undo(&driver);
  s_reclaim(&driver);
  const std::vector<unsigned char> pristine = snapshot();
  const char* why = nullptr;
  if (check_saved_state(pristine.data(), pristine.size(), &why) != STATE_OK) {
    std::fprintf(stderr, "fuzz_restore: the pristine state is refused: %s\n", why);
    return 1;
  }
  write_file("fuzz-pristine.state", pristine);
  // Unmutated, the state restores to itself.
  int pristine_code = call_on_atom(bi_restore_1, intern_atom(&driver, "fuzz-pristine.state"));
  if (pristine_code != JMP_UNBREAK || snapshot() != pristine) {
    std::vector<unsigned char> now = snapshot();
    size_t at = 0;
    while (at < now.size() && at < pristine.size() && now[at] == pristine[at]) at++;
    std::fprintf(stderr, "fuzz_restore: the pristine state does not restore to itself (answer %d, %zu bytes, "
                 "then %zu, first difference at %zu)\n", pristine_code, pristine.size(), now.size(), at);
    return 1;
  }
  frame_undo(&driver);

  std::vector<std::vector<unsigned char>> cycles = cycle_mutants(pristine);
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

  mutator m{std::mt19937(args->seed)};
  long counts[3] = {0, 0, 0};  // restored, failed, refused with an error
  for (long i = 0; i < args->iterations; i++) {
    std::vector<unsigned char> state = pristine;
    for (size_t k = 1 + m.below(3); k > 0; k--) m.mutate(state);
    write_file("fuzz-last.state", state);
    word file = intern_atom(&driver, "fuzz-last.state");  // before the snapshot: it is new
    std::vector<unsigned char> before = snapshot();
    int code = call_on_atom(bi_restore_1, file);
    frame_undo(&driver);
    if (code == JMP_UNBREAK) {
      counts[0]++;
      std::vector<unsigned char> now = snapshot();
      if (check_saved_state(now.data(), now.size(), &why) != STATE_OK) {
        std::fprintf(stderr, "fuzz_restore: iteration %ld (seed %u) restored a program that fails the checks: %s\n",
                     i, args->seed, why);
        return 1;
      }
      s_reclaim(&driver);
      call_plain(bi_listing_0);
      frame_undo(&driver);
      // Back to the pristine program, so that every mutant meets the same one.
      if (call_on_atom(bi_restore_1, intern_atom(&driver, "fuzz-pristine.state")) != JMP_UNBREAK) {
        std::fprintf(stderr, "fuzz_restore: the pristine state no longer restores\n");
        return 1;
      }
      frame_undo(&driver);
      continue;
    }
    counts[code < 0 ? 1 : 2]++;
    // A network's sizes are any numbers: one too large for memory is error 16.
    bool expected = code == -1 || code == ERR_INPUT || code == ERR_MEMORY;
    if (!expected || snapshot() != before) {
      std::fprintf(stderr, "fuzz_restore: iteration %ld (seed %u, answer %d) %s; its file is fuzz-last.state\n", i,
                   args->seed, code, !expected ? "gave an unexpected answer" : "changed the program");
      return 1;
    }
  }
  std::printf("fuzz_restore: %ld mutants (seed %u): %ld restored, %ld failed, %ld refused with an error\n",
              args->iterations, args->seed, counts[0], counts[1], counts[2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  run_args args{argc > 1 ? std::atol(argv[1]) : 3000, argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 1u};
  return run_engine_thread(run, &args, argv[0]);
}
