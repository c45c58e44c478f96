// The stream, switch and log predicates called through their entries: the stacks, streams on
// no stack, the (Old, New) switches, the failure rule of each entry, the log, positions.
#include <unistd.h>

#include <functional>
#include <vector>

#include "builtin_table.h"
#include "errors.h"
#include "io_test_support.h"

namespace {

// The fixture adds nothing to IoTest; call, file_atom, file_bytes, path, dir_ and f_ are used
// unqualified from there.
class StreamPredTest : public IoTest {};

// Covers writing through tell/1, appending with tella/1 and rotating the input stack. see/1 of a
// name already on the stack raises that entry to the top rather than opening the file again, so
// the stack never grows past two entries here.
TEST_F(StreamPredTest, TellThenSeeThroughTheStacks) {
  cell* out = file_atom("out");
  ASSERT_EQ(call(bi_tell_1, {out}), SUCCEED);
  cell* name = new_var();
  ASSERT_EQ(call(bi_telling_1, {name}), SUCCEED);
  EXPECT_EQ(atom_value(name), atom_value(out));
  // put/1 takes a character code as an integer term, so each char is widened to word before
  // new_int.
  for (word c : {'a', 'b'}) ASSERT_EQ(call(bi_put_1, {new_int(c)}), SUCCEED);
  ASSERT_EQ(call(bi_nl_0, {}), SUCCEED);
  ASSERT_EQ(call(bi_told_0, {}), SUCCEED);
  EXPECT_EQ(file_bytes("out"), "ab\n");
  // tella/1 appends, so the second session's 'c' lands after "ab\n" instead of replacing the file.
  ASSERT_EQ(call(bi_tella_1, {out}), SUCCEED);
  ASSERT_EQ(call(bi_put_1, {new_int('c')}), SUCCEED);
  ASSERT_EQ(call(bi_told_0, {}), SUCCEED);
  EXPECT_EQ(file_bytes("out"), "ab\nc");

  ASSERT_EQ(call(bi_see_1, {out}), SUCCEED);
  EXPECT_EQ(call(bi_seeing_1, {out}), SUCCEED);
  // seeing/1 compares with the name of the current input, so user fails while out is on top.
  EXPECT_EQ(call(bi_seeing_1, {new_atom(ATOM_USER)}), FAIL);
  ASSERT_EQ(call(bi_see_1, {new_atom(ATOM_USER)}), SUCCEED);
  EXPECT_EQ(call(bi_seeing_1, {new_atom(ATOM_USER)}), SUCCEED);
  ASSERT_EQ(call(bi_see_1, {out}), SUCCEED) << "raised again, not reopened";
  // Trace: [user]; see(out) gives [user,out]; see(user) rotates user to the top, [out,user];
  // see(out) rotates out back, [user,out]. There are still two entries, so the top index is 1.
  EXPECT_EQ(input_stack_index, 1);
  ASSERT_EQ(call(bi_seen_0, {}), SUCCEED);
  ASSERT_EQ(call(bi_seen_0, {}), SUCCEED);
  EXPECT_EQ(call(bi_seen_0, {}), SUCCEED) << "at index 0";
  EXPECT_EQ(call(bi_seeing_1, {new_atom(ATOM_USER)}), SUCCEED);
}

// see/2 and tell/2 hand out a stream term and push nothing. Closing such a stream twice is
// allowed, and reading a closed stream reports end of file.
TEST_F(StreamPredTest, StreamsOnNoStackAndClosingTwice) {
  cell* in = file_atom("in", "xy");
  cell* s = new_var();
  ASSERT_EQ(call(bi_see_2, {in, s}), SUCCEED);
  EXPECT_TRUE(is_stream(deref(*s)));
  EXPECT_EQ(input_stack_index, 0) << "see/2 leaves the stacks";
  cell* c = new_var();
  ASSERT_EQ(call(bi_get0_2, {s, c}), SUCCEED);
  EXPECT_EQ(int_value(c), 'x');
  ASSERT_EQ(call(bi_seen_1, {s}), SUCCEED);
  EXPECT_EQ(call(bi_seen_1, {s}), SUCCEED) << "closing again does nothing";
  EXPECT_EQ(error_of(bi_get0_2, {s, new_var()}), ERR_END_OF_FILE) << "a closed stream is exhausted";

  cell* nul = new_var();
  ASSERT_EQ(call(bi_tell_2, {new_atom(ATOM_NUL), nul}), SUCCEED);
  // tell/2 on nul gives back the existing nul_stream object rather than a new stream.
  EXPECT_EQ(stream_of(deref(*nul)), nul_stream) << "a device is not opened again";

  // A stream that cannot be handed out is closed at once: nothing could close it later.
  word in_name = atom_value(in);
  // [] cannot unify with a stream term, so see/2 fails. The loop then checks every stream on the
  // list from newest_stream for one still named after in.
  EXPECT_EQ(call(bi_see_2, {in, new_atom(ATOM_NIL)}), FAIL);
  for (stream_object* o = newest_stream; o; o = o->next) EXPECT_NE(o->name, in_name);
}

// Each switch predicate unifies Old with the current setting before it sets New. kanji_mode(X, X)
// binds X to on, the starting setting, and then sets on again, so the switch stays 1.
TEST_F(StreamPredTest, SwitchesTakeOldThenNew) {
  cell* x = new_var();
  ASSERT_EQ(call(bi_kanji_mode_2, {x, x}), SUCCEED);
  EXPECT_EQ(atom_value(x), ATOM_ON);
  EXPECT_EQ(kanji_mode_switch, 1);
  // Old off does not unify with the current on, so the call fails before New is looked at.
  EXPECT_EQ(call(bi_kanji_mode_2, {new_atom(ATOM_OFF), new_atom(ATOM_OFF)}), FAIL);
  EXPECT_EQ(kanji_mode_switch, 1) << "a wrong Old ends the call";
  EXPECT_EQ(call(bi_kanji_mode_2, {new_var(), new_atom(ATOM_FAIL)}), FAIL);
  EXPECT_EQ(kanji_mode_switch, 1) << "an unknown atom leaves the switch";
  EXPECT_EQ(call(bi_kanji_mode_2, {new_var(), new_atom(ATOM_OFF)}), SUCCEED);
  EXPECT_EQ(kanji_mode_switch, 0);

  cell* old = new_var();
  // fileerrors(Old, fail) reports error, which is switch 0, and sets 1. With 1, opening failures
  // fail instead of raising.
  ASSERT_EQ(call(bi_fileerrors_2, {old, new_atom(ATOM_FAIL)}), SUCCEED);
  EXPECT_EQ(atom_value(old), ATOM_ERROR);
  EXPECT_EQ(file_error_switch, 1);
  EXPECT_EQ(call(bi_see_1, {file_atom("missing")}), FAIL) << "quiet failure from now on";
  // fileerrors/0 and nofileerrors/0 set the switch to 0 and to 1 without an Old argument.
  ASSERT_EQ(call(bi_fileerrors_0, {}), SUCCEED);
  EXPECT_EQ(file_error_switch, 0);
  ASSERT_EQ(call(bi_nofileerrors_0, {}), SUCCEED);
  // Old fail matches the setting left by nofileerrors/0, so this failure comes from New: on is not
  // a value fileerrors accepts.
  EXPECT_EQ(call(bi_fileerrors_2, {new_atom(ATOM_FAIL), new_atom(ATOM_ON)}), FAIL);

  cell* e = new_var();
  // echo starts off (switch 0), and New on sets the switch to 1.
  ASSERT_EQ(call(bi_echo_2, {e, new_atom(ATOM_ON)}), SUCCEED);
  EXPECT_EQ(atom_value(e), ATOM_OFF);
  EXPECT_EQ(echo_switch, 1);

  // New not an atom: error 9 even under nofileerrors (the switch is 1 here).
  for (pred_fn entry : {bi_kanji_mode_2, bi_fileerrors_2, bi_echo_2})
    EXPECT_EQ(error_of(entry, {new_var(), new_int(1)}), ERR_TYPE);
}

// Each entry's error under fileerrors, and failure instead under nofileerrors.
TEST_F(StreamPredTest, FailureRuleOfEachEntry) {
  // An empty file, so reading it ends at once.
  file_atom("in", "");
  stream_object* in = open_input_file(ATOM_NIL, path("in").c_str());
  stream_object* out = open_output_file(ATOM_NIL, path("out").c_str());
  ASSERT_TRUE(in && out);
  // what names the call in failure messages. args builds fresh arguments for each run. code is the
  // error expected when the switch is 0.
  struct row {
    const char* what;
    pred_fn entry;
    std::function<std::vector<cell*>()> args;
    int code;
  } rows[] = {
      {"see(1)", bi_see_1, [] { return std::vector<cell*>{new_int(1)}; }, ERR_TYPE},
      {"see(missing)", bi_see_1, [&] { return std::vector<cell*>{file_atom("missing")}; },
       ERR_INPUT},
      {"tell(no/dir)", bi_tell_1, [&] { return std::vector<cell*>{file_atom("no/dir")}; },
       ERR_OUTPUT},
      {"tella(no/dir)", bi_tella_1, [&] { return std::vector<cell*>{file_atom("no/dir")}; },
       ERR_OUTPUT},
      {"see(missing, S)", bi_see_2,
       [&] { return std::vector<cell*>{file_atom("missing"), new_var()}; }, ERR_INPUT},
      {"tell(f(x), S)", bi_tell_2,
       [] { return std::vector<cell*>{new_struct(ATOM_CALL, {new_int(1)}), new_var()}; },
       ERR_TYPE},
      {"tella(no/dir, S)", bi_tella_2,
       [&] { return std::vector<cell*>{file_atom("no/dir"), new_var()}; }, ERR_OUTPUT},
      {"seen(a)", bi_seen_1, [] { return std::vector<cell*>{new_atom(ATOM_USER)}; }, ERR_TYPE},
      {"get0(Out, C)", bi_get0_2, [&] { return std::vector<cell*>{stream_term(out), new_var()}; },
       ERR_END_OF_FILE},
      {"put(In, 0'x)", bi_put_2, [&] { return std::vector<cell*>{stream_term(in), new_int('x')}; },
       ERR_OUTPUT},
      {"nl(In)", bi_nl_1, [&] { return std::vector<cell*>{stream_term(in)}; }, ERR_OUTPUT},
      {"get(1, C)", bi_get_2, [] { return std::vector<cell*>{new_int(1), new_var()}; }, ERR_TYPE},
      {"tab(1, 2)", bi_tab_2, [] { return std::vector<cell*>{new_int(1), new_int(2)}; }, ERR_TYPE},
      {"current_fp(1, N)", bi_current_fp_2,
       [] { return std::vector<cell*>{new_int(1), new_var()}; }, ERR_TYPE},
      {"seek(1, 0)", bi_seek_2, [] { return std::vector<cell*>{new_int(1), new_int(0)}; },
       ERR_TYPE},
      {"log(user)", bi_log_1, [] { return std::vector<cell*>{new_atom(ATOM_USER)}; }, ERR_OUTPUT},
      {"log(con)", bi_log_1, [] { return std::vector<cell*>{new_atom(ATOM_CON)}; }, ERR_OUTPUT},
      {"log(no/dir)", bi_log_1, [&] { return std::vector<cell*>{file_atom("no/dir")}; },
       ERR_OUTPUT},
  };
  // Each row runs twice. With the switch 0 the entry must raise the row's code. With 1 it must
  // raise nothing, so code_of gives 0, and the entry must answer FAIL.
  for (const row& r : rows) {
    for (int quiet : {0, 1}) {
      file_error_switch = quiet;
      // Arguments are rebuilt for each run, so a binding made by the first run cannot reach the
      // second.
      std::vector<cell*> a = r.args();
      step answer = SUCCEED;
      // If the entry raises, the jump skips the assignment and answer keeps SUCCEED. That is why
      // FAIL is checked only in the quiet run.
      int code = code_of([&] { answer = call_builtin(&f_, r.entry, a.size(), a.data()); });
      EXPECT_EQ(code, quiet ? 0 : r.code) << r.what << " nofileerrors=" << quiet;
      if (quiet) {
        EXPECT_EQ(answer, FAIL) << r.what;
      }
    }
  }
  // Reset so the checks below and teardown run with errors raised.
  file_error_switch = 0;
  // None of the failing opens left an entry on either stack.
  EXPECT_EQ(input_stack_index, 0);
  EXPECT_EQ(output_stack_index, 0);
  // in and out were opened on no stack, so the test closes them itself.
  stream_close(in);
  stream_close(out);
}

TEST_F(StreamPredTest, LogOpensReportsAndCloses) {
  cell* name = new_var();
  ASSERT_EQ(call(bi_logging_1, {name}), SUCCEED);
  EXPECT_EQ(atom_value(name), ATOM_NUL);
  cell* first = file_atom("first");
  ASSERT_EQ(call(bi_log_1, {first}), SUCCEED);
  EXPECT_EQ(call(bi_logging_1, {first}), SUCCEED);
  stream_put('x', log_stream());

  std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(dir_);
  step answer = call(bi_log_0, {});
  std::filesystem::current_path(cwd);
  ASSERT_EQ(answer, SUCCEED);
  EXPECT_EQ(file_bytes("first"), "x") << "the replaced log was closed";
  EXPECT_EQ(call(bi_logging_1, {new_atom(ATOM_PROLOG_LOG)}), SUCCEED);
  EXPECT_TRUE(std::filesystem::exists(path("prolog.log")));

  ASSERT_EQ(call(bi_nolog_0, {}), SUCCEED);
  // nolog/0 also succeeds when no log is open.
  EXPECT_EQ(call(bi_nolog_0, {}), SUCCEED) << "without a log";
  EXPECT_EQ(call(bi_logging_1, {new_atom(ATOM_NUL)}), SUCCEED);
}

// Reading one code leaves the position at 1. Seeking to 4 makes the next read 'e', the byte at
// offset 4 of "abcdef".
TEST_F(StreamPredTest, PositionsOfFilesOnly) {
  cell* s = new_var();
  ASSERT_EQ(call(bi_see_2, {file_atom("in", "abcdef"), s}), SUCCEED);
  cell* c = new_var();
  ASSERT_EQ(call(bi_get0_2, {s, c}), SUCCEED);
  cell* at = new_var();
  ASSERT_EQ(call(bi_current_fp_2, {s, at}), SUCCEED);
  EXPECT_EQ(int_value(at), 1);
  ASSERT_EQ(call(bi_seek_2, {s, new_int(4)}), SUCCEED);
  c = new_var();
  ASSERT_EQ(call(bi_get0_2, {s, c}), SUCCEED);
  EXPECT_EQ(int_value(c), 'e');
  // A negative offset fails rather than raising.
  EXPECT_EQ(call(bi_seek_2, {s, new_int(-1)}), FAIL);
  EXPECT_EQ(error_of(bi_seek_2, {s, new_atom(ATOM_USER)}), ERR_NOT_EVALUABLE);

  // Streams that are not files fail both current_fp/2 and seek/2.
  for (stream_object* other : {user_stream(), nul_stream, string_stream, edit_stream}) {
    EXPECT_EQ(call(bi_current_fp_2, {stream_term(other), new_var()}), FAIL);
    EXPECT_EQ(call(bi_seek_2, {stream_term(other), new_int(0)}), FAIL);
  }
}

}  // namespace
