// Stored clauses and the database predicates: storing and rebuilding, the limits and errors
// of assert, retract by identity, clause/2-4, the class rules of the system mode, the listing
// layout, and long or deep terms.
#include <string>
#include <vector>

#include "atom_table.h"
#include "builtin_table.h"
#include "clause_heap.h"
#include "clause_store.h"
#include "database.h"
#include "drive.h"
#include "float_box.h"
#include "heap_gc.h"
#include "proc_table.h"
#include "stream.h"
#include "term_builder.h"
#include "modules.h"
#include "solve_support.h"
#include "test_support.h"

namespace {

// ---- listing output --------------------------------------------------------------------------
std::string listed;
// Each code the stream writes is appended to listed, with code 31 turned into a newline, so the
// expected listings below can be written with \n; it always reports 0.
int listed_put(int code, stream_object*) {
  listed += code == 31 ? '\n' : static_cast<char>(code);
  return 0;
}
// A one-entry stream stack: SetUp puts the capturing stream at index 0 and points
// output_stream_stack here, so listing output from every test lands in listed.
stream_object* output_stack[STREAM_STACK_ENTRIES];

// Every test starts from fresh areas, with the fixed atoms interned again, default modes, the
// capturing stream as current output and errors raised rather than turned into failure.
class DatabaseTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    fresh_atoms();
    // The stream is made once, on the first SetUp, and reused by later tests; only the stack entry
    // and the captured text are reset each time.
    static stream_object* out = new_stream(listed_put, stream_refuse_get, stream_close_nothing,
                                           ATOM_USER, STREAM_USER);
    output_stack[0] = out;
    output_stream_stack = output_stack;
    output_stack_index = 0;
    // With 0, a bad argument raises an error and code_of sees it; ListingLayout sets 1 to check
    // that the same call then fails instead.
    file_error_switch = 0;
    listed.clear();
  }
  // Fixed atoms at their numbers, as start-up leaves them; modes at their defaults.
  void fresh_atoms() {
    modes = engine_modes{};
    // Interning the fixed names in order from 1 gives each one the number the engine expects for
    // it, since the areas were just replaced.
    for (word n = 1; n < FIXED_ATOM_END; n++) intern_atom(nullptr, fixed_atom_names[n]);
    record_startup_end();  // what s_new/0 keeps: nothing of an earlier test's start-up
  }
  void reallocate(area_sizes sz) {
    // allocate replaces the areas, so the atoms and modes have to be set up again after it.
    allocate(sz);
    fresh_atoms();
  }
  word atom(const char* name) { return intern_atom(nullptr, name); }
  cell* a(const char* name) { return new_atom(atom(name)); }
  cell* s(const char* name, std::initializer_list<cell*> args) { return new_struct(atom(name), args); }
  // Head :- Body as the term assert and retract take.
  cell* rule(cell* head, cell* body) { return new_struct(ATOM_NECK, {head, body}); }
  // A named variable as the reader makes it: the unbound cell, then its name.
  cell* named(const char* name) {
    word a = atom(name);  // may collect: before the cells are taken
    cell* v = global_alloc(nullptr, 2);
    v[0] = unbound_cell();
    // The named flag says that the next cell holds the variable's name; listing prints that name,
    // and a rebuilt clause keeps both the flag and the name (see
    // RebuiltClausesHaveTheirOwnVariables).
    v[0].named = 1;
    v[1] = atom_cell(a);
    hold_global_cells();
    return v;
  }
  // Gives 0 when assert/2 stores the clause, else the error code it raised. The default position
  // -1 appends at the end; AssertPositions shows 0 puts the clause first, k inserts it after k
  // clauses, a position past the end appends, and -2 puts it before the last clause.
  int assert_code(cell* t, word position = -1) {
    return code_of([&] {
      cell* n = new_int(position);
      solve(bi_assert_2, {t, n});
    });
  }
  // The first argument of every clause of name/arity, as integers.
  std::vector<word> first_args(const char* name, unsigned arity) {
    std::vector<word> out;
    void* def;
    if (!find_dynamic_procedure(atom(name), arity, &def)) return out;
    for (cell* r = first_clause(static_cast<cell*>(def)); r; r = clause_next(r))
      out.push_back(int_of(record_head(r)[0]));
    return out;
  }
  void assert_ints(const char* name, std::initializer_list<word> values) {
    // ASSERT_EQ inside a void helper returns only from this helper when it fails, not from the
    // calling test.
    for (word v : values) ASSERT_EQ(assert_code(s(name, {new_int(v)})), 0);
  }
};

// Solution callbacks read watched and fill seen through these globals. Each test clears seen and
// sets watched before solving, and record_watched runs once for each solution.
std::vector<word> seen;
cell* watched;
void record_watched() { seen.push_back(int_of(deref(*watched))); }

TEST_F(DatabaseTest, RetractGivesEachClauseInTurnAndErasesThePredicate) {
  assert_ints("p", {1, 2, 3});
  seen.clear();
  watched = new_var();
  // Each solution binds watched to the argument of the clause it removed, so seen shows the
  // clauses in order.
  EXPECT_EQ(solve(bi_retract_1, {s("p", {watched})}, record_watched), 3);
  EXPECT_EQ(seen, (std::vector<word>{1, 2, 3}));
  EXPECT_EQ(find_live_proc(atom("p"), 1), nullptr) << "the last clause erases p";
  EXPECT_EQ(count_clauses(atom("p"), 1), 0u);
}

TEST_F(DatabaseTest, RetractMatchesTheFormItIsGiven) {
  ASSERT_EQ(assert_code(rule(s("p", {new_int(1)}), a("true"))), 0);
  // p(1) :- true is stored as a rule, so a fact-shaped pattern finds nothing, while the Head :-
  // Body form matches it and binds Body to true.
  EXPECT_EQ(solve(bi_retract_1, {s("p", {new_var()})}), 0) << "a clause with a goal is no fact";
  cell* body = new_var();
  EXPECT_EQ(solve(bi_retract_1, {rule(s("p", {new_var()}), body)}), 1);
  EXPECT_EQ(deref(*body).value, ATOM_TRUE) << "a clause with the goal true";
  EXPECT_EQ(find_live_proc(atom("p"), 1), nullptr);
  // write/1 becomes a native predicate here: retract fails on it, whereas a number as the clause
  // is a type error.
  create_predicate(nullptr, atom("write"), 1, reinterpret_cast<void*>(true_0), 0);
  EXPECT_EQ(solve(bi_retract_1, {s("q", {new_var()})}), 0);
  EXPECT_EQ(solve(bi_retract_1, {s("write", {new_var()})}), 0);
  EXPECT_EQ(code_of([&] { solve(bi_retract_1, {new_int(3)}); }), ERR_TYPE);
}

// retract/1 removes the clause it unified, whatever the continuation did before the cursor;
// a clause removed ahead of the cursor is not offered.
void add_p0_on_first() {
  // Only on the first solution, p(0) goes to the front of the list, behind the cursor. Trace from
  // [1,2,3]: p(1) is already removed when this runs, giving [0,2,3]; retract then goes on to 2 and
  // 3, which leaves [0].
  if (seen.empty()) {
    cell* t = new_struct(intern_atom(nullptr, "p"), {new_int(0)});
    solve(bi_asserta_1, {t});
  }
  record_watched();
}
void remove_next_on_first() {
  // Removes the clause now first in the list. Trace from [1,2,3]: p(1) was removed before this
  // callback, so p(2) is the one that goes, and retract next offers only p(3).
  if (seen.empty()) {
    cell* p = new_atom(intern_atom(nullptr, "p"));
    solve(bi_retract_3, {p, new_int(1), new_int(1)});
  }
  record_watched();
}

TEST_F(DatabaseTest, RetractRemovesTheClauseItUnifiedByIdentity) {
  assert_ints("p", {1, 2, 3});
  seen.clear();
  watched = new_var();
  EXPECT_EQ(solve(bi_retract_1, {s("p", {watched})}, add_p0_on_first), 3);
  EXPECT_EQ(seen, (std::vector<word>{1, 2, 3}));
  EXPECT_EQ(first_args("p", 1), (std::vector<word>{0})) << "p(0), added before the cursor, stays";

  assert_ints("p", {1, 2, 3});  // after p(0)
  // Takes out p(0) so this half starts from [1,2,3].
  solve(bi_retract_3, {a("p"), new_int(1), new_int(1)});
  seen.clear();
  watched = new_var();
  EXPECT_EQ(solve(bi_retract_1, {s("p", {watched})}, remove_next_on_first), 2);
  EXPECT_EQ(seen, (std::vector<word>{1, 3})) << "p(2) was removed while the cursor stood before it";
}

TEST_F(DatabaseTest, RetractThreeIsPositional) {
  assert_ints("p", {1, 2});
  // Position 5 of two clauses succeeds and removes nothing; -1 removes the last clause; removing
  // the only clause left erases p/1. A name with no procedure also succeeds.
  EXPECT_EQ(solve(bi_retract_3, {a("p"), new_int(1), new_int(5)}), 1);
  EXPECT_EQ(first_args("p", 1), (std::vector<word>{1, 2}));
  EXPECT_EQ(solve(bi_retract_3, {a("p"), new_int(1), new_int(-1)}), 1);
  EXPECT_EQ(first_args("p", 1), (std::vector<word>{1}));
  EXPECT_EQ(solve(bi_retract_3, {a("p"), new_int(1), new_int(1)}), 1);
  EXPECT_EQ(find_live_proc(atom("p"), 1), nullptr);
  EXPECT_EQ(solve(bi_retract_3, {a("undefined"), new_int(1), new_int(1)}), 1);
  create_predicate(nullptr, atom("native"), 0, reinterpret_cast<void*>(true_0), 0);
  EXPECT_EQ(code_of([&] { solve(bi_retract_3, {a("native"), new_int(0), new_int(1)}); }),
            ERR_NOT_DYNAMIC);
  EXPECT_EQ(code_of([&] { solve(bi_retract_3, {new_int(1), new_int(0), new_int(1)}); }), ERR_TYPE);
}

TEST_F(DatabaseTest, WhatAssertStoresAndRefuses) {
  struct row {
    const char* what;
    cell* term;
    int code;
  } rows[] = {
      {"an integer", new_int(3), ERR_BAD_CLAUSE},
      {"a list", new_list({a("a")}), ERR_BAD_CLAUSE},
      {"a variable", new_var(), ERR_BAD_CLAUSE},
      {"a conjunction", new_struct(ATOM_COMMA, {a("a"), a("b")}), ERR_BAD_CLAUSE},
      {"a rule with a variable head", rule(new_var(), a("b")), ERR_BAD_CLAUSE},
      {"a number as a goal", rule(a("foo"), new_int(1)), 0},
  };
  for (const row& r : rows) EXPECT_EQ(assert_code(r.term), r.code) << r.what;
  cell* body = new_var();
  EXPECT_EQ(solve(bi_clause_2, {a("foo"), body}), 1);
  // The refused rows took no heap: the one clause that was stored accounts for all 10 cells.
  EXPECT_EQ(heap_low_fill - heap_base, 6 + 1 + 1 + 2) << "header, head, goal, clause list";
  // A position that is not an integer is a type error.
  EXPECT_EQ(code_of([&] { solve(bi_assert_2, {a("x"), a("y")}); }), ERR_TYPE);
}

TEST_F(DatabaseTest, AClauseHoldsAtMost255Variables) {
  for (int n : {255, 256, 300}) {
    std::vector<cell*> vars;
    for (int i = 0; i < n; i++) vars.push_back(new_var());
    cell* list = new_var();
    build_list(nullptr, list, static_cast<unsigned>(vars.size()), nullptr, vars.data());
    cell* low = heap_low_fill;
    int code = assert_code(s("v", {list}));
    // 256 variables and 300 variables are refused with two different codes.
    EXPECT_EQ(code, n == 255 ? 0 : n == 256 ? ERR_TOO_MANY_VARIABLES : ERR_BAD_CLAUSE) << n;
    if (code) {
      EXPECT_EQ(heap_low_fill, low) << "a refused clause leaves nothing behind";
    }
  }
  void* def;
  ASSERT_TRUE(find_dynamic_procedure(atom("v"), 1, &def));
  // Only the 255-variable clause was stored, so it sets the list's largest count.
  EXPECT_EQ(list_max_vars(static_cast<cell*>(def)), 255u);
}

// The list's largest variable count (what a call reserves) follows removals: it falls only
// when no clause left has it.
TEST_F(DatabaseTest, RemovingClausesKeepsTheLargestVariableCount) {
  // The procedure must already exist; the EXPECT records a failure but still goes on to read def.
  auto max_vars = [&] {
    void* def;
    EXPECT_TRUE(find_dynamic_procedure(atom("m"), 1, &def));
    return list_max_vars(static_cast<cell*>(def));
  };
  ASSERT_EQ(assert_code(s("m", {s("f", {new_var(), new_var()})})), 0);
  ASSERT_EQ(assert_code(s("m", {new_int(0)})), 0);
  ASSERT_EQ(assert_code(s("m", {s("f", {new_var(), new_var()})})), 0);
  ASSERT_EQ(assert_code(s("m", {s("g", {new_var()})})), 0);
  // Stored counts in order are 2, 0, 2 and 1, and each retract/3 below removes the clause now
  // first.
  EXPECT_EQ(max_vars(), 2u);
  solve(bi_retract_3, {a("m"), new_int(1), new_int(1)});
  EXPECT_EQ(max_vars(), 2u) << "the third clause still has two";
  solve(bi_retract_3, {a("m"), new_int(1), new_int(1)});
  EXPECT_EQ(max_vars(), 2u) << "a ground clause removed";
  solve(bi_retract_3, {a("m"), new_int(1), new_int(1)});
  EXPECT_EQ(max_vars(), 1u) << "the last clause with two removed";
}

TEST_F(DatabaseTest, AssertPositions) {
  assert_ints("p", {1, 2});
  EXPECT_EQ(assert_code(s("p", {new_int(0)}), 0), 0);
  EXPECT_EQ(first_args("p", 1), (std::vector<word>{0, 1, 2}));
  EXPECT_EQ(assert_code(s("p", {new_int(9)}), 100), 0);
  EXPECT_EQ(assert_code(s("p", {new_int(5)}), -2), 0);
  EXPECT_EQ(first_args("p", 1), (std::vector<word>{0, 1, 2, 5, 9}));
  EXPECT_EQ(assert_code(s("p", {new_int(7)}), 2), 0);
  EXPECT_EQ(solve(bi_asserta_1, {s("p", {new_int(-1)})}), 1);
  // Trace: from [0,1,2], 9 at 100 goes past the end, 5 at -2 goes before 9, 7 at 2 goes after 0
  // and 1, and asserta puts -1 first.
  EXPECT_EQ(first_args("p", 1), (std::vector<word>{-1, 0, 1, 7, 2, 5, 9}));
}

// Appending to the end of a list does not walk it each time, yet every way of changing the
// list in between is seen: removing the last clause, adding after it by position, appending
// to another predicate, a heap collection, erasing the predicate.
TEST_F(DatabaseTest, AppendsSeeEveryChangeToTheListsEnd) {
  // Trace: retract p(3) leaves [1,2]; 4 is appended; 0 at position 9 goes past the end; 5 and 6 go
  // on either side of an append to q; after a heap collection 7 is still appended at the real end.
  assert_ints("p", {1, 2, 3});
  EXPECT_EQ(solve(bi_retract_1, {s("p", {new_int(3)})}), 1);
  assert_ints("p", {4});
  EXPECT_EQ(first_args("p", 1), (std::vector<word>{1, 2, 4}));
  ASSERT_EQ(assert_code(s("p", {new_int(0)}), 9), 0);
  assert_ints("p", {5});
  assert_ints("q", {1});
  assert_ints("p", {6});
  EXPECT_EQ(solve(bi_s_reclaim_0, {}), 1);
  assert_ints("p", {7});
  EXPECT_EQ(first_args("p", 1), (std::vector<word>{1, 2, 4, 0, 5, 6, 7}));
  EXPECT_EQ(first_args("q", 1), (std::vector<word>{1}));
  // Removing all seven erases p/1, and the appends after that start a new list.
  EXPECT_EQ(solve(bi_retract_1, {s("p", {new_var()})}), 7);
  assert_ints("p", {8, 9});
  EXPECT_EQ(first_args("p", 1), (std::vector<word>{8, 9}));
}

TEST_F(DatabaseTest, ClauseReadsStoredClauses) {
  assert_ints("p", {1, 2});
  seen.clear();
  watched = new_var();
  cell* body = new_var();
  EXPECT_EQ(solve(bi_clause_2, {s("p", {watched}), body}, record_watched), 2);
  EXPECT_EQ(seen, (std::vector<word>{1, 2}));
  create_predicate(nullptr, atom("nat"), 0, reinterpret_cast<void*>(true_0), 0);
  EXPECT_EQ(solve(bi_clause_2, {a("nat"), new_var()}), 0);
  // A native predicate has no clauses to read, so clause/2 fails; a number as the head is a type
  // error.
  EXPECT_EQ(code_of([&] { solve(bi_clause_2, {new_int(1), new_var()}); }), ERR_TYPE);

  cell* n = new_var();
  EXPECT_EQ(solve(bi_clause_3, {a("p"), new_int(1), n}), 1);
  EXPECT_EQ(int_of(deref(*n)), 2);
  EXPECT_EQ(solve(bi_clause_3, {a("nat"), new_int(0), new_int(0)}), 1);
  struct row {
    word n;
    word expect;  // first argument, or 0 for failure
  } rows[] = {{0, 1}, {1, 1}, {2, 2}, {3, 0}, {-1, 2}, {-2, 1}, {-3, 1}, {-4, 0}};
  for (const row& r : rows) {
    cell* c = new_var();
    int got = solve(bi_clause_4, {a("p"), new_int(1), new_int(r.n), c});
    EXPECT_EQ(got, r.expect ? 1 : 0) << r.n;
    if (got) {
      EXPECT_TRUE(unify(c, s("p", {new_int(r.expect)}))) << r.n;
    }
  }
  EXPECT_EQ(solve(bi_clause_4, {a("nat"), new_int(0), new_int(1), new_var()}), 0);
}

// retract/1, clause/2 and clause/4 with a bound first argument among many clauses: those
// whose first argument cannot match are passed over as unification would pass them.
TEST_F(DatabaseTest, BoundKeysAmongManyClauses) {
  // The 3000 facts f(K, 10*K) are followed by one rule, whose head has a variable first argument.
  for (word k = 1; k <= 3000; k++) ASSERT_EQ(assert_code(s("f", {new_int(k), new_int(k * 10)})), 0);
  cell* x = new_var();
  ASSERT_EQ(assert_code(rule(s("f", {x, new_int(-1)}), s("g", {x}))), 0);  // f(X, -1) :- g(X).
  seen.clear();
  watched = new_var();
  // Only the fact has body true, so this gives one solution, with watched bound to 29990.
  EXPECT_EQ(solve(bi_clause_2, {s("f", {new_int(2999), watched}), a("true")}, record_watched), 1);
  EXPECT_EQ(solve(bi_clause_2, {s("f", {new_int(2999), new_var()}), new_var()}), 2)
      << "the rule's head matches any key";
  EXPECT_EQ(solve(bi_clause_2, {s("f", {a("k"), new_var()}), a("true")}), 0);
  watched = new_var();  // a failed last trial may leave its bindings
  EXPECT_EQ(solve(bi_retract_1, {s("f", {new_int(2999), watched})}, record_watched), 1);
  EXPECT_EQ(solve(bi_retract_1, {s("f", {new_int(2999), new_var()})}), 0) << "removed";
  // The rule's head would accept s(1), but retract with a fact pattern only matches clauses whose
  // body is true.
  EXPECT_EQ(solve(bi_retract_1, {s("f", {s("s", {new_int(1)}), new_var()})}), 0);
  EXPECT_EQ(solve(bi_retract_1, {rule(s("f", {a("k"), new_var()}), new_var())}), 1)
      << "the rule, by its variable head";
  EXPECT_EQ(seen, (std::vector<word>{29990, 29990}));
  // 3000 facts and one rule, minus f(2999,_) and minus the rule, leaves 2999 clauses.
  EXPECT_EQ(count_clauses(atom("f"), 2), 2999u);
  struct row {
    cell* clause;
    int solutions;
  } rows[] = {{s("f", {new_int(7), new_var()}), 1},  {s("f", {new_int(8), new_var()}), 0},
              {s("f", {new_var(), new_int(70)}), 1}, {rule(s("f", {new_int(7), new_var()}), new_var()), 0},
              {s("f", {a("seven"), new_var()}), 0},  {new_var(), 1}};
  for (const row& r : rows)
    EXPECT_EQ(solve(bi_clause_4, {a("f"), new_int(2), new_int(7), r.clause}), r.solutions);
}

TEST_F(DatabaseTest, RebuiltClausesHaveTheirOwnVariables) {
  cell* x = named("X");
  cell* body = s("q", {x, new_float_cell(1.5)});
  ASSERT_EQ(assert_code(rule(s("r", {x, x, named("Y")}), body)), 0);
  cell* c1 = new_var();
  cell* c2 = new_var();
  ASSERT_EQ(solve(bi_clause_4, {a("r"), new_int(3), new_int(1), c1}), 1);
  ASSERT_EQ(solve(bi_clause_4, {a("r"), new_int(3), new_int(1), c2}), 1);
  // c1 is the rebuilt :- term: argument 1 is the head r(X,X,Y), whose arguments start at head1 +
  // 1.
  cell* h1 = ptr_of(deref(*c1)) + 1;
  cell* head1 = ptr_of(deref(*h1));
  cell* head2 = ptr_of(deref(*(ptr_of(deref(*c2)) + 1)));
  EXPECT_EQ(deref_ptr(head1 + 1), deref_ptr(head1 + 2)) << "X twice is one variable";
  EXPECT_NE(deref_ptr(head1 + 1), deref_ptr(head1 + 3));
  EXPECT_NE(deref_ptr(head1 + 1), deref_ptr(head2 + 1)) << "each rebuild has fresh variables";
  EXPECT_EQ(deref_ptr(head1 + 1)->named, 1);
  EXPECT_EQ(atom_of(deref_ptr(head1 + 1)[1]), atom("X"));
  EXPECT_TRUE(unify(c1, c2));
  // The body q(X, 1.5): goal[2] is its second argument, the float.
  cell* goal = ptr_of(deref(*(ptr_of(deref(*c1)) + 2)));
  EXPECT_EQ(float_of(deref(goal[2])), 1.5);
}

TEST_F(DatabaseTest, GroundPartsLiveAtTheHighEnd) {
  cell* fact = s("f", {s("g", {new_int(1)}), new_list({a("a"), a("b")})});
  ASSERT_EQ(assert_code(fact), 0);
  void* def;
  ASSERT_TRUE(find_dynamic_procedure(atom("f"), 2, &def));
  cell* r = first_clause(static_cast<cell*>(def));
  // With the ground arguments stored in the high end, the record holds only RECORD_HEADER_CELLS
  // plus one cell for each argument, and those cells carry the static tags.
  EXPECT_EQ(record_end(r) - r, 8) << "header, two argument cells, no names";
  EXPECT_EQ(record_head(r), r + RECORD_HEADER_CELLS);
  EXPECT_EQ(record_head(r)[0].tag, TAG_STATIC_STRUCT);
  EXPECT_EQ(record_head(r)[1].tag, TAG_STATIC_LIST);
  EXPECT_EQ(heap_end - heap_high_fill, 3 + 3 + 3) << "g(1): 3 cells, [a,b]: 3 per element";
  cell* c = new_var();
  ASSERT_EQ(solve(bi_clause_4, {a("f"), new_int(2), new_int(1), c}), 1);
  EXPECT_TRUE(unify(c, s("f", {s("g", {new_int(1)}), new_list({a("a"), a("b")})})));
}

TEST_F(DatabaseTest, TheSystemModeDecidesWhatMayBeTouched) {
  cell* old = new_var();
  // s_mode(Old, New) returns the old setting and sets the new one, so sys/1 is asserted here as a
  // system predicate.
  EXPECT_EQ(solve(bi_s_mode_2, {old, a("on")}), 1);
  EXPECT_EQ(atom_of(deref(*old)), ATOM_OFF);
  ASSERT_EQ(assert_code(s("sys", {new_int(1)})), 0);
  EXPECT_EQ(solve(bi_s_mode_2, {a("on"), a("off")}), 1);
  // A value other than on or off fails, a structure is a type error, and the mode stays off.
  EXPECT_EQ(solve(bi_s_mode_2, {a("off"), a("maybe")}), 0);
  EXPECT_EQ(code_of([&] { solve(bi_s_mode_2, {a("off"), s("x", {a("y")})}); }), ERR_TYPE);
  EXPECT_EQ(modes.system_mode, false);

  // In user mode a system predicate cannot be added to, and abolish and listing pass it over;
  // s_new/0 removes only user predicates.
  EXPECT_EQ(assert_code(s("sys", {new_int(2)})), ERR_NOT_DYNAMIC);
  ASSERT_EQ(assert_code(s("usr", {new_int(1)})), 0);
  EXPECT_EQ(solve(bi_abolish_2, {a("sys"), new_int(1)}), 1);
  EXPECT_NE(find_live_proc(atom("sys"), 1), nullptr) << "the other class is left alone";
  EXPECT_EQ(solve(bi_listing_0, {}), 1);
  EXPECT_EQ(listed, "usr(1).\n");
  EXPECT_EQ(solve(bi_s_new_0, {}), 1);
  EXPECT_EQ(find_live_proc(atom("usr"), 1), nullptr);
  EXPECT_NE(find_live_proc(atom("sys"), 1), nullptr);
  // Only in system mode does abolish remove sys/1.
  modes.system_mode = true;
  EXPECT_EQ(solve(bi_abolish_2, {a("sys"), new_int(1)}), 1);
  EXPECT_EQ(find_live_proc(atom("sys"), 1), nullptr);
  EXPECT_EQ(code_of([&] { solve(bi_abolish_2, {a("sys"), a("one")}); }), ERR_TYPE);
}

TEST_F(DatabaseTest, ListingLayout) {
  cell* x = named("X");
  cell* anon = new_var();
  ASSERT_EQ(assert_code(a("foo")), 0);
  ASSERT_EQ(assert_code(s("foo", {x, named("Y"), x})), 0);
  ASSERT_EQ(assert_code(rule(s("foo", {x}), new_struct(ATOM_COMMA, {s("bar", {x, anon}),
                                                                   a("Baz")}))),
            0);
  ASSERT_EQ(assert_code(s("bar", {new_list({new_int(1), a("it's")}, new_var())})), 0);
  EXPECT_EQ(solve(bi_listing_1, {a("foo")}), 1);
  // Named variables print by their names, the unnamed one as _1, and an atom that needs quotes is
  // quoted.
  EXPECT_EQ(listed,
            "foo.\n"
            "foo(X,Y,X).\n"
            "foo(X) :-\n"
            "    bar(X,_1),\n"
            "    'Baz'.\n");
  listed.clear();
  // foo/0 lists only the fact foo, while a bare atom lists every clause of bar.
  EXPECT_EQ(solve(bi_listing_1, {new_list({new_struct(ATOM_SLASH, {a("foo"), new_int(0)}), a("bar")})}), 1);
  EXPECT_EQ(listed, "foo.\nbar([1,'it''s'|_0]).\n");
  listed.clear();
  EXPECT_EQ(solve(bi_listing_1, {s("other", {a("x")})}), 1);
  EXPECT_EQ(listed, "") << "a structure other than Name/Arity lists nothing";
  // A number, a non-integer arity, a list holding a number, and a list with a tail that is not []
  // are each a type error, or plain failure when file_error_switch is 1.
  cell* bad[] = {new_int(3), new_struct(ATOM_SLASH, {a("foo"), a("x")}), new_list({new_int(1)}),
                 new_list({a("foo")}, a("tail"))};
  for (cell* b : bad) {
    file_error_switch = 0;
    EXPECT_EQ(code_of([&] { solve(bi_listing_1, {b}); }), ERR_TYPE);
    file_error_switch = 1;
    EXPECT_EQ(solve(bi_listing_1, {b}), 0);
  }
}

TEST_F(DatabaseTest, CurrentPredEnumeratesLivePredicates) {
  create_predicate(nullptr, atom("nat"), 2, reinterpret_cast<void*>(true_0), 0);
  assert_ints("dyn", {1});
  ASSERT_EQ(assert_code(a("dyn")), 0);
  // Removing the only clause of dyn/0 erases it, so dyn is found with arity 1 alone.
  solve(bi_retract_3, {a("dyn"), new_int(0), new_int(1)});
  cell* name = new_var();
  cell* arity = new_var();
  seen.clear();
  watched = arity;
  EXPECT_EQ(solve(bi_current_pred_2, {a("dyn"), arity}, record_watched), 1);
  EXPECT_EQ(seen, (std::vector<word>{1}));
  EXPECT_EQ(solve(bi_current_pred_2, {name, arity}), 2);
}

TEST_F(DatabaseTest, AFullHeapCollectsOnceThenRaisesError16) {
  if (heap_stress) GTEST_SKIP() << "counts collections, or holds atoms and records between them";
  area_sizes sz = default_area_sizes;
  // A 64-cell heap is too small for a 30-element list. Assert collects once, raises ERR_MEMORY and
  // rolls both fill pointers back to the heap's ends.
  sz.heap = 64;
  reallocate(sz);
  std::vector<cell*> elems;
  for (int i = 0; i < 30; i++) elems.push_back(new_int(i));
  cell* list = new_var();
  build_list(nullptr, list, 30, nullptr, elems.data());
  unsigned long before = heap_collections;
  EXPECT_EQ(assert_code(s("big", {list})), ERR_MEMORY);
  EXPECT_EQ(heap_collections, before + 1);
  EXPECT_EQ(heap_low_fill, heap_base);
  EXPECT_EQ(heap_high_fill, heap_end);
  EXPECT_EQ(assert_code(s("small", {new_int(1)})), 0) << "the heap is usable afterwards";
}

// A floor for native recursion 4 MB below the test's frame: far less than any recursion over
// a long list or a deep nesting would need.
struct tight_native_stack {
  char* saved = native_stack_floor;
  tight_native_stack() {
    native_stack_floor = static_cast<char*>(__builtin_frame_address(0)) - (4 << 20);
  }
  ~tight_native_stack() { native_stack_floor = saved; }
};

TEST_F(DatabaseTest, AMillionElementListIsStoredAndRebuiltWithoutRecursion) {
  area_sizes sz = default_area_sizes;
  sz.heap = 3200 * 1024;
  sz.global = 6 * 1024 * 1024;
  reallocate(sz);
  constexpr word N = stress_sized(1000000, 20000);
  cell* x = new_var();
  cell* list = new_cell(atom_cell(ATOM_NIL));
  cell* pairs = global_alloc(nullptr, 2 * N);
  for (word i = 0; i < N; i++) {
    // The first element is a variable, so the clause is not all ground and the whole list goes
    // through the variable-aware store.
    pairs[2 * i] = i == 0 ? ref_cell(x) : int_cell(i);
    pairs[2 * i + 1] = i + 1 < N ? list_cell(pairs + 2 * i + 2) : atom_cell(ATOM_NIL);
  }
  *list = list_cell(pairs);
  tight_native_stack guard;
  ASSERT_EQ(assert_code(s("long", {list})), 0);
  cell* c = new_var();
  ASSERT_EQ(solve(bi_clause_4, {a("long"), new_int(1), new_int(1), c}), 1);
  // The rebuilt fact is long(L): argument 1 is the copied list, which must unify with the
  // original.
  cell* copy = ptr_of(deref(*c)) + 1;
  EXPECT_TRUE(unify(copy, list));
}

TEST_F(DatabaseTest, DeepNestingRaisesError19AndLeavesNothing) {
  area_sizes sz = default_area_sizes;
  sz.global = 4 * 1024 * 1024;
  reallocate(sz);
  constexpr word N = stress_sized(1000000, 50000);
  cell* cells = global_alloc(nullptr, 3 * N + 1);
  cells[3 * N] = unbound_cell();
  cell* inner = cells + 3 * N;  // the innermost argument: a variable
  // Built from the innermost block outward: block i's first argument points to block i + 1, and
  // the last block refers to the unbound cell at cells[3 * N].
  for (word i = N - 1; i >= 0; i--) {  // f(f(...f(V, 0)..., 0), 0): nested in the first argument
    cell* b = cells + 3 * i;
    b[0] = atom_cell(atom("f"));
    b[1] = i == N - 1 ? ref_cell(inner) : struct_cell(b + 3, 2);
    b[2] = int_cell(0);
  }
  cell* term = new_cell(struct_cell(cells, 2));
  tight_native_stack guard;
  // The nesting goes deeper than assert allows, so it raises ERR_LOCAL_OVERFLOW; nothing is left
  // in either end of the heap, and no procedure deep/1 is created.
  EXPECT_EQ(assert_code(s("deep", {term})), ERR_LOCAL_OVERFLOW);
  EXPECT_EQ(heap_low_fill, heap_base);
  EXPECT_EQ(heap_high_fill, heap_end);
  EXPECT_EQ(find_live_proc(atom("deep"), 1), nullptr);
}

}  // namespace
