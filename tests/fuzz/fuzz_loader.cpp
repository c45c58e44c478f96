// Fuzzing the byte-code loader: mutations of a seed corpus of module files are loaded with
// b_load/1 in-process, and every load must end in success, failure or an error code, with the
// input closed, the system mode off and the integer registers untouched; a signal ends the
// run (and fails the test). The seeds are files the test assembler writes, one written by
// hand, and what orvelpc writes for the programs of its differential test.
//
//   fuzz_loader32 [iterations [seed]]     (defaults: 2000 iterations, seed 1)
//
// The file under load is kept as fuzz-last.b in the current directory, so that the input of
// a run that dies is at hand.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "adapters.h"
#include "areas.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "bytecode_asm.h"
#include "bytecode_program.h"
#include "compile_driver.h"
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
#include "test_paths.h"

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

// The compiler's files for the differential test's programs, compiled in this engine, in the
// order of their names.
std::vector<std::string> compiled_seeds() {
  std::vector<std::filesystem::path> sources;
  for (const auto& e : std::filesystem::directory_iterator(test_paths::orvelpc_programs))
    if (e.path().extension() == ".pl") sources.push_back(e.path());
  std::sort(sources.begin(), sources.end());
  std::vector<std::string> out;
  for (const std::filesystem::path& p : sources) {
    std::ifstream in(p, std::ios::binary);
    std::string source((std::istreambuf_iterator<char>(in)), {});
    orvelpc::reporter rep(p.string());
    orvelpc::compile_result r = orvelpc::compile_text(source.data(), source.size(), p.stem().string(), rep);
    if (r.ok) out.push_back(r.text);
  }
  return out;
}

// ---- mutations ---------------------------------------------------------------------------------
struct mutator {
  std::mt19937 rng;
  size_t below(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; }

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

  void mutate(std::string& t) {
    switch (below(10)) {
      case 0: case 1: case 2: case 3: {  // a changed number: counts, code words, operands
        auto at = numbers(t);
        if (at.empty()) return;
        auto [p, n] = at[below(at.size())];
        t.replace(p, n, value(std::strtol(t.substr(p, n).c_str(), nullptr, 10)));
        return;
      }
      case 4:  // truncation
        t.resize(below(t.size() + 1));
        return;
      case 5: {  // a term dropped, doubled or moved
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
      case 6: {  // a byte changed
        if (t.empty()) return;
        static const char bytes[] = "0123456789,.[]()'|-_ az";
        t[below(t.size())] = bytes[below(sizeof bytes - 1)];
        return;
      }
      case 7: {  // an unknown opcode or a huge word at a code word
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

void start_engine() { fuzz_start_engine("fuzz_loader"); }

// b_load of the file: its error code, 0 after success, -1 after failure.
int load_code(word file) { return fuzz_call_on_atom(bi_b_load_1, file); }

struct run_args {
  long iterations;
  unsigned seed;
};

int run(void* p) {
  const run_args* args = static_cast<const run_args*>(p);
  start_engine();
  std::vector<std::string> seeds = {lists_seed(), switch_seed(), constants_seed(), control_seed(), HAND_SEED};
  for (std::string& text : compiled_seeds()) seeds.push_back(std::move(text));
  // Unmutated, every seed loads: otherwise the mutations would start from a refused file.
  for (size_t k = 0; k < seeds.size(); k++) {
    std::ofstream("fuzz-last.b", std::ios::binary | std::ios::trunc) << seeds[k];
    int code = load_code(intern_atom(&driver, "fuzz-last.b"));
    frame_undo(&driver);
    if (code != 0) {
      std::fprintf(stderr, "fuzz_loader: seed %zu does not load (answer %d); it is fuzz-last.b\n", k, code);
      return 1;
    }
  }
  mutator m{std::mt19937(args->seed)};
  long counts[3] = {0, 0, 0};  // successes, failures, errors
  for (int r = 0; r < 5; r++) integer_registers[r] = 100 + r;
  for (long i = 0; i < args->iterations; i++) {
    std::string text = seeds[m.below(seeds.size())];
    for (size_t k = 1 + m.below(3); k > 0; k--) m.mutate(text);
    std::ofstream("fuzz-last.b", std::ios::binary | std::ios::trunc) << text;
    word file = intern_atom(&driver, "fuzz-last.b");
    int code = load_code(file);
    frame_undo(&driver);
    counts[code == 0 ? 0 : code < 0 ? 1 : 2]++;
    bool input_closed = current_input() == input_stream_stack[0] && input_stack_index == 0;
    bool registers_kept = true;
    for (int r = 0; r < 5; r++) registers_kept = registers_kept && integer_registers[r] == 100 + r;
    if (!input_closed || modes.system_mode || !registers_kept) {
      std::fprintf(stderr, "fuzz_loader: iteration %ld (seed %u, answer %d) left %s; its file is fuzz-last.b\n",
                   i, args->seed, code,
                   !input_closed ? "the input open" : modes.system_mode ? "the system mode on" : "registers changed");
      return 1;
    }
    if (i % 64 == 63) s_reclaim(&driver);
    if (i % 512 == 511) {
      start_engine();  // the tables fill with the modules of every name a mutation made
      for (int r = 0; r < 5; r++) integer_registers[r] = 100 + r;
    }
  }
  std::printf("fuzz_loader: %ld loads (seed %u): %ld installed, %ld failed, %ld refused with an error\n",
              args->iterations, args->seed, counts[0], counts[1], counts[2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  run_args args{argc > 1 ? std::atol(argv[1]) : 2000, argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 1u};
  return run_engine_thread(run, &args, argv[0]);
}
