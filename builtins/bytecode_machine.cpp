// The byte-code machines. run_bytecode runs a predicate's clauses; resume_bytecode runs a
// segment of continuation code once per solution of a call. Both are one `execute` over the
// same instruction bodies and operand decoding, each with its own dispatch table: the
// continuation machine has no head tests, switches, clause control, barriers or calls with
// continuation, and its failing tests return 0 because a segment has no alternatives.
//
// One activation per running predicate or segment lives in the native frame of its entry; the
// instruction pointer and the alternative stay in registers inside `execute`. The cut barrier
// needs a jump buffer whose landing reads nothing from registers, so a predicate sets it in a
// frame of its own (run_in_barrier) and runs the rest of its code from there.
#include "bytecode_machine.h"

#include "arith.h"
#include "areas.h"
#include "build.h"
#include "builtin_table.h"
#include "clause_heap.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "frame_cells.h"
#include "interrupt.h"
#include "interpreter.h"
#include "jump.h"
#include "kernel_entries.h"
#include "known_blocks.h"
#include "object_records.h"
#include "proc_table.h"
#include "term_access.h"
#include "unify.h"

namespace {

struct activation {
  frame* f;                              // the frame operands are read against
  frame* cf;                             // the callee frame: own, or the one a solution came in
  bool cont_mode;                        // resume_bytecode
  cell* segment_base;                    // continuation code: the local top at its entry
  code_block* block;
  const instruction_word* code;          // the block's code: labels count from here
  const instruction_word* alt;           // where a failing test goes; code + 0 fails
  const instruction_word* barrier_base;  // a jump to the barrier with v lands at base + v
  const instruction_word* resume;        // where execute starts
  bool barrier_frame;                    // run_in_barrier is below execute
  bool barrier_pushed;                   // opcode 10 ran: the cell below the arguments is ours
  barrier* bar;                          // the activation's one jump buffer, made by opcode 10
                                         // in the frame of the execute that ran it (below every
                                         // later one), so an activation without a barrier, as
                                         // most are, carries no jump buffer on the native stack
  frame own;                             // run_bytecode's callee frame, reused by every call;
                                         // in continuation code, the collector's frame
};
static_assert(std::is_trivially_destructible_v<activation>);

// execute answers this to have run_in_barrier set the jump buffer again (opcode 11 in an
// activation that already has its barrier frame), then go on at a->resume.
constexpr step SET_BARRIER_AGAIN = 2;

[[noreturn]] void bad_instruction() { raise_error(ERR_BAD_INSTRUCTION); }
[[noreturn]] void bad_type() { raise_error(ERR_TYPE); }

// ---- operands ----------------------------------------------------------------------------------
// Arguments count down from the argument top, environment cells up from the global mark
// (only those the clause reserved), scratch cells up from the local top, constants from the
// block's constant area. Anything that would reach outside them is a bad instruction.
// Decoding is inlined into every instruction body: a call per operand cost more than the
// instruction's own work in the counts.
#define OPERAND_INLINE inline __attribute__((always_inline))
OPERAND_INLINE cell* argument(const frame* f, unsigned a) {
  cell* p = f->args - a;
  if (p < local_base) bad_instruction();
  return p;
}
OPERAND_INLINE cell* environment(const frame* f, unsigned i) {
  if (static_cast<int32_t>(i) >= f->cells) bad_instruction();
  return f->global_mark + i;
}
OPERAND_INLINE cell* operand(const activation* a, const frame* f, unsigned v) {
  if (v < OPERAND_ENV) return argument(f, v);
  if (v < OPERAND_SCRATCH) return environment(f, v - OPERAND_ENV);
  if (v < OPERAND_CONSTANT) return local_top + (v - OPERAND_SCRATCH);
  if (v < OPERAND_END) return block_constants(a->block) + (v - OPERAND_CONSTANT);
  bad_instruction();
}
OPERAND_INLINE cell* slot(unsigned s) {
  cell* p = local_top - s;
  if (p < local_base) bad_instruction();
  return p;
}
OPERAND_INLINE cell* block_cell(const activation* a, unsigned c) { return block_cells(a->block) + c; }

// The operand lists of one instruction (room for 256: a count never exceeds 255). One buffer
// for every activation: an instruction fills it and consumes it before anything it calls can
// run byte code, so no activation's list outlives its instruction. Kept out of `execute`'s
// frame, which every activation with an alternative keeps on the native stack.
cell* operand_lists[256];

// The n operands from p on, decoded into ops.
inline void operand_list(const activation* a, const instruction_word* p, unsigned n, cell** ops) {
  if (n > 256) bad_instruction();
  for (unsigned i = 0; i < n; i++) ops[i] = operand(a, a->f, p[i]);
}

// The frame an allocation or an evaluation hands to the collector: a child of the activation
// without marks or cells of its own. Its parent chain must hold every live frame: in
// continuation code that is the chain of the callee frame (the callee that delivered the
// solution, and the caller's frame above it), not the continuation frame's.
inline frame* gc_frame(activation* a) {
  frame* c = &a->own;
  *c = child_of(a->cont_mode ? a->cf : a->f, nullptr, nullptr);
  return c;
}

// dst := y + n for an integer y, written straight into dst as add_one and eval_minus_one
// write it (the evaluator's checks first, its result left in arith); false for anything
// else, which they take, with a frame for the collector made only then.
OPERAND_INLINE bool add_to_integer(cell* dst, const cell* y, word n) {
  cell c = deref(*y);
  if (!is_int(c)) return false;
  check_native_depth();
  arith.integer = static_cast<word>(static_cast<uword>(int_of(c)) + static_cast<uword>(n));
  *dst = int_cell(arith.integer);
  return true;
}

// ---- calls ---------------------------------------------------------------------------------------
// The continuation of a deterministic call's callee frame: a callee that calls it has more
// than one solution, which such a call cannot take.
step deterministic_only(frame*, frame*) { bad_instruction(); }

// The continuation of the frame a deliver hands to this predicate's continuation: continuation
// code gives that frame a continuation of its own (cont_pass, proceed) before it runs anything
// on it, so a segment that runs a call there without one is a bad instruction, never a call
// through a null pointer.
step continuation_unset(frame*, frame*) { bad_instruction(); }

// Runs fn on the callee frame until it answers FAIL or SUCCEED.
inline step run_deterministic(frame* c, pred_fn fn) {
  step s = fn(c);
  while (s != FAIL && s != SUCCEED) s = fn_of(s)(c);
  return s;
}

// The callee frame for a call, its argument top at the arguments pushed for it (an entry
// that succeeds without its entry check, true/0 say, leaves it so).
inline frame* fresh_callee(activation* a) {
  frame* c = &a->own;
  *c = child_of(a->f, deterministic_only, a->f);
  c->args = local_top;
  return c;
}

inline pred_fn builtin_entry(unsigned row) {
  if (row >= BUILTIN_ROW_COUNT) bad_instruction();
  return builtin_table[row].entry;
}

// ---- guarded calls from loaded code ---------------------------------------------------------------
// S2_errorset and S2_catch run the entry that their lowest cell holds as an integer: loaded
// code could put any address there. So from a loaded block they run only an entry that a
// registered predicate, a builtin row (not theirs) or run_stacked_bytecode owns.
bool entry_is_owned(pred_fn e) {
  if (e == run_stacked_bytecode) return true;
  for (int row = 0; row < BUILTIN_ROW_COUNT; row++)
    if (builtin_table[row].entry == e) return builtin_table[row].arity != INTERNAL_ARITY;
  void* d = reinterpret_cast<void*>(e);
  for (proc_node* p = proc_table_base + 1; p < next_free_proc(); p++)
    if (p->definition == d && !is_clause_list(d)) return true;
  return false;
}

// The cells a guarded call finds at the local top: [Entry]([Tag][Link])[Args..][Count].
void check_guarded_call(unsigned row) {
  const ptrdiff_t below = row == ROW_bi_S2_catch_308 ? 3 : 2;
  if (local_top - local_base < 1) bad_type();
  cell count = local_top[-1];
  if (!is_int(count) || int_of(count) < 0 || int_of(count) > 255) bad_type();
  const ptrdiff_t entry_at = 1 + static_cast<ptrdiff_t>(int_of(count)) + below;
  if (local_top - local_base < entry_at) bad_type();
  cell entry = local_top[-entry_at];
  if (!is_int(entry) || !entry_is_owned(reinterpret_cast<pred_fn>(static_cast<uintptr_t>(static_cast<uword>(entry.value)))))
    bad_type();
}

// The entry of a builtin row that code of this block calls.
inline pred_fn called_builtin(const activation* a, unsigned row) {
  pred_fn e = builtin_entry(row);
  if (row == ROW_bi_S2_errorset_307 || row == ROW_bi_S2_catch_308) {
    const known_block* k = find_code_block(a->block);
    if (k && k->loaded) check_guarded_call(row);
  }
  return e;
}

// The cell pointers live in locals while the cells are written: a cell store may alias the
// frame's fields and the stack registers as far as the compiler knows, and it would reload
// them at every cell.
inline void init_env(frame* f, unsigned n) {
  if (static_cast<int32_t>(n) > f->cells) bad_instruction();
  cell* e = f->global_mark;
  for (unsigned i = 0; i < n; i++) e[i] = unbound_cell();
}

// A push leaves the scratch reach free below the end of the local stack; the new cells hold
// inert integers until the puts fill them, so a collection in between reads no stale words.
inline void push_cells(unsigned n) {
  cell* t = local_top;
  if (static_cast<uword>(local_hard_limit - t) < n + SCRATCH_REACH) local_stack_overflow();
  for (unsigned i = 0; i < n; i++) t[i] = int_cell(0);
  local_top = t + n;
}

// What a call instruction names (callee-table index, label of this block, or builtin row) as
// the entry to run on the frame `target`; resolution may set target's block and offset.
enum call_kind { CALL_CALLEE, CALL_LABEL, CALL_BUILTIN };
inline pred_fn call_target(const activation* a, call_kind kind, unsigned operand, frame* target) {
  switch (kind) {
    case CALL_CALLEE: return resolve_callee(a->block, operand, target);
    case CALL_LABEL:
      target->block = a->block;
      target->entry_offset = static_cast<uint16_t>(operand);
      return run_bytecode;
    case CALL_BUILTIN: break;
  }
  return called_builtin(a, operand);
}

// A deterministic call (73-75). In run_bytecode the callee runs on the activation's own callee
// frame and a success puts the local top back at the frame's argument top, dropping the call's
// arguments: a last call after it (90 re-enters at the local top) then finds the clause's own
// argument cells, overwritten in place, and a loop keeps its local stack. In continuation
// code it runs on the frame that delivered the solution, which gets back everything it held
// (the segment's later instructions use its continuation), and a success puts the local top
// back at the segment's base. Either way the callee's continuation is the guard.
inline bool call_deterministic(activation* a, call_kind kind, unsigned operand) {
  if (!a->cont_mode) {
    frame* cf = fresh_callee(a);
    if (run_deterministic(cf, call_target(a, kind, operand, cf)) == FAIL) return false;
    local_top = a->f->args;
    return true;
  }
  frame* cf = a->cf;
  frame saved = *cf;
  cf->cont = deterministic_only;
  cf->cont_frame = a->f;
  step s = run_deterministic(cf, call_target(a, kind, operand, cf));
  *cf = saved;
  if (s == FAIL) return false;
  local_top = a->segment_base;
  return true;
}

// ---- calls with continuation (run_bytecode only) ------------------------------------------------
// Each runs the callee on the activation's own callee frame in a trampoline of its own. As after
// any call, a 1 from the callee puts the local top back at this frame's argument top (`base`),
// dropping the call's arguments.
//  76-78 (cont): the callee's continuation is resume_bytecode at cont on this frame. A 1 from
//        the callee puts the local top back at base and runs that continuation: the segment
//        answers 0 (the solution is rejected, the callee backtracks) or the next entry to run
//        on the callee frame. When a 0 ends the trampoline (no more solutions, or the
//        continuation failed) the machine goes on with the next instruction.
//  79-81 (cont, mark): the same, except that a 1 arriving with the callee frame's continuation
//        offset at mark (its segments have reached the clause's last one) leaves the
//        trampoline: local top := base and the next instruction, the inline copy of that last
//        segment. A 1 at any other offset runs the continuation as in 76. A final 0 makes the
//        predicate answer 0.
//  82-84 (cont): the continuation is set as in 76, for the solutions the callee delivers
//        itself; a 1 from the callee leaves at once for the next instruction (local top :=
//        base), and a final 0 makes the predicate answer 0.
//  85-87: the callee takes this frame's own continuation, continuation frame and offset, so
//        its solutions go straight to this predicate's caller; a 1 runs that continuation; when
//        a 0 ends the trampoline the machine goes on with the next instruction.
enum call_ending { ENDS_NEXT, ENDS_MARK, ENDS_INLINE, ENDS_PASS };

// The next instruction (true) or the predicate's 0 (false).
inline bool call_with_continuation(activation* a, call_kind kind, unsigned operand,
                                   call_ending ending, unsigned cont, unsigned mark) {
  frame* f = a->f;
  frame* cf = &a->own;
  cell* base = f->args;
  if (ending == ENDS_PASS) {
    *cf = child_of(f, f->cont, f->cont_frame);
    cf->cont_offset = f->cont_offset;
  } else {
    *cf = child_of(f, resume_bytecode, f);
    cf->cont_offset = static_cast<int16_t>(cont);
  }
  cf->args = local_top;
  step s = call_target(a, kind, operand, cf)(cf);
  for (;;) {
    if (s == FAIL) return ending == ENDS_NEXT || ending == ENDS_PASS;
    if (s == SUCCEED) {
      local_top = base;
      if (ending == ENDS_INLINE) return true;
      if (ending == ENDS_MARK && static_cast<uint16_t>(cf->cont_offset) == mark) return true;
      s = cf->cont(cf->cont_frame, cf);
      ORVEL_ASSERT(s != SUCCEED);
      continue;
    }
    s = fn_of(s)(cf);
  }
}

step execute(activation* a);

// The continuation of opcode 112: every solution is rejected.
step reject_solution(frame*, frame*) { return FAIL; }

// Sets the activation's jump buffer and runs its code from a->resume; a cut that jumps to the
// barrier with v lands here and goes on at barrier base + v with no alternative.
step run_in_barrier(activation* a) {
  a->barrier_frame = true;
  for (;;) {
    if (BARRIER_SET(a->bar)) {
      // The base stays where the last set or reset put it: a second cut to the same barrier
      // lands where the first did, as the load-time proof has it.
      a->resume = a->barrier_base + barrier_delivered;
      a->alt = a->code;
      // A landing between instructions would run operands no check has seen.
      const known_block* k = find_code_block(a->block);
      if (k && !instruction_starts_at(k, static_cast<uword>(a->resume - a->code))) bad_instruction();
    }
    step s = execute(a);
    if (s != SET_BARRIER_AGAIN) return s;
  }
}

// ---- the machine ---------------------------------------------------------------------------------
step execute(activation* a) {
  static void* const run_dispatch[OPCODE_COUNT] = {
#define RUN_LABEL_R(name) &&op_##name
#define RUN_LABEL_N(name) &&op_bad
#define OPCODE(number, name, operands, run, cont) RUN_LABEL_##run(name),
#include "opcodes.def"
#undef OPCODE
#undef RUN_LABEL_N
#undef RUN_LABEL_R
  };
  static void* const cont_dispatch[OPCODE_COUNT] = {
#define CONT_LABEL_C(name) &&op_##name
#define CONT_LABEL_N(name) &&op_bad
#define OPCODE(number, name, operands, run, cont) CONT_LABEL_##cont(name),
#include "opcodes.def"
#undef OPCODE
#undef CONT_LABEL_N
#undef CONT_LABEL_C
  };
  void* const* const dispatch = a->cont_mode ? cont_dispatch : run_dispatch;
  frame* const f = a->f;
  const instruction_word* const code = a->code;
  const instruction_word* ip = a->resume;
  const instruction_word* alt = a->alt;
  cell** const ops = operand_lists;
  cell* x;
  cell c;

#define DISPATCH()                              \
  do {                                          \
    if (*ip >= OPCODE_COUNT) goto op_bad;       \
    goto* dispatch[*ip];                        \
  } while (0)
#define NEXT(len) \
  do {            \
    ip += (len);  \
    DISPATCH();   \
  } while (0)
#define FAIL_TEST() \
  do {              \
    ip = alt;       \
    DISPATCH();     \
  } while (0)
#define TEST(cond, len)       \
  do {                        \
    if (!(cond)) FAIL_TEST(); \
    NEXT(len);                \
  } while (0)
#define V(k) operand(a, f, ip[k])

  DISPATCH();

op_bad:
  bad_instruction();

op_nop:
  NEXT(1);

  // ---- clause entry and undo ----
  // enter and retry leave every environment cell unbound already (they are collector roots
  // from there on), so an init_env that directly follows them has nothing to do.
op_enter:
  frame_alloc(f, ip[1], ip[2]);  // may collect
  alt = code + ip[3];
  if (ip[4] == OP_init_env && ip[5] <= ip[2]) NEXT(6);
  NEXT(4);
op_enter_noenv:
  frame_reserve(f, ip[1]);  // may collect
  alt = code + ip[2];
  NEXT(3);
op_enter_marks:
  frame_mark(f);
  alt = code + ip[1];
  NEXT(2);
op_retry:
  frame_undo(f);
  frame_take_vars(f, ip[1]);
  alt = code + ip[2];
  if (ip[3] == OP_init_env && ip[4] <= ip[1]) NEXT(5);
  NEXT(3);
op_retry_noenv:
  frame_undo(f);
  alt = code + ip[1];
  NEXT(2);
op_commit:
  alt = code;
  NEXT(1);

  // ---- switches on the first argument ----
op_switch_int:
  c = deref(*argument(f, ip[1]));
  if (is_int(c)) {
    if (uword t = switch_lookup(block_switches(a->block) + ip[2], c, ip[3])) {
      ip = code + t;
      DISPATCH();
    }
  }
  NEXT(4);
op_switch_atom:
  c = deref(*argument(f, ip[1]));
  if (is_atom(c)) {
    if (uword t = switch_lookup(block_switches(a->block) + ip[2], c, ip[3])) {
      ip = code + t;
      DISPATCH();
    }
  }
  NEXT(4);
op_switch_functor:
  c = deref(*argument(f, ip[1]));
  if (is_struct(c)) {
    if (uword t = find_functor_case(block_switches(a->block) + ip[2], c, ip[3])) {
      ip = code + t;
      DISPATCH();
    }
  }
  NEXT(4);

  // ---- barriers and jumps ----
op_push_barrier:
  if (local_top >= local_soft_limit) local_stack_overflow();
  if (!a->bar) a->bar = static_cast<barrier*>(__builtin_alloca(sizeof(barrier)));
  push_barrier(a->bar, 0);
  a->barrier_pushed = true;
  f->args = local_top;
  NEXT(1);
op_set_barrier:
  if (!a->barrier_pushed) bad_instruction();  // the cell below the arguments is an argument
  cut_barrier(f)->small = static_cast<field>(ip[1] & 0xFF);
  a->barrier_base = ip + 2;
  a->resume = ip + 2;
  a->alt = alt;
  if (a->barrier_frame) return SET_BARRIER_AGAIN;
  return run_in_barrier(a);
op_reset_barrier:
  if (!a->barrier_pushed) bad_instruction();
  a->barrier_base = ip;
  cut_barrier(f)->small = static_cast<field>(ip[1] & 0xFF);
  alt = code;
  NEXT(2);
op_jump_forward:
  ip += 2 + ip[1];
  DISPATCH();
op_jump:
  if (interrupt_pending) interrupt_prompt(f);
  ip = code + ip[1];
  DISPATCH();

  // ---- head tests and unification ----
op_init_env:
  init_env(f, ip[1]);
  NEXT(2);
op_init_env_cell:
  *environment(f, ip[1]) = unbound_cell();
  NEXT(2);
op_test_word:
  TEST(value_equals(V(1), imm32(ip + 2)), 4);
op_test_word16:
  TEST(value_equals(V(1), imm16(ip + 2)), 3);
op_test_word64:
  TEST(value_equals(V(1), imm64(ip + 2)), 6);
op_unify_block_cell:
op_get_block_cell:
  TEST(unify(V(1), block_cell(a, ip[2])), 3);
op_test_int:
  c = deref(*V(1));
  TEST(is_int(c) && int_of(c) == imm32(ip + 2), 4);
op_test_int16:
  c = deref(*V(1));
  TEST(is_int(c) && int_of(c) == imm16(ip + 2), 3);
op_test_int64:
  c = deref(*V(1));
  TEST(is_int(c) && int_of(c) == imm64(ip + 2), 6);
op_test_nil:
  c = deref(*V(1));
  TEST(is_atom(c) && atom_of(c) == ATOM_NIL, 2);
op_unify:
  TEST(unify(V(1), V(2)), 3);
op_unify_struct:
  operand_list(a, ip + 4, ip[3], ops);
  TEST(unify_structure(V(1), atom_of(*block_cell(a, ip[2])), ip[3], ops), 4 + ip[3]);
op_get_int:
  TEST(get_integer(V(1), imm32(ip + 2)), 4);
op_get_int16:
  TEST(get_integer(V(1), imm16(ip + 2)), 3);
op_get_int64:
  TEST(get_integer(V(1), imm64(ip + 2)), 6);
op_get_nil:
  // A bound cell is [] or not; only an unbound one takes the binding path.
  c = *deref_ptr(V(1));
  if (!is_unbound(c)) TEST(is_atom(c) && atom_of(c) == ATOM_NIL, 2);
  TEST(get_nil(V(1)), 2);
op_unify_cons:
  TEST(unify_cons(V(1), V(2), V(3)), 4);
op_unify_list_head:
  TEST(unify_list_head(V(1), V(2)), 3);
op_unify_singleton:
  TEST(unify_singleton(V(1), V(2)), 3);
op_match_list_tail:
  TEST(match_list_tail(V(1), V(2)), 3);
op_unify_head_step_tail:
  x = V(1);
  TEST(unify_head_get_tail(x, V(2), x), 3);
op_unify_list_get_tail:
  operand_list(a, ip + 4, ip[2], ops);
  TEST(unify_list_get_tail(V(1), ip[2], V(3), ops), 4 + ip[2]);
op_unify_open_list:
  operand_list(a, ip + 4, ip[2], ops);
  TEST(unify_open_list(V(1), ip[2], V(3), ops), 4 + ip[2]);
op_unify_closed_list:
  operand_list(a, ip + 3, ip[2], ops);
  TEST(unify_closed_list(V(1), ip[2], ops), 3 + ip[2]);
op_unify_head_get_tail:
  x = deref_ptr(V(1));
  if (is_list(*x)) {
    x = ptr_of(*x);
    if (!unify(x, V(2))) FAIL_TEST();
    hand_out(V(3), deref_ptr(x + 1));
    NEXT(4);
  }
  if (is_unbound(*x)) {  // a new pair [H|T], T handed out
    cell* pair = global_take(2);
    pair[0] = slot_value(V(2));
    pair[1] = unbound_cell();
    bind_value(x, list_cell(pair));
    *V(3) = ref_cell(pair + 1);
    NEXT(4);
  }
  FAIL_TEST();
op_unify_tail_get_head:
  TEST(unify_tail_get_head(V(1), V(2), V(3)), 4);
op_step_two_lists:
  TEST(step_two_lists(V(1), V(2)), 3);
op_get_head_step_tail:
  x = V(1);
  TEST(get_list(x, V(2), x), 3);
op_get_struct:
  operand_list(a, ip + 4, ip[3], ops);
  TEST(get_structure(V(1), atom_of(*block_cell(a, ip[2])), ip[3], ops), 4 + ip[3]);
op_get_list_head:
  TEST(get_list_head(V(1), V(2)), 3);
op_get_singleton:
  TEST(get_singleton(V(1), V(2)), 3);
op_get_closed_list:
  operand_list(a, ip + 3, ip[2], ops);
  TEST(get_closed_list(V(1), ip[2], ops), 3 + ip[2]);
op_get_open_list:
  operand_list(a, ip + 4, ip[2], ops);
  TEST(get_open_list(V(1), ip[2], V(3), ops), 4 + ip[2]);
op_get_list_tail:
  // A list hands out its tail, as get_list does; anything else takes the general path.
  x = deref_ptr(V(1));
  if (is_list(*x)) {
    hand_out(V(2), deref_ptr(ptr_of(*x) + 1));
    NEXT(3);
  }
  TEST(get_list_tail(V(1), V(2)), 3);
op_get_tail_step_head:
  x = V(1);
  TEST(get_list(x, x, V(2)), 3);
op_unify_tail_step_head:
  x = V(1);
  TEST(unify_tail_get_head(x, x, V(2)), 3);
op_match_list_cell:
  TEST(match_list_cell(V(1)), 2);
op_match_singleton_list:
  TEST(match_singleton_list(V(1)), 2);
op_step_head:
  TEST(step_head(V(1)), 2);
op_step_singleton:
  x = V(1);
  TEST(get_singleton(x, x), 2);
op_step_tail:
  TEST(step_tail(V(1)), 2);
op_get_list:
  // A list hands out its two parts; anything else takes the general path.
  x = deref_ptr(V(1));
  if (is_list(*x)) {
    x = ptr_of(*x);
    hand_out(V(2), deref_ptr(x));
    hand_out(V(3), deref_ptr(x + 1));
    NEXT(4);
  }
  TEST(get_list(V(1), V(2), V(3)), 4);

  // ---- puts and builds ----
op_put_arg:
  *slot(ip[1]) = *argument(f, ip[2]);
  NEXT(3);
op_put_slot:
  *slot(ip[1]) = *slot(ip[2]);
  NEXT(3);
op_put_env_ref:
  *slot(ip[1]) = ref_cell(environment(f, ip[2]));
  NEXT(3);
op_put_variable:
  put_variable(environment(f, ip[2]), slot(ip[1]));
  NEXT(3);
op_put_env_value:
  put_value(environment(f, ip[2]), slot(ip[1]));
  NEXT(3);
op_put_cons:
  build_cons(gc_frame(a), V(2), V(3), slot(ip[1]));  // may collect
  NEXT(4);
op_put_int:
  *slot(ip[1]) = int_cell(imm32(ip + 2));
  NEXT(4);
op_put_int16:
  *slot(ip[1]) = int_cell(imm16(ip + 2));
  NEXT(3);
op_put_int64:
  *slot(ip[1]) = int_cell(imm64(ip + 2));
  NEXT(6);
op_put_block_cell:
  *slot(ip[1]) = *block_cell(a, ip[2]);
  NEXT(3);
op_put_nil:
  *slot(ip[1]) = atom_cell(ATOM_NIL);
  NEXT(2);
op_put_callee_entry: {
  frame* t = fresh_callee(a);
  pred_fn e = resolve_callee(a->block, ip[2], t);
  if (e == run_bytecode) bad_instruction();  // only native entries are handed on this way
  *slot(ip[1]) = make_cell(TAG_INT, word_of_ptr(reinterpret_cast<void*>(e)));
  NEXT(3);
}
op_put_builtin_entry:
  *slot(ip[1]) = make_cell(TAG_INT, word_of_ptr(reinterpret_cast<void*>(builtin_entry(ip[2]))));
  NEXT(3);
op_put_stacked_entry:
  *slot(ip[1]) = make_cell(TAG_INT, word_of_ptr(reinterpret_cast<void*>(run_stacked_bytecode)));
  NEXT(2);
op_put_block:
  *slot(ip[1]) = make_cell(TAG_INT, word_of_ptr(a->block));
  NEXT(2);
op_put_constant:
  *slot(ip[1]) = block_constants(a->block)[ip[2]];
  NEXT(3);
op_put_singleton:
  build_singleton(gc_frame(a), V(2), slot(ip[1]));  // may collect
  NEXT(3);
op_put_open_list:
  operand_list(a, ip + 4, ip[2], ops);
  build_list(gc_frame(a), slot(ip[1]), ip[2], V(3), ops);  // may collect
  NEXT(4 + ip[2]);
op_put_struct:
  operand_list(a, ip + 4, ip[3], ops);
  x = slot(ip[1]);
  build_struct(gc_frame(a), x, atom_of(*block_cell(a, ip[2])), ip[3], ops);  // may collect
  *ptr_of(*x) = *block_cell(a, ip[2]);  // the functor cell is the block's cell itself
  NEXT(4 + ip[3]);
op_put_template:
  put_template(f, gc_frame(a), ip[2], block_constants(a->block) + ip[3], slot(ip[1]));
  NEXT(4);

  // ---- the local stack ----
op_push:
op_push_cells:
  push_cells(ip[1]);
  NEXT(2);
op_pop:
  if (static_cast<uword>(local_top - local_base) < ip[1]) bad_instruction();
  local_top -= ip[1];
  NEXT(2);

  // ---- deterministic calls ----
op_call_det:
  if (!call_deterministic(a, CALL_CALLEE, ip[1])) FAIL_TEST();
  NEXT(2);
op_call_det_local:
  if (!call_deterministic(a, CALL_LABEL, ip[1])) FAIL_TEST();
  NEXT(2);
op_call_det_builtin:
  // The type tests of one argument (atom/1 to nonvar/1) are decided here, as their builtins
  // decide them: they never raise, and rewriting loops call them once per term.
  if (ip[1] >= ROW_bi_atom_1_88 && ip[1] <= ROW_bi_nonvar_1_96 && local_top - local_base >= 1) {
    const cell* t = local_top - 1;
    bool holds;
    switch (ip[1]) {
      case ROW_bi_atom_1_88: holds = test_atom(t); break;
      case ROW_bi_atomic_1_89: holds = test_atomic(t); break;
      case ROW_bi_float_1_90: holds = test_float(t); break;
      case ROW_bi_integer_1_91: holds = test_integer(t); break;
      case ROW_bi_number_1_92: holds = test_number(t); break;
      case ROW_bi_list_1_93: holds = test_list(t); break;
      case ROW_bi_compound_1_94: holds = test_compound(t); break;
      case ROW_bi_var_1_95: holds = test_var(t); break;
      default: holds = test_nonvar(t); break;
    }
    local_top = a->cont_mode ? a->segment_base : f->args;
    if (!holds) FAIL_TEST();
    NEXT(2);
  }
  // An arithmetic comparison of two integers is decided here, as the builtin would decide it,
  // without a callee frame (the most frequent det call of compiled loops).
  if (ip[1] >= ROW_bi_arith_equal_2_36 && ip[1] <= ROW_bi_greater_equal_2_42 && local_top - local_base >= 2) {
    cell l = deref(local_top[-2]), r = deref(local_top[-1]);
    if (is_int(l) && is_int(r)) {
      word x = int_of(l), y = int_of(r);
      bool holds;
      switch (ip[1]) {
        case ROW_bi_arith_equal_2_36: holds = x == y; break;
        case ROW_bi_less_2_39: holds = x < y; break;
        case ROW_bi_greater_2_40: holds = x > y; break;
        case ROW_bi_less_equal_2_41: holds = x <= y; break;
        case ROW_bi_greater_equal_2_42: holds = x >= y; break;
        default: holds = x != y; break;  // =\= and =/=
      }
      local_top = a->cont_mode ? a->segment_base : f->args;
      if (!holds) FAIL_TEST();
      NEXT(2);
    }
  }
  // arg/3 and functor/3 on a structure are decided here too, as the builtins decide them
  // (term rewriting calls them once per argument); anything else goes to the builtin.
  if (ip[1] == ROW_bi_arg_3_100 && local_top - local_base >= 3) {
    cell n = deref(local_top[-3]), t = deref(local_top[-2]);
    if (is_int(n) && is_struct(t)) {
      word k = int_of(n);
      bool holds = k > 0 && k <= static_cast<word>(arity_of(t)) && unify(local_top - 1, ptr_of(t) + k);
      local_top = a->cont_mode ? a->segment_base : f->args;
      if (!holds) FAIL_TEST();
      NEXT(2);
    }
  }
  if (ip[1] == ROW_bi_functor_3_99 && local_top - local_base >= 3) {
    cell t = deref(local_top[-3]);
    if (is_struct(t)) {
      bool holds = unify_atom(local_top - 2, atom_of(ptr_of(t)[0])) &&
                   unify_integer(local_top - 1, arity_of(t));
      local_top = a->cont_mode ? a->segment_base : f->args;
      if (!holds) FAIL_TEST();
      NEXT(2);
    }
  }
  if (!call_deterministic(a, CALL_BUILTIN, ip[1])) FAIL_TEST();
  NEXT(2);

  // ---- calls with continuation ----
op_call_cont:
  if (!call_with_continuation(a, CALL_CALLEE, ip[1], ENDS_NEXT, ip[2], 0)) return FAIL;
  NEXT(3);
op_call_cont_local:
  if (!call_with_continuation(a, CALL_LABEL, ip[1], ENDS_NEXT, ip[2], 0)) return FAIL;
  NEXT(3);
op_call_cont_builtin:
  if (!call_with_continuation(a, CALL_BUILTIN, ip[1], ENDS_NEXT, ip[2], 0)) return FAIL;
  NEXT(3);
op_call_cont_mark:
  if (!call_with_continuation(a, CALL_CALLEE, ip[1], ENDS_MARK, ip[2], ip[3])) return FAIL;
  NEXT(4);
op_call_cont_mark_local:
  if (!call_with_continuation(a, CALL_LABEL, ip[1], ENDS_MARK, ip[2], ip[3])) return FAIL;
  NEXT(4);
op_call_cont_mark_builtin:
  if (!call_with_continuation(a, CALL_BUILTIN, ip[1], ENDS_MARK, ip[2], ip[3])) return FAIL;
  NEXT(4);
op_call_cont_inline:
  if (!call_with_continuation(a, CALL_CALLEE, ip[1], ENDS_INLINE, ip[2], 0)) return FAIL;
  NEXT(3);
op_call_cont_inline_local:
  if (!call_with_continuation(a, CALL_LABEL, ip[1], ENDS_INLINE, ip[2], 0)) return FAIL;
  NEXT(3);
op_call_cont_inline_builtin:
  if (!call_with_continuation(a, CALL_BUILTIN, ip[1], ENDS_INLINE, ip[2], 0)) return FAIL;
  NEXT(3);
op_call_pass:
  if (!call_with_continuation(a, CALL_CALLEE, ip[1], ENDS_PASS, 0, 0)) return FAIL;
  NEXT(2);
op_call_pass_local:
  if (!call_with_continuation(a, CALL_LABEL, ip[1], ENDS_PASS, 0, 0)) return FAIL;
  NEXT(2);
op_call_pass_builtin:
  if (!call_with_continuation(a, CALL_BUILTIN, ip[1], ENDS_PASS, 0, 0)) return FAIL;
  NEXT(2);

  // ---- solutions and last calls ----
op_deliver: {
  frame* cf = &a->own;
  *cf = child_of(f, continuation_unset, nullptr);  // takes this frame's continuation offset
  step s = f->cont(f->cont_frame, cf);
  ORVEL_ASSERT(s != SUCCEED);
  drive_steps(cf, s, local_top);
  NEXT(1);
}
  // A last call runs on this frame in run_bytecode, on the callee frame in continuation code;
  // the trampoline that called the machine runs the entry answered.
op_last_call:
  return next(call_target(a, CALL_CALLEE, ip[1], a->cont_mode ? a->cf : f));
op_last_call_local:
  return next(call_target(a, CALL_LABEL, ip[1], a->cont_mode ? a->cf : f));
op_last_call_builtin:
  return next(called_builtin(a, ip[1]));
op_succeed:
  return SUCCEED;
op_fail:
  return FAIL;

  // ---- continuation code only: what the callee frame does next ----
op_cont_pass:
  a->cf->cont = f->cont;
  a->cf->cont_frame = f->cont_frame;
  a->cf->cont_offset = f->cont_offset;
  a->cf->block = f->block;
  NEXT(1);
op_cont_next:
  a->cf->cont = resume_bytecode;
  a->cf->cont_frame = f;
  a->cf->cont_offset = static_cast<int16_t>(ip[1]);
  NEXT(2);
op_cont_cut_exit:
  a->cf->cont = cut_exit;
  a->cf->cont_frame = f;
  a->cf->cont_offset = 1;
  NEXT(1);
op_cont_reject:
  a->cf->cont = reject_solution;
  a->cf->cont_frame = f;
  a->cf->cont_offset = 0;
  NEXT(1);
op_proceed:
  a->cf->cont = f->cont;
  a->cf->cont_frame = f->cont_frame;
  a->cf->cont_offset = f->cont_offset;
  a->cf->block = f->block;
  return next(true_0);
op_cut: {
  local_top = f->args;
  const cell* b = cut_barrier(f);
  jump_to_barrier(b, static_cast<uint8_t>(b->small));
}

  // ---- arithmetic ----
op_increment:
  increment_in_place(V(1));
  NEXT(2);
op_decrement:
  decrement_in_place(V(1));
  NEXT(2);
op_add_one:
  if (!add_to_integer(V(1), V(2), 1)) add_one(gc_frame(a), V(1), V(2));
  NEXT(3);
op_sub_one:
  if (!add_to_integer(V(1), V(2), -1)) eval_minus_one(gc_frame(a), V(1), V(2));
  NEXT(3);
op_add:
  ops[0] = V(3);
  ops[1] = V(4);
  TEST(add_terms(gc_frame(a), V(1), 2, ops), 5);
op_sub:
  ops[0] = V(3);
  ops[1] = V(4);
  TEST(subtract_terms(gc_frame(a), V(1), 2, ops), 5);
op_div:
  ops[0] = V(3);
  ops[1] = V(4);
  TEST(divide_terms(gc_frame(a), V(1), 2, ops), 5);
op_mul:
  ops[0] = V(3);
  ops[1] = V(4);
  TEST(multiply_terms(gc_frame(a), V(1), 2, ops), 5);
op_add_imm:
  TEST(add_int_const(gc_frame(a), V(1), V(2), imm32(ip + 3)), 5);
op_add_imm16:
  TEST(add_int_const(gc_frame(a), V(1), V(2), imm16(ip + 3)), 4);
op_add_imm64:
  TEST(add_int_const(gc_frame(a), V(1), V(2), imm64(ip + 3)), 7);
op_sub_imm:
  TEST(sub_int_const(gc_frame(a), V(1), V(2), imm32(ip + 3)), 5);
op_sub_imm16:
  TEST(sub_int_const(gc_frame(a), V(1), V(2), imm16(ip + 3)), 4);
op_sub_imm64:
  TEST(sub_int_const(gc_frame(a), V(1), V(2), imm64(ip + 3)), 7);
op_imm_sub:
  TEST(subtract_term_from_const(gc_frame(a), V(1), imm32(ip + 2), V(4)), 5);
op_imm16_sub:
  TEST(subtract_term_from_const(gc_frame(a), V(1), imm16(ip + 2), V(3)), 4);
op_imm64_sub:
  TEST(subtract_term_from_const(gc_frame(a), V(1), imm64(ip + 2), V(6)), 7);
op_div_imm:
  TEST(div_int_const(gc_frame(a), V(1), V(2), imm32(ip + 3)), 5);
op_div_imm16:
  TEST(div_int_const(gc_frame(a), V(1), V(2), imm16(ip + 3)), 4);
op_div_imm64:
  TEST(div_int_const(gc_frame(a), V(1), V(2), imm64(ip + 3)), 7);
op_imm_div:
  TEST(divide_const_by_term(gc_frame(a), V(1), imm32(ip + 2), V(4)), 5);
op_imm16_div:
  TEST(divide_const_by_term(gc_frame(a), V(1), imm16(ip + 2), V(3)), 4);
op_imm64_div:
  TEST(divide_const_by_term(gc_frame(a), V(1), imm64(ip + 2), V(6)), 7);
op_mul_imm:
  TEST(mul_int_const(gc_frame(a), V(1), V(2), imm32(ip + 3)), 5);
op_mul_imm16:
  TEST(mul_int_const(gc_frame(a), V(1), V(2), imm16(ip + 3)), 4);
op_mul_imm64:
  TEST(mul_int_const(gc_frame(a), V(1), V(2), imm64(ip + 3)), 7);

#undef V
#undef TEST
#undef FAIL_TEST
#undef NEXT
#undef DISPATCH
}

}  // namespace

pred_fn resolve_callee(const code_block* block, unsigned index, frame* target) {
  const uword* words = block_callees(block) + index;
  if (callee_is_native(words[0])) return reinterpret_cast<pred_fn>(static_cast<uintptr_t>(words[0]));
  unsigned arity = static_cast<unsigned>(words[0]);
  word atom = static_cast<word>(words[1]);
  void* def = nullptr;
  if (!find_dynamic_procedure(atom, arity, &def)) return def ? reinterpret_cast<pred_fn>(def) : bi_fail_0;
  // A predicate defined by b_load/1 has the one clause Head :- bytecall(Args..., Block, Offset);
  // its cells are read as stored.
  const cell* first = first_clause(static_cast<const cell*>(def));
  if (!first || record_goal_count(first) == 0) return bi_fail_0;
  cell goal = record_goals(first)[0];
  if (!is_struct(goal) || arity_of(goal) != arity + 2) return bi_fail_0;
  const cell* g = ptr_of(goal);
  if (atom_of(g[0]) != ATOM_BYTECALL) return bi_fail_0;
  uint16_t offset;
  target->block = checked_block(&g[arity + 1], &g[arity + 2], arity, &offset);  // error 9
  target->entry_offset = offset;
  return run_bytecode;
}

step run_bytecode(frame* f) {
  frame_enter(f);
  if (interrupt_pending) interrupt_prompt(f);
  activation a;
  a.f = f;
  a.cf = &a.own;
  a.cont_mode = false;
  a.segment_base = nullptr;
  a.block = f->block;
  a.code = block_code(f->block);
  a.alt = a.code;
  a.barrier_base = a.code;
  a.resume = a.code + f->entry_offset;
  a.barrier_frame = false;
  a.barrier_pushed = false;
  a.bar = nullptr;
  // a.own is made by each use (a callee frame, the collector's frame) before it is read.
  return execute(&a);
}

// Continuation code never answers 1 (92 is refused there: the driver loops would take it for a
// finished callee); every failing test goes to word 0, which answers 0.
step resume_bytecode(frame* continued, frame* callee) {
  activation a;
  a.f = continued;
  a.cf = callee;
  a.cont_mode = true;
  a.segment_base = local_top;
  a.block = continued->block;
  a.code = block_code(continued->block);
  a.alt = a.code;
  a.barrier_base = a.code;
  a.resume = a.code + static_cast<uint16_t>(callee->cont_offset);
  // The callee frame's continuation is this segment's (drive loops hand a frame its own) or
  // none at all (run_continuation's fresh frame): a segment that calls on it must give it one
  // first (cont_pass, cont_next, proceed, ...), else the call would loop or jump through null.
  callee->cont = continuation_unset;
  callee->cont_frame = nullptr;
  a.barrier_frame = false;
  a.barrier_pushed = false;
  a.bar = nullptr;
  a.own = child_of(callee, nullptr, nullptr);
  return execute(&a);
}

// The two cells must name a known block and an instruction start of its code (error 9).
step run_stacked_bytecode(frame* f) {
  if (local_top - local_base < 2) bad_type();
  const known_block* k = find_code_block(ptr_of(local_top[-1]));
  uint16_t offset = static_cast<uint16_t>(local_top[-2].value);
  if (!is_int(local_top[-1]) || !k || !instruction_starts_at(k, offset)) bad_type();
  local_top -= 2;
  f->block = const_cast<code_block*>(k->block);
  f->entry_offset = offset;
  return run_bytecode(f);
}
