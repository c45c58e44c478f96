// The character I/O predicates called through their entries: the three readings (codes,
// non-layout codes, chars) on the current input and on stream arguments, skip, writing with
// put/nl/tab, the tty forms on the user stream, copy0/copy1, readiness and the terminal hooks.
#include <vector>

#include "builtin_table.h"
#include "errors.h"
#include "io_test_support.h"
#include "platform.h"

namespace {

// Adds nothing to IoTest; it only gives these tests their own suite name.
class CharIoTest : public IoTest {};

// Each row opens its bytes as a file, reads the listed codes one call at a time, then expects one
// more read to raise the end-of-file error. Under get0, CR LF reads as 31, a lone CR stays 13, and
// the end reads once as 26 before the error.
TEST_F(CharIoTest, ReadingCodesThenEndThenExhausted) {
  struct row {
    const char* what;
    const char* bytes;
    pred_fn entry;
    unsigned arity;  // 1: current input; 2: stream argument
    // Set into kanji_mode_switch before the file opens: with it on, 0x82 0xA0 reads as the single
    // code 33440 (0x82A0); with it off, as 130 and 160.
    int kanji;
    std::vector<word> codes;  // what successive calls give
  } rows[] = {
      {"get0 CR LF", "a\r\n", bi_get0_1, 1, 1, {97, 31, 26}},
      {"get0 lone CR, LF", "\rx\n", bi_get0_2, 2, 1, {13, 'x', 31, 26}},
      {"get0 kanji on", "\x82\xA0", bi_get0_1, 1, 1, {33440, 26}},
      {"get0 kanji off", "\x82\xA0", bi_get0_2, 2, 0, {130, 160, 26}},
      {"get1 keeps CR and LF", "a\r\n", bi_get1_1, 1, 1, {97, 13, 10, 26}},
      {"get1/2 joins", "\x82\xA0", bi_get1_2, 2, 1, {33440, 26}},
      {"get skips layout", "  x\n\t", bi_get_1, 1, 1, {'x', 26}},
      {"get/2 double byte is not layout", " \x81\x40", bi_get_2, 2, 1, {0x8140, 26}},
  };
  // Gives each row its own file name, f0, f1 and so on.
  int n = 0;
  for (const row& r : rows) {
    kanji_mode_switch = r.kanji;
    cell* file = file_atom("f" + std::to_string(n++), r.bytes);
    cell* s = new_var();
    // With arity 1 the file becomes the current input; with arity 2, s is bound to its stream and
    // every read passes s first.
    step opened = r.arity == 1 ? call(bi_see_1, {file}) : call(bi_see_2, {file, s});
    ASSERT_EQ(opened, SUCCEED) << r.what;
    auto read = [&](cell* c) {
      return r.arity == 1 ? call(r.entry, {c}) : call(r.entry, {s, c});
    };
    for (word expected : r.codes) {
      cell* c = new_var();
      ASSERT_EQ(read(c), SUCCEED) << r.what;
      EXPECT_EQ(int_value(c), expected) << r.what;
    }
    EXPECT_EQ(code_of([&] { read(new_var()); }), ERR_END_OF_FILE) << r.what;
    // Closes the row's input the same way it was opened: seen/0 for see/1, seen/1 for see/2.
    if (r.arity == 1) call(bi_seen_0, {});
    else call(bi_seen_1, {s});
  }
}

// On "abcabc", skip('b') takes 'a' and 'b', so the next get0 gives 'c'. skip('z') then runs off
// the end and raises, but skip(26) succeeds there.
TEST_F(CharIoTest, SkipStopsAtTheCodeOrTheEnd) {
  ASSERT_EQ(call(bi_see_1, {file_atom("in", "abcabc")}), SUCCEED);
  ASSERT_EQ(call(bi_skip_1, {new_int('b')}), SUCCEED);
  cell* c = new_var();
  ASSERT_EQ(call(bi_get0_1, {c}), SUCCEED);
  EXPECT_EQ(int_value(c), 'c');
  EXPECT_EQ(error_of(bi_skip_1, {new_int('z')}), ERR_END_OF_FILE);
  EXPECT_EQ(call(bi_skip_1, {new_int(EOF_CODE)}), SUCCEED) << "skip(26) succeeds at the end";
  // With the switch set, the same skip past the end fails instead of raising; a non-number
  // argument still raises.
  file_error_switch = 1;
  EXPECT_EQ(call(bi_skip_1, {new_int('z')}), FAIL);
  EXPECT_EQ(error_of(bi_skip_1, {new_atom(ATOM_USER)}), ERR_NOT_EVALUABLE);
}

TEST_F(CharIoTest, WritingCodesLineEndsAndSpaces) {
  cell* out = file_atom("out");
  ASSERT_EQ(call(bi_tell_1, {out}), SUCCEED);
  for (word code : {word{'a'}, word{33440}, word{-1}}) {
    step answer = FAIL;
    // error_of stores the entry's step in answer; 0 means nothing was raised.
    EXPECT_EQ(error_of(bi_put_1, {new_int(code)}, &answer), 0) << code;
    EXPECT_EQ(answer, SUCCEED) << code;
  }
  // tab(2) writes two spaces; tab(0) and tab(-3) write none, which gives the two spaces in the
  // expected bytes.
  ASSERT_EQ(call(bi_tab_1, {new_int(2)}), SUCCEED);
  ASSERT_EQ(call(bi_tab_1, {new_int(0)}), SUCCEED);
  ASSERT_EQ(call(bi_tab_1, {new_int(-3)}), SUCCEED) << "a negative count writes nothing";
  ASSERT_EQ(call(bi_nl_0, {}), SUCCEED);
  EXPECT_EQ(error_of(bi_put_1, {new_atom(ATOM_USER)}), ERR_NOT_EVALUABLE);
  ASSERT_EQ(call(bi_told_0, {}), SUCCEED);
  EXPECT_EQ(file_bytes("out"), "a\x82\xA0\xFF  \n") << "33440 as two bytes; -1 as its low byte";

  cell* s = new_var();
  ASSERT_EQ(call(bi_tell_2, {file_atom("out2"), s}), SUCCEED);
  ASSERT_EQ(call(bi_put_2, {s, new_int('b')}), SUCCEED);
  ASSERT_EQ(call(bi_tab_2, {s, new_int(1)}), SUCCEED);
  ASSERT_EQ(call(bi_nl_1, {s}), SUCCEED);
  ASSERT_EQ(call(bi_seen_1, {s}), SUCCEED);
  EXPECT_EQ(file_bytes("out2"), "b \n");
  // The tell/2 stream was closed by seen/1, and the output stack is back at index 0.
  EXPECT_EQ(output_stack_index, 0);
}

// The current input and output are files, yet the tty forms use the user stream. On "  q\nxyz",
// ttyget skips the spaces to reach 'q', ttyget0 gives the newline, and ttyskip('y') takes 'x' and
// 'y'.
TEST_F(CharIoTest, TtyFormsUseTheUserStream) {
  ASSERT_EQ(call(bi_see_1, {file_atom("in", "file")}), SUCCEED);
  ASSERT_EQ(call(bi_tell_1, {file_atom("out")}), SUCCEED);
  user_in() = "  q\nxyz";
  cell* c = new_var();
  ASSERT_EQ(call(bi_ttyget_1, {c}), SUCCEED);
  EXPECT_EQ(int_value(c), 'q');
  c = new_var();
  ASSERT_EQ(call(bi_ttyget0_1, {c}), SUCCEED);
  EXPECT_EQ(int_value(c), NEWLINE_CODE);
  ASSERT_EQ(call(bi_ttyskip_1, {new_int('y')}), SUCCEED);
  c = new_var();
  ASSERT_EQ(call(bi_ttyget0_1, {c}), SUCCEED);
  EXPECT_EQ(int_value(c), 'z');
  EXPECT_EQ(error_of(bi_ttyskip_1, {new_int('y')}), ERR_END_OF_FILE);

  ASSERT_EQ(call(bi_ttyput_1, {new_int('k')}), SUCCEED);
  ASSERT_EQ(call(bi_ttynl_0, {}), SUCCEED);
  // ttynl writes byte 0x1F, the same 31 that line ends read as.
  EXPECT_EQ(user_out(), "k\x1F");
  ASSERT_EQ(call(bi_told_0, {}), SUCCEED);
  EXPECT_EQ(file_bytes("out"), "") << "nothing went to the current output";
}

// copy0 turns CR LF into LF and leaves a lone CR alone; copy1 keeps every byte. Double bytes pass
// through both unchanged.
TEST_F(CharIoTest, CopyNormalisesLineEndsOrKeepsBytes) {
  const char* text = "a\r\nb\rc\x82\xA0";
  struct row {
    pred_fn entry;
    const char* expected;
  } rows[] = {
      {bi_copy0_0, "a\nb\rc\x82\xA0"},
      {bi_copy1_0, "a\r\nb\rc\x82\xA0"},
  };
  int n = 0;
  for (const row& r : rows) {
    std::string out = "out" + std::to_string(n++);
    ASSERT_EQ(call(bi_see_1, {file_atom("in", text)}), SUCCEED);
    ASSERT_EQ(call(bi_tell_1, {file_atom(out)}), SUCCEED);
    ASSERT_EQ(call(r.entry, {}), SUCCEED);
    call(bi_seen_0, {});
    call(bi_told_0, {});
    EXPECT_EQ(file_bytes(out), r.expected);
  }
}

TEST_F(CharIoTest, CanReadOnlyWhatAPipeHolds) {
  int fds[2];
  ASSERT_TRUE(plat_pipe(fds));
  stream_object* in = new_pipe_input_stream(fds[0]);
  stream_object* out = new_pipe_output_stream(fds[1]);
  // The first check runs before anything is written; after 'q' goes in, the pipe counts exactly
  // one ready byte.
  EXPECT_EQ(call(bi_s_can_read_1, {stream_term(in)}), FAIL) << "nothing written yet";
  ASSERT_EQ(call(bi_put_2, {stream_term(out), new_int('q')}), SUCCEED);
  EXPECT_EQ(call(bi_s_can_read_1, {stream_term(in)}), SUCCEED);
  cell* n = new_var();
  ASSERT_EQ(call(bi_s_can_read_2, {stream_term(in), n}), SUCCEED);
  EXPECT_EQ(int_value(n), 1);
  // Readiness fails for the nul, user and string streams and for the output end of the pipe.
  for (stream_object* other : {nul_stream, user_stream(), string_stream, out})
    EXPECT_EQ(call(bi_s_can_read_2, {stream_term(other), new_var()}), FAIL);
  file_error_switch = 1;
  // A non-stream argument raises a type error even though file_error_switch is set.
  EXPECT_EQ(error_of(bi_s_can_read_1, {new_atom(ATOM_NUL)}), ERR_TYPE) << "whatever the switch";
  stream_close(out);
  stream_close(in);
}

// Kept outside the test so that the hooks' capture-free lambdas can count into them.
int read_modes = 0;
int flushes = 0;

TEST_F(CharIoTest, TerminalIsToldOfReadsAndFlushes) {
  auto saved_read = terminal_read_mode_hook;
  auto saved_flush = standard_output_flush_hook;
  read_modes = flushes = 0;
  terminal_read_mode_hook = [] { read_modes++; };
  standard_output_flush_hook = [] { flushes++; };
  user_in() = "ab";
  call(bi_get0_1, {new_var()});
  call(bi_ttyget0_1, {new_var()});
  call(bi_put_1, {new_int('x')});
  // get0 and ttyget0 each tell the terminal once; put does not, so the count is 2.
  EXPECT_EQ(read_modes, 2);
  EXPECT_EQ(call(bi_s_flush_0, {}), SUCCEED);
  EXPECT_EQ(flushes, 1);
  // Restores the saved hooks so that later tests run with the ones that were there before.
  terminal_read_mode_hook = saved_read;
  standard_output_flush_hook = saved_flush;
}

}  // namespace
