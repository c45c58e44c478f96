// The byte-code machine, driven by small blocks from the test assembler, each bound to a
// predicate name and run through goals read from text (bytecode_goals.h).
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "builtin_table.h"
#include "bytecode_asm.h"
#include "bytecode_disasm.h"
#include "bytecode_goals.h"
#include "bytecode_machine.h"
#include "drive.h"
#include "global_gc.h"
#include "interpreter.h"
#include "io_test_support.h"
#include "known_blocks.h"
#include "modules.h"
#include "object_records.h"
#include "operators.h"
#include "proc_table.h"
#include "read_write_support.h"

namespace {

using namespace bcasm;

constexpr bool wide = sizeof(word) == 8;

// ---- native predicates the tests hand to byte code ------------------------------------------------
// Cuts its caller: the caller's barrier cell lies just below the caller's argument top (a
// barrier push makes it so), and cut_exit jumps to it with the resume distance it holds.
step cut_caller(frame* f) { return cut_exit(f->parent, f); }

// probe(N): notes the native frame and local top it is called at, to show that a loop runs in
// constant space, and checks that N counts down by one from call to call.
struct probe_range {
  char* native_low;
  char* native_high;
  cell* local_low;
  cell* local_high;
  long calls;
  word last;        // the N of the latest call
  long out_of_turn; // calls whose N was not one below the one before
};
probe_range probed;
step probe(frame*) {
  char* here = static_cast<char*>(__builtin_frame_address(0));
  word n = int_of(deref(local_top[-1]));
  if (probed.calls == 0 || here < probed.native_low) probed.native_low = here;
  if (probed.calls == 0 || here > probed.native_high) probed.native_high = here;
  if (probed.calls == 0 || local_top < probed.local_low) probed.local_low = local_top;
  if (probed.calls == 0 || local_top > probed.local_high) probed.local_high = local_top;
  if (probed.calls > 0 && n != probed.last - 1) probed.out_of_turn++;
  probed.last = n;
  probed.calls++;
  return SUCCEED;
}

// small_of(T, N): N is the small byte of T's cell.
step small_of_2(frame* f) {
  entry_check(f);
  return unify_integer(arg_cell(f, 2, 1), deref(*arg_cell(f, 2, 0)).small);
}

// fill_block(Array, K): the term array's elements become a copy of block K's cells (header
// and atom cells), as a block loaded into an array is, and the array a known block.
std::vector<const assembled_block*> fillable_blocks;
step fill_block_2(frame* f) {
  entry_check(f);
  cell* r = object_record_of(arg_cell(f, 2, 0), TAG_ARRAY_RECORD);
  uword k = static_cast<uword>(int_of(deref(*arg_cell(f, 2, 1))));
  if (!r || k >= fillable_blocks.size()) return FAIL;
  const assembled_block* b = fillable_blocks[k];
  if (array_count(r) != b->block_cell_count()) return FAIL;
  std::memcpy(object_payload(r), b->block(), b->block_cell_count() * sizeof(cell));
  register_code_block(static_cast<code_block*>(object_payload(r)), b->code_words(), false);
  return SUCCEED;
}

// ---- the fixture ---------------------------------------------------------------------------------
class BytecodeTest : public BytecodeFixture {
 protected:
  void register_test_predicates() override {
    register_predicate(nullptr, "small_of", 2, small_of_2);
    register_predicate(nullptr, "fill_block", 2, fill_block_2);
    fillable_blocks.clear();
    forget_code_blocks();  // arrays of earlier tests went with their work areas
  }
};

using strings = std::vector<std::string>;

// ---- the assembler and disassembler --------------------------------------------------------------
TEST_F(BytecodeTest, AssembledCodeDisassemblesToWhatWasWritten) {
  assembler b;
  label entry = b.here(), out = b.new_label();
  b.emit(OP_enter, {8, 2, out});
  b.emit(OP_unify_struct, {arg(3), b.atom("f"), 2, env(1), constant(b.const_int(-3))});
  b.emit(OP_put_int, {2, -70000});
  b.emit(OP_test_int64, {scratch(1), (int64_t{1} << 40) + 7});
  b.emit(OP_jump_forward, {out});
  b.emit(OP_nop);
  b.place(out);
  b.emit(OP_set_barrier, {7});
  b.emit(OP_last_call_local, {entry});
  assembled_block blk = b.finish();
  EXPECT_EQ(blk.listing(),
            "   0  fail\n"
            "   1  cut\n"
            "   2  enter 8, 2, @25\n"
            "   6  unify_struct a3, c5, 2, e1, k0\n"
            "  12  put_int s2, -70000\n"
            "  16  test_int64 t1, 1099511627783\n"
            "  22  jump_forward +1\n"
            "  24  nop\n"
            "  25  set_barrier r7\n"
            "  27  last_call_local @2\n");
  // Longer immediates go low word first: -70000 is 0xFFFEEE90.
  EXPECT_EQ(blk.code()[14], 0xEE90);
  EXPECT_EQ(blk.code()[15], 0xFFFE);
}

// ---- clauses, alternatives and solutions ---------------------------------------------------------
// app/3 as emit_app3 writes it, alone in a block.
assembled_block app_block(label* entry) {
  assembler b;
  *entry = emit_app3(b);
  return b.finish();
}

TEST_F(BytecodeTest, AppendRunsForwardWithoutAlternativesAndBackwardThroughEverySplit) {
  label e;
  assembled_block blk = app_block(&e);
  define("app", 3, blk, e);
  answers forward = solve("app([1,2],[3],X)");
  EXPECT_EQ(forward.solutions, strings{"app([1,2],[3],[1,2,3])"}) << blk.listing();
  EXPECT_EQ(forward.last, std::vector<bool>{true}) << "the one solution must leave no alternative";

  answers backward = solve("app(X,Y,[1,2])");
  EXPECT_EQ(backward.solutions,
            (strings{"app([],[1,2],[1,2])", "app([1],[2],[1,2])", "app([1,2],[],[1,2])"}))
      << blk.listing();
  EXPECT_EQ(backward.last, (std::vector<bool>{false, false, false}))
      << "each split is delivered with the next clause still to try, which then fails";
  EXPECT_EQ(backward.error, 0);
}

// ---- switches ------------------------------------------------------------------------------------
// sw(X, R): R names the row the first argument's switches hit, `none` when every switch falls
// through. The rows that must never hit (`wrong`) have the key of a value of another type.
TEST_F(BytecodeTest, SwitchRowsHitByTypeAndKey) {
  word foo = intern_atom(nullptr, "foo");
  word baz = intern_atom(nullptr, "baz");
  assembler b;
  label e = b.new_label();
  label one = b.new_label(), seven = b.new_label(), neg = b.new_label(), atom_foo = b.new_label();
  label f1 = b.new_label(), f2 = b.new_label(), wrong = b.new_label();
  auto ints = b.switch_table({assembler::int_case(7, seven), assembler::int_case(-1, neg),
                              assembler::int_case(1, one), assembler::int_case(foo, wrong)});
  auto atoms = b.switch_table({assembler::atom_case("foo", atom_foo), assembler::atom_case("baz", wrong)});
  auto functors = b.switch_table({assembler::functor_case("f", 2, f2), assembler::functor_case("f", 1, f1)});
  b.place(e);
  b.emit(OP_enter_marks, {0});
  b.emit(OP_switch_int, {arg(2), ints.first, ints.count});
  b.emit(OP_switch_atom, {arg(2), atoms.first, atoms.count});
  b.emit(OP_switch_functor, {arg(2), functors.first, functors.count});
  auto answer = [&](const char* name) {
    b.emit(OP_get_block_cell, {arg(1), b.atom(name)});
    b.emit(OP_succeed);
  };
  answer("none");
  std::pair<label, const char*> targets[] = {{one, "one"}, {seven, "seven"}, {neg, "neg"},
                                             {atom_foo, "foo"}, {f1, "f1"}, {f2, "f2"}, {wrong, "wrong"}};
  for (auto& [l, name] : targets) {
    b.place(l);
    answer(name);
  }
  assembled_block blk = b.finish();
  define("sw", 2, blk, e);

  // Sorted unsigned: -1 comes after every positive key.
  const switch_entry* rows = block_switches(blk.block());
  EXPECT_EQ(static_cast<uint32_t>(rows[ints.first + ints.count - 1].key), 0xFFFFFFFFu);
  // The same key with two kinds: f/1 before f/2.
  EXPECT_EQ(rows[functors.first].kind, 1u);
  EXPECT_EQ(rows[functors.first + 1].kind, 2u);

  // x as the goal gives it, as it is written back (empty: the same), and the row it hits
  struct { std::string x, shown, result; } cases[] = {
      {"1", "", "one"},          {"7", "", "seven"},         {"-1", "", "neg"},
      {"foo", "", "foo"},        {"f(a)", "", "f1"},         {"f(a,b)", "", "f2"},
      {"3", "", "none"},         {"bar", "", "none"},        {"f(a,b,c)", "", "none"},
      {"g(a)", "", "none"},      {"f", "", "none"},          {"1.5", "1.50000000000000", "none"},
      {"[1]", "", "none"},       {"_", "_G1", "none"},
      // an integer equal to an atom key (and, above, an atom equal to an integer key)
      {std::to_string(baz), "", "none"},
  };
  for (auto& c : cases) {
    std::string shown = c.shown.empty() ? c.x : c.shown;
    EXPECT_EQ(solutions("sw(" + c.x + ",R)"), strings{"sw(" + shown + "," + c.result + ")"})
        << c.x << "\n" << blk.listing();
  }
}

#if ORVEL_WIDE_CELLS
// Integer keys that agree in their low 32 bits are still two keys: 4294967296 is not 0.
TEST_F(BytecodeTest, WideIntegerKeysCompareInFull) {
  assembler b;
  label e = b.new_label(), zero = b.new_label(), big = b.new_label();
  auto ints = b.switch_table({assembler::int_case(0, zero), assembler::int_case(INT64_C(4294967296), big)});
  b.place(e);
  b.emit(OP_enter_marks, {0});
  b.emit(OP_switch_int, {arg(2), ints.first, ints.count});
  auto answer = [&](const char* name) {
    b.emit(OP_get_block_cell, {arg(1), b.atom(name)});
    b.emit(OP_succeed);
  };
  answer("none");
  b.place(zero);
  answer("zero");
  b.place(big);
  answer("big");
  assembled_block blk = b.finish();
  define("wk", 2, blk, e);
  EXPECT_EQ(solutions("wk(0,R)"), strings{"wk(0,zero)"});
  EXPECT_EQ(solutions("wk(4294967296,R)"), strings{"wk(4294967296,big)"});
  EXPECT_EQ(solutions("wk(8589934592,R)"), strings{"wk(8589934592,none)"});
}
#endif

// ---- immediates and constants --------------------------------------------------------------------
// r(X) with a body of one instruction or a put unified with X (through =/2, as compiled code
// calls it).
assembled_block one_clause(const std::function<void(assembler&)>& body, label* entry) {
  assembler b;
  *entry = b.here();
  b.emit(OP_enter, {16, 2, 0});
  body(b);
  b.emit(OP_succeed);
  return b.finish();
}
void put_and_unify(assembler& b, unsigned op, int64_t value) {
  b.emit(OP_push, {2});
  b.emit(OP_put_arg, {2, arg(1)});
  b.emit(op, {1, value});
  b.emit(OP_call_det_builtin, {ROW_bi_unify_2_233});
}

TEST_F(BytecodeTest, ImmediatesKeepTheirWidthAndSign) {
  const int64_t above32 = 0x100000005;
  const int64_t two40 = (int64_t{1} << 40) + 1;
  struct {
    const char* what;
    std::function<void(assembler&)> body;
    std::string goal;
    strings expected;
  } cases[] = {
      {"58 is unsigned", [](assembler& b) { put_and_unify(b, OP_put_int16, 65535); }, "r(X)", {"r(65535)"}},
      {"57 is signed", [](assembler& b) { put_and_unify(b, OP_put_int, -5); }, "r(X)", {"r(-5)"}},
      {"119 keeps what fits a word", [&](assembler& b) { put_and_unify(b, OP_put_int64, above32); },
       "r(X)", {wide ? "r(4294967301)" : "r(5)"}},
      {"119 is exact in the wide build", [&](assembler& b) { put_and_unify(b, OP_put_int64, two40); },
       "r(X)", {wide ? "r(1099511627777)" : "r(1)"}},
      {"115 matches 65535", [](assembler& b) { b.emit(OP_test_int16, {arg(1), 65535}); }, "r(65535)", {"r(65535)"}},
      {"115 is not -1", [](assembler& b) { b.emit(OP_test_int16, {arg(1), 65535}); }, "r(-1)", {}},
      {"117 binds 65535", [](assembler& b) { b.emit(OP_get_int16, {arg(1), 65535}); }, "r(X)", {"r(65535)"}},
      {"117 is not -1", [](assembler& b) { b.emit(OP_get_int16, {arg(1), 65535}); }, "r(-1)", {}},
      {"132 compares 65535", [](assembler& b) { b.emit(OP_test_word16, {arg(1), 65535}); }, "r(65535)", {"r(65535)"}},
      {"132 is not all ones", [](assembler& b) { b.emit(OP_test_word16, {arg(1), 65535}); }, "r(-1)", {}},
  };
  for (auto& c : cases) {
    label e;
    assembled_block blk = one_clause(c.body, &e);
    define("r", 1, blk, e);
    EXPECT_EQ(solutions(c.goal), c.expected) << c.what << "\n" << blk.listing();
  }
}

TEST_F(BytecodeTest, AGroundConstantUnifiesWithTheSameTermOnTheStack) {
  label e;
  assembled_block blk = one_clause(
      [](assembler& b) {
        unsigned k = b.const_struct("f", {b.const_atom("a"), b.const_list({b.const_int(1), b.const_int(2)})});
        b.emit(OP_unify, {arg(1), constant(k)});
      },
      &e);
  define("r", 1, blk, e);
  EXPECT_EQ(solutions("r(f(a,[1,2]))"), strings{"r(f(a,[1,2]))"});
  EXPECT_EQ(solutions("r(f(a,[1,3]))"), strings{});
  EXPECT_EQ(solutions("r(f(A,[B|T]))"), strings{"r(f(a,[1,2]))"});
  EXPECT_EQ(solutions("r(X)"), strings{"r(f(a,[1,2]))"});
}

// An atom constant is the block's atom cell itself, small byte included, in both forms that
// constants are relocated from: the packed cells of a file and the static records of a program.
TEST_F(BytecodeTest, AnAtomConstantCopiesTheWholeAtomCell) {
  assembler b;
  label e = b.here();
  unsigned c = b.atom("m", 3);
  unsigned k = b.const_atom("m", 3);
  b.emit(OP_enter, {4, 0, 0});
  b.emit(OP_unify, {arg(1), constant(k)});
  b.emit(OP_succeed);
  assembled_block blk = b.finish();
  const cell atom_cell = block_cells(blk.block())[c];
  ASSERT_EQ(atom_cell.small, 3);
  EXPECT_EQ(std::memcmp(&block_constants(blk.block())[k], &atom_cell, sizeof(cell)), 0);

  cell record = static_record(TAG_ATOM, static_cast<int32_t>(c));
  relocate_block_cells(&record, &record, block_cells(blk.block()), 1);
  EXPECT_EQ(std::memcmp(&record, &atom_cell, sizeof(cell)), 0);

  define("r", 1, blk, e);
  EXPECT_EQ(solutions("r(X), small_of(X, N)"), strings{"r(m),small_of(m,3)"}) << blk.listing();
}

// r(A, B, R): R = g(A, V, [B, V]) from a template, after a barrier push has moved the
// arguments one cell down: the slots count the arguments as before the push, and the bias
// of 1 makes up for it.
TEST_F(BytecodeTest, ATemplateInstanceTakesArgumentsWithTheBiasAndSharesItsVariable) {
  assembler b;
  label e = b.here();
  unsigned v = b.const_var_slot(0);
  unsigned tmpl = b.const_struct("g", {b.const_arg_slot(3), v, b.const_list({b.const_arg_slot(2), v})});
  b.emit(OP_push_barrier);
  b.emit(OP_enter, {16, 1, 0});
  b.emit(OP_push, {2});
  b.emit(OP_put_arg, {2, arg(2)});  // R, one further down after the barrier
  b.emit(OP_put_template, {1, 1, tmpl});
  b.emit(OP_call_det_builtin, {ROW_bi_unify_2_233});
  b.emit(OP_succeed);
  assembled_block blk = b.finish();
  define("r", 3, blk, e);
  EXPECT_EQ(solutions("r(x,y,R)"), strings{"r(x,y,g(x,_G1,[y,_G1]))"}) << blk.listing();
}

// ---- the cut ---------------------------------------------------------------------------------------
// max(X, Y, X) :- X >= Y, !.
// max(X, Y, Y) :- !.
// The first clause sets the barrier (10, 11) with the distance to the code after its cut;
// the second moves the barrier's base to itself (12). The cut is a native callee that jumps
// to the barrier below its caller's argument top.
TEST_F(BytecodeTest, ACutLandsAfterItselfAndLeavesNoAlternative) {
  assembler b;
  label e = b.here(), second = b.new_label();
  b.emit(OP_push_barrier);
  unsigned distance_at = b.offset() + 1;
  b.emit(OP_set_barrier, {0});
  unsigned base = b.offset();
  b.emit(OP_enter_noenv, {0, second});
  b.emit(OP_push, {2});
  b.emit(OP_put_arg, {2, arg(4)});  // the arguments are one further down after the barrier
  b.emit(OP_put_arg, {1, arg(3)});
  b.emit(OP_call_det_builtin, {ROW_bi_greater_equal_2_42});
  b.emit(OP_call_det, {b.callee(cut_caller)});
  b.emit(OP_fail);  // the cut never comes back here
  b.set_word(distance_at, static_cast<instruction_word>(b.offset() - base));
  b.emit(OP_unify, {arg(2), arg(4)});
  b.emit(OP_succeed);
  b.place(second);
  b.emit(OP_retry_noenv, {0});
  b.emit(OP_reset_barrier, {4});  // lands past itself and the cut call
  b.emit(OP_call_det, {b.callee(cut_caller)});
  b.emit(OP_unify, {arg(2), arg(3)});
  b.emit(OP_succeed);
  assembled_block blk = b.finish();
  define("max", 3, blk, e);
  struct { const char* goal; strings expected; } cases[] = {
      {"max(5,3,Z)", {"max(5,3,5)"}},
      {"max(3,5,Z)", {"max(3,5,5)"}},
      {"max(5,3,3)", {}},  // the cut has dropped the second clause, which would say 3
      {"max(3,5,3)", {}},
  };
  for (auto& c : cases) EXPECT_EQ(solutions(c.goal), c.expected) << c.goal << "\n" << blk.listing();
}

// A barrier whose resume distance is 0 is reached with 1: the landing is one word past the
// base. The word at the base delivers a solution each time it runs, so a landing there would
// show as one solution too many.
//   r(_) delivered, then   r(1) :- !.   with the cut as the clause's alternative.
TEST_F(BytecodeTest, AResumeDistanceOfZeroArrivesAsOne) {
  assembler b;
  label e = b.here(), cutting = b.new_label();
  b.emit(OP_push_barrier);
  b.emit(OP_enter_noenv, {0, cutting});
  b.emit(OP_set_barrier, {0});
  b.emit(OP_deliver);                // base + 0
  b.emit(OP_test_int, {arg(2), 1});  // base + 1: X is 1 once the cutting clause has bound it
  b.emit(OP_succeed);
  b.place(cutting);
  b.emit(OP_retry_noenv, {0});
  b.emit(OP_get_int, {arg(2), 1});  // the binding outlives the cut
  b.emit(OP_call_det, {b.callee(cut_caller)});
  b.emit(OP_fail);
  assembled_block blk = b.finish();
  define("r", 1, blk, e);
  answers a = solve("r(X)");
  EXPECT_EQ(a.solutions, (strings{"r(_G1)", "r(1)"})) << blk.listing();
  EXPECT_EQ(a.last, (std::vector<bool>{false, true}));
}

// ---- arithmetic ------------------------------------------------------------------------------------
// r(X, Y, Z): Z from X and Y by one arithmetic instruction.
TEST_F(BytecodeTest, ArithmeticInstructions) {
  const int64_t min = std::numeric_limits<word>::min();
  auto divide = [](assembler& b) { b.emit(OP_div, {arg(1), 2, arg(3), arg(2)}); };
  auto min_divided = [min](assembler& b) { b.emit(OP_imm64_div, {arg(1), min, arg(2)}); };
  auto increment = [](assembler& b) {
    b.emit(OP_increment, {arg(3)});
    b.emit(OP_unify, {arg(1), arg(3)});
  };
  auto add_half = [](assembler& b) { b.emit(OP_add, {arg(1), 2, arg(3), constant(b.const_float(0.5))}); };
  struct {
    std::function<void(assembler&)> body;
    std::string goal;
    std::string expected;
  } cases[] = {
      {divide, "r(7,2,Z)", "r(7,2,3)"},
      {divide, "r(-7,2,Z)", "r(-7,2,-3)"},
      {divide, "errorset(r(1,0,Z),S)", "errorset(r(1,0,_G1),22)"},
      {min_divided, "r(0,-1,Z)", "r(0,-1," + std::to_string(min) + ")"},  // wraps
      {increment, "r(4,0,Z)", "r(4,0,5)"},
      {increment, "errorset(r(1.5,0,Z),S)", "errorset(r(1.50000000000000,0,_G1),100)"},
      {increment, "errorset(r(foo,0,Z),S)", "errorset(r(foo,0,_G1),26)"},
      {add_half, "r(1,0,Z)", "r(1,0,1.50000000000000)"},
  };
  for (auto& c : cases) {
    label e;
    assembled_block blk = one_clause(c.body, &e);
    define("r", 3, blk, e);
    EXPECT_EQ(solutions(c.goal), strings{c.expected}) << c.goal << "\n" << blk.listing();
  }
}

// ---- errors and the stacks ------------------------------------------------------------------------
TEST_F(BytecodeTest, WordsThatAreNoInstructionOfThisMachineAreError199) {
  struct { const char* what; std::function<void(assembler&)> body; } cases[] = {
      {"150 is no opcode", [](assembler& b) { b.raw_word(150); }},
      {"110 runs in continuations only", [](assembler& b) { b.emit(OP_cont_next, {0}); }},
  };
  for (auto& c : cases) {
    label e;
    assembled_block blk = one_clause(c.body, &e);
    define("r", 0, blk, e);
    EXPECT_EQ(error("r"), ERR_BAD_INSTRUCTION) << c.what;
  }
}

// deep :- deep, true.  (a call that is not the last, so every level keeps its activation)
TEST_F(BytecodeTest, DeepRecursionIsError19ThatErrorsetCatches) {
  assembler b;
  label e = b.here();
  b.emit(OP_enter_noenv, {0, 0});
  b.emit(OP_push, {1});
  b.emit(OP_call_det_local, {e});
  b.emit(OP_succeed);
  assembled_block blk = b.finish();
  define("deep", 0, blk, e);
  EXPECT_EQ(error("deep"), ERR_LOCAL_OVERFLOW);
  EXPECT_EQ(solutions("errorset(deep,S)"), strings{"errorset(deep,19)"});
}

// loop(0).
// loop(N) :- probe(N), N1 is N - 1, loop(N1).   (the last call a jump back to the entry)
// The call's argument cell goes when the call succeeds, so the arguments the jump re-enters
// with are the clause's own, overwritten in place.
TEST_F(BytecodeTest, ALoopThroughALastCallRunsInConstantSpace) {
  assembler b;
  label e = b.here(), more = b.new_label();
  b.emit(OP_enter_noenv, {0, more});
  b.emit(OP_test_int, {arg(1), 0});
  b.emit(OP_succeed);
  b.place(more);
  b.emit(OP_retry_noenv, {0});
  b.emit(OP_push, {1});
  b.emit(OP_put_arg, {1, arg(1)});
  b.emit(OP_call_det, {b.callee(probe)});
  b.emit(OP_decrement, {arg(1)});
  b.emit(OP_last_call_local, {e});
  assembled_block blk = b.finish();
  define("loop", 1, blk, e);
  probed = probe_range{};
  answers a = solve("loop(1000000)");
  EXPECT_EQ(a.solutions, strings{"loop(1000000)"}) << blk.listing();
  EXPECT_EQ(a.error, 0);
  EXPECT_EQ(probed.calls, 1000000);
  EXPECT_EQ(probed.out_of_turn, 0);
  EXPECT_EQ(probed.last, 1);
  // The first round comes in through the block's entry, the others straight from the
  // trampoline, so the probe's frame may sit a few words apart; one activation more would
  // take kilobytes (its operand table alone is 256 pointers).
  EXPECT_LT(probed.native_high - probed.native_low, 256) << "the native stack grew";
  EXPECT_EQ(probed.local_low, probed.local_high) << "the local stack grew";
}

// rev([], A, A).
// rev([H|T], A, R) :- _ = g(H, ..., H), rev(T, [H|A], R).   (g of arity 30)
// Each round leaves garbage, so a small global stack fills: the clause entry's need makes the
// collections happen there, and the accumulated list must come through them intact.
TEST_F(BytecodeTest, CollectionsAtTheClauseEntryKeepTheClauseTerms) {
  area_sizes small = default_area_sizes;
  small.global = 1024;
  allocate(small);
  start();
  assembler b;
  label e = b.here(), second = b.new_label();
  b.emit(OP_enter, {40, 0, second});  // covers what the second clause takes
  b.emit(OP_get_nil, {arg(3)});
  b.emit(OP_unify, {arg(2), arg(1)});
  b.emit(OP_succeed);
  b.place(second);
  b.emit(OP_retry, {2, 0});
  b.emit(OP_unify_head_get_tail, {arg(3), env(0), arg(3)});
  b.emit(OP_unify_cons, {env(1), env(0), arg(2)});
  b.emit(OP_put_env_value, {2, 1});
  b.emit(OP_push, {1});
  std::vector<operand> garbage = {1, b.atom("g"), 30};
  garbage.insert(garbage.end(), 30, operand(env(0)));
  b.emit(OP_put_struct, garbage);
  b.emit(OP_pop, {1});
  b.emit(OP_last_call_local, {e});
  assembled_block blk = b.finish();
  define("rev", 3, blk, e);
  std::string in, out;
  for (int i = 1; i <= 100; i++) {
    in += (i > 1 ? "," : "") + std::to_string(i);
    out += (i > 1 ? "," : "") + std::to_string(101 - i);
  }
  unsigned long collections = global_collections;
  EXPECT_EQ(solutions("rev([" + in + "],[],R)"), strings{"rev([" + in + "],[],[" + out + "])"})
      << blk.listing();
  EXPECT_GT(global_collections, collections + 1);
}

// ---- callees -------------------------------------------------------------------------------------
TEST_F(BytecodeTest, APairNamingAConsultedPredicateFails) {
  consult("cp(1).\n");
  assembler b;
  label e = b.here();
  b.emit(OP_enter_noenv, {0, 0});
  b.emit(OP_push, {1});
  b.emit(OP_put_int16, {1, 1});
  b.emit(OP_call_det, {b.callee(1, "cp")});
  b.emit(OP_succeed);
  assembled_block blk = b.finish();
  define("q", 0, blk, e);
  EXPECT_EQ(solutions("cp(1)"), strings{"cp(1)"});
  answers q = solve("q");
  EXPECT_EQ(q.solutions, strings{});
  EXPECT_EQ(q.error, 0) << "an unusable callee fails quietly";
}

TEST_F(BytecodeTest, WriteIsReachedThroughAPairAndThroughItsBuiltinRow) {
  assembler b;
  label e = b.here();
  b.emit(OP_enter_noenv, {0, 0});
  b.emit(OP_push, {1});
  b.emit(OP_put_block_cell, {1, b.atom("hello")});
  b.emit(OP_call_det, {b.callee(1, "write")});
  b.emit(OP_push, {1});
  b.emit(OP_put_block_cell, {1, b.atom("world")});
  b.emit(OP_call_det_builtin, {ROW_bi_write_1_28});
  b.emit(OP_succeed);
  assembled_block blk = b.finish();
  define("w", 0, blk, e);
  EXPECT_EQ(solutions("w"), strings{"w"});
  EXPECT_EQ(user_out(), "helloworld");
}

// p/1 is defined as a loaded predicate is: p(X) :- bytecall(X, Block, Offset), the block an
// array holding the block's cells. q(X) calls p through a pair; redefining p with another
// block is seen at q's next call.
TEST_F(BytecodeTest, ARedefinedPredicateIsReachedInItsNewFormAtTheNextCall) {
  // p(X) :- X = Word, its entry after `skip` words of padding.
  auto answering = [](const char* word_, int skip, label* entry) {
    assembler b;
    for (int i = 0; i < skip; i++) b.emit(OP_nop);
    *entry = b.here();
    b.emit(OP_enter_marks, {0});
    b.emit(OP_get_block_cell, {arg(1), b.atom(word_)});
    b.emit(OP_succeed);
    return b.finish();
  };
  label e1, e2;
  assembled_block one = answering("one", 1, &e1);
  assembled_block two = answering("two", 2, &e2);
  fillable_blocks = {&one, &two};

  assembler b;
  label e = b.here();
  b.emit(OP_enter_noenv, {0, 0});
  b.emit(OP_push, {1});
  b.emit(OP_put_arg, {1, arg(1)});
  b.emit(OP_call_det, {b.callee(1, "p")});
  b.emit(OP_succeed);
  assembled_block q = b.finish();
  define("q", 1, q, e);

  auto load = [&](int k, unsigned offset) {
    return "create_array(" + std::to_string(fillable_blocks[k]->block_cell_count()) +
           ",A), fill_block(A," + std::to_string(k) + "), abolish(p,1), assert((p(X) :- bytecall(X,A," +
           std::to_string(offset) + ")))";
  };
  ASSERT_EQ(solutions(load(0, one.offset(e1))).size(), 1u);
  EXPECT_EQ(solutions("q(X)"), strings{"q(one)"});
  ASSERT_EQ(solutions(load(1, two.offset(e2))).size(), 1u);
  EXPECT_EQ(solutions("q(X)"), strings{"q(two)"});
}

// ---- twins ------------------------------------------------------------------------------------------
// Opcode 71 is 70 under another number, and 17 is 22.
TEST_F(BytecodeTest, TwinOpcodesBehaveAlike) {
  struct twin {
    unsigned op;
    std::function<void(assembler&, unsigned)> body;
    std::vector<std::pair<std::string, strings>> cases;
  };
  twin twins[] = {
      {OP_push_cells,
       [](assembler& b, unsigned op) {
         b.emit(op, {2});
         b.emit(OP_put_arg, {2, arg(1)});
         b.emit(OP_put_int16, {1, 7});
         b.emit(OP_call_det_builtin, {ROW_bi_unify_2_233});
       },
       {{"r(X)", {"r(7)"}}, {"r(8)", {}}}},
      {OP_unify_block_cell,
       [](assembler& b, unsigned op) { b.emit(op, {arg(1), b.atom("abc")}); },
       {{"r(X)", {"r(abc)"}}, {"r(abc)", {"r(abc)"}}, {"r(xyz)", {}}, {"r(f(abc))", {}}}},
  };
  const unsigned original[] = {OP_push, OP_get_block_cell};
  for (size_t t = 0; t < 2; t++) {
    for (unsigned op : {original[t], twins[t].op}) {
      label e;
      assembled_block blk = one_clause([&](assembler& b) { twins[t].body(b, op); }, &e);
      define("r", 1, blk, e);
      for (auto& [goal, expected] : twins[t].cases)
        EXPECT_EQ(solutions(goal), expected) << "opcode " << op << ": " << goal;
    }
  }
}

// ---- limits the machine enforces ---------------------------------------------------------------------
TEST_F(BytecodeTest, PushesCallsAndOperandsBeyondWhatTheMachineAllows) {
  struct { const char* what; std::function<void(assembler&)> body; int code; } cases[] = {
      {"a push of 65535 cells", [](assembler& b) { b.emit(OP_push, {65535}); }, ERR_LOCAL_OVERFLOW},
      {"repeat/0 called deterministically",
       [](assembler& b) { b.emit(OP_call_det_builtin, {ROW_bi_repeat_0_240}); }, ERR_BAD_INSTRUCTION},
      {"the last reserved environment cell", [](assembler& b) { b.emit(OP_unify, {env(1), env(0)}); }, 0},
      {"an environment cell past the reserved ones",
       [](assembler& b) { b.emit(OP_unify, {env(2), env(0)}); }, ERR_BAD_INSTRUCTION},
      // A template's slots are checked as it is copied: its form alone does not tell the
      // clause it serves.
      {"a template's argument slot past the local stack's base",
       [](assembler& b) {
         b.emit(OP_push, {1});
         b.emit(OP_put_template, {1, 60000, b.const_struct("g", {b.const_arg_slot(1)})});
       },
       ERR_BAD_INSTRUCTION},
      {"a template's variable slot past the reserved cells",
       [](assembler& b) {
         b.emit(OP_push, {1});
         b.emit(OP_put_template, {1, 0, b.const_struct("g", {b.const_var_slot(2)})});
       },
       ERR_BAD_INSTRUCTION},
      {"a template's last reserved variable",
       [](assembler& b) {
         b.emit(OP_push, {1});
         b.emit(OP_put_template, {1, 0, b.const_struct("g", {b.const_var_slot(1)})});
       },
       0},
      // Without a barrier cell of its own, the cell below the arguments is an argument.
      {"a barrier set with none pushed", [](assembler& b) { b.emit(OP_set_barrier, {1}); }, ERR_BAD_INSTRUCTION},
      {"a barrier reset with none pushed", [](assembler& b) { b.emit(OP_reset_barrier, {1}); }, ERR_BAD_INSTRUCTION},
  };
  for (auto& c : cases) {
    label e;
    assembled_block blk = one_clause(c.body, &e);  // two environment cells
    define("r", 0, blk, e);
    EXPECT_EQ(error("r"), c.code) << c.what << "\n" << blk.listing();
  }
}

}  // namespace
