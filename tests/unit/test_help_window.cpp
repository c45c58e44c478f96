// help/0 and help/1: the help file's topics, the bytes passed to the pager, the pager's
// choice and outcome, and the quit request registered once.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "help_window.h"
#include "os_test_support.h"
#include "plat_exit.h"
#include "stream_kinds.h"
#include "test_folder.h"

namespace {

// Writes the bytes exactly, in binary mode; the temporary stream flushes and closes at the end of
// the statement.
void write_file(const std::string& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string topic(const std::string& file, const char* key) {
  size_t start = 0, length = 0;
  if (!find_help_topic(file.data(), file.size(), key, key ? std::strlen(key) : 0, &start, &length))
    return "<none>";
  return file.substr(start, length);
}

// A topic's body runs from the line after its marker up to the next "@topic " marker. "@topicx" is
// not a marker, so it stays inside alpha's body. Null, empty, prefix and unknown keys all give the
// contents topic, and text with no marker gives no topic at all.
TEST(HelpFile, TopicsByKeyword) {
  const std::string file =
      "@topic contents\nCONTENTS\n\n"
      "@topic a/1 alpha\nALPHA\n"
      "@topicx not_a_marker\n"
      "@topic beta\tlast\nBETA";
  struct {
    const char* key;
    const char* text;
  } cases[] = {
      {nullptr, "CONTENTS\n\n"},
      {"contents", "CONTENTS\n\n"},
      {"a/1", "ALPHA\n@topicx not_a_marker\n"},
      {"alpha", "ALPHA\n@topicx not_a_marker\n"},
      {"last", "BETA"},                   // keywords split on tabs too; no final LF
      {"a", "CONTENTS\n\n"},              // a prefix of a keyword is not the keyword
      {"not_a_marker", "CONTENTS\n\n"},   // unknown: the contents
      {"", "CONTENTS\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(topic(file, c.key), c.text) << (c.key ? c.key : "null");
  EXPECT_EQ(topic("no marker here\n", nullptr), "<none>");
  EXPECT_EQ(topic("", "contents"), "<none>");
}

TEST(HelpFile, ControlBytesAreNotPassedOn) {
  // The literal is split so that \x01 is not read together with the following b as one hex escape.
  // The expected text drops bytes below 32 other than tab and LF (\x01, \r, ESC), and keeps DEL,
  // bytes from 0x80 and the visible rest of the escape.
  std::string text = "a\x01" "b\tc\r\nd\x1b[1m\x7f\x80\n";
  // filter_help_text compacts the buffer in place and returns the kept length.
  text.resize(filter_help_text(text.data(), text.size()));
  EXPECT_EQ(text, "ab\tc\nd[1m\x7f\x80\n");
}

// The pager of these tests records what it reads in a file of the case's folder.
class HelpTest : public OsTest {
 protected:
  void SetUp() override {
    OsTest::SetUp();
    if (!string_stream) make_startup_streams();  // help/1 writes its key there
    // The hooks are saved before they are replaced, and the hook lambdas capture nothing, so they
    // report only through the static console_switches.
    saved_hooks_ = help_console;
    help_console.terminal_ready = [] { return true; };
    help_console.leave_console = [] { console_switches += "leave,"; };
    help_console.return_to_console = [] { console_switches += "back"; };
    console_switches.clear();
    save_env("Orvel-Prolog", &saved_home_);
    save_env("PAGER", &saved_pager_);
    std::filesystem::create_directories(path("install"));
    std::filesystem::create_directories(path("empty"));
    write_file(path("install/prolog.hlp"), HELP);
    // "record" copies what the pager reads on stdin to the file named by its first argument, and
    // "refuse" exits without reading.
    write_script("record", "cat > \"$1\"\n");
    write_script("refuse", "exit 3\n");
    setenv("Orvel-Prolog", path("install").c_str(), 1);
    setenv("PAGER", (path("record") + "  " + path("page")).c_str(), 1);  // two blanks
  }
  void TearDown() override {
    help_console = saved_hooks_;
    restore_env("Orvel-Prolog", saved_home_);
    restore_env("PAGER", saved_pager_);
    OsTest::TearDown();
  }

  // A set variable is kept as "=" plus its value and an unset one as "", so a variable set to an
  // empty value is still restored rather than removed.
  static void save_env(const char* name, std::string* keep) {
    const char* v = std::getenv(name);
    *keep = v ? std::string(1, '=') + v : "";
  }
  static void restore_env(const char* name, const std::string& keep) {
    if (keep.empty()) unsetenv(name);
    else setenv(name, keep.c_str() + 1, 1);
  }
  void write_script(const std::string& name, const std::string& body) {
    write_file(path(name), "#!/bin/sh\n" + body);
    chmod(path(name).c_str(), 0755);
  }
  // Deleting the page after reading it means the next call's output is checked on its own, and the
  // later exists checks see no file left over from before.
  std::string paged() {
    std::string p = file_bytes(path("page"));
    std::filesystem::remove(path("page"));
    return p;
  }
  cell* key(const char* name, word arity) { return new_struct(ATOM_SLASH, {atom(name), new_int(arity)}); }

  // The contents topic holds a form feed to be filtered out, and "x;rm" is a keyword with a shell
  // separator in it.
  static constexpr const char* HELP =
      "@topic contents\nCONTENTS\x0c\n"
      "@topic d_cursor/1 d_cursor/2 d_cursor\nCURSOR\n"
      "@topic x;rm\nODD\n";
  static inline std::string console_switches;
  help_console_hooks saved_hooks_{};
  std::string saved_home_, saved_pager_;
};

TEST_F(HelpTest, ContentsKeywordsAndUnknownKeys) {
  EXPECT_EQ(call(bi_help_0, {}), SUCCEED);
  EXPECT_EQ(paged(), "CONTENTS\n") << "the form feed is not passed on";
  EXPECT_EQ(console_switches, "leave,back");
  EXPECT_EQ(call(bi_help_1, {key("d_cursor", 2)}), SUCCEED);
  EXPECT_EQ(paged(), "CURSOR\n");
  EXPECT_EQ(call(bi_help_1, {atom("d_cursor")}), SUCCEED);
  EXPECT_EQ(paged(), "CURSOR\n");
  EXPECT_EQ(call(bi_help_1, {atom("x;rm")}), SUCCEED) << "a key is only a keyword";
  EXPECT_EQ(paged(), "ODD\n");
  EXPECT_EQ(call(bi_help_1, {atom("nosuch")}), SUCCEED);
  EXPECT_EQ(paged(), "CONTENTS\n");
  EXPECT_EQ(call(bi_help_1, {new_var()}), SUCCEED) << "a variable is written as _N";
  EXPECT_EQ(paged(), "CONTENTS\n");
}

TEST_F(HelpTest, FailuresRunNoPagerOrReportIt) {
  setenv("Orvel-Prolog", path("empty").c_str(), 1);
  EXPECT_EQ(call(bi_help_0, {}), FAIL) << "no help file";
  EXPECT_EQ(call(bi_help_1, {atom("d_cursor")}), FAIL);
  EXPECT_FALSE(std::filesystem::exists(path("page")));
  EXPECT_EQ(console_switches, "") << "no pager, no switch of the console";
  setenv("Orvel-Prolog", path("install").c_str(), 1);

  setenv("PAGER", path("refuse").c_str(), 1);
  EXPECT_EQ(call(bi_help_0, {}), FAIL) << "a pager that fails";
  // A pager that quits without reading a text larger than the pipe: the write meets a closed
  // pipe, which must not end this process, whatever its handling of SIGPIPE.
  std::filesystem::create_directories(path("large"));
  // The body is far larger than a pipe buffer, and "refuse" never reads it, so the write into the
  // pipe fails.
  write_file(path("large/prolog.hlp"), "@topic contents\n" + std::string(256 * 1024, 'x'));
  setenv("Orvel-Prolog", path("large").c_str(), 1);
  EXPECT_EQ(call(bi_help_0, {}), FAIL) << "a pager that quits early";
  setenv("Orvel-Prolog", path("install").c_str(), 1);
  // A missing pager given as a path, then one given as a bare name to be looked up on PATH.
  setenv("PAGER", path("no_such_pager").c_str(), 1);
  EXPECT_EQ(call(bi_help_0, {}), FAIL) << "a pager that is not there";
  setenv("PAGER", "orvel_no_such_pager_on_path", 1);
  EXPECT_EQ(call(bi_help_0, {}), FAIL);

  setenv("PAGER", (path("record") + " " + path("page")).c_str(), 1);
  // With no terminal ready, the call fails before any pager runs.
  help_console.terminal_ready = [] { return false; };
  EXPECT_EQ(call(bi_help_0, {}), FAIL) << "not on a terminal";
  EXPECT_FALSE(std::filesystem::exists(path("page")));
}

TEST_F(HelpTest, TheQuitRequestIsRegisteredOnce) {
  setenv("Orvel-Prolog", path("empty").c_str(), 1);  // every call fails
  int before = plat_exit_hook_count();
  EXPECT_EQ(call(bi_help_0, {}), FAIL);
  int after_first = plat_exit_hook_count();
  // EXPECT_LE allows for a registration made before this test ran. After the first call, further
  // failing calls must add no hook.
  EXPECT_LE(after_first, before + 1);
  for (int i = 0; i < 20; i++) call(bi_help_1, {atom("d_cursor")});
  EXPECT_EQ(call(bi_help_0, {}), FAIL);
  EXPECT_EQ(plat_exit_hook_count(), after_first);
}

}  // namespace
