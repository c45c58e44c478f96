// run_bytecode: the clause machine for byte code. One activation per running byte-code
// predicate lives in the native frame of run_bytecode; its instruction pointer and
// alternative stay in registers inside `execute`. The cut barrier needs a jump buffer whose
// landing reads nothing from registers, so the activation sets it in a frame of its own
// (run_in_barrier) and runs the rest of its code from there.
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
#include "object_records.h"
#include "proc_table.h"
#include "term_access.h"

namespace {

struct activation {
  frame* f;
  code_block* block;
  const instruction_word* code;          // the block's code: labels count from here
  const instruction_word* alt;           // where a failing test goes; code + 0 fails
  const instruction_word* barrier_base;  // a jump to the barrier with v lands at base + v
  const instruction_word* resume;        // where execute starts
  bool barrier_frame;                    // run_in_barrier is below execute
  barrier bar;                           // the activation's one jump buffer
  frame callee;                          // reused by every call of the activation
};
static_assert(std::is_trivially_destructible_v<activation>);

// execute answers this to have run_in_barrier set the jump buffer again (opcode 11 in an
// activation that already has its barrier frame), then go on at a->resume.
constexpr step SET_BARRIER_AGAIN = 2;

[[noreturn]] void bad_instruction() { raise_error(ERR_BAD_INSTRUCTION); }

// ---- operands ----------------------------------------------------------------------------------
// Arguments count down from the argument top, environment cells up from the global mark
// (only those the clause reserved), scratch cells up from the local top, constants from the
// block's constant area. Anything that would reach outside them is a bad instruction.
inline cell* argument(const frame* f, unsigned a) {
  cell* p = f->args - a;
  if (p < local_base) bad_instruction();
  return p;
}
inline cell* environment(const frame* f, unsigned i) {
  if (static_cast<int32_t>(i) >= f->cells) bad_instruction();
  return f->global_mark + i;
}
inline cell* operand(const activation* a, unsigned v) {
  if (v < OPERAND_ENV) return argument(a->f, v);
  if (v < OPERAND_SCRATCH) return environment(a->f, v - OPERAND_ENV);
  if (v < OPERAND_CONSTANT) return local_top + (v - OPERAND_SCRATCH);
  if (v < OPERAND_END) return block_constants(a->block) + (v - OPERAND_CONSTANT);
  bad_instruction();
}
inline cell* slot(unsigned s) {
  cell* p = local_top - s;
  if (p < local_base) bad_instruction();
  return p;
}
inline cell* block_cell(const activation* a, unsigned c) { return block_cells(a->block) + c; }

// The n operands from p on, decoded into ops (room for 256: a count never exceeds 255).
inline void operand_list(const activation* a, const instruction_word* p, unsigned n, cell** ops) {
  if (n > 256) bad_instruction();
  for (unsigned i = 0; i < n; i++) ops[i] = operand(a, p[i]);
}

// The frame an allocation or an evaluation hands to the collector: the callee frame, made a
// child of this activation with this activation's marks, so that whatever the callee frame
// held from an earlier call names nothing stale.
inline frame* gc_frame(activation* a) {
  frame* c = &a->callee;
  c->parent = a->f;
  c->global_mark = a->f->global_mark;
  c->trail_mark = a->f->trail_mark;
  c->cells = 0;
  return c;
}

// ---- calls ---------------------------------------------------------------------------------------
// The continuation of a deterministic call's callee frame: a callee that calls it has more
// than one solution, which such a call cannot take.
step deterministic_only(frame*, frame*) { bad_instruction(); }

// Runs fn on the callee frame until it answers FAIL or SUCCEED.
inline step run_deterministic(frame* c, pred_fn fn) {
  step s = fn(c);
  while (s != FAIL && s != SUCCEED) s = fn_of(s)(c);
  return s;
}

// The callee frame for a call, its argument top at the arguments pushed for it (an entry
// that succeeds without its entry check, true/0 say, leaves it so).
inline frame* fresh_callee(activation* a) {
  frame* c = &a->callee;
  *c = child_of(a->f, deterministic_only, a->f);
  c->args = local_top;
  return c;
}

inline pred_fn builtin_entry(unsigned row) {
  if (row >= BUILTIN_ROW_COUNT) bad_instruction();
  return builtin_table[row].entry;
}

inline void init_env(frame* f, unsigned n) {
  if (static_cast<int32_t>(n) > f->cells) bad_instruction();
  for (unsigned i = 0; i < n; i++) f->global_mark[i] = unbound_cell();
}

// A push leaves the scratch reach free below the end of the local stack; the new cells hold
// inert integers until the puts fill them, so a collection in between reads no stale words.
inline void push_cells(unsigned n) {
  if (static_cast<uword>(local_hard_limit - local_top) < n + SCRATCH_REACH) local_stack_overflow();
  for (unsigned i = 0; i < n; i++) local_top[i] = int_cell(0);
  local_top += n;
}

step execute(activation* a);

// Sets the activation's jump buffer and runs its code from a->resume; a cut that jumps to the
// barrier with v lands here and goes on at barrier base + v with no alternative.
step run_in_barrier(activation* a) {
  a->barrier_frame = true;
  for (;;) {
    if (BARRIER_SET(&a->bar)) {
      a->barrier_base += barrier_delivered;
      a->resume = a->barrier_base;
      a->alt = a->code;
    }
    step s = execute(a);
    if (s != SET_BARRIER_AGAIN) return s;
  }
}

// ---- the machine ---------------------------------------------------------------------------------
step execute(activation* a) {
  static void* const dispatch[OPCODE_COUNT] = {
#define RUN_LABEL_R(name) &&op_##name
#define RUN_LABEL_N(name) &&op_bad
#define OPCODE(number, name, operands, run, cont) RUN_LABEL_##run(name),
#include "opcodes.def"
#undef OPCODE
#undef RUN_LABEL_N
#undef RUN_LABEL_R
  };
  frame* const f = a->f;
  const instruction_word* const code = a->code;
  const instruction_word* ip = a->resume;
  const instruction_word* alt = a->alt;
  cell* ops[256];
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
#define V(k) operand(a, ip[k])

  DISPATCH();

op_bad:
  bad_instruction();

op_nop:
  NEXT(1);

  // ---- clause entry and undo ----
op_enter:
  frame_alloc(f, ip[1], ip[2]);  // may collect
  alt = code + ip[3];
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
  push_barrier(&a->bar, 0);
  f->args = local_top;
  NEXT(1);
op_set_barrier:
  cut_barrier(f)->small = static_cast<field>(ip[1] & 0xFF);
  a->barrier_base = ip + 2;
  a->resume = ip + 2;
  a->alt = alt;
  if (a->barrier_frame) return SET_BARRIER_AGAIN;
  return run_in_barrier(a);
op_reset_barrier:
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
  TEST(unify_head_get_tail(V(1), V(2), V(3)), 4);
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
  // A success leaves the local top where the call's arguments end.
op_call_det: {
  frame* cf = fresh_callee(a);
  cell* top = local_top;
  pred_fn e = resolve_callee(a->block, ip[1], cf);
  if (run_deterministic(cf, e) == FAIL) FAIL_TEST();
  local_top = top;
  NEXT(2);
}
op_call_det_local: {
  frame* cf = fresh_callee(a);
  cell* top = local_top;
  cf->block = a->block;
  cf->entry_offset = ip[1];
  if (run_deterministic(cf, run_bytecode) == FAIL) FAIL_TEST();
  local_top = top;
  NEXT(2);
}
op_call_det_builtin: {
  frame* cf = fresh_callee(a);
  cell* top = local_top;
  if (run_deterministic(cf, builtin_entry(ip[1])) == FAIL) FAIL_TEST();
  local_top = top;
  NEXT(2);
}

  // ---- solutions and last calls ----
op_deliver: {
  frame* cf = &a->callee;
  *cf = child_of(f, nullptr, nullptr);  // takes this frame's continuation offset
  step s = f->cont(f->cont_frame, cf);
  ORVEL_ASSERT(s != SUCCEED);
  drive_steps(cf, s, local_top);
  NEXT(1);
}
op_last_call:
  return next(resolve_callee(a->block, ip[1], f));
op_last_call_local:
  f->entry_offset = ip[1];
  return next(run_bytecode);
op_last_call_builtin:
  return next(builtin_entry(ip[1]));
op_succeed:
  return SUCCEED;
op_fail:
  return FAIL;

  // ---- arithmetic ----
op_increment:
  increment_in_place(V(1));
  NEXT(2);
op_decrement:
  decrement_in_place(V(1));
  NEXT(2);
op_add_one:
  add_one(gc_frame(a), V(1), V(2));
  NEXT(3);
op_sub_one:
  eval_minus_one(gc_frame(a), V(1), V(2));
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
  const cell* r = object_record_of(&g[arity + 1], TAG_ARRAY_RECORD);
  if (!r) return bi_fail_0;
  target->block = static_cast<code_block*>(object_payload(r));
  target->entry_offset = static_cast<uint16_t>(g[arity + 2].value);
  return run_bytecode;
}

step run_bytecode(frame* f) {
  frame_enter(f);
  if (interrupt_pending) interrupt_prompt(f);
  activation a;
  a.f = f;
  a.block = f->block;
  a.code = block_code(f->block);
  a.alt = a.code;
  a.barrier_base = a.code;
  a.resume = a.code + f->entry_offset;
  a.barrier_frame = false;
  a.callee = child_of(f, deterministic_only, f);
  return execute(&a);
}

step run_stacked_bytecode(frame* f) {
  local_top--;
  f->block = reinterpret_cast<code_block*>(ptr_of(*local_top));
  local_top--;
  f->entry_offset = static_cast<uint16_t>(local_top->value);
  return run_bytecode(f);
}
