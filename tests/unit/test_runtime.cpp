// The 64-bit programs' runtime pieces: atom 93 from OrvelMSG, errors reported by number alone,
// and the interrupt question, over the standard-input terminal read from a pipe.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "builtin_table.h"
#include "debugger.h"
#include "engine_modes.h"
#include "errors.h"
#include "interrupt.h"
#include "platform.h"
#include "runtime_main.h"
#include "stdio_terminal.h"
#include "stream_kinds.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(RuntimeMessagePath, OrvelMsgIsTheFolderOrIsLeftOut) {
  const char* saved = std::getenv("OrvelMSG");
  std::string kept = saved ? saved : "";
  char buf[64];
  // The longest folder that fits with the name and its NUL, and one byte more: refused whole.
  const std::string fits = "/" + std::string(sizeof buf - sizeof "errmsg.pdf" - 2, 'a') + "/";
  const std::string too_long = fits + "b";
  struct {
    const char* value;  // null: unset
    std::string path;
  } rows[] = {
      {nullptr, "errmsg.pdf"},
      {"", "errmsg.pdf"},
      {"/opt/orvel/", "/opt/orvel/errmsg.pdf"},
      {"msg-", "msg-errmsg.pdf"},  // followed by the name, nothing put between
      {fits.c_str(), fits + "errmsg.pdf"},
      {too_long.c_str(), "errmsg.pdf"},
  };
  ASSERT_EQ(rows[4].path.size() + 1, sizeof buf) << "the row must fill the buffer";
  for (auto& r : rows) {
    if (r.value) {
      setenv("OrvelMSG", r.value, 1);
    } else {
      unsetenv("OrvelMSG");
    }
    EXPECT_EQ(message_path_from_environment(buf, sizeof buf), r.path) << (r.value ? r.value : "unset");
  }
  if (saved) {
    setenv("OrvelMSG", kept.c_str(), 1);
  } else {
    unsetenv("OrvelMSG");
  }
}

int init_hook_runs;
int halts;

class RuntimeTerminalTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    dir_ = fs::temp_directory_path() /
           ("orvel_runtime_" + std::to_string(sizeof(void*)) + "_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    out_path_ = (dir_ / "stdout").string();
    stdio_output_fd = plat_open(out_path_.c_str(), PLAT_OPEN_WRITE);
    stdio_input_fd = -1;
    stdio_console_path = "/nonexistent/tty";
    stdio_halt_hook = [](frame*) { raise_error(JMP_ABORT); };
    interrupt_pending = 0;
    make_startup_streams();
    user_ = create_stdio_user_stream();
    make_standard_streams();
    terminal_key_mode_hook = set_stdio_input_mode_raw;
    terminal_discard_input_hook = clear_stdio_input_line;
    init_hook_runs = 0;
    halts = 0;
  }
  void TearDown() override {
    raise_error_hook = nullptr;
    init_error_hook = nullptr;
    halt_body_hook = nullptr;
    plat_close(stdio_output_fd);
    if (stdio_input_fd >= 0) plat_close(stdio_input_fd);
    stdio_output_fd = 1;
    stdio_input_fd = 0;
    interrupt_pending = 0;
    fs::remove_all(dir_);
    EngineTest::TearDown();
  }
  void input(const std::string& bytes) {
    int fds[2];
    ASSERT_TRUE(plat_pipe(fds));
    ASSERT_TRUE(plat_write_all(fds[1], bytes.data(), bytes.size()));
    plat_close(fds[1]);
    stdio_input_fd = fds[0];
    set_stdio_eof_codes();
  }
  std::string output() {
    stdio_flush();
    std::ifstream f(out_path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  fs::path dir_;
  std::string out_path_;
  stream_object* user_ = nullptr;
};

TEST_F(RuntimeTerminalTest, ErrorsPrintTheirNumberOnlyUpTo200AndNotInMode0) {
  raise_error_hook = raise_error_number_only;
  struct {
    int mode;
    int code;
    const char* text;
  } rows[] = {
      {2, ERR_NOT_EVALUABLE, "ERROR NO.26"},  // no line end, no backtrace
      {1, ERR_TYPE, "ERROR NO.9"},
      {3, ERR_USER, "ERROR NO.200"},
      {2, 201, ""},
      {2, JMP_ABORT, ""},
      {0, ERR_TYPE, ""},
  };
  std::string before;
  for (auto& r : rows) {
    modes.error_mode = r.mode;
    EXPECT_EQ(code_of([&] { raise_error(r.code); }), r.code);
    std::string all = output();
    EXPECT_EQ(all.substr(before.size()), r.text) << r.code << " in mode " << r.mode;
    before = all;
  }
}

TEST_F(RuntimeTerminalTest, TheStartUpHookRunsOnceBeforeTheNumber) {
  raise_error_hook = raise_error_number_only;
  modes.error_mode = 2;
  init_error_hook = [] { init_hook_runs++; };  // start-up's hook would end the process
  EXPECT_EQ(code_of([] { raise_error(ERR_TYPE); }), ERR_TYPE);
  EXPECT_EQ(code_of([] { raise_error(ERR_TYPE); }), ERR_TYPE);
  EXPECT_EQ(init_hook_runs, 1);
  EXPECT_EQ(output(), "ERROR NO.9ERROR NO.9");
}

constexpr const char* QUESTION = "Interrupting A(bort),C(ontinue) or E(xit) ?";

// The dialogue run once on the given keyboard lines: the code that left it (0 when it returned)
// and what it wrote.
struct dialogue_end {
  int code;
  std::string text;
};

TEST_F(RuntimeTerminalTest, TheInterruptQuestionTakesEitherCaseAndAsksAgainOtherwise) {
  raise_error_hook = raise_error_number_only;
  modes.error_mode = 2;
  halt_body_hook = [](frame*) -> step {
    halts++;
    raise_error(JMP_QUERY_DONE);  // halt/0 ends the process: seen here as a jump
  };
  const std::string asked = std::string(" INTERRUPT\n") + QUESTION;
  const std::string again = std::string("Invalid command\n") + QUESTION;
  struct {
    const char* lines;
    int code;
    std::string text;
    int halts;
  } rows[] = {
      {"c\n", 0, asked, 0},
      {"C\n", 0, asked, 0},
      {"a\n", JMP_ABORT, asked, 0},  // 255 prints nothing
      {"A\n", JMP_ABORT, asked, 0},
      {"e\n", JMP_QUERY_DONE, asked, 1},
      {"E\n", JMP_QUERY_DONE, asked, 1},
      // The key is the first byte of a line; the rest of the line is dropped, so "xyz" and an
      // empty line are one "Invalid command" each.
      {"xyz\n\nc\n", 0, asked + again + again, 0},
      {"break\nc\n", 0, asked + again, 0},  // no B(reak) here
  };
  std::string before;
  for (auto& r : rows) {
    if (stdio_input_fd >= 0) plat_close(stdio_input_fd);
    input(r.lines);
    create_stdio_user_stream();  // forget the previous end of input
    halts = 0;
    interrupt_pending = 1;
    frame f{};
    int code = code_of([&] {
      entry_check(&f);
      ask_interrupt_action(&f);
    });
    EXPECT_EQ(code, r.code) << r.lines;
    EXPECT_EQ(halts, r.halts) << r.lines;
    EXPECT_EQ(interrupt_pending, 0) << r.lines;
    std::string all = output();
    EXPECT_EQ(all.substr(before.size()), r.text) << r.lines;
    before = all;
  }
}

}  // namespace
