// Stream stacks and their rotation, the character layer, the stream kinds, the switches and
// the failure rule, exercised through the functions the predicates call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform.h"
#include "stream.h"
#include "stream_kinds.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// A user stream over two strings: what is written, and what is left to read.
std::string user_out;
// test_user_get hands out bytes taken from the front of this string.
std::string user_in;
// The put callback of the test's user stream keeps only the low byte of code and returns the code
// as given, which counts as a successful put.
int test_user_put(int code, stream_object*) {
  user_out.push_back(static_cast<char>(code & 0xFF));
  return code;
}
// The get callback returns -1 once user_in is empty. Otherwise it removes the first byte and
// returns it as a value from 0 to 255.
int test_user_get(frame*, stream_object*) {
  if (user_in.empty()) return -1;
  int c = static_cast<unsigned char>(user_in[0]);
  user_in.erase(0, 1);
  return c;
}
// Its address becomes current_terminal during each test.
terminal_header test_terminal;

class StreamTest : public EngineTest {
 protected:
  // The user stream is made once per process (it is static) and installed in the terminal header
  // before make_startup_streams and make_standard_streams run. The switches are then set to the
  // starting values that tests check: kanji mode 1, errors raised, no echo.
  void SetUp() override {
    EngineTest::SetUp();
    // Its close callback is stream_close_nothing, so closing user leaves it usable in later tests.
    static stream_object* user = new_stream(test_user_put, test_user_get, stream_close_nothing,
                                            ATOM_USER, STREAM_USER);
    test_terminal = terminal_header{user, ATOM_READ_PROMPT, nullptr};
    current_terminal = &test_terminal;
    // Saved so TearDown can put the hook back after a test replaces it.
    saved_hook_ = user_output_hook;
    make_startup_streams();
    make_standard_streams();
    kanji_mode_switch = 1;
    file_error_switch = 0;
    echo_switch = 0;
    user_out.clear();
    user_in.clear();
    // The directory name holds the word size, the gtest random seed and the test name, so each
    // test in each build gets its own directory. It is emptied before use.
    dir_ = fs::temp_directory_path() /
           ("orvel_streams" + std::to_string(sizeof(word)) + "_" +  // both widths run at once
            std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The streams and the log are closed before EngineTest::TearDown releases the work areas. The
    // switch is reset because several tests leave it at 1.
    close_all_streams();
    close_log();
    file_error_switch = 0;
    user_output_hook = saved_hook_;
    fs::remove_all(dir_);
    EngineTest::TearDown();
  }

  std::string path(const std::string& name) { return (dir_ / name).string(); }
  // Writes the bytes in binary mode and returns the full path, which is used both as the path to
  // open and for file_bytes.
  std::string make_file(const std::string& name, const std::string& bytes) {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }
  static std::string file_bytes(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Returns the stream names from index 0, the bottom, up to and including input_stack_index, the
  // top.
  std::vector<word> input_names() {
    std::vector<word> v;
    for (int i = 0; i <= input_stack_index; i++) v.push_back(input_stream_stack[i]->name);
    return v;
  }
  // Codes read with get_char_code until the end (26), which is included.
  static std::vector<int> read_all(stream_object* s) {
    std::vector<int> v;
    for (int i = 0; i < 64; i++) {
      v.push_back(get_char_code(nullptr, s));
      if (v.back() == EOF_CODE) break;
    }
    return v;
  }

  fs::path dir_;
  void (*saved_hook_)(const char*, size_t) = nullptr;
};

// Distinct atom values used only as stream names in these tests.
constexpr word ATOM_A = 500, ATOM_B = 501, ATOM_C = 502, ATOM_FOO = 503;

// Trace: [user]; see a gives [user,a]; see b gives [user,a,b]. see user moves user from the bottom
// to the top, [a,b,user], and seen pops it, so b is current.
TEST_F(StreamTest, SeeUserRotatesItToTheTopAndSeenPopsIt) {
  std::string a = make_file("a", "1"), b = make_file("b", "2");
  ASSERT_EQ(see_stream(atom_cell(ATOM_A), a.c_str()), 1);
  ASSERT_EQ(see_stream(atom_cell(ATOM_B), b.c_str()), 1);
  EXPECT_EQ(input_names(), (std::vector<word>{ATOM_USER, ATOM_A, ATOM_B}));
  ASSERT_EQ(see_stream(atom_cell(ATOM_USER), "user"), 1);
  EXPECT_EQ(input_names(), (std::vector<word>{ATOM_A, ATOM_B, ATOM_USER}));
  EXPECT_EQ(current_input(), user_stream());
  seen_stream();
  EXPECT_EQ(input_names(), (std::vector<word>{ATOM_A, ATOM_B}));
  EXPECT_EQ(current_input()->name, ATOM_B);
  // Closing the file that rotation left at the bottom leaves user there, never a dead entry.
  seen_stream();
  seen_stream();
  EXPECT_EQ(input_stack_index, 0);
  EXPECT_EQ(current_input(), user_stream());
  seen_stream();  // at index 0: succeeds, nothing moves
  EXPECT_EQ(input_stack_index, 0);
}

// see of a file already on the stack reuses its stream. 'x' was read before, so the next read
// gives 'y', and the stack still holds user, b and a, with a on top at index 2.
TEST_F(StreamTest, SeeOfAnOpenFileContinuesWhereItWas) {
  std::string a = make_file("a", "xyz"), b = make_file("b", "q");
  ASSERT_EQ(see_stream(atom_cell(ATOM_A), a.c_str()), 1);
  EXPECT_EQ(get_char_code(nullptr, current_input()), 'x');
  ASSERT_EQ(see_stream(atom_cell(ATOM_B), b.c_str()), 1);
  ASSERT_EQ(see_stream(atom_cell(ATOM_A), a.c_str()), 1);
  EXPECT_EQ(input_stack_index, 2) << "no second stream was opened";
  EXPECT_EQ(get_char_code(nullptr, current_input()), 'y');
}

// The stack holds 256 entries: user at index 0 plus files named 1001 to 1255. A new name raises
// ERR_INPUT, or returns 0 under fileerrors. A name already present still rotates to the top,
// because nothing is added.
TEST_F(StreamTest, FullStackRaisesOrFailsButStillRotates) {
  std::string a = make_file("a", "");
  for (int i = 1; i <= 255; i++) ASSERT_EQ(see_stream(atom_cell(1000 + i), a.c_str()), 1) << i;
  EXPECT_EQ(code_of([&] { see_stream(atom_cell(ATOM_A), a.c_str()); }), ERR_INPUT);
  EXPECT_EQ(see_stream(atom_cell(1001), a.c_str()), 1) << "a name on the stack still rotates";
  EXPECT_EQ(current_input()->name, 1001);
  file_error_switch = 1;
  EXPECT_EQ(see_stream(atom_cell(ATOM_A), a.c_str()), 0);
  file_error_switch = 0;

  std::string out = path("out");
  // The output stack has the same limit, with names 2001 to 2255, each opening the same path
  // again.
  for (int i = 1; i <= 255; i++) ASSERT_EQ(tell_stream(atom_cell(2000 + i), out.c_str()), 1);
  EXPECT_EQ(code_of([&] { tell_stream(atom_cell(ATOM_B), out.c_str()); }), ERR_OUTPUT);
  // close_all_streams must empty both stacks and unlink every file output stream from the
  // newest_stream list.
  close_all_streams();
  EXPECT_EQ(input_stack_index, 0);
  EXPECT_EQ(output_stack_index, 0);
  for (stream_object* s = newest_stream; s; s = s->next)
    EXPECT_NE(s->kind, STREAM_FILE_OUTPUT) << "every file stream left the list";
}

// Each case raises its code with the switch 0 and returns 0 with the switch 1. prn cannot be seen,
// lst cannot be told, a path under a missing directory cannot be created, and an integer name is a
// type error.
TEST_F(StreamTest, OpeningFailuresFollowTheFileErrorSwitch) {
  std::string missing = path("missing");
  struct {
    int (*open)(cell, const char*);
    cell name;
    const char* path;
    int error;
  } cases[] = {
      {see_stream, atom_cell(ATOM_A), missing.c_str(), ERR_INPUT},
      {see_stream, atom_cell(ATOM_PRN), "prn", ERR_INPUT},
      {tell_stream, atom_cell(ATOM_LST), "lst", ERR_OUTPUT},
      {tell_stream, atom_cell(ATOM_A), "/nonexistent-dir/x", ERR_OUTPUT},
      {tella_stream, int_cell(3), "3", ERR_TYPE},
  };
  // No case pushes anything, so both stacks stay at index 0 afterwards.
  for (auto& c : cases) {
    file_error_switch = 0;
    EXPECT_EQ(code_of([&] { c.open(c.name, c.path); }), c.error) << c.path;
    file_error_switch = 1;
    EXPECT_EQ(c.open(c.name, c.path), 0) << c.path;
  }
  EXPECT_EQ(input_stack_index, 0);
  EXPECT_EQ(output_stack_index, 0);
}

// open_stream with OPEN_READ gives a stream on no stack. Once closed, it reads as exhausted and
// ends at once, a put returns -1, position fails, and a second close still returns 1.
TEST_F(StreamTest, ClosedStreamStaysInert) {
  std::string a = make_file("a", "abc");
  stream_object* s = open_stream(atom_cell(ATOM_A), a.c_str(), OPEN_READ);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(input_stack_index, 0) << "see/2 leaves the stacks alone";
  EXPECT_EQ(close_stream_term(stream_cell(s)), 1);
  EXPECT_EQ(close_stream_term(stream_cell(s)), 1) << "closing twice does nothing";
  EXPECT_TRUE(input_exhausted(s));
  EXPECT_EQ(next_char(nullptr, s), EOF_CODE);
  EXPECT_EQ(put_char_code('x', s, 0), -1);
  int64_t pos = 0;
  EXPECT_EQ(stream_position(stream_cell(s), &pos), 0);
  // A term that is not a stream raises ERR_TYPE, or returns 0 once the switch is 1.
  EXPECT_EQ(code_of([] { close_stream_term(atom_cell(ATOM_A)); }), ERR_TYPE);
  file_error_switch = 1;
  EXPECT_EQ(close_stream_term(atom_cell(ATOM_A)), 0);
}

// Once a stream on the stack is closed through its term, see of the same name opens a new stream
// at offset 0, so 'x' is read again.
TEST_F(StreamTest, StreamClosedThroughItsTermIsReopenedBySee) {
  std::string a = make_file("a", "xy");
  ASSERT_EQ(see_stream(atom_cell(ATOM_A), a.c_str()), 1);
  stream_object* first = current_input();
  EXPECT_EQ(get_char_code(nullptr, first), 'x');
  close_stream_term(stream_cell(first));
  ASSERT_EQ(see_stream(atom_cell(ATOM_A), a.c_str()), 1);
  EXPECT_NE(current_input(), first);
  EXPECT_EQ(get_char_code(nullptr, current_input()), 'x');
}

// Each case reads its bytes with the given kanji setting and expects the end code 26 last. With
// kanji on, 0x82 0xA0 join into 0x82*256+0xA0 = 33440; with it off they read as 130 and 160. A
// line feed, alone or after a carriage return, reads as 31, and a lone carriage return stays 13.
TEST_F(StreamTest, CharacterLayerJoinsDoubleBytesAndLineEnds) {
  struct {
    const char* bytes;
    int kanji;
    std::vector<int> codes;
  } cases[] = {
      {"\rx", 1, {13, 'x', 26}},
      {"a\r\nb", 1, {'a', 31, 'b', 26}},
      {"\n", 1, {31, 26}},
      {"\r", 1, {13, 26}},
      {"\r\r\n", 1, {13, 31, 26}},
      {"\x82\xA0", 1, {33440, 26}},
      {"\x82\xA0", 0, {130, 160, 26}},
      {"a\x82", 1, {'a', 130, 26}},  // a lead byte cut off by the end comes back alone
  };
  // n names each file and is increased before the message, so a failing case is reported as its
  // index plus one.
  int n = 0;
  for (auto& c : cases) {
    std::string f = make_file("in" + std::to_string(n++), c.bytes);
    kanji_mode_switch = c.kanji;
    stream_object* s = open_input_file(ATOM_A, f.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_all(s), c.codes) << "bytes " << n;
    EXPECT_TRUE(input_exhausted(s));
    stream_close(s);
  }
}

// Pushback on nul holds two codes, and a third is refused with 0. next_byte returns them newest
// first; after that nul reads as the end every time.
TEST_F(StreamTest, PushbackIsTwoSlotsLastInFirstOut) {
  stream_object* s = nul_stream;
  EXPECT_EQ(push_back_code('a', s), 1);
  EXPECT_EQ(push_back_code('b', s), 1);
  EXPECT_EQ(push_back_code('c', s), 0);
  EXPECT_EQ(next_byte(nullptr, s), 'b');
  EXPECT_EQ(next_byte(nullptr, s), 'a');
  EXPECT_EQ(next_char(nullptr, s), EOF_CODE);
  EXPECT_EQ(next_char(nullptr, s), EOF_CODE) << "nul ends every time";
  EXPECT_FALSE(input_exhausted(s)) << "reading nul is never an error";
  EXPECT_EQ(put_char_code('z', s, 0), 'z');
}

// Both kanji settings write the same bytes: code 31 becomes "\n", 33440 becomes 0x82 0xA0, and a
// raw put of 31 writes the byte 0x1F itself. ATOM_A + kanji gives each run its own stream name.
TEST_F(StreamTest, WritingSplitsDoubleBytesAndEndsLinesWithLf) {
  for (int kanji : {1, 0}) {
    kanji_mode_switch = kanji;
    std::string f = path("out" + std::to_string(kanji));
    ASSERT_EQ(tell_stream(atom_cell(ATOM_A + kanji), f.c_str()), 1);
    for (int code : {97, 31, 98, 33440}) put_char_code(code, current_output(), 0);
    put_char_code(31, current_output(), 1);  // raw: the byte 31 itself
    told_stream();
    EXPECT_EQ(file_bytes(f), std::string("a\nb\x82\xA0\x1F"));
  }
  kanji_mode_switch = 1;
  std::string f = make_file("back", "a\nb");
  stream_object* s = open_input_file(ATOM_B, f.c_str());
  // Reading "a\nb" back gives 31 for the line feed, closing the round trip.
  EXPECT_EQ(read_all(s), (std::vector<int>{97, 31, 98, 26}));
  stream_close(s);
}

// tella creates the file when it is missing, and a second tella appends. put_line adds the line
// end, so the file holds "onetwo\n".
TEST_F(StreamTest, OutputStreamsReadAsExhaustedAndAppendCreates) {
  std::string f = path("log");
  ASSERT_EQ(tella_stream(atom_cell(ATOM_A), f.c_str()), 1);
  // An output stream reads as exhausted.
  EXPECT_TRUE(input_exhausted(current_output()));
  put_format(current_output(), "one");
  told_stream();
  ASSERT_EQ(tella_stream(atom_cell(ATOM_A), f.c_str()), 1);
  put_line(current_output(), "two");
  told_stream();
  EXPECT_EQ(file_bytes(f), "onetwo\n");
}

// The string stream reads back only up to the length written, and reading leaves that length.
// After STRING_STREAM_BYTES puts, the next put raises ERR_OUTPUT even with the switch at 1.
TEST_F(StreamTest, StringStreamEndsAtTheWrittenLength) {
  string_stream_clear();
  string_stream_puts("ab");
  EXPECT_EQ(string_stream_length(), 2);
  string_stream_rewind();
  EXPECT_EQ(next_char(nullptr, string_stream), 'a');
  EXPECT_EQ(next_char(nullptr, string_stream), 'b');
  EXPECT_EQ(next_char(nullptr, string_stream), EOF_CODE);
  EXPECT_EQ(next_byte(nullptr, string_stream), -1) << "never past what was written";
  EXPECT_EQ(string_stream_length(), 2) << "reading leaves the length";

  string_stream_clear();
  for (int i = 0; i < STRING_STREAM_BYTES; i++) stream_put('x', string_stream);
  file_error_switch = 1;
  EXPECT_EQ(code_of([] { stream_put('x', string_stream); }), ERR_OUTPUT)
      << "full is an error whatever the switch";
  string_stream_clear();
}

// A non-atom value raises ERR_TYPE even with the switch at 1. An unknown atom returns 0 and leaves
// the switch.
TEST_F(StreamTest, SwitchesTakeAtomsOnly) {
  file_error_switch = 1;
  EXPECT_EQ(code_of([] { set_kanji_mode(int_cell(1)); }), ERR_TYPE);
  EXPECT_EQ(code_of([] { set_file_errors(int_cell(1)); }), ERR_TYPE);
  EXPECT_EQ(code_of([] { set_echo(int_cell(1)); }), ERR_TYPE);
  file_error_switch = 0;

  EXPECT_EQ(kanji_mode_atom(), ATOM_ON);
  EXPECT_EQ(set_kanji_mode(atom_cell(ATOM_FOO)), 0);
  EXPECT_EQ(kanji_mode_switch, 1) << "an unknown atom leaves the switch";
  EXPECT_EQ(set_kanji_mode(atom_cell(ATOM_OFF)), 1);
  EXPECT_EQ(kanji_mode_atom(), ATOM_OFF);

  EXPECT_EQ(file_errors_atom(), ATOM_ERROR);
  EXPECT_EQ(set_file_errors(atom_cell(ATOM_FAIL)), 1);
  EXPECT_EQ(file_error_switch, 1);
  EXPECT_EQ(file_errors_atom(), ATOM_FAIL);

  EXPECT_EQ(set_echo(atom_cell(ATOM_ON)), 1);
  EXPECT_EQ(echo_atom(), ATOM_ON);
}

// With echo on, each byte read from a file is also written to the user stream, where test_user_put
// collects it in user_out.
TEST_F(StreamTest, EchoCopiesFileInputToTheUserStream) {
  std::string f = make_file("a", "hi");
  echo_switch = 1;
  stream_object* s = open_input_file(ATOM_A, f.c_str());
  read_all(s);
  stream_close(s);
  EXPECT_EQ(user_out, "hi");
}

// After two next_char calls the position is 2, counting only what was read even if more is
// buffered. Seeking to 4 makes 'e' next.
TEST_F(StreamTest, PositionAndSeekOnlyOnFiles) {
  std::string f = make_file("a", "abcdef");
  stream_object* s = open_input_file(ATOM_A, f.c_str());
  int64_t pos = -1;
  next_char(nullptr, s);
  next_char(nullptr, s);
  ASSERT_EQ(stream_position(stream_cell(s), &pos), 1);
  EXPECT_EQ(pos, 2) << "counts what is buffered but unread";
  ASSERT_EQ(stream_seek(stream_cell(s), 4), 1);
  EXPECT_EQ(next_char(nullptr, s), 'e');
  read_all(s);
  ASSERT_EQ(stream_seek(stream_cell(s), 0), 1);
  // The end was reached before the seek, and seeking back to 0 does not clear the exhausted flag.
  EXPECT_TRUE(input_exhausted(s)) << "seek leaves the end-of-input flag";
  stream_close(s);

  // Stream kinds other than files fail both position and seek with 0, and report -1 bytes ready.
  for (stream_object* other : {user_stream(), string_stream, nul_stream, edit_stream, con_stream}) {
    EXPECT_EQ(stream_position(stream_cell(other), &pos), 0);
    EXPECT_EQ(stream_seek(stream_cell(other), 0), 0);
    EXPECT_EQ(stream_bytes_ready(other), -1);
  }
  EXPECT_EQ(code_of([&] { stream_position(int_cell(0), &pos); }), ERR_TYPE);
  file_error_switch = 1;
  EXPECT_EQ(stream_seek(int_cell(0), 0), 0);
}

// With no log the name is nul. user and con are refused as logs: user raises ERR_OUTPUT, and con
// returns 0 under fileerrors. Opening a new log closes the old one, so its kind becomes
// STREAM_CLOSED and its 'x' reaches the file. edit is accepted as a log, and close_log brings the
// name back to nul.
TEST_F(StreamTest, LogIsReplacedClosedAndRefusedForTheTerminal) {
  EXPECT_EQ(logging_name(), ATOM_NUL);
  EXPECT_EQ(code_of([] { open_log(atom_cell(ATOM_USER), "user"); }), ERR_OUTPUT);
  file_error_switch = 1;
  EXPECT_EQ(open_log(atom_cell(ATOM_CON), "con"), 0);
  file_error_switch = 0;

  std::string f = path("log1");
  ASSERT_EQ(open_log(atom_cell(ATOM_A), f.c_str()), 1);
  stream_object* first = log_stream();
  EXPECT_EQ(logging_name(), ATOM_A);
  stream_put('x', first);
  ASSERT_EQ(open_log(atom_cell(ATOM_EDIT), "edit"), 1);
  EXPECT_EQ(first->kind, STREAM_CLOSED) << "the replaced log was closed";
  EXPECT_EQ(file_bytes(f), "x");
  EXPECT_EQ(logging_name(), ATOM_EDIT);
  close_log();
  EXPECT_EQ(logging_name(), ATOM_NUL);
}

// A 5000-character argument passes through put_line whole. The line end reaches the user put
// callback as code 31 and is stored as the byte 0x1F.
TEST_F(StreamTest, FormattedOutputHasNoLengthLimit) {
  std::string long_name(5000, 'n');
  put_line(user_stream(), "<%s>", long_name.c_str());
  EXPECT_EQ(user_out, "<" + long_name + ">\x1F");
  user_out.clear();
  user_printf("engine %d", 7);
  EXPECT_EQ(user_out, "engine 7") << "engine reports go to the user stream";

  std::vector<int> inserted;
  // The vector is reached through a static pointer because the hook is a captureless lambda
  // converted to a plain function pointer.
  static std::vector<int>* sink;
  sink = &inserted;
  edit_insert_hook = [](int c) {
    sink->push_back(c);
    return 1;
  };
  // Writing to edit_stream passes each character to edit_insert_hook, with 0x82 0xA0 joined into
  // 33440.
  put_format(edit_stream, "a\x82\xA0");
  EXPECT_EQ(inserted, (std::vector<int>{'a', 33440}));
  // The hook is replaced before inserted goes out of scope, so it never points at a dead vector.
  edit_insert_hook = [](int) { return 1; };
  EXPECT_EQ(next_char(nullptr, edit_stream), EOF_CODE) << "no buffers yet: an empty buffer";
}

// A put on an input stream raises ERR_OUTPUT even with the switch at 1, through both
// put_char_checked and put_line.
TEST_F(StreamTest, PutFailureRaisesWhateverTheSwitch) {
  file_error_switch = 1;
  std::string f = make_file("a", "");
  stream_object* s = open_input_file(ATOM_A, f.c_str());
  EXPECT_EQ(code_of([&] { put_char_checked('x', s); }), ERR_OUTPUT);
  EXPECT_EQ(code_of([&] { put_line(s, "x"); }), ERR_OUTPUT);
  stream_close(s);
}

TEST_F(StreamTest, StreamTermsUnifyWithTheirStream) {
  // The cell is taken straight from the global stack by moving global_top.
  cell* v = global_top++;
  *v = unbound_cell();
  // The first call binds the unbound cell to a stream term. Unifying again with the same stream
  // succeeds, while another stream or an atom fails.
  EXPECT_EQ(unify_stream_term(v, nul_stream), 1);
  EXPECT_TRUE(is_stream(*v));
  EXPECT_EQ(unify_stream_term(v, nul_stream), 1);
  EXPECT_EQ(unify_stream_term(v, con_stream), 0);
  cell a = atom_cell(ATOM_A);
  EXPECT_EQ(unify_stream_term(&a, nul_stream), 0);
}

// Bytes written to the pipe reach the reader without a flush: two are ready, 'q' and the line end.
// After 'q' is read, the remaining buffered byte still counts. Closing the writer makes the next
// read the end code and marks the reader exhausted.
TEST_F(StreamTest, PipeOutputReachesTheReaderAtOnce) {
  int fds[2];
  ASSERT_TRUE(plat_pipe(fds));
  stream_object* in = new_pipe_input_stream(fds[0]);
  stream_object* out = new_pipe_output_stream(fds[1]);
  EXPECT_EQ(in->name, ATOM_PIPE);
  put_line(out, "q");
  EXPECT_EQ(stream_bytes_ready(in), 2) << "written without a flush or close";
  EXPECT_EQ(get_char_code(nullptr, in), 'q');
  EXPECT_EQ(stream_bytes_ready(in), 1) << "a buffered byte counts";
  EXPECT_EQ(get_char_code(nullptr, in), NEWLINE_CODE);
  stream_close(out);
  EXPECT_EQ(get_char_code(nullptr, in), EOF_CODE);
  EXPECT_TRUE(input_exhausted(in));
  stream_close(in);
}

// An open for reading that would wait (a FIFO without a writer) answers an interrupt: with the
// flag set it gives -2 and leaves nothing open. With a writer there it opens at once, and the
// descriptor waits in its reads as any other does. A regular file opens as it always did.
TEST_F(StreamTest, OpeningAFifoWithoutAWriterAnswersAnInterrupt) {
  std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  volatile int flag = 1;
  // /dev/null is opened just before and just after, and both get the same lowest free descriptor,
  // so the interrupted open left no descriptor behind.
  int before = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(before);
  EXPECT_EQ(plat_open_read_interruptible(fifo.c_str(), &flag), -2);
  int after = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(after, before) << "nothing left open";
  close(after);

  // Holding a read end lets the nonblocking write-only open succeed, since a FIFO with no reader
  // refuses it.
  int keep = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the writer in
  int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  int fd = plat_open_read_interruptible(fifo.c_str(), &flag);
  ASSERT_GE(fd, 0) << "a writer is there: no wait, flag or not";
  // The descriptor returned is blocking and close-on-exec.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_EQ(write(writer, "x", 1), 1);
  char c = 0;
  EXPECT_EQ(plat_read(fd, &c, 1), 1);
  EXPECT_EQ(c, 'x');
  close(fd);
  close(writer);
  close(keep);

  std::string file = make_file("plain", "y");
  flag = 1;
  fd = plat_open_read_interruptible(file.c_str(), &flag);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(plat_read(fd, &c, 1), 1);
  EXPECT_EQ(c, 'y');
  close(fd);
  // A missing file gives -1, unlike the -2 of an interrupted open.
  EXPECT_EQ(plat_open_read_interruptible(path("missing").c_str(), &flag), -1);
}

// user and con map to their streams, and other names, console included, to null. con writes and
// reads through the user callbacks. tell of nul makes nul_stream current, and told leaves it a nul
// stream.
TEST_F(StreamTest, DeviceStreamsAndTheirNames) {
  EXPECT_EQ(device_stream(ATOM_USER), user_stream());
  EXPECT_EQ(device_stream(ATOM_CON), con_stream);
  EXPECT_EQ(device_stream(ATOM_A), nullptr);
  EXPECT_EQ(device_stream(ATOM_CONSOLE), nullptr);
  stream_put('c', con_stream);
  EXPECT_EQ(user_out, "c") << "con is the terminal";
  user_in = "k";
  EXPECT_EQ(next_char(nullptr, con_stream), 'k');
  ASSERT_EQ(tell_stream(atom_cell(ATOM_NUL), "nul"), 1);
  EXPECT_EQ(current_output(), nul_stream);
  told_stream();
  EXPECT_EQ(nul_stream->kind, STREAM_NUL) << "closing a device does nothing";
}

}  // namespace
