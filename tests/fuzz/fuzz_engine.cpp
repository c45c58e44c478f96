// The engine a fuzz harness runs its inputs in: the start-up of the console programs, with a
// user stream that discards output and reads nothing, and the bounded running of goals.
//
// The bound is the engine's own interrupt poll: the solvers, the byte-code machine's entries
// and jumps, and the writer call the interrupt dialogue while interrupt_pending is set. While
// a bounded goal runs the flag stays set and the dialogue is a counter that raises abort (255)
// once the budget is spent, as an interrupt would; errorset/2 takes abort for an error, so
// the flag stays set and the next poll raises again until the jump leaves every guard.
#include "fuzz_engine.h"

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "adapters.h"
#include "areas.h"
#include "atom_table.h"
#include "arrays.h"
#include "builtin_table.h"
#include "bytecode.h"
#include "bytecode_program.h"
#include "clause_heap.h"
#include "drive.h"
#include "engine_modes.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "heap_gc.h"
#include "interpreter.h"
#include "interrupt.h"
#include "jump.h"
#include "modules.h"
#include "object_records.h"
#include "operators.h"
#include "proc_table.h"
#include "registers.h"
#include "startup_registration.h"
#include "stream.h"
#include "stream_kinds.h"
#include "unify.h"
#include "writer.h"

namespace {
int discard_put(int code, stream_object*) { return put_success(code); }
int nothing_to_get(frame*, stream_object*) { return -1; }

// ---- the budget ----------------------------------------------------------------------------------
long budget_left;
bool budget_spent;

void budget_step(frame*) {
  interrupt_pending = 1;
  if (budget_left-- > 0) return;
  budget_spent = true;
  raise_error(JMP_ABORT);
}

step refused(frame* f) {
  entry_check(f);
  raise_error(ERR_UNDEFINED);
}

struct row_name {
  const char* name;
  int arity;
};
const row_name REFUSED_ROWS[] = {
    {"halt", 0},   {"halt", 1},   {"system", 1},  {"system", 2},         {"sh", 0},
    {"s_child", 5}, {"s_wait", 3}, {"s_sleep", 1}, {"set_exit_timer", 1}, {"s_kill", 2},
    {"rename", 2},
};
// The rows a layer above this program provides (break levels, the edit buffer): here they
// hold a stand-in that names itself on standard error.
const int ABOVE_ROWS[] = {
#define BUILTIN(row, name, arity, entry)
#define ABOVE(row, name, arity, entry) row,
#include "builtin_table.def"
#undef ABOVE
#undef BUILTIN
};

// The kernel rows as the harness runs them (the table is the kernel's own, changed before it
// is registered, so a call by name and a call by row number meet the same entry).
void bound_the_rows() {
  for (builtin_row* r = kernel_builtin_rows; r->name; r++) {
    for (const row_name& n : REFUSED_ROWS)
      if (std::strcmp(r->name, n.name) == 0 && r->arity == n.arity) r->entry = refused;
    // The Windows-function rows load libraries, call any address and read and write any
    // memory, unchecked by design: random arguments would only find the machine's faults.
    if (std::strncmp(r->name, "win", 3) == 0 && std::strcmp(r->name, "winGetWinMainArgs") != 0)
      r->entry = refused;
  }
  for (int row : ABOVE_ROWS) kernel_builtin_rows[row].entry = refused;
}

step no_more(frame*, frame*) { return FAIL; }

// The cells of argument i (from 1) of list `variant`, written at *at (advanced past the
// cells a list takes): a short list's pairs follow the arguments.
cell argument(unsigned variant, unsigned i, cell** at, word atom_a) {
  static const word integers[] = {0, 1, -1, 2, 255, 256, 65535, 65536, 2147483647};
  unsigned kind = variant == 0 ? 0 : (i + variant) % 4;
  switch (kind) {
    case 0: return unbound_cell();
    case 1: return variant == 2 ? atom_cell(ATOM_NIL) : atom_cell(atom_a);
    case 2: return int_cell(integers[(i * 3 + variant) % (sizeof integers / sizeof integers[0])]);
    default: {
      // [1, a, X] (variant 1), [X, X | T] (variant 3), [[]] otherwise.
      cell* p = *at;
      if (variant == 1) {
        p[0] = int_cell(1), p[1] = list_cell(p + 2);
        p[2] = atom_cell(atom_a), p[3] = list_cell(p + 4);
        p[4] = unbound_cell(), p[5] = atom_cell(ATOM_NIL);
      } else if (variant == 3) {
        p[0] = unbound_cell(), p[1] = list_cell(p + 2);
        p[2] = ref_cell(p), p[3] = unbound_cell();
        p[4] = p[5] = int_cell(0);
      } else {
        p[0] = atom_cell(ATOM_NIL), p[1] = atom_cell(ATOM_NIL);
        p[2] = p[3] = p[4] = p[5] = int_cell(0);
      }
      *at = p + 6;
      return list_cell(p);
    }
  }
}

// Out of line, so that nothing it keeps in registers is live where the handler lands.
[[gnu::noinline]] void start_goal(word name, unsigned arity, unsigned variant, word errorset, word atom_a,
                                  long budget) {
  frame d{};
  entry_check(&d);
  cell* g = global_alloc(&d, 3 + 1 + arity + 6 * arity);  // may collect; nothing held yet
  cell* goal = g + 3;
  cell* lists = goal + 1 + arity;
  g[0] = atom_cell(errorset);
  g[2] = unbound_cell();
  goal[0] = atom_cell(name);
  for (unsigned i = 1; i <= arity; i++) goal[i] = argument(variant, i, &lists, atom_a);
  while (lists < goal + 1 + 7 * arity) *lists++ = int_cell(0);
  g[1] = arity ? struct_cell(goal, arity) : atom_cell(name);
  local_push(struct_cell(g, 2));  // call/1's argument
  budget_left = budget;
  budget_spent = false;
  interrupt_dialogue_hook = budget_step;
  interrupt_prompt_hook = budget_step;
  interrupt_pending = 1;
  run_goal(bi_call_1, no_more);
}
}  // namespace

frame fuzz_driver;

namespace {
const char* noted_harness = "fuzz";
unsigned noted_seed;
std::atomic<long> noted_iteration{-1};
std::atomic<long> notes{0};
void report_noted_input() {
  std::fprintf(stderr, "%s: died at iteration %ld of seed %u (take it up again with: 1 %u %ld)\n", noted_harness,
               noted_iteration.load(), noted_seed, noted_seed, noted_iteration.load());
}
// An input that runs on for a minute without a new note is in a loop that polls nothing (the
// step budget cannot end it): named as a failure instead of a hang.
void watch_for_loops() {
  long last = -1;
  int still = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long n = notes.load();
    still = n == last ? still + 1 : 0;
    last = n;
    if (still == 60) {
      std::fprintf(stderr, "%s: iteration %ld of seed %u runs on in a loop that polls nothing (take it up again "
                   "with: 1 %u %ld)\n", noted_harness, noted_iteration.load(), noted_seed, noted_seed,
                   noted_iteration.load());
      std::_Exit(1);
    }
  }
}
}  // namespace

void fuzz_note_input(const char* harness, unsigned seed, long iteration) {
  static bool set = [] {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(report_noted_input);
#endif
    std::thread(watch_for_loops).detach();
    return true;
  }();
  (void)set;
  (void)report_noted_input;
  noted_harness = harness;
  noted_seed = seed;
  noted_iteration = iteration;
  notes++;
  // Kept on disk too: a fault the sanitizer cannot report (a jump through a clobbered buffer
  // ends in a nested fault) skips the death callback, and this file still names the input.
  if (std::FILE* out = std::fopen("fuzz-last.iteration", "w")) {
    std::fprintf(out, "%s 1 %u %ld\n", harness, seed, iteration);
    std::fclose(out);
  }
}

void fuzz_start_engine(const char* program) {
  close_all_streams();
  release_work_areas();
  area_sizes s = default_area_sizes;
  derive_area_sizes(&s);
  const char* why = "";
  if (!try_allocate_work_areas(s, &why)) {
    std::fprintf(stderr, "%s: no work areas: %s\n", program, why);
    std::exit(2);
  }
  error_chain = nullptr;
  catch_chain = nullptr;
  reset_engine_modes();
  intern_fixed_atoms(nullptr);
  static stream_object* user = new_stream(discard_put, nothing_to_get, stream_close_nothing, ATOM_USER, STREAM_USER);
  static terminal_header terminal;
  terminal = terminal_header{user, ATOM_READ_PROMPT, nullptr};
  current_terminal = &terminal;
  make_startup_streams();
  make_standard_streams();
  define_initial_operators(nullptr);
  bound_the_rows();
  register_kernel_builtins(nullptr);
  register_bytecode_predicates(nullptr);
  record_startup_end();
  reset_debug_switches();
  set_engine_mode(0);
  modes.error_mode = 0;
  fuzz_driver = frame{};
  entry_check(&fuzz_driver);
}

int fuzz_call_on_atom(pred_fn entry, word name) {
  handler h;
  push_handler(&h);
  if (HANDLER_SET(&h)) return h.code;
  cell* a = local_push(atom_cell(name));
  step r = call_builtin(&fuzz_driver, entry, {a});
  pop_handler(&h);
  return r == SUCCEED ? 0 : -1;
}

fuzz_goal_end fuzz_run_goal(word name, unsigned arity, unsigned variant, long budget, int* code) {
  cell* local = local_top;
  cell* global = global_top;
  cell** trail = trail_top;
  cell* catches = catch_chain;
  engine_modes kept_modes = modes;
  void (*kept_dialogue)(frame*) = interrupt_dialogue_hook;
  void (*kept_writer_poll)(frame*) = interrupt_prompt_hook;
  word errorset = intern_atom(nullptr, "errorset");
  word atom_a = intern_atom(nullptr, "a");
  handler h;
  push_handler(&h);
  *code = 0;
  if (HANDLER_SET(&h)) {
    *code = h.code;
  } else {
    start_goal(name, arity, variant, errorset, atom_a, budget);
    pop_handler(&h);
  }
  interrupt_pending = 0;
  interrupt_dialogue_hook = kept_dialogue;
  interrupt_prompt_hook = kept_writer_poll;
  modes = kept_modes;
  if (debugging.debug_flag || debugging.trace_flag) {
    reset_debug_switches();
    set_engine_mode(0);
  }
  untrail_to(trail);
  local_top = local;
  global_top = global;
  catch_chain = catches;
  if (*code == 0) return FUZZ_GOAL_DONE;
  return budget_spent && *code == JMP_ABORT ? FUZZ_GOAL_BOUNDED : FUZZ_GOAL_ESCAPED;
}

namespace {
template <class F> void each_module_fact(F f) {
  void* def;
  if (find_dynamic_procedure(ATOM_MODULE_FACT, 7, &def) != 1) return;
  for (const cell* r = first_clause(static_cast<cell*>(def)); r; r = clause_next(r))
    if (is_atom(record_head(r)[0])) f(r);
}
void add_predicate(std::vector<std::pair<word, unsigned>>* out, word name, unsigned arity) {
  void* def = find_predicate(name, arity, nullptr);
  if (def && is_clause_list(def)) out->push_back({name, arity});
}
}  // namespace

std::vector<std::pair<word, unsigned>> fuzz_latest_module_entries() {
  std::vector<std::pair<word, unsigned>> out;
  const cell* latest = nullptr;
  each_module_fact([&](const cell* r) { latest = r; });
  if (!latest) return out;
  cell l = deref(record_head(latest)[6]);
  while (is_list(l)) {
    cell name = deref(ptr_of(l)[0]);
    l = deref(ptr_of(l)[1]);
    if (!is_list(l)) break;
    cell arity = deref(ptr_of(l)[0]);
    l = deref(ptr_of(l)[1]);
    if (!is_list(l)) break;
    l = deref(ptr_of(l)[1]);
    if (is_atom(name) && is_int(arity) && int_of(arity) >= 0 && int_of(arity) < 256)
      add_predicate(&out, atom_of(name), static_cast<unsigned>(int_of(arity)));
  }
  return out;
}

std::vector<std::pair<word, unsigned>> fuzz_program_predicates() {
  std::vector<std::pair<word, unsigned>> out;
  for (word a = 1; a <= highest_atom; a++) {
    if (a == ATOM_MODULE_FACT || !atom_table_base[a].name) continue;
    for (proc_node* p = atom_table_base[a].procs; p && p != PROC_CHAIN_END; p = p->next)
      if (p >= first_user_node && !(p->flags & PROC_ERASED) && is_clause_list(p->definition))
        out.push_back({a, p->arity});
  }
  return out;
}
