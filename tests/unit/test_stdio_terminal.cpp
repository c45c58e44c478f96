// The standard-input terminal read through a pipe and written to a file: line splitting and
// line ends, prompts by mode, interrupts by mode, the log copy, and the console device
// taking over at the end of input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "interrupt.h"
#include "plat_process.h"
#include "platform.h"
#include "stdio_terminal.h"
#include "stream_kinds.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

int level_for_test;
int interrupt_prompts;

class StdioTerminalTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    dir_ = fs::temp_directory_path() /
           ("orvel_stdio_" + std::to_string(sizeof(void*)) + "_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    out_path_ = (dir_ / "stdout").string();
    saved_hook_ = user_output_hook;
    stdio_output_fd = plat_open(out_path_.c_str(), PLAT_OPEN_WRITE);
    stdio_input_fd = -1;
    level_for_test = 0;
    interrupt_prompts = 0;
    stdio_break_level_hook = [] { return level_for_test; };
    stdio_interrupt_prompt_hook = [](frame*) { interrupt_prompts++; };
    stdio_halt_hook = [](frame*) { raise_error(JMP_ABORT); };
    stdio_console_path = "/nonexistent/tty";
    interrupt_pending = 0;
    make_startup_streams();
    user_ = create_stdio_user_stream();
    make_standard_streams();
  }
  void TearDown() override {
    close_log();
    plat_close(stdio_output_fd);
    if (stdio_input_fd >= 0) plat_close(stdio_input_fd);
    stdio_output_fd = 1;
    stdio_input_fd = 0;
    interrupt_pending = 0;
    user_output_hook = saved_hook_;
    fs::remove_all(dir_);
    EngineTest::TearDown();
  }
  // Standard input becomes a pipe holding these bytes, then its end.
  void input(const std::string& bytes) {
    int fds[2];
    ASSERT_TRUE(plat_pipe(fds));
    ASSERT_TRUE(plat_write_all(fds[1], bytes.data(), bytes.size()));
    plat_close(fds[1]);
    if (stdio_input_fd >= 0) plat_close(stdio_input_fd);
    stdio_input_fd = fds[0];
    set_stdio_eof_codes();
  }
  std::string output() {
    stdio_flush();
    std::ifstream f(out_path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Codes from the user stream up to and including the first -1.
  std::vector<int> codes(int limit = 400) {
    std::vector<int> v;
    for (int i = 0; i < limit; i++) {
      v.push_back(user_->get(nullptr, user_));
      if (v.back() == -1) break;
    }
    return v;
  }

  fs::path dir_;
  std::string out_path_;
  stream_object* user_ = nullptr;
  void (*saved_hook_)(const char*, size_t) = nullptr;
};

TEST_F(StdioTerminalTest, LinesEndInNewlineCodes) {
  set_stdio_input_mode_raw();
  struct {
    std::string in;
    std::vector<int> out;
  } cases[] = {
      {"abc\r\n", {'a', 'b', 'c', 31, -1}},
      {"ab\n", {'a', 'b', 31, -1}},
      {"a\rb\n", {'a', 13, 'b', 31, -1}},       // a CR inside the line keeps what follows
      {std::string("a\0b\n", 4), {'a', 0, 'b', 31, -1}},  // bytes after a NUL are delivered
      {"last", {'l', 'a', 's', 't', -1}},
      {"\x1A\n", {26, 31, -1}},                  // redirected input: 26 is an ordinary byte
  };
  for (auto& c : cases) {
    input(c.in);
    create_stdio_user_stream();  // forget the previous end of input
    set_stdio_input_mode_raw();
    EXPECT_EQ(codes(), c.out) << c.in;
  }
}

TEST_F(StdioTerminalTest, LongLinesComeInPiecesOf255) {
  set_stdio_input_mode_raw();
  input(std::string(299, 'x') + "\n");  // 300 bytes with the line end
  std::vector<int> expect;
  for (int i = 0; i < 299; i++) expect.push_back('x');
  for (int c : {31, -1}) expect.push_back(c);
  EXPECT_EQ(codes(), expect);
  EXPECT_EQ(stdio_terminal.line[44], 31) << "the second piece holds 45 bytes";

  // A CR LF that would straddle the 255-byte limit stays one line end.
  create_stdio_user_stream();
  set_stdio_input_mode_raw();
  input(std::string(254, 'y') + "\r\nz\n");
  std::vector<int> got = codes();
  ASSERT_EQ(got.size(), 254u + 4u);
  EXPECT_EQ(std::vector<int>(got.begin() + 254, got.end()), (std::vector<int>{31, 'z', 31, -1}));
}

TEST_F(StdioTerminalTest, EndOfFileCodeEndsInputOnATerminal) {
  input("a\x1A" "b\n");
  set_stdio_input_mode_raw();
  stdio_terminal.eof_code = EOF_CODE;  // as set for a terminal
  EXPECT_EQ(codes(), (std::vector<int>{'a', -1}));
  EXPECT_EQ(codes(), (std::vector<int>{'b', 31, -1}));
}

TEST_F(StdioTerminalTest, PromptsByModeAndBreakLevel) {
  input("x\ny\n");
  level_for_test = 2;
  set_stdio_input_mode_query();
  EXPECT_EQ(user_->get(nullptr, user_), 'x');
  EXPECT_EQ(output(), "[2]\n| ");
  level_for_test = 0;
  stdio_debug_flag_hook = [] { return true; };
  stdio_system_mode_hook = [] { return true; };
  user_->get(nullptr, user_);  // the line end: no prompt within a line
  user_->get(nullptr, user_);
  EXPECT_EQ(output(), "[2]\n| !!");
  stdio_debug_flag_hook = [] { return false; };
  stdio_system_mode_hook = [] { return false; };
  set_stdio_input_mode_read();
  user_->get(nullptr, user_);
  user_->get(nullptr, user_);  // end of input: the prompt was shown before the read
  EXPECT_EQ(output(), "[2]\n| !!|: ");
}

TEST_F(StdioTerminalTest, EndOfInputReopensTheConsoleOrHalts) {
  input("");
  set_stdio_input_mode_raw();
  EXPECT_EQ(codes(), (std::vector<int>{-1})) << "the first end is reported";
  EXPECT_EQ(code_of([&] { user_->get(nullptr, user_); }), JMP_ABORT) << "no console: halt";

  std::string console = (dir_ / "console").string();
  std::ofstream(console, std::ios::binary) << "c\n";
  stdio_console_path = console.c_str();
  create_stdio_user_stream();
  set_stdio_input_mode_raw();
  EXPECT_EQ(codes(), (std::vector<int>{-1}));
  EXPECT_EQ(codes(), (std::vector<int>{'c', 31, -1}));
  EXPECT_EQ(stdio_terminal.eof_code, EOF_CODE) << "the console is a terminal";
}

TEST_F(StdioTerminalTest, InterruptDuringAReadActsByMode) {
  input("");
  set_stdio_input_mode_query();
  interrupt_pending = 1;
  EXPECT_EQ(code_of([&] { user_->get(nullptr, user_); }), JMP_ABANDON_INPUT);
  EXPECT_EQ(output(), "|  ABORT\n");
  EXPECT_EQ(interrupt_pending, 0);

  input("");
  create_stdio_user_stream();
  set_stdio_input_mode_eof();
  interrupt_pending = 1;
  EXPECT_EQ(user_->get(nullptr, user_), -1);
  EXPECT_EQ(interrupt_prompts, 1);

  input("r\n");
  create_stdio_user_stream();
  set_stdio_input_mode_raw();
  stdio_terminal.interrupt_code = 3;
  interrupt_pending = 1;
  // The pipe holds a line, so the read is not interrupted: the flag stays for the engine.
  EXPECT_EQ(user_->get(nullptr, user_), 'r');
  EXPECT_EQ(interrupt_pending, 1);
  user_->get(nullptr, user_);
  EXPECT_EQ(user_->get(nullptr, user_), 3) << "raw mode: the interrupt arrives as a key";
}

// An interrupt that lands after the prompt is written but before the read waits (here: the
// flag is already set when the read starts, standard input is an open, empty pipe) is taken
// at once, not after the next line comes. The dialogue stands in by supplying that line.
int answer_fd = -1;

TEST_F(StdioTerminalTest, InterruptBeforeTheWaitIsNotLost) {
  int fds[2];
  ASSERT_TRUE(plat_pipe(fds));
  stdio_input_fd = fds[0];
  answer_fd = fds[1];
  stdio_interrupt_prompt_hook = [](frame*) {
    interrupt_prompts++;
    plat_write_all(answer_fd, "foo\n", 4);
  };
  // Should the interrupt be lost, the read waits; this line then ends it and the test fails
  // instead of hanging.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1000 && !done; i++) plat_sleep_ms(10);
    if (!done) plat_write_all(fds[1], "lost\n", 5);
  });
  set_stdio_input_mode_read();
  interrupt_pending = 1;
  int c = user_->get(nullptr, user_);
  done = true;
  watchdog.join();
  EXPECT_EQ(c, 'f');
  EXPECT_EQ(interrupt_prompts, 1);
  EXPECT_EQ(interrupt_pending, 0);
  EXPECT_EQ(output(), "|: |: ") << "the prompt again after the dialogue";
  plat_close(fds[1]);
}

TEST_F(StdioTerminalTest, DialogueIsCopiedToTheLog) {
  std::string log = (dir_ / "log").string();
  ASSERT_EQ(open_log(atom_cell(600), log.c_str()), 1);
  input("hi\r\n");
  set_stdio_input_mode_read();
  codes();
  put_line(user_, "out");
  put_char_code(0x82A0, user_, 0);
  put_char_code('z', user_, 1);  // raw codes are not copied
  close_log();
  std::ifstream f(log, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "|: hi\n|: out\n\x82\xA0");
  EXPECT_EQ(output(), "|: |: out\n\x82\xA0z") << "input is not echoed to standard output";
}

// The read side of the copy: each line read goes to the log byte by byte. The log file is
// buffered, so its first failed write comes with the line that fills the buffer (4096 bytes:
// the 21st of 200): reported once, the log closed, and every line still delivered.
TEST_F(StdioTerminalTest, AFailedLogWriteIsReportedAndEndsTheLog) {
  ASSERT_EQ(open_log(atom_cell(600), "/dev/full"), 1);
  stdio_program_name = "prog";
  std::string line = std::string(199, 'a') + "\n";
  std::string lines;
  for (int i = 0; i < 30; i++) lines += line;
  input(lines);
  set_stdio_input_mode_raw();
  ::testing::internal::CaptureStderr();
  std::vector<int> got = codes(30 * 200 + 1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(got.size(), 30u * 200 + 1) << "every line is delivered";
  EXPECT_EQ(got.back(), -1);
  EXPECT_EQ(err, "\aprog: logfile: No space left on device\nnolog'ed.\n");
  EXPECT_EQ(stdio_terminal.head.log, nullptr);
}

TEST_F(StdioTerminalTest, StdoutFailureIsReportedOnStderr) {
  int fds[2];
  ASSERT_TRUE(plat_pipe(fds));
  plat_close(fds[0]);  // nobody reads: writes fail with EPIPE
  plat_close(stdio_output_fd);
  stdio_output_fd = fds[1];
  stdio_program_name = "prog";
  ::testing::internal::CaptureStderr();
  put_format(user_, "lost");
  stdio_flush();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "\aprog: stdout: Broken pipe\n");
  plat_close(fds[1]);
  stdio_output_fd = plat_open(out_path_.c_str(), PLAT_OPEN_WRITE);
}

TEST_F(StdioTerminalTest, ReadinessCountsBufferedBytes) {
  input("ab\ncd\n");
  set_stdio_input_mode_raw();
  EXPECT_EQ(stdio_bytes_ready(), 6);
  user_->get(nullptr, user_);
  EXPECT_EQ(stdio_bytes_ready(), 5) << "2 of the line and 3 in the buffer";
}

}  // namespace
