// Calls with continuation and the continuation machine: byte code that receives a callee's
// solutions one by one, the segments that run the rest of a clause for each (resume_bytecode),
// their cuts, and byte-code goals handed to a native guard through run_stacked_bytecode. The
// blocks come from the test assembler and run through goals read from text (bytecode_goals.h).
#include <functional>
#include <string>
#include <vector>

#include "builtin_table.h"
#include "bytecode_asm.h"
#include "bytecode_goals.h"
#include "bytecode_machine.h"
#include "drive.h"
#include "engine_modes.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "frame_cells.h"
#include "jump.h"
#include "proc_table.h"

namespace {

using namespace bcasm;
using strings = std::vector<std::string>;

// ---- native predicates the tests hand to byte code ------------------------------------------------
// What the one-argument recorders saw, each argument as written.
strings segment_saw;  // saw(X), called deterministically from continuation code
strings caller_got;   // got(X), called by the goal after the byte-code predicate succeeded
strings traced;       // trace(Where): the points a clause passes

step record(strings* into, frame* f) {
  entry_check(f);
  into->push_back(written(arg_cell(f, 1, 0)));
  return SUCCEED;
}
step saw_1(frame* f) { return record(&segment_saw, f); }
step got_1(frame* f) { return record(&caller_got, f); }
step trace_1(frame* f) { return record(&traced, f); }

// snapshot: the local top it is called at, and both chains. A call with no arguments sees the
// top of the code that calls it.
struct snapshot {
  cell* top;
  handler* errors;
  cell* catches;
};
std::vector<snapshot> snapshots;
step snapshot_0(frame*) {
  snapshots.push_back({local_top, error_chain, catch_chain});
  return SUCCEED;
}

// guard: runs its continuation with a handler of its own in error_chain and a catch node of its
// own (tag `guard`) in catch_chain, and takes both out when the continuation fails back. A cut
// from the continuation jumps over its native frame while both are linked.
step guard_0(frame* f) {
  handler h;
  entry_check(f);
  cell* node = local_push(atom_cell(intern_atom(nullptr, "guard")));
  local_push(make_cell(TAG_INT, word_of_ptr(catch_chain)));
  catch_chain = node;
  push_handler(&h);
  if (HANDLER_SET(&h)) {
    catch_chain = catch_link(node);
    jump_to_handler(h.code);
  }
  run_continuation(f);
  pop_handler(&h);
  catch_chain = catch_link(node);
  return FAIL;
}

// ---- the fixture ---------------------------------------------------------------------------------
class ContinuationTest : public BytecodeFixture {
 protected:
  void register_test_predicates() override {
    register_predicate(nullptr, "got", 1, got_1);
    segment_saw.clear();
    caller_got.clear();
    traced.clear();
    snapshots.clear();
  }

  // r(X) :- true, <body>.  The segment runs after true/0's 1 and ends with a proceed.
  answers run_segment(const std::function<void(assembler&)>& body, std::string* listing) {
    assembler b;
    label e = b.here(), seg = b.new_label();
    b.emit(OP_enter, {8, 2, 0});
    b.emit(OP_call_cont_builtin, {ROW_true_0_238, seg});
    b.emit(OP_fail);
    b.place(seg);
    body(b);
    b.emit(OP_proceed);
    assembled_block blk = b.finish();
    *listing = blk.listing();
    define("r", 1, blk, e);
    return solve("r(X)");
  }
};

// trace(Where) from byte code, in either machine.
void trace(assembler& b, const char* where) {
  b.emit(OP_push, {1});
  b.emit(OP_put_block_cell, {1, b.atom(where)});
  b.emit(OP_call_det, {b.callee(trace_1)});
}

// ---- solutions delivered to a segment ------------------------------------------------------------
// r(X) :- repeat(X), X // 2 * 2 =:= X.
// repeat/1 delivers every solution to the segment, which notes X and tests it: an odd X fails
// the test, the segment answers 0 and repeat/1 goes on with the next number. The goal cuts
// once the caller has had 6.
TEST_F(ContinuationTest, ASegmentRejectsTheSolutionsWhoseTestFails) {
  assembler b;
  label e = b.here(), even = b.new_label();
  b.emit(OP_enter, {8, 2, 0});  // e0 = X // 2, e1 = e0 * 2, bound by the segment each round
  b.emit(OP_push, {1});
  b.emit(OP_put_arg, {1, arg(1)});
  b.emit(OP_call_cont_builtin, {ROW_bi_repeat_1_241, even});
  b.emit(OP_fail);
  b.place(even);
  b.emit(OP_push, {1});
  b.emit(OP_put_arg, {1, arg(1)});
  b.emit(OP_call_det, {b.callee(saw_1)});
  b.emit(OP_div_imm16, {env(0), arg(1), 2});
  b.emit(OP_mul_imm16, {env(1), env(0), 2});
  b.emit(OP_unify, {env(1), arg(1)});
  b.emit(OP_proceed);
  assembled_block blk = b.finish();
  define("r", 1, blk, e);

  answers a = solve("r(X), got(X), X >= 6, !");
  EXPECT_EQ(a.error, 0) << "a rejection raises nothing\n" << blk.listing();
  EXPECT_EQ(a.solutions.size(), 1u);
  EXPECT_EQ(caller_got, (strings{"0", "2", "4", "6"}));
  EXPECT_EQ(segment_saw, (strings{"0", "1", "2", "3", "4", "5", "6"}));
}

// mem(X, L) in byte code, three solutions for a list of three: an element with more after it
// is delivered (88) with the next clause still to try; the last element is the predicate's 1.
//   mem(X, [H]) :- X = H.                (selected by its tail [], no alternative left)
//   mem(X, [H|_]) :- X = H.              (delivered)
//   mem(X, [_|T]) :- mem(X, T).          (a last call)
void emit_member(assembler& b, label mem) {
  label general = b.new_label(), tail = b.new_label();
  b.place(mem);
  b.emit(OP_enter, {8, 2, general});  // e0 = H, e1 = T
  b.emit(OP_get_list, {arg(1), env(0), env(1)});
  b.emit(OP_test_nil, {env(1)});
  b.emit(OP_unify, {arg(2), env(0)});
  b.emit(OP_succeed);
  b.place(general);
  b.emit(OP_retry, {2, tail});
  b.emit(OP_get_list, {arg(1), env(0), env(1)});
  b.emit(OP_unify, {arg(2), env(0)});
  b.emit(OP_deliver);
  b.place(tail);
  b.emit(OP_retry, {2, 0});
  b.emit(OP_get_list, {arg(1), env(0), env(1)});
  b.emit(OP_put_env_value, {1, 1});  // L := T in place (the local top is the argument top)
  b.emit(OP_last_call_local, {mem});
}

// The list [a,b,c] put into slot 1.
void put_abc(assembler& b) {
  b.emit(OP_put_constant, {1, b.const_list({b.const_atom("a"), b.const_atom("b"), b.const_atom("c")})});
}

// q(X, L) :- mem(X, L) through one of the four forms of call, its segment a proceed. The
// forms that go on with the next instruction when the call ends with 0 have a second clause
// there, q(none, _); the others have their inline continuation, a success.
// o(X) :- q(X, [a,b,c]) through 77, so that q's caller is itself a segment (at an offset
// other than q's), which every solution of q must reach.
assembled_block member_block(unsigned call, label* q_entry, label* o_entry) {
  assembler b;
  label q = b.here(), mem = b.new_label(), seg = b.new_label();
  b.emit(OP_enter_noenv, {0, 0});
  b.emit(OP_push, {2});
  b.emit(OP_put_arg, {2, arg(2)});
  b.emit(OP_put_arg, {1, arg(1)});
  switch (call) {
    case OP_call_cont_mark_local:  // the segment is the last one: its inline copy follows
      b.emit(call, {mem, seg, seg});
      break;
    case OP_call_pass_local:  // the solutions go straight to q's caller
      b.emit(call, {mem});
      break;
    default:
      b.emit(call, {mem, seg});
      break;
  }
  if (call == OP_call_cont_local || call == OP_call_pass_local) {
    b.emit(OP_retry_noenv, {0});
    b.emit(OP_get_block_cell, {arg(2), b.atom("none")});
  }
  b.emit(OP_succeed);
  b.place(seg);
  b.emit(OP_proceed);
  emit_member(b, mem);

  label o = b.here(), o_seg = b.new_label();
  b.emit(OP_enter_noenv, {0, 0});
  b.emit(OP_push, {2});
  b.emit(OP_put_arg, {2, arg(1)});
  put_abc(b);
  b.emit(OP_call_cont_local, {q, o_seg});
  b.emit(OP_fail);
  b.place(o_seg);
  b.emit(OP_push, {1});
  b.emit(OP_put_arg, {1, arg(1)});
  b.emit(OP_call_det, {b.callee(saw_1)});
  b.emit(OP_proceed);
  *q_entry = q;
  *o_entry = o;
  return b.finish();
}

TEST_F(ContinuationTest, EveryFormOfCallPassesEachSolutionOfAByteCodeCalleeOnce) {
  const strings three = {"a", "b", "c"}, three_then_none = {"a", "b", "c", "none"};
  // What q(X, [a,b,c]) answers; `last`: whether each answer came as q's own 1 rather than
  // through a segment or the caller's continuation handed on; what q(X, []) answers.
  struct {
    unsigned call;
    strings answers;
    std::vector<bool> last;
    strings for_nil;
  } cases[] = {
      {OP_call_cont_local, three_then_none, {false, false, false, true}, {"none"}},
      {OP_call_cont_mark_local, three, {false, false, true}, {}},
      {OP_call_cont_inline_local, three, {false, false, true}, {}},
      {OP_call_pass_local, three_then_none, {false, false, false, true}, {"none"}},
  };
  auto goals = [](const std::string& name, const strings& xs, const std::string& rest) {
    strings out;
    for (const std::string& x : xs) out.push_back(name + "(" + x + rest + ")");
    return out;
  };
  for (auto& c : cases) {
    const char* name = opcode_table[c.call].name;
    label q, o;
    assembled_block blk = member_block(c.call, &q, &o);
    define("q", 2, blk, q);
    define("o", 1, blk, o);
    answers a = solve("q(X,[a,b,c])");
    EXPECT_EQ(a.solutions, goals("q", c.answers, ",[a,b,c]")) << name << "\n" << blk.listing();
    EXPECT_EQ(a.last, c.last) << name;
    EXPECT_EQ(a.error, 0) << name;
    EXPECT_EQ(solutions("q(X,[])"), goals("q", c.for_nil, ",[]")) << name;

    segment_saw.clear();
    answers from_segment = solve("o(X)");
    EXPECT_EQ(from_segment.solutions, goals("o", c.answers, "")) << name;
    EXPECT_EQ(segment_saw, c.answers) << name;
    EXPECT_EQ(from_segment.error, 0) << name;
  }
}

// r(X) :- true, <setting>, mem(X, [a,b,c]).
// r(none).
// o(X) :- r(X).   (through 77: r's caller is a segment, which its answers must reach)
// The segment after true/0 sets the callee frame's continuation for its last call of mem/2,
// and so decides where mem's solutions go: 109 to r's caller, 110 to another segment (which
// notes each), 111 to a cut back to r's barrier (the first solution only, and no second
// clause), 112 nowhere. Unless cut, r's call of true/0 then goes on with its next instruction,
// the second clause, which undoes what the last solution bound.
TEST_F(ContinuationTest, TheContinuationOnlyInstructionsDecideWhereTheNextCallsSolutionsGo) {
  struct {
    unsigned setting;
    strings answers;  // the X of each answer
    strings noted;
  } cases[] = {
      {OP_cont_pass, {"a", "b", "c", "none"}, {}},
      {OP_cont_next, {"a", "b", "c", "none"}, {"a", "b", "c"}},
      {OP_cont_cut_exit, {"a"}, {}},
      {OP_cont_reject, {"none"}, {}},
  };
  for (auto& c : cases) {
    const char* name = opcode_table[c.setting].name;
    assembler b;
    label e = b.here(), seg = b.new_label(), noting = b.new_label(), mem = b.new_label();
    b.emit(OP_push_barrier);
    b.emit(OP_enter_noenv, {0, 0});
    unsigned distance_at = b.offset() + 1;
    b.emit(OP_set_barrier, {0});
    unsigned base = b.offset();
    b.emit(OP_call_cont_builtin, {ROW_true_0_238, seg});
    b.emit(OP_retry_noenv, {0});
    b.emit(OP_get_block_cell, {arg(2), b.atom("none")});  // X, one further down after the barrier
    b.emit(OP_succeed);
    b.set_word(distance_at, static_cast<instruction_word>(b.offset() - base));
    b.emit(OP_succeed);  // the cut lands here
    b.place(seg);
    if (c.setting == OP_cont_next)
      b.emit(c.setting, {noting});
    else
      b.emit(c.setting);
    b.emit(OP_push, {2});
    b.emit(OP_put_arg, {2, arg(2)});
    put_abc(b);
    b.emit(OP_last_call_local, {mem});
    b.place(noting);
    b.emit(OP_push, {1});
    b.emit(OP_put_arg, {1, arg(2)});
    b.emit(OP_call_det, {b.callee(saw_1)});
    b.emit(OP_proceed);
    emit_member(b, mem);
    label o = b.here(), o_seg = b.new_label();
    b.emit(OP_enter_noenv, {0, 0});
    b.emit(OP_push, {1});
    b.emit(OP_put_arg, {1, arg(1)});
    b.emit(OP_call_cont_local, {e, o_seg});
    b.emit(OP_fail);
    b.place(o_seg);
    b.emit(OP_proceed);
    assembled_block blk = b.finish();
    define("r", 1, blk, e);
    define("o", 1, blk, o);
    for (const char* caller : {"r", "o"}) {
      strings expected;
      for (const std::string& x : c.answers) expected.push_back(std::string(caller) + "(" + x + ")");
      segment_saw.clear();
      answers a = solve(std::string(caller) + "(X)");
      EXPECT_EQ(a.solutions, expected) << name << "\n" << blk.listing();
      EXPECT_EQ(segment_saw, c.noted) << name << " from " << caller;
      EXPECT_EQ(a.error, 0) << name << " from " << caller;
    }
  }
}

// ---- cuts from continuation code -------------------------------------------------------------------
// r(X) :- retract(d(X)), !.
// The call's continuation offset is 1, where every block has its cut: the first solution of
// retract/1 cuts back to the clause's barrier, so one clause goes and the others stay. The
// resume distance is a byte read unsigned: past 127 it still lands forward.
TEST_F(ContinuationTest, ContinuationOffsetOneCutsOnTheFirstSolution) {
  for (unsigned padding : {0u, 200u}) {
    solve("abolish(d,1)");
    consult("d(1).\nd(2).\nd(3).\n");
    assembler b;
    label e = b.here();
    b.emit(OP_push_barrier);
    b.emit(OP_enter_noenv, {8, 0});
    unsigned distance_at = b.offset() + 1;
    b.emit(OP_set_barrier, {0});
    unsigned base = b.offset();
    b.emit(OP_push, {1});
    b.emit(OP_put_struct, {1, b.atom("d"), 1, arg(2)});  // X is one further down after the barrier
    b.emit(OP_call_cont_builtin, {ROW_bi_retract_1_10, 1});
    b.emit(OP_fail);  // no clause retracted
    for (unsigned i = 0; i < padding; i++) b.emit(OP_fail);
    b.set_word(distance_at, static_cast<instruction_word>(b.offset() - base));
    b.emit(OP_succeed);
    assembled_block blk = b.finish();
    define("r", 1, blk, e);
    EXPECT_EQ(solutions("r(X)"), strings{"r(1)"}) << "distance " << b.offset() - base << "\n" << blk.listing();
    EXPECT_EQ(solutions("d(X)"), (strings{"d(2)", "d(3)"})) << "distance " << b.offset() - base;
  }
}

// p :- guard, !.
// guard/0 runs the segment with a handler and a catch node of its own linked; the segment
// leaves cells above its base and cuts. The landing finds the local top at the clause's
// argument top and both chains as the clause found them, so an error or a throw after p
// reaches the goal's own guards.
TEST_F(ContinuationTest, ACutFromASegmentDropsTheLocalCellsAndTheCalleesGuards) {
  assembler b;
  label e = b.here(), seg = b.new_label();
  b.emit(OP_push_barrier);
  b.emit(OP_enter_noenv, {0, 0});
  unsigned distance_at = b.offset() + 1;
  b.emit(OP_set_barrier, {0});
  unsigned base = b.offset();
  b.emit(OP_call_det, {b.callee(snapshot_0)});  // 0: the clause's argument top
  b.emit(OP_call_cont, {b.callee(guard_0), seg});
  b.emit(OP_fail);
  b.set_word(distance_at, static_cast<instruction_word>(b.offset() - base));
  b.emit(OP_call_det, {b.callee(snapshot_0)});  // 2: after the cut
  b.emit(OP_succeed);
  b.place(seg);
  b.emit(OP_call_det, {b.callee(snapshot_0)});  // 1: the segment's base, guard's chains
  b.emit(OP_push, {3});
  b.emit(OP_cut);
  assembled_block blk = b.finish();
  define("p", 0, blk, e);

  struct {
    const char* goal;
    strings expected;
  } cases[] = {
      {"errorset((p, error(9)), S)", {"errorset((p,error(9)),9)"}},
      {"catch(t, (p, throw(t)))", {"catch(t,(p,throw(t)))"}},
  };
  for (auto& c : cases) {
    snapshots.clear();
    answers a = solve(c.goal);
    EXPECT_EQ(a.solutions, c.expected) << c.goal << "\n" << blk.listing();
    EXPECT_EQ(a.error, 0) << c.goal;
    ASSERT_EQ(snapshots.size(), 3u) << c.goal;
    const snapshot &entry = snapshots[0], &in_segment = snapshots[1], &landed = snapshots[2];
    EXPECT_GT(in_segment.top, entry.top) << "the segment runs above the callee's cells";
    EXPECT_NE(in_segment.errors, entry.errors);
    EXPECT_NE(in_segment.catches, entry.catches);
    EXPECT_EQ(landed.top, entry.top) << c.goal;
    EXPECT_EQ(landed.errors, entry.errors) << c.goal;
    EXPECT_EQ(landed.catches, entry.catches) << c.goal;
  }
}

// ---- a chain of segments -----------------------------------------------------------------------------
// quiet(Name, Arity): abolish Name/Arity in both classes without a message, the modes put back.
//   errormode(E, 0), s_mode(M, on), S2_errorset(abolish(Name, Arity), _)   (81: P, marker Q)
//   P: s_mode(_, off), S2_errorset(abolish(Name, Arity), _)                 (110 Q, last call)
//   Q: errormode(_, E), s_mode(_, M), !
// Each errorset whose abolish succeeds runs its continuation: P, then the segment Q, which
// cuts. One whose abolish raises answers 1 instead: for the first the machine runs P itself;
// for the second, whose offset P moved to Q, the machine runs the inline copy of Q after the
// call. All three ways end at the barrier's resume point.
assembled_block quiet_abolish_block(label* entry) {
  assembler b;
  label e = b.here(), p = b.new_label(), q = b.new_label();
  // A mode switch Row(Old, New), Old and New put by the two functions.
  auto mode_call = [&](unsigned row, auto put_old, auto put_new) {
    b.emit(OP_push, {2});
    put_old();
    put_new();
    b.emit(OP_call_det_builtin, {row});
  };
  auto old_into = [&](unsigned cell) { return [&b, cell] { b.emit(OP_put_env_ref, {2, cell}); }; };
  auto old_ignored = [&] { b.emit(OP_put_variable, {2, 4}); };
  auto new_from = [&](unsigned cell) { return [&b, cell] { b.emit(OP_put_env_value, {1, cell}); }; };
  auto new_atom = [&](const char* name) { return [&b, name] { b.emit(OP_put_block_cell, {1, b.atom(name)}); }; };
  auto new_zero = [&] { b.emit(OP_put_int16, {1, 0}); };
  // [abolish/2][Status][Name][Arity][2]; the arguments are one further down after the barrier
  auto guarded_abolish = [&](unsigned status) {
    b.emit(OP_push, {5});
    b.emit(OP_put_builtin_entry, {5, ROW_bi_abolish_2_8});
    b.emit(OP_put_env_ref, {4, status});
    b.emit(OP_put_arg, {3, arg(3)});
    b.emit(OP_put_arg, {2, arg(2)});
    b.emit(OP_put_int16, {1, 2});
  };
  auto restore_modes = [&] {
    mode_call(ROW_bi_errormode_2_257, old_ignored, new_from(0));
    mode_call(ROW_bi_s_mode_2_9, old_ignored, new_from(1));
  };

  b.emit(OP_push_barrier);
  b.emit(OP_enter, {16, 5, 0});  // e0 = E, e1 = M, e2 and e3 the statuses, e4 a fresh variable
  unsigned distance_at = b.offset() + 1;
  b.emit(OP_set_barrier, {0});
  unsigned base = b.offset();
  mode_call(ROW_bi_errormode_2_257, old_into(0), new_zero);
  mode_call(ROW_bi_s_mode_2_9, old_into(1), new_atom("on"));
  guarded_abolish(2);
  b.emit(OP_call_cont_mark_builtin, {ROW_bi_S2_errorset_307, p, q});
  trace(b, "q_inline");
  restore_modes();
  b.set_word(distance_at, static_cast<instruction_word>(b.offset() - base));
  trace(b, "resumed");
  b.emit(OP_succeed);

  b.place(p);
  trace(b, "p");
  mode_call(ROW_bi_s_mode_2_9, old_ignored, new_atom("off"));
  guarded_abolish(3);
  b.emit(OP_cont_next, {q});
  b.emit(OP_last_call_builtin, {ROW_bi_S2_errorset_307});

  b.place(q);
  trace(b, "q");
  restore_modes();
  b.emit(OP_cut);
  *entry = e;
  return b.finish();
}

TEST_F(ContinuationTest, AQuietAbolishChainsTwoErrorsetsAndCutsFromItsLastSegment) {
  label e;
  assembled_block blk = quiet_abolish_block(&e);
  define("quiet", 2, blk, e);
  word sp = intern_atom(nullptr, "sp"), up = intern_atom(nullptr, "up");
  struct {
    const char* goal;
    bool system_mode;  // before the call; the error mode is 1 (messages) each time
    strings path;
  } cases[] = {
      // abolish succeeds in the errorset of its class; the other does nothing
      {"quiet(sp,1)", false, {"p", "q", "resumed"}},
      {"quiet(up,1)", true, {"p", "q", "resumed"}},
      // error 9 from both abolishes, swallowed without a message
      {"quiet(7,1)", true, {"p", "q_inline", "resumed"}},
  };
  for (auto& c : cases) {
    // sp/1 of the system class, up/1 of the user class
    modes.system_mode = true;
    ASSERT_EQ(solutions("assert(sp(1))").size(), 1u);
    modes.system_mode = false;
    ASSERT_EQ(solutions("assert(up(1))").size(), 1u);
    modes.system_mode = c.system_mode;
    modes.error_mode = 1;
    traced.clear();
    CapturedOutput out;
    answers a = solve(c.goal);
    EXPECT_EQ(a.solutions, strings{c.goal}) << blk.listing();
    EXPECT_EQ(a.error, 0) << c.goal;
    EXPECT_EQ(traced, c.path) << c.goal;
    EXPECT_EQ(modes.error_mode, 1) << c.goal;
    EXPECT_EQ(modes.system_mode, c.system_mode) << c.goal;
    EXPECT_EQ(CapturedOutput::text(), "") << c.goal;
    EXPECT_EQ(find_live_proc(sp, 1) == nullptr, c.goal == std::string("quiet(sp,1)")) << c.goal;
    EXPECT_EQ(find_live_proc(up, 1) == nullptr, c.goal == std::string("quiet(up,1)")) << c.goal;
    modes.error_mode = 0;
    modes.system_mode = true;
    solve("abolish(sp,1)");
    modes.system_mode = false;
    solve("abolish(up,1)");
  }
}

// ---- byte-code goals handed to a native predicate ------------------------------------------------------
// r(S) :- S2_errorset(Goal, S), the guarded-call frame built by byte code: a goal of this block
// through 63 (run_stacked_bytecode) and 64 (this block), the offset under the block; or a
// builtin through 62. The byte-code goal g(11, 12) checks that exactly its two arguments are
// left below its frame, then divides by 0: error 22.
TEST_F(ContinuationTest, ErrorsetRunsAByteCodeGoalOfTheBlockAndCatchesItsError) {
  struct {
    const char* what;
    unsigned extra_offset_bits;  // above the low 16 bits, which alone are the offset
    bool bytecode;
  } cases[] = {
      {"a byte-code goal", 0, true},
      {"a byte-code goal, the offset cell's high bits set", 0x30000, true},
      {"error(22) through its builtin row", 0, false},
  };
  for (auto& c : cases) {
    assembler b;
    unsigned g = b.offset();
    b.emit(OP_enter, {8, 1, 0});
    b.emit(OP_test_int, {arg(2), 11});
    b.emit(OP_test_int, {arg(1), 12});
    b.emit(OP_div_imm16, {env(0), arg(1), 0});
    b.emit(OP_succeed);
    label r = b.here(), seg = b.new_label();
    b.emit(OP_enter_noenv, {0, 0});
    if (c.bytecode) {  // [run_stacked_bytecode][S][11][12][offset][block][4]
      b.emit(OP_push, {7});
      b.emit(OP_put_stacked_entry, {7});
      b.emit(OP_put_arg, {6, arg(1)});
      b.emit(OP_put_int16, {5, 11});
      b.emit(OP_put_int16, {4, 12});
      b.emit(OP_put_int, {3, g + c.extra_offset_bits});
      b.emit(OP_put_block, {2});
      b.emit(OP_put_int16, {1, 4});
    } else {  // [error/1][S][22][1]
      b.emit(OP_push, {4});
      b.emit(OP_put_builtin_entry, {4, ROW_bi_error_1_242});
      b.emit(OP_put_arg, {3, arg(1)});
      b.emit(OP_put_int16, {2, 22});
      b.emit(OP_put_int16, {1, 1});
    }
    b.emit(OP_call_cont_inline_builtin, {ROW_bi_S2_errorset_307, seg});
    b.emit(OP_succeed);
    b.place(seg);  // a success of the goal
    b.emit(OP_proceed);
    assembled_block blk = b.finish();
    define("r", 1, blk, r);
    answers a = solve("r(S)");
    EXPECT_EQ(a.solutions, strings{"r(22)"}) << c.what << "\n" << blk.listing();
    EXPECT_EQ(a.error, 0) << c.what;
  }
}

// ---- what continuation code refuses -----------------------------------------------------------------
// Operands for an instruction that would do no harm if it ran, so that only its refusal gives
// error 199: the first argument to read, an environment cell to write, slot 1, label 0,
// counts of 0.
std::vector<operand> harmless_operands(assembler& b, unsigned op) {
  std::vector<operand> out;
  for (const char* p = opcode_table[op].operands; *p; p++) {
    switch (*p) {
      case '*': p++; break;  // repeated 0 times
      case 'v': out.push_back(arg(1)); break;
      case 'o': out.push_back(env(0)); break;
      case 's': case 'a': out.push_back(1); break;
      case 'c': out.push_back(b.atom("x")); break;
      case 'k': out.push_back(b.const_int(0)); break;
      case 'f': out.push_back(b.callee(true_0)); break;
      case 'b': out.push_back(ROW_true_0_238); break;
      default: out.push_back(0); break;
    }
  }
  return out;
}

// Every instruction that exists only in run_bytecode, 92 (continuation code never answers 1)
// and words above the last opcode stop a segment with error 199, as does a deterministic call
// of a callee that calls its continuation. A segment that is only its proceed answers.
TEST_F(ContinuationTest, InstructionsOfTheClauseMachineAreError199InASegment) {
  std::string listing;
  answers plain = run_segment([](assembler&) {}, &listing);
  EXPECT_EQ(plain.solutions, strings{"r(_G1)"}) << listing;
  EXPECT_EQ(plain.error, 0);

  std::vector<unsigned> refused;
  auto range = [&](unsigned from, unsigned to) {
    for (unsigned op = from; op <= to; op++) refused.push_back(op);
  };
  range(0, 19);
  range(21, 21);
  range(24, 50);
  range(76, 88);
  range(94, 94);
  range(92, 92);
  for (unsigned op : refused) {
    answers a = run_segment([op](assembler& b) { b.emit(op, harmless_operands(b, op)); }, &listing);
    EXPECT_EQ(a.error, ERR_BAD_INSTRUCTION) << opcode_table[op].name << "\n" << listing;
    EXPECT_EQ(a.solutions, strings{}) << opcode_table[op].name;
  }
  for (instruction_word w : {instruction_word{OPCODE_COUNT}, instruction_word{0xFFFF}})
    EXPECT_EQ(run_segment([w](assembler& b) { b.raw_word(w); }, &listing).error, ERR_BAD_INSTRUCTION)
        << "word " << w;
  EXPECT_EQ(run_segment([](assembler& b) { b.emit(OP_call_det_builtin, {ROW_bi_repeat_0_240}); }, &listing)
                .error,
            ERR_BAD_INSTRUCTION)
      << "repeat/0 called deterministically";
}

// ---- deterministic calls in a segment ------------------------------------------------------------------
// r :- Callee(0), write(hello).
// A segment's base is the local top it starts at. repeat/1 delivers its one solution with its
// argument still on the local stack, so that base lies one cell above the clause's argument
// top; integer/1 answers 1, and the machine drops the call's argument before it runs the
// segment. Either way the call of write/1 goes back to the base, not to the clause's argument
// top nor above its own argument.
TEST_F(ContinuationTest, ADeterministicCallInASegmentLeavesTheLocalTopAtTheSegmentBase) {
  struct {
    unsigned row;
    long base_above_arguments;
  } cases[] = {{ROW_bi_repeat_1_241, 1}, {ROW_bi_integer_1_91, 0}};
  for (auto& c : cases) {
    assembler b;
    label e = b.here(), seg = b.new_label();
    b.emit(OP_enter_noenv, {0, 0});
    b.emit(OP_call_det, {b.callee(snapshot_0)});  // 0: the clause's argument top
    b.emit(OP_push, {1});
    b.emit(OP_put_int16, {1, 0});
    b.emit(OP_call_cont_builtin, {c.row, seg});
    b.emit(OP_fail);
    b.place(seg);
    b.emit(OP_call_det, {b.callee(snapshot_0)});  // 1: the segment's base
    b.emit(OP_push, {1});
    b.emit(OP_put_block_cell, {1, b.atom("hello")});
    b.emit(OP_call_det_builtin, {ROW_bi_write_1_28});
    b.emit(OP_call_det, {b.callee(snapshot_0)});  // 2: after write/1
    b.emit(OP_proceed);
    assembled_block blk = b.finish();
    define("r", 0, blk, e);
    snapshots.clear();
    user_out().clear();
    EXPECT_EQ(solutions("r"), strings{"r"}) << blk.listing();
    EXPECT_EQ(user_out(), "hello");
    ASSERT_EQ(snapshots.size(), 3u);
    EXPECT_EQ(snapshots[1].top - snapshots[0].top, c.base_above_arguments) << builtin_table[c.row].name;
    EXPECT_EQ(snapshots[2].top, snapshots[1].top) << builtin_table[c.row].name;
  }
}

// r :- repeat(0), <setting>, write(hello), true.
// The segment gives the callee frame its continuation first; the deterministic call of write/1
// runs on that frame, which must have it back for the last call of true/0, whose 1 runs it:
// 110 a segment that proceeds, 109 r's caller.
TEST_F(ContinuationTest, ADeterministicCallInASegmentKeepsTheContinuationSetBeforeIt) {
  for (unsigned setting : {OP_cont_next, OP_cont_pass}) {
    const char* name = opcode_table[setting].name;
    assembler b;
    label e = b.here(), seg = b.new_label(), after = b.new_label();
    b.emit(OP_enter_noenv, {0, 0});
    b.emit(OP_push, {1});
    b.emit(OP_put_int16, {1, 0});
    b.emit(OP_call_cont_builtin, {ROW_bi_repeat_1_241, seg});
    b.emit(OP_fail);
    b.place(seg);
    if (setting == OP_cont_next)
      b.emit(setting, {after});
    else
      b.emit(setting);
    b.emit(OP_push, {1});
    b.emit(OP_put_block_cell, {1, b.atom("hello")});
    b.emit(OP_call_det_builtin, {ROW_bi_write_1_28});
    b.emit(OP_last_call_builtin, {ROW_true_0_238});
    b.place(after);
    b.emit(OP_proceed);
    assembled_block blk = b.finish();
    define("r", 0, blk, e);
    user_out().clear();
    answers a = solve("r");
    EXPECT_EQ(a.solutions, strings{"r"}) << name << "\n" << blk.listing();
    EXPECT_EQ(a.error, 0) << name;
    EXPECT_EQ(user_out(), "hello") << name;
  }
}

}  // namespace
