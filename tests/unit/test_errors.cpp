// raise_error: what each error mode writes, the message file lookup, and the two ways an
// error can go wrong while it is raised.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "atom_table.h"
#include "error_messages.h"
#include "startup_registration.h"
#include "test_support.h"
#include "test_paths.h"

namespace {

class ErrorTest : public EngineTest {
 protected:
  // Start-up points the reporter at the built message file; these tests choose their own.
  void SetUp() override {
    EngineTest::SetUp();
    error_message_path = nullptr;
  }
  void TearDown() override {
    error_message_path = nullptr;
    EngineTest::TearDown();
  }
};

// A record file with two fields (8 and 24 bytes) whose record n holds texts[n-1] in the
// field given (0 or 1), as the message file does.
std::string write_message_file(const std::vector<std::pair<int, std::string>>& records) {
  // Both widths run at once: the name must be their own.
  std::string path = ::testing::TempDir() + "errmsg_test" + std::to_string(sizeof(word)) + ".pdf";
  std::string data(2048, '\0');
  data[0] = 2;
  data[2] = 32;
  data[4] = 8;
  data[6] = 24;
  std::memcpy(&data[128], "code", 4);
  std::memcpy(&data[161], "text", 4);
  for (const auto& [field, text] : records) {
    std::string rec(32, '\0');
    std::memcpy(&rec[field == 0 ? 0 : 8], text.data(), text.size());
    data += rec;
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  return path;
}

struct mode_case {
  int mode;
  int consult;
  int code;
  const char* expected;
};

TEST_F(ErrorTest, WhatEachModeWritesWithoutAMessageFile) {
  const mode_case cases[] = {
      {0, 0, ERR_TYPE, ""},
      {1, 0, ERR_TYPE, "ERROR NO.9\x1f"},
      {2, 0, ERR_TYPE, "ERROR NO.9     ---- Backtrace\x1f\x1f"},
      {2, 1, ERR_TYPE, "ERROR NO.9\x1f"},  // while consulting: no backtrace
      {2, 0, JMP_ABORT, ""},                // codes above 200 never print
      {1, 0, ERR_USER, "ERROR NO.200\x1f"},
  };
  for (const mode_case& c : cases) {
    modes.error_mode = c.mode;
    modes.consult_flag = c.consult;
    CapturedOutput out;
    EXPECT_EQ(code_of([&] { raise_error(c.code); }), c.code);
    EXPECT_EQ(CapturedOutput::text(), c.expected) << "mode " << c.mode << " code " << c.code;
  }
}

TEST_F(ErrorTest, MessageComesFromTheFirstNonEmptyFieldOfRecordN) {
  std::string path = write_message_file({{0, "first"}, {1, "type error"}, {1, "x"}});
  error_message_path = path.c_str();
  char buf[64];
  ASSERT_TRUE(read_error_message(2, buf, sizeof buf));
  EXPECT_STREQ(buf, "type error");
  EXPECT_FALSE(read_error_message(4, buf, sizeof buf)) << "beyond the last record";
  modes.error_mode = 1;
  CapturedOutput out;
  code_of([] { raise_error(1); });
  code_of([] { raise_error(9); });
  EXPECT_EQ(CapturedOutput::text(), "first\x1f" "ERROR NO.9\x1f");
}

// The sentences of the message source, by code.
std::map<int, std::string> source_sentences() {
  std::map<int, std::string> sentences;
  std::ifstream in(test_paths::message_source);
  for (std::string line; std::getline(in, line);) {
    size_t tab = line.find('\t');
    if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
    sentences[std::stoi(line.substr(0, tab))] = line.substr(tab + 1);
  }
  return sentences;
}

// The message file the build makes: every code up to 200 has its sentence from the source,
// and error mode 1 prints it; a code without one, or a missing file, prints the fallback.
TEST_F(ErrorTest, EveryErrorCodePrintsItsSentenceFromTheBuiltFile) {
  unsetenv("Orvel-Prolog");  // the file of this build, next to the test program
  char path[1024];
  ASSERT_TRUE(install_path("doc/errmsg.pdf", path, sizeof path));
  set_error_message_path(path);
  std::map<int, std::string> sentences = source_sentences();
  modes.error_mode = 1;
  const int codes[] = {
#define ERROR(name, code) code,
#include "errors.def"
#undef ERROR
  };
  for (int code : codes) {
    if (code > 200) continue;
    ASSERT_FALSE(sentences[code].empty()) << "no sentence for " << error_name(code);
    char text[256];
    ASSERT_TRUE(read_error_message(code, text, sizeof text)) << code;
    EXPECT_EQ(text, sentences[code]);
    CapturedOutput out;
    EXPECT_EQ(code_of([code] { raise_error(code); }), code);
    EXPECT_EQ(CapturedOutput::text(), sentences[code] + "\x1f");
  }
  CapturedOutput out;
  code_of([] { raise_error(5); });
  EXPECT_EQ(CapturedOutput::text(), "ERROR NO.5\x1f") << "a code with no sentence";
  set_error_message_path((std::string(path) + ".missing").c_str());
  CapturedOutput::text().clear();
  code_of([] { raise_error(ERR_TYPE); });
  EXPECT_EQ(CapturedOutput::text(), "ERROR NO.9\x1f") << "no message file";
}

TEST_F(ErrorTest, StartUpReadsMessagesFromTheFileOfAtom93) {
  intern_fixed_atoms(nullptr);
  ASSERT_NE(error_message_path, nullptr);
  EXPECT_STREQ(error_message_path, atom_name(ATOM_MESSAGE_FILE));
  EXPECT_NE(error_message_path, atom_name(ATOM_MESSAGE_FILE)) << "a copy of its own";
}

TEST_F(ErrorTest, ErrorWhileWritingTheMessageOnlyJumps) {
  modes.error_mode = 1;
  static int writes;
  writes = 0;
  void (*saved)(const char*, size_t) = user_output_hook;
  user_output_hook = [](const char*, size_t) {
    writes++;
    raise_error(ERR_OUTPUT);
  };
  int code = code_of([] { raise_error(ERR_TYPE); });
  user_output_hook = saved;
  EXPECT_EQ(code, ERR_OUTPUT);
  EXPECT_EQ(writes, 1);
  CapturedOutput out;
  EXPECT_EQ(code_of([] { raise_error(ERR_TYPE); }), ERR_TYPE);
  EXPECT_EQ(CapturedOutput::text(), "ERROR NO.9\x1f") << "the next error reports again";
}

TEST(ErrorDeathTest, ErrorWithNoHandlerExitsWith2) {
  EXPECT_EXIT(
      {
        modes.error_mode = 0;
        error_chain = nullptr;
        raise_error(ERR_TYPE);
      },
      ::testing::ExitedWithCode(2), "");
}

}  // namespace

#include "startup.h"

namespace {

TEST(ErrorDeathTest, ErrorBeforeTheTopLevelEndsStartUpWithCode3) {
  EXPECT_EXIT(
      {
        program_name = "conrun";
        modes.error_mode = 0;
        init_error_hook = report_init_failure;
        raise_error(ERR_TYPE);
      },
      ::testing::ExitedWithCode(3), "^\aconrun: Error Occured in Initialize\n$");
}

}  // namespace
