// The clause interpreter's calling side: the solver pointers that call/1, ','/2, ';'/2 and
// the body-continue entry jump through, goal lookup, the solve and body-continue functions
// that choose clauses and run last calls in place, and the predicate forms of conjunction,
// disjunction and if-then-else.
//
// The cells an interpreted call keeps below its frame's args are drawn in frame_cells.h.
#pragma once
#include "cell.h"
#include "frame.h"

// The four entries the meta-calls run through; set_engine_mode fills them with a family.
struct solver_pointers {
  pred_fn solve;        // call/1
  pred_fn body;         // continue_body_entry
  pred_fn conjunction;  // ','/2
  pred_fn disjunction;  // ';'/2
};
extern solver_pointers solvers;
// The debugger's family, installed when the debug flag is on; null until the debugger
// provides it (the normal family then serves both).
extern const solver_pointers* debug_solver_family;
extern const solver_pointers normal_solver_family;
// The debug family, for the debugger to install as debug_solver_family.
extern const solver_pointers debug_family_solvers;

// The debugger's switches the interpreter reads and the settings predicates report.
struct debug_switches {
  int debug_flag;     // debug/0 .. nodebug/0
  int trace_flag;     // trace/0, notrace/0
  int command_mask;   // leash/1: ports that prompt (33 at start)
  int display_mask;   // leash1/1: ports shown (63 at start)
  int verbosity;      // leash2/1: 0-3 (1 at start)
  long call_counter;  // calls of the debug family since the last report
};
extern debug_switches debugging;
void reset_debug_switches();

// Installs the family the debug flag asks for; show_loop reports the call counter of a
// debugged query ("LOOP = n") and resets it.
void set_engine_mode(int show_loop);

// Goal lookup for solve_goal: see the definitions.
step find_goal_definition();

// The normal family.
step solve_goal(frame* f);
step continue_body(frame* f);
step solve_conjunction(frame* f);
step solve_disjunction(frame* f);
// The debug family (ports, named variable pairs, the call counter).
step solve_goal_debug(frame* f);
step continue_body_debug(frame* f);
step solve_conjunction_debug(frame* f);
step solve_disjunction_debug(frame* f);

// The entries that jump through the solver pointers (kernel rows call/1, ','/2, ';'/2).
step bi_call_1(frame* f);
step bi_comma_2(frame* f);
step bi_semicolon_2(frame* f);
step continue_body_entry(frame* f);

// A list goal: consults atoms and reconsults -(Atom), in order, running the two entries
// below. The consult predicates live a layer up and set them when the kernel table is
// registered; a list goal run before that raises error 15.
step consult_goal_list(frame* f);
extern pred_fn list_goal_consult;    // consult/1
extern pred_fn list_goal_reconsult;  // reconsult/1

// The natives of arithmetic (is/2 and the comparisons): a success of theirs leaves nothing
// that points into their arguments, apart from a float is/2 makes above them. A body goal of
// the normal family that calls one of them gives back the global cells its arguments were
// copied into once it succeeds (the interpreter's only garbage in most arithmetic loops).
// The arithmetic layer names each of them when the kernel table is registered (at most a few
// dozen entries; naming one again changes nothing).
void note_arith_goal_entry(pred_fn e);

// The interrupt dialogue belongs to the debugger, which installs it in the hook at start-up.
// Until then, and through interrupt_abort, an interrupt aborts the query: the flag is cleared
// and code 255 raised.
void interrupt_prompt(frame* f);
extern void (*interrupt_dialogue_hook)(frame* f);
void interrupt_abort(frame* f);
// The dialogue for a caller that holds raw pointers into terms or atoms (the writer, a read
// in progress): a break level opened from it runs with both collectors held off, and the
// hold ends however the dialogue is left (return, abort, or any other jump).
void interrupt_prompt_holding(frame* f);
