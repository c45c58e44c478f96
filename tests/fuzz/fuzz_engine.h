// The engine a fuzz harness runs its inputs in, and the running of a loaded program's
// predicates with a bound on their work.
#pragma once
#include <utility>
#include <vector>

#include "builtin_table.h"
#include "frame.h"

// The frame the harness calls builtins from.
extern frame fuzz_driver;

// Fresh work areas and the start-up of the console programs (fixed atoms, streams, operators,
// kernel builtins, the byte-code program), every mode reset and error mode 0. `program` names
// the harness in the one message it can give before exiting with 2.
//
// The builtins that reach outside the process (halt, the shell and child processes, signals,
// sleeping, the exit timer, renaming files) and those a layer above provides (break levels,
// the edit buffer) raise error 15 instead: a mutant may call any builtin row. (The
// kernel's repeat/0, repeat/1 and retract/1 poll once per retry, so a goal bounded by
// fuzz_run_goal ends even when a compiled continuation fails straight back.)
void fuzz_start_engine(const char* program);

// Names the harness's current input in the sanitizers' report when the process dies of one:
// what `fuzz_note_input` was last told (the seed and iteration). An input that goes a minute
// without a new note is named as running in a loop that polls nothing, and the process ends
// with 1: such a loop is out of reach of the step budget (see fuzz_run_goal).
void fuzz_note_input(const char* harness, unsigned seed, long iteration);

// The builtin on one atom argument: its error code, 0 after success, -1 after failure.
int fuzz_call_on_atom(pred_fn entry, word name);

// How a bounded goal ended.
enum fuzz_goal_end {
  FUZZ_GOAL_DONE,      // errorset/2 answered (every solution was asked for)
  FUZZ_GOAL_BOUNDED,   // the budget ran out
  FUZZ_GOAL_ESCAPED,   // a jump passed errorset/2 (code in *code)
};

// Runs errorset(Name(Args), _) for every solution, with Args the argument list `variant`
// (0-3: unbound variables, atoms, integers, short lists mixed) and at most `budget` steps
// (goal calls, entries of byte code, jumps, writes, retries of repeat). The stacks, the
// catch chain and the engine modes are as they were afterwards; the debugger is off.
fuzz_goal_end fuzz_run_goal(word name, unsigned arity, unsigned variant, long budget, int* code);
constexpr unsigned FUZZ_ARGUMENT_LISTS = 4;

// The predicates of the module the latest successful b_load installed: its module fact's
// name/arity pairs that name a predicate with clauses.
std::vector<std::pair<word, unsigned>> fuzz_latest_module_entries();
// Every predicate with clauses created since start-up (module facts left out).
std::vector<std::pair<word, unsigned>> fuzz_program_predicates();

// Folders of the build the harnesses read, in a source the build writes (fuzz_paths.cpp.in).
namespace fuzz_paths {
extern const char* const corpus;  // the loader's seed corpus: orvelpc's output, make_corpus.py
}  // namespace fuzz_paths
