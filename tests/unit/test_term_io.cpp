// The term I/O predicates on streams (read/1,2, write/2, writeq/2, listing/2) and the shared
// failure rule of every predicate that takes a stream argument.
#include <string>

#include "builtin_table.h"
#include "errors.h"
#include "io_test_support.h"
#include "operators.h"

namespace {

// TermIoTest adds operator setup and a stream-opening helper to IoTest.
class TermIoTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    // The initial operators must exist before any read or listing, since "p(X) :- q(X), r." is
    // only parsed and listed with :- and the comma as operators.
    define_initial_operators(nullptr);
  }
  // Opens a named in-memory file with see/2 and returns the variable bound to its stream. EXPECT,
  // not ASSERT, is used because an ASSERT cannot return from a helper that yields a value.
  cell* open(const char* name, const char* bytes) {
    cell* s = new_var();
    EXPECT_EQ(call(bi_see_2, {file_atom(name, bytes), s}), SUCCEED);
    return s;
  }
};

// read/1 on the current input keeps the sharing of X, so arguments 1 and 3 deref to one cell. Past
// the end it gives end_of_file once, then raises ERR_END_OF_FILE, and with file_error_switch at 1
// it fails instead.
TEST_F(TermIoTest, ReadOneGivesEndOfFileOnceThenErrorFour) {
  ASSERT_EQ(call(bi_see_1, {file_atom("in", "f(X, Y, X).\n")}), SUCCEED);
  cell* t = new_var();
  ASSERT_EQ(call(bi_read_1, {t}), SUCCEED);
  cell v = deref(*t);
  ASSERT_TRUE(is_struct(v));
  EXPECT_EQ(deref_ptr(ptr_of(v) + 1), deref_ptr(ptr_of(v) + 3)) << "one variable, shared";
  cell* e = new_var();
  ASSERT_EQ(call(bi_read_1, {e}), SUCCEED);
  EXPECT_EQ(atom_value(e), ATOM_END_OF_FILE);
  EXPECT_EQ(error_of(bi_read_1, {new_var()}), ERR_END_OF_FILE);
  file_error_switch = 1;
  EXPECT_EQ(call(bi_read_1, {new_var()}), FAIL);
}

// Unlike read/1, read/2 answers end_of_file on every read past the end: three reads in a row all
// give it. The final call shows that the answer is unified with the second argument, so [] cannot
// match and the call fails.
TEST_F(TermIoTest, ReadTwoKeepsGivingEndOfFile) {
  cell* s = open("in", "a.");
  cell* t = new_var();
  ASSERT_EQ(call(bi_read_2, {s, t}), SUCCEED);
  EXPECT_EQ(atom_value(t), intern_atom(nullptr, "a"));
  for (int i = 0; i < 3; i++) {
    cell* e = new_var();
    ASSERT_EQ(call(bi_read_2, {s, e}), SUCCEED);
    EXPECT_EQ(atom_value(e), ATOM_END_OF_FILE);
  }
  // [] does not unify with end_of_file, so this read fails rather than raising.
  EXPECT_EQ(call(bi_read_2, {s, new_atom(ATOM_NIL)}), FAIL) << "the term is unified";
}

// An unclosed parenthesis: read/1 raises 1 whatever the switch; read/2 obeys the switch.
TEST_F(TermIoTest, SyntaxErrorsByTheSwitch) {
  // Each switch value uses its own file names ("one0", "one1", "two0", "two1"), so a stream left
  // from the first pass is never read again.
  for (int sw : {0, 1}) {
    file_error_switch = sw;
    ASSERT_EQ(call(bi_see_1, {file_atom("one" + std::to_string(sw), "f(a.\ng.\n")}), SUCCEED);
    EXPECT_EQ(error_of(bi_read_1, {new_var()}), ERR_TEXT) << sw;
    cell* g = new_var();
    ASSERT_EQ(call(bi_read_1, {g}), SUCCEED) << "the reader goes on after the full stop";
    EXPECT_EQ(atom_value(g), intern_atom(nullptr, "g"));
    cell* s = open(("two" + std::to_string(sw)).c_str(), "f(a.\n");
    step answer = FAIL;
    // error_of returns the raised code, or 0 with the step the predicate returned stored in
    // answer.
    int code = error_of(bi_read_2, {s, new_var()}, &answer);
    if (sw == 0) EXPECT_EQ(code, ERR_TEXT);
    else EXPECT_TRUE(code == 0 && answer == FAIL);
  }
}

// write/2 prints atoms bare and writeq/2 quotes them. listing/2 writes each clause of p/1 as a
// term with a full stop, putting a body's goals on their own lines indented by four spaces.
TEST_F(TermIoTest, WriteWriteqAndListingOnAStream) {
  cell* out = new_var();
  ASSERT_EQ(call(bi_tell_2, {file_atom("out"), out}), SUCCEED);
  cell* t = new_struct(intern_atom(nullptr, "f"),
                       {new_atom(intern_atom(nullptr, "A b")), new_int(-1)});
  ASSERT_EQ(call(bi_write_2, {out, t}), SUCCEED);
  ASSERT_EQ(call(bi_nl_1, {out}), SUCCEED);
  ASSERT_EQ(call(bi_writeq_2, {out, t}), SUCCEED);
  ASSERT_EQ(call(bi_nl_1, {out}), SUCCEED);
  ASSERT_EQ(call(bi_consult_1, {file_atom("p.pl", "p(1).\np(X) :- q(X), r.\n")}), SUCCEED);
  ASSERT_EQ(call(bi_listing_2, {out, new_struct(ATOM_SLASH, {new_atom(intern_atom(nullptr, "p")),
                                                            new_int(1)})}),
            SUCCEED);
  // An integer is not a valid Name/Arity spec for listing/2, so it raises ERR_TYPE.
  EXPECT_EQ(error_of(bi_listing_2, {out, new_int(3)}), ERR_TYPE) << "a bad spec";
  ASSERT_EQ(call(bi_seen_1, {out}), SUCCEED);
  // The output was closed with seen/1 before its bytes are compared here.
  EXPECT_EQ(file_bytes("out"),
            "f(A b,-1)\nf('A b',-1)\np(1).\np(X) :-\n    q(X),\n    r.\n");
}

// Every predicate with a stream argument: a non-stream is error 9 or a failure; an output
// stream counts as exhausted for the readers that test it; an input stream cannot be written.
TEST_F(TermIoTest, StreamArgumentFailureRule) {
  // in is an empty input stream and out an output stream. x (97) serves as the character code for
  // put/2, the count for tab/2 and the term for the writers.
  cell* in = open("in", "");
  cell* out = new_var();
  ASSERT_EQ(call(bi_tell_2, {file_atom("out"), out}), SUCCEED);
  cell* x = new_int(97);
  struct row {
    const char* what;
    pred_fn entry;
    cell* second;   // the second argument; null for nl/1
    cell* stream;   // a stream of the wrong direction
    int wrong;      // what the wrong direction raises (0: succeeds)
  } rows[] = {
      {"get0/2", bi_get0_2, new_var(), out, ERR_END_OF_FILE},
      {"get/2", bi_get_2, new_var(), out, ERR_END_OF_FILE},
      {"get1/2", bi_get1_2, new_var(), out, ERR_END_OF_FILE},
      {"put/2", bi_put_2, x, in, ERR_OUTPUT},
      {"nl/1", bi_nl_1, nullptr, in, ERR_OUTPUT},
      {"tab/2", bi_tab_2, x, in, 0},
      {"write/2", bi_write_2, x, in, ERR_OUTPUT},
      {"writeq/2", bi_writeq_2, x, in, ERR_OUTPUT},
      {"read/2", bi_read_2, new_var(), out, 0},
      {"listing/2", bi_listing_2, new_atom(ATOM_NIL), in, 0},
  };
  // Each row is tested three times: the atom user in place of a stream under switch 0, a stream of
  // the wrong direction, and user again under switch 1, where it must fail without raising.
  for (const row& r : rows) {
    // nl/1 takes only the stream, which the row marks with a null second argument.
    auto run = [&](cell* s, step* answer) {
      return r.second ? error_of(r.entry, {s, r.second}, answer) : error_of(r.entry, {s}, answer);
    };
    step answer = FAIL;
    // The switch is set before each call, since the rows share one global.
    file_error_switch = 0;
    EXPECT_EQ(run(new_atom(ATOM_USER), &answer), ERR_TYPE) << r.what;
    EXPECT_EQ(run(r.stream, &answer), r.wrong) << r.what;
    file_error_switch = 1;
    EXPECT_EQ(run(new_atom(ATOM_USER), &answer), 0) << r.what;
    EXPECT_EQ(answer, FAIL) << r.what;
  }
}

}  // namespace
