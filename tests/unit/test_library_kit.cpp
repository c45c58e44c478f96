// The library kit through its test module: calls into Prolog (once, each, answers, guarded,
// by name), cleanup scopes, code lists, lists grown at a kept tail, texts, clauses and
// tentative matches, driven from Prolog text; and roots and builders under collections.
#include <string>

#include "builtin_table.h"
#include "foreign.h"
#include "interpreter.h"
#include "io_test_support.h"
#include "kit_module.h"
#include "lib_roots.h"
#include "lib_terms.h"
#include "modules.h"
#include "operators.h"

namespace {

class LibraryKitTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    define_initial_operators(nullptr);
    register_kernel_builtins(nullptr);
    run_module_init(nullptr, &kit_module);
    record_startup_end();
    reset_debug_switches();
    set_engine_mode(0);
  }
  // Consults the program (its directives write what they find) and answers what was written,
  // line ends shown as "\n".
  std::string run(const std::string& program) {
    return consult_capture(common + program);
  }
  // Facts and helpers of the cases: deep/1 runs many frames above its caller, junk/1 leaves
  // garbage on the global stack, mk/2 builds a list there.
  const std::string common =
      "m(a).\nm(b).\nm(c).\n"
      "deep(0) :- !.\ndeep(N) :- N1 is N - 1, deep(N1).\n"
      "junk(0) :- !.\njunk(N) :- _ = f(N, N), N1 is N - 1, junk(N1).\n"
      "mk(L, N) :- N1 is N + 1, N2 is N + 2, L = [f(N), f(N1), f(N2)].\n";
};

// The second directive parses as (kit_once(m(X)), X == b) -> write(retried) ; (write(first_only),
// nl): kit_once binds X = a and is never retried for b, so only the else branch prints. In the
// last two directives, an error and a throw raised after kit_once returns still reach the errorset
// and catch around it.
TEST_F(LibraryKitTest, CallOnceKeepsTheFirstSolutionAndCutsTheRest) {
  EXPECT_EQ(run(":- kit_once(m(X)), write(X), nl.\n"
                ":- kit_once(m(X)), X == b -> write(retried) ; write(first_only), nl.\n"
                ":- kit_once((X = 1, fail)) ; var(X), write(failed_unbound), nl.\n"
                ":- errorset(kit_once(error(7)), S), write(S), nl.\n"
                ":- kit_once((m(X), s_greclaim, X = b)), write(X), nl.\n"
                // the chains are back outside: a later error and throw find the outer ones
                ":- errorset((kit_once(errorset(m(_), _)), error(5)), S), write(S), nl.\n"
                ":- catch(t, (kit_once(catch(u, true)), throw(t))), write(caught), nl.\n"),
            "a\nfirst_only\nfailed_unbound\n7\nb\n5\ncaught\n");
}

// kit_count gives 3 for the three m/1 facts and 0 for fail. The third directive checks that the
// running count survives 200 frames and a collection per solution. With kit_each, the cut after X
// \== a stops at b, so only b is written.
TEST_F(LibraryKitTest, CallEachRunsTheContinuationPerSolution) {
  EXPECT_EQ(run(":- kit_count(m(_), N), write(N), nl.\n"
                ":- kit_count(fail, N), write(N), nl.\n"
                // the register holding the count survives frames and a collection above it
                ":- kit_count((m(_), deep(200), s_greclaim), N), write(N), nl.\n"
                ":- kit_each(m(X)), write(X), fail ; nl.\n"
                ":- kit_each((m(X), m(Y))), X == Y, write(X), fail ; nl.\n"
                ":- kit_each(m(X)), X \\== a, !, write(X), nl.\n"
                ":- kit_each(m(X)), s_greclaim, X == c, write(X), nl.\n"),
            "3\n0\n3\nabc\nabc\nb\nc\n");
}

// kit_between(1, 3, X) answers 1, 2, 3 in order, and an empty range (3, 1) has no answer, hence
// none. kit_member must still give f(1), f(2), f(3) when junk/1 and s_greclaim run between answers
// and move the list it walks.
TEST_F(LibraryKitTest, AnswerLoopGivesEachAnswerWithItsRegistersKept) {
  EXPECT_EQ(run(":- kit_between(1, 3, X), write(X), fail ; nl.\n"
                ":- kit_between(1, 3, 2), write(two), nl.\n"
                ":- kit_between(1, 3, 3), write(last), nl.\n"
                ":- kit_between(1, 3, X), X >= 2, !, write(X), nl.\n"
                ":- kit_between(1, 3, X), deep(200), s_greclaim, write(X), fail ; nl.\n"
                ":- kit_between(3, 1, _) -> true ; write(none), nl.\n"
                // the list in the register moves under a collection between the answers
                ":- junk(300), mk(L, 1), kit_member(X, L), junk(50), s_greclaim, deep(100), "
                "write(X), fail ; nl.\n"
                ":- mk(L, 1), kit_member(f(2), L), write(found), nl.\n"
                ":- kit_member(_, []) -> true ; write(empty), nl.\n"),
            "123\ntwo\nlast\n2\n123\nnone\nf(1)f(2)f(3)\nfound\nempty\n");
}

// A status of succ keeps the first solution's bindings, so m(X) gives a/succ and X == b can never
// be reached by retrying. Errors give their code with bindings undone: 9 is ERR_TYPE, and 255 for
// abort is JMP_ABORT. A throw is not turned into a status and reaches the outer catch.
// kit_guard_append gives 9 for a non-atom and fail for a mismatched result.
TEST_F(LibraryKitTest, GuardedCallsGiveOneStatus) {
  EXPECT_EQ(run(":- kit_guard(m(X), S), write(X/S), nl.\n"
                ":- kit_guard((m(X), X == b), S), write(X/S), nl.\n"
                ":- kit_guard(m(X), _), X == b -> true ; write(first_only), nl.\n"
                ":- kit_guard(fail, S), write(S), nl.\n"
                ":- kit_guard((X = 1, error(9)), S), write(S), (var(X) -> write(' undone') ; true), "
                "nl.\n"
                ":- kit_guard(abort, S), write(S), nl.\n"
                ":- catch(t, kit_guard(throw(t), _)), write(passed_on), nl.\n"
                ":- kit_guard((X = f(Y), s_greclaim, Y = 1), S), write(X/S), nl.\n"
                ":- errorset((kit_guard(true, _), error(5)), S), write(S), nl.\n"
                ":- kit_guard_append(a, b, C, S), write(C/S), nl.\n"
                ":- kit_guard_append(a, 1, _, S), write(S), nl.\n"
                ":- kit_guard_append(a, b, c, S), write(S), nl.\n"),
            "a/succ\nb/succ\nfirst_only\nfail\n9 undone\n255\npassed_on\nf(1)/succ\n5\nab/succ\n"
            "9\nfail\n");
}

// A name with no clauses makes errorset report fail rather than an error code.
TEST_F(LibraryKitTest, CallsByName) {
  EXPECT_EQ(run("greet(X) :- write(hello(X)), nl.\n"
                ":- kit_call(greet, world).\n"
                ":- kit_call(m, X), write(X), nl.\n"
                ":- errorset(kit_call(nothing_here, x), S), write(S), nl.\n"),
            "hello(world)\na\nfail\n");
}

// Each outcome prints cleaned(Goal) first and then passes on unchanged: fail still fails, error(7)
// still gives 7, abort still gives 255, and throw(t) still reaches catch. With nested scopes the
// inner cleanup prints before the outer.
TEST_F(LibraryKitTest, CleanupRunsOnEveryWayOutAndTheCodePassesOn) {
  EXPECT_EQ(run(":- kit_cleanup(true), write(after), nl.\n"
                ":- kit_cleanup(fail) -> true ; write(failed), nl.\n"
                ":- errorset(kit_cleanup(error(7)), S), write(S), nl.\n"
                ":- errorset(kit_cleanup(abort), S), write(S), nl.\n"
                ":- catch(t, kit_cleanup(throw(t))), write(caught), nl.\n"
                ":- catch(t, kit_cleanup(catch(u, throw(t)))), write(caught), nl.\n"
                ":- catch(t, kit_cleanup(kit_cleanup(throw(t)))), write(caught), nl.\n"),
            "cleaned(true)\nafter\ncleaned(fail)\nfailed\ncleaned(error(7))\n7\n"
            "cleaned(abort)\n255\ncleaned(throw(t))\ncaught\ncleaned(catch(u,throw(t)))\ncaught\n"
            "cleaned(throw(t))\ncleaned(kit_cleanup(throw(t)))\ncaught\n");
}

// A clause asserted inside kit_system sorts as system and one asserted outside sorts as user.
// Afterwards the mode is as before: off after the first directive, on when it was switched on
// before the call, and off again after error 7.
TEST_F(LibraryKitTest, SystemModeIsPutBackHoweverTheBodyEnds) {
  EXPECT_EQ(run(":- kit_system(assertz(sp(1))), s_sort(sp(_), K), s_mode(M, M), write(K/M), nl.\n"
                ":- assertz(up(1)), s_sort(up(_), K), write(K), nl.\n"
                ":- s_mode(_, on), kit_system(true), s_mode(M, off), write(M), nl.\n"
                ":- errorset(kit_system(error(7)), S), s_mode(M, M), write(S/M), nl.\n"),
            "system/off\nuser\non\n7/off\n");
}

// kit_walk splits a list into its leading codes I, a count O and the rest E. [97, x, 98|T] gives
// [97,98] with O = 1 and E the open tail. [1..6] stops after four codes with [5,6] left. For [X,
// f(_), 1.5], all three items are counted in O and none are taken as codes.
TEST_F(LibraryKitTest, CodeListsBuiltAndWalked) {
  EXPECT_EQ(run(":- kit_codes(abc, L), write(L), nl.\n"
                ":- kit_codes('', L), write(L), nl.\n"
                ":- kit_codes(abc, [97|T]), write(T), nl.\n"
                ":- kit_codes(abc, [98|_]) -> true ; write(mismatch), nl.\n"
                ":- kit_walk([97, x, 98|T], I, O, E), E == T, write(I/O), nl.\n"
                ":- kit_walk([1, 2, 3, 4, 5, 6], I, O, E), write(I/O/E), nl.\n"
                ":- kit_walk([1|foo], I, O, E), write(I/O/E), nl.\n"
                ":- kit_walk([], I, O, E), write(I/O/E), nl.\n"
                ":- kit_walk([X, f(_), 1.5], I, O, _), write(I/O), nl.\n"),
            "[97,98,99]\n[]\n[98,99]\nmismatch\n[97,98]/1\n[1,2,3,4]/0/[5,6]\n[1]/0/foo\n[]/0/[]\n"
            "[]/3\n");
}

// kit_open(N, L, Mode) matches or builds [1..N]. In open mode a longer list such as [1,2,3,4] is
// accepted, while closed mode rejects it. A wrong element (5) or a non-list fails in either mode.
// Count 0 closed gives [].
TEST_F(LibraryKitTest, OpenListsMatchOrGrowAtTheirTail) {
  EXPECT_EQ(run(":- kit_open(3, L, open), L = [1, 2, 3|T], var(T), write(open), nl.\n"
                ":- kit_open(3, L, closed), write(L), nl.\n"
                ":- kit_open(0, L, closed), write(L), nl.\n"
                ":- kit_open(3, [1|T], closed), write(T), nl.\n"
                ":- kit_open(3, [1, 2, 3, 4], open), write(longer), nl.\n"
                ":- kit_open(3, [1, 2, 3, 4], closed) -> true ; write(too_long), nl.\n"
                ":- kit_open(3, [1, 5|_], open) -> true ; write(mismatch), nl.\n"
                ":- kit_open(3, foo, open) -> true ; write(not_a_list), nl.\n"
                ":- kit_open(2, [X, Y], closed), write(X/Y), nl.\n"),
            "open\n[1,2,3]\n[]\n[2,3]\nlonger\ntoo_long\nmismatch\nnot_a_list\n1/2\n");
}

TEST_F(LibraryKitTest, TextsGoThroughTheKernelBodies) {
  // The text f(aaa…) is 2 + 200 + 1 = 203 characters, which is the length written for the third
  // kit_text case. With two such names, errorset reports 1.
  std::string long_name(200, 'a');
  // kit_value leaves '1.' and '' as atoms but turns '12' and '-1.5' into numbers. The integer 255
  // gives an atom whose number, read back with atom/2, is 255, while 256 raises 9 (ERR_TYPE). The
  // double-quoted "c" prints as the code list [99].
  EXPECT_EQ(run(":- kit_value('12', V), integer(V), write(V), nl.\n"
                ":- kit_value('-1.5', V), V =:= -1.5, write(float), nl.\n"
                ":- kit_value('1.', V), atom(V), write(V), nl.\n"
                ":- kit_value('', V), V == '', write(empty), nl.\n"
                ":- kit_value('7', 8) -> true ; write(differs), nl.\n"
                ":- kit_value(255, V), atom(V), atom(V, N), write(N), nl.\n"
                ":- errorset(kit_value(256, _), S), write(S), nl.\n"
                ":- kit_text(f(x, 'A b', \"c\"), A), atom(A), write(A), nl.\n"
                ":- kit_text('A b', A), write(A), nl.\n"
                ":- kit_text(f(" + long_name + "), A), atom(A, N), write(N), nl.\n"
                ":- errorset(kit_text(f(" + long_name + ", " + long_name + "), _), S), write(S), nl.\n"),
            "12\nfloat\n1.\nempty\ndiffers\n255\n9\nf(x,'A b',[99])\nA b\n203\n1\n");
}

TEST_F(LibraryKitTest, ClausesAddedAndRetractedOnce) {
  // asserta puts q(0) before q(1) and q(2), so the order is 012. kit_retract removes only the
  // first match, q(0), which leaves a count of 2. Asserting a clause for write/1 is refused with
  // code 8.
  EXPECT_EQ(run(":- kit_assertz(q(1)), kit_assertz(q(2)), kit_asserta(q(0)), "
                "kit_each(q(X)), write(X), fail ; nl.\n"
                ":- kit_retract(q(X)), write(X), kit_count(q(_), N), write(N), nl.\n"
                ":- kit_retract(q(9)) -> true ; write(none), nl.\n"
                ":- kit_assertz((r(X) :- X > 1)), r(2), write(rule), nl.\n"
                ":- errorset(kit_assertz(write(1)), S), write(S), nl.\n"),
            "012\n02\nnone\nrule\n8\n");
}

TEST_F(LibraryKitTest, TentativeMatchUndoesTheFailedRulesBindings) {
  // kit_try(X, z) answering c shows that bindings made by a rule that failed part way are undone
  // before a later rule is tried.
  EXPECT_EQ(run(":- kit_try(X, b), write(X), nl.\n"
                ":- kit_try(X, z), write(X), nl.\n"
                ":- kit_try(X, Y), write(X/Y), nl.\n"),
            "a\nc\na/b\n");
}

// ---- roots and builders under collections --------------------------------------------------
class LibraryRootsTest : public EngineTest {};

TEST_F(LibraryRootsTest, KeptPointersFollowTheCollection) {
  // Nothing refers to these 100 cells, so the collection reclaims them and t slides down; the
  // check that follows depends on this.
  for (int i = 0; i < 100; i++) *global_alloc(nullptr, 1) = int_cell(i);  // garbage below
  cell* t = global_alloc(nullptr, 3);
  t[0] = atom_cell(ATOM_NIL);
  t[1] = int_cell(41);
  t[2] = unbound_cell();
  // Lies outside the global stack, so the collection must leave its kept pointer unchanged.
  static cell outside = int_cell(7);
  cell* top = local_top;
  cell* second = keep_pointer(t + 1);
  cell* third = keep_pointer(t + 2);
  cell* kept_static = keep_pointer(&outside);
  global_gc(nullptr, 0);
  EXPECT_NE(kept_pointer(second), t + 1) << "the garbage below went, the cells moved";
  EXPECT_EQ(int_of(*kept_pointer(second)), 41);
  EXPECT_TRUE(is_unbound(*kept_pointer(third)));
  EXPECT_EQ(kept_pointer(third), kept_pointer(second) + 1) << "order kept";
  EXPECT_EQ(kept_pointer(kept_static), &outside);
  // Puts the local stack back to its height from before the three keep_pointer calls.
  local_top = top;
}

// The list's tail moves under a collection that its own growth runs: before every second
// element the global stack is left with room for one pair only, over garbage that lies below
// the tail, so the next element's pair is had by a collection that slides the tail down.
TEST_F(LibraryRootsTest, OpenListFindsItsTailAfterItsOwnCollection) {
  // With a global area of only 8192 cells, the filling below reaches global_limit.
  area_sizes small = default_area_sizes;
  small.global = 8192;
  allocate(small);
  cell* list = push_fresh_variable(nullptr);
  open_list l;
  open_list_begin(&l, list);
  unsigned long moved = 0;
  // i steps by 2, so 500 passes add elements 1 to 1000, two per pass.
  for (word i = 1; i <= 1000; i += 2) {
    // While the next block is allocated, this local cell holds it as a root.
    cell* root = local_push(int_cell(0));
    cell* below = global_alloc(nullptr, 10);
    for (int k = 0; k < 10; k++) below[k] = int_cell(k);
    *root = ref_cell(below);
    uword room = static_cast<uword>(global_limit - global_top);
    // Fills the area so that only 3 cells stay free below global_limit.
    cell* fill = global_alloc(nullptr, room - 3);
    for (uword k = 0; k < room - 3; k++) fill[k] = int_cell(0);
    // Pops the root, leaving the 10-cell block and the filling unreferenced, below the tail that
    // the next add will lay.
    local_top = root;  // the block below is garbage now
    ASSERT_TRUE(open_list_add_int(nullptr, &l, i));
    unsigned long before = global_collections;
    ASSERT_TRUE(open_list_add_int(nullptr, &l, i + 1));
    // Only collections run by the second add are counted, so the total of 500 means exactly one
    // per pass.
    moved += global_collections - before;
  }
  ASSERT_TRUE(open_list_close(&l));
  EXPECT_EQ(moved, 500u) << "every second element collected";
  word expect = 1;
  cell c = deref(*list);
  // Each element is dereferenced before comparing, in case a collection left it reached through a
  // reference.
  for (; is_list(c); c = deref(ptr_of(c)[1])) EXPECT_EQ(int_of(deref(ptr_of(c)[0])), expect++);
  EXPECT_EQ(expect, 1001);
  EXPECT_TRUE(is_atom(c) && atom_of(c) == ATOM_NIL);
}

// A code list reserves its cells at once: the collection that makes room comes before the
// first code is put, and the destination, a root, gets the list.
TEST_F(LibraryRootsTest, CodeListCollectsOnceBeforeItIsFilled) {
  area_sizes small = default_area_sizes;
  small.global = 8192;
  allocate(small);
  cell* codes = local_push(atom_cell(ATOM_NIL));
  // Kept static, so the 1000 source words stay off the global stack and out of reach of the
  // collection.
  static word values[1000];
  for (word i = 0; i < 1000; i++) values[i] = i;
  uword room = static_cast<uword>(global_limit - global_top);
  // Leaves 10 free cells, far fewer than 1000 codes need, so make_code_list must collect once
  // before it puts anything.
  cell* fill = global_alloc(nullptr, room - 10);
  for (uword k = 0; k < room - 10; k++) fill[k] = int_cell(0);
  unsigned long before = global_collections;
  make_code_list(nullptr, values, 1000, codes);
  // Exactly one collection is counted, which shows that all the cells were reserved at once and
  // not element by element.
  EXPECT_EQ(global_collections - before, 1u);
  word expect = 0;
  cell c = deref(*codes);
  for (; is_list(c); c = deref(ptr_of(c)[1])) EXPECT_EQ(int_of(ptr_of(c)[0]), expect++);
  EXPECT_EQ(expect, 1000);
  EXPECT_TRUE(is_atom(c) && atom_of(c) == ATOM_NIL);
}

}  // namespace
