// The editor's buffer and file commands after C-X, driven by scripted keys as the command
// loop runs them: writing the buffer (the overwrite question, the refusals, a failed save
// leaving the file as it was), inserting and visiting files, new and freed buffers.
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "adapters.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "edit_buffer.h"
#include "edit_commands.h"
#include "edit_console.h"
#include "edit_files.h"
#include "edit_key_fixture.h"
#include "edit_preds.h"
#include "errors.h"
#include "plat_save.h"
#include "registers.h"
#include "startup_registration.h"
#include "stream_kinds.h"
#include "term_builder.h"
#include "test_folder.h"
#include "test_support.h"

namespace {

using namespace edit_key_test;

namespace fs = std::filesystem;

// Wide enough for the test folder's paths on the echo line.
void screen_200x24(int* w, int* h) {
  *w = 200;
  *h = 24;
}

// "^" in a text stands for the line end.
std::string with_line_ends(std::string s) {
  for (char& c : s)
    if (c == '^') c = EDIT_LINE_END;
  return s;
}

constexpr int C_X = 24, C_B = 2, C_C = 3, TAB = 9, C_V = 22, C_W = 23, RET = 13, BS = 8;

class EditFileTest : public EditKeyTest {
 protected:
  void SetUp() override {
    EditKeyTest::SetUp();
    edit_console.get_screen_size = screen_200x24;
    file_error_switch = 1;  // the session's nofileerrors
    init_edit_buffers();
    ASSERT_EQ(call(ROW_bi_e_create_1_161, {new_int(1000)}), SUCCEED);
    ASSERT_EQ(call(ROW_bi_e_init_1_108, {new_int(10)}), SUCCEED);
  }
  void TearDown() override {
    file_error_switch = 0;
    EditKeyTest::TearDown();
  }
  // C-X and the keys after it as the loop runs them: SUCCEED, FAIL, or the error code raised.
  // The echo line and the bells are counted from here.
  int ctlx(std::vector<int> typed) {
    keys.assign(typed.begin(), typed.end());
    user_text.clear();
    bells = 0;
    return press(C_X);
  }
  // The keys of a typed text.
  static std::vector<int> typed(const std::string& s, std::vector<int> after) {
    std::vector<int> v(s.begin(), s.end());
    v.insert(v.end(), after.begin(), after.end());
    return v;
  }
  static uint32_t cursor() { return cursor_offset(current_edit_buffer()); }
  std::string path(const std::string& name) const { return folder_.path(name); }
  std::string make(const std::string& name, const std::string& bytes) const { return folder_.make(name, bytes); }
  std::set<std::string> names() const { return folder_.names(); }
  std::string register_name(int b) const { return atom_name(atom_registers[b]); }
  void name_buffer(const std::string& p) { atom_registers[editor.current_buffer] = intern_atom_bytes(&f_, p.data(), p.size()); }

  SaveFolder folder_{"orvel_edit_files"};
};

const std::string ERASE_ANSWER = [] {
  std::string s;
  for (int i = 0; i < 21; i++) s += "\b \b";
  return s;
}();

// C-X C-W on the buffer a^b, the cursor after a: the answers typed, what the file holds after
// (a file t.pl that held "old\r\n" before, or none), the echo line after the name and the bells.
TEST_F(EditFileTest, WritingTheBuffer) {
  struct write_case {
    const char* what;
    bool existed;
    std::vector<int> answers;
    int result;
    std::string file;
    std::string echoed;
    int bells;
  } cases[] = {
      {"a new file", false, {}, SUCCEED, "a\nb", " WRITE....", 0},
      {"n leaves it", true, {'n'}, SUCCEED, "old\r\n", " Overwrite OK?(y/n):N", 0},
      {"y writes it", true, {'y'}, SUCCEED, "a\nb", " Overwrite OK?(y/n):Y" + ERASE_ANSWER + " WRITE....", 0},
      {"other keys read past", true, {'q', 13, 'Y'}, SUCCEED, "a\nb",
       " Overwrite OK?(y/n):Y" + ERASE_ANSWER + " WRITE....", 0},
  };
  for (const write_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(call(ROW_bi_e_new_0_134, {}), SUCCEED);
    insert(with_line_ends("a^b"));
    ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(1)}), SUCCEED);
    fs::remove(path("t.pl"));
    if (c.existed) make("t.pl", "old\r\n");
    std::vector<int> k = typed(path("t.pl"), {RET});
    k.insert(k.begin(), C_W);
    k.insert(k.end(), c.answers.begin(), c.answers.end());
    EXPECT_EQ(ctlx(k), c.result);
    EXPECT_EQ(user_text, "C-X ^WWrite file:" + path("t.pl") + c.echoed);
    EXPECT_EQ(bells, c.bells);
    EXPECT_EQ(file_bytes(path("t.pl")), c.file);
    EXPECT_EQ(names(), std::set<std::string>{"t.pl"});
    EXPECT_EQ(cursor(), 1u) << "the cursor back";
    EXPECT_EQ(text(), with_line_ends("a^b"));
    EXPECT_TRUE(keys.empty());
  }
}

// C-X C-W that writes nothing: the keys after C-X C-W, the result, the echo line after
// "C-X ^W" and the bells; t.pl ("old\r\n") is as it was and nothing is left beside it.
TEST_F(EditFileTest, WritesRefusedOrFailed) {
  struct refused_case {
    const char* what;
    std::string text;
    plat_save_step forced;
    std::vector<int> keys;
    int result;
    std::string echoed;
    int bells;
  };
  std::string t = path("t.pl");
  std::string fails = "Write file:" + t + " Overwrite OK?(y/n):Y" + ERASE_ANSWER + " WRITE.... ? cannot write";
  std::vector<int> name_y = typed(t, {RET, 'y'});
  refused_case cases[] = {
      {"an empty buffer", "", PLAT_SAVE_STEP_NONE, {}, FAIL, "", 0},
      {"^Z in the text", "a\x1a" "b", PLAT_SAVE_STEP_NONE, typed(t, {RET}), FAIL,
       "Write file:" + t + " ? cannot write: ^Z in text", 1},
      {"no name", "ab", PLAT_SAVE_STEP_NONE, {RET}, FAIL, "Write file:", 0},
      {"given up", "ab", PLAT_SAVE_STEP_NONE, {'x', 7}, FAIL, "Write file:x", 1},
      {"the edit stream", "ab", PLAT_SAVE_STEP_NONE, typed("edit", {RET}), FAIL, "Write file:edit ? cannot write", 1},
      {"create fails", "ab", PLAT_SAVE_STEP_CREATE, name_y, FAIL, fails, 1},
      {"a write fails", "ab", PLAT_SAVE_STEP_WRITE, name_y, FAIL, fails, 1},
      {"fsync fails", "ab", PLAT_SAVE_STEP_SYNC, name_y, FAIL, fails, 1},
      {"rename fails", "ab", PLAT_SAVE_STEP_RENAME, name_y, FAIL, fails, 1},
  };
  make("t.pl", "old\r\n");
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(call(ROW_bi_e_new_0_134, {}), SUCCEED);
    insert(c.text);
    plat_save_forced_failure = c.forced;
    std::vector<int> k = c.keys;
    k.insert(k.begin(), C_W);
    EXPECT_EQ(ctlx(k), c.result);
    plat_save_forced_failure = PLAT_SAVE_STEP_NONE;
    EXPECT_EQ(user_text, "C-X ^W" + c.echoed);
    EXPECT_EQ(bells, c.bells);
    EXPECT_EQ(file_bytes(t), "old\r\n");
    EXPECT_EQ(names(), std::set<std::string>{"t.pl"});
    EXPECT_EQ(text_length(current_edit_buffer()), c.text.size()) << "the text kept";
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(output_stack_index, 0) << "no stream left open";
    EXPECT_EQ(input_stack_index, 0);
  }
}

// The buffer's name is the input already typed: Enter alone writes it, BS edits it; the
// name stays the buffer's even when another is written.
TEST_F(EditFileTest, TheBufferNameAsInput) {
  insert("ab");
  name_buffer(path("t.pl"));
  EXPECT_EQ(ctlx({C_W, RET}), SUCCEED);
  EXPECT_EQ(user_text, "C-X ^WWrite file:" + path("t.pl") + " WRITE....");
  EXPECT_EQ(file_bytes(path("t.pl")), "ab");
  EXPECT_EQ(ctlx({C_W, BS, 'q', RET}), SUCCEED);
  EXPECT_EQ(user_text, "C-X ^WWrite file:" + path("t.pl") + "\b \bq WRITE....");
  EXPECT_EQ(file_bytes(path("t.pq")), "ab");
  EXPECT_EQ(register_name(0), path("t.pl"));
  edit_buffer* b = current_edit_buffer();
  EXPECT_EQ(slot_offset(b, b->mark), 2u) << "the mark stays at the end";
}

// C-X C-V and C-X TAB on the buffer xyz with the cursor after x: the file, the result, the
// text and cursor after, the buffer's name after (it was old.pl), the echo line after the
// name and the bells.
TEST_F(EditFileTest, VisitingAndInserting) {
  struct read_case {
    const char* what;
    int key;
    const char* name;
    std::string bytes;
    int result;
    std::string text;
    uint32_t at;
    const char* named;  // the buffer's name after: "" for the file's own
    std::string echoed;
  } cases[] = {
      {"CR LF lines", C_V, "crlf", "a\r\nb\r\n", SUCCEED, "a^b^", 0, "", ""},
      {"LF lines", C_V, "lf", "a\nbc", SUCCEED, "a^bc", 0, "", ""},
      {"a lone CR stays", C_V, "cr", "a\rb", SUCCEED, "a\rb", 0, "", ""},
      {"a missing file", C_V, "missing", "", FAIL, "xyz", 1, "old.pl", " ? not found"},
      {"^Z inside", C_V, "stop", "ab\x1a" "cd", FAIL, "ab", 0, "[]", " ? ^Z in file: read up to it"},
      {"^Z last", C_V, "mark", "ab\x1a", SUCCEED, "ab", 0, "", ""},
      {"inserted", TAB, "ins", "1\n2", SUCCEED, "x1^2yz", 1, "old.pl", ""},
      {"inserted, missing", TAB, "missing", "", FAIL, "xyz", 1, "old.pl", " ? not found"},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(call(ROW_bi_e_new_0_134, {}), SUCCEED);
    insert("xyz");
    ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(1)}), SUCCEED);
    name_buffer("old.pl");
    if (std::string(c.name) != "missing") make(c.name, c.bytes);
    std::vector<int> k = typed(path(c.name), {RET});
    k.insert(k.begin(), c.key);
    EXPECT_EQ(ctlx(k), c.result);
    EXPECT_EQ(text(), with_line_ends(c.text));
    EXPECT_EQ(cursor(), c.at);
    EXPECT_EQ(register_name(0), *c.named ? c.named : path(c.name));
    std::string prompt = c.key == C_V ? "C-X ^VVisit file:" : "C-X ^IInsert file:";
    EXPECT_EQ(user_text, prompt + path(c.name) + c.echoed);
    EXPECT_EQ(bells, c.echoed.empty() ? 0 : 1);
    EXPECT_EQ(output_stack_index, 0) << "no stream left open";
    EXPECT_EQ(input_stack_index, 0);
  }
}

// A file larger than the buffer: the copy stops with error 28 (the loop shows "Edit Buffer
// no space"), the streams are closed, and the buffer, which holds neither file now, names none.
TEST_F(EditFileTest, AVisitThatDoesNotFit) {
  name_buffer("old.pl");
  make("big", std::string(1500, 'a'));
  std::vector<int> k = typed(path("big"), {RET});
  k.insert(k.begin(), C_V);
  EXPECT_EQ(ctlx(k), 28);
  EXPECT_EQ(register_name(0), "[]");
  EXPECT_EQ(output_stack_index, 0);
  EXPECT_EQ(input_stack_index, 0);
  EXPECT_NE(editor.editor_flags & EDIT_BELL_BIT, 0u) << "the bell switch back on";
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// C-X C-B: the next buffer without a store gets one of the size asked and its window; an
// empty answer leaves it current without a store; a size the store cannot have goes back to
// the buffer the command started in; with every buffer in use nothing changes.
TEST_F(EditFileTest, NewBuffers) {
  atom_registers[1] = ATOM_ON;
  EXPECT_EQ(ctlx({C_B, '5', '0', '0', RET}), SUCCEED);
  EXPECT_EQ(editor.current_buffer, 1);
  EXPECT_EQ(current_edit_buffer()->store.size, 500u);
  EXPECT_EQ(register_name(1), "[]") << "no file in the new buffer";
  EXPECT_TRUE(contains(user_text, "C-X ^BEdit Buffer size:500")) << user_text;
  EXPECT_TRUE(contains(user_text, "Editor (Version 1.0) - 1")) << "its window drawn: " << user_text;

  EXPECT_EQ(ctlx({C_B, RET}), FAIL);
  EXPECT_EQ(editor.current_buffer, 2);
  EXPECT_EQ(current_edit_buffer()->store.slot, nullptr);
  EXPECT_EQ(code_of([&] { call(ROW_bi_e_insert_1_129, {new_int('a')}); }), 28) << "typing: Edit Buffer no space";

  EXPECT_EQ(ctlx({C_B, '0', RET}), FAIL);
  EXPECT_EQ(editor.current_buffer, 2) << "back where it started";
  EXPECT_TRUE(contains(user_text, "can't allocate buffer")) << user_text;
  EXPECT_EQ(bells, 1);

  for (int n = 2; n < EDIT_BUFFER_COUNT; n++) {
    ASSERT_EQ(call(ROW_bi_e_edit_2_106, {new_var(), new_int(n)}), SUCCEED);
    ASSERT_EQ(call(ROW_bi_e_create_1_161, {new_int(100)}), SUCCEED);
  }
  ASSERT_EQ(call(ROW_bi_e_edit_2_106, {new_var(), new_int(4)}), SUCCEED);
  EXPECT_EQ(ctlx({C_B}), FAIL);
  EXPECT_EQ(user_text, "C-X ^Bused all buffer !!");
  EXPECT_EQ(bells, 1);
  EXPECT_EQ(editor.current_buffer, 4);
}

// C-X C-C: refused when no other buffer has a store; a key other than y changes nothing; y
// frees the current buffer and shows the nearest one before it that has a store.
TEST_F(EditFileTest, FreeingBuffers) {
  EXPECT_EQ(ctlx({C_C}), FAIL);
  EXPECT_EQ(user_text, "C-X ^Cnow buffer only !!");
  EXPECT_EQ(bells, 1);
  for (int n : {2, 5}) {
    ASSERT_EQ(call(ROW_bi_e_edit_2_106, {new_var(), new_int(n)}), SUCCEED);
    ASSERT_EQ(call(ROW_bi_e_create_1_161, {new_int(100)}), SUCCEED);
  }
  EXPECT_EQ(ctlx({C_C, 'n'}), SUCCEED);
  EXPECT_EQ(user_text, "C-X ^Cnow buffer free ok?(y/n):n");
  EXPECT_EQ(editor.current_buffer, 5);
  EXPECT_NE(current_edit_buffer()->store.slot, nullptr);
  EXPECT_EQ(ctlx({C_C, 'y'}), SUCCEED);
  EXPECT_EQ(editor.current_buffer, 2);
  EXPECT_EQ(edit_buffers[5].store.slot, nullptr);
  EXPECT_TRUE(contains(user_text, "Editor (Version 1.0) - 2")) << user_text;
  EXPECT_EQ(ctlx({C_C, 'Y'}), SUCCEED);
  EXPECT_EQ(editor.current_buffer, 0);
  EXPECT_EQ(ctlx({C_C}), FAIL) << "buffer 0 alone again";
}

}  // namespace
