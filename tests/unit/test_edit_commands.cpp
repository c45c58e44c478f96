// The editor's key commands: key sequences run as the command loop runs them (the key in
// register 0, the one before in register 1), with the text, the cursor and the kill buffer
// they leave.
#include <deque>
#include <string>
#include <vector>

#include "adapters.h"
#include "builtin_table.h"
#include "edit_buffer.h"
#include "edit_commands.h"
#include "edit_console.h"
#include "edit_preds.h"
#include "editor_module.h"
#include "errors.h"
#include "registers.h"
#include "startup_registration.h"
#include "stream_kinds.h"
#include "term_builder.h"
#include "test_support.h"

namespace {

std::string user_text;
int user_put(int code, stream_object*) {
  user_text.push_back(static_cast<char>(code & 0xFF));
  return put_success(code);
}
int user_get(frame*, stream_object*) { return -1; }
void screen_40x24(int* w, int* h) {
  *w = 40;
  *h = 24;
}

// The console's keys, as d_keyin/1 and d_keypeek/1 give them, and the bells rung by ttyput/1.
std::deque<int> keys;
int bells;
step fake_keyin(frame* f) {
  entry_check(f);
  if (keys.empty()) raise_error(EDITOR_SESSION_END);  // the script ran out: no endless wait
  int k = keys.front();
  keys.pop_front();
  return unify_integer(arg_cell(f, 1, 0), k) ? SUCCEED : FAIL;
}
step fake_keypeek(frame* f) {
  entry_check(f);
  if (keys.empty()) return FAIL;
  return unify_integer(arg_cell(f, 1, 0), keys.front()) ? SUCCEED : FAIL;
}
int clears = 0;
step fake_clear(frame* f) {
  entry_check(f);
  clears++;
  return SUCCEED;
}
int scroll_first = 0;
step fake_scroll(frame* f) {
  entry_check(f);
  scroll_first = static_cast<int>(int_of(deref(*arg_cell(f, 2, 1))));
  return unify_integer(arg_cell(f, 2, 0), 1) ? SUCCEED : FAIL;
}
step fake_ttyput(frame* f) {
  entry_check(f);
  if (int_of(deref(*arg_cell(f, 1, 0))) == 7) bells++;
  return SUCCEED;
}

class EditCommandTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    intern_fixed_atoms(nullptr);
    static stream_object* user = new_stream(user_put, user_get, stream_close_nothing, ATOM_USER, STREAM_USER);
    static terminal_header terminal;
    terminal = terminal_header{user, ATOM_READ_PROMPT, nullptr};
    current_terminal = &terminal;
    make_startup_streams();
    make_standard_streams();
    reset_edit_buffers();
    reset_registers();
    connect_editor_layer();
    saved_keyin_ = kernel_builtin_rows[ROW_bi_d_keyin_1_230].entry;
    saved_keypeek_ = kernel_builtin_rows[ROW_bi_d_keypeek_1_232].entry;
    saved_ttyput_ = kernel_builtin_rows[ROW_bi_ttyput_1_67].entry;
    provide_builtin_entry(ROW_bi_d_keyin_1_230, fake_keyin);
    provide_builtin_entry(ROW_bi_d_keypeek_1_232, fake_keypeek);
    provide_builtin_entry(ROW_bi_ttyput_1_67, fake_ttyput);
    saved_scroll_ = kernel_builtin_rows[ROW_bi_d_scroll_2_228].entry;
    provide_builtin_entry(ROW_bi_d_scroll_2_228, fake_scroll);
    saved_clear_ = kernel_builtin_rows[ROW_bi_d_clear_0_220].entry;
    provide_builtin_entry(ROW_bi_d_clear_0_220, fake_clear);
    clears = 0;
    scroll_first = 0;
    keys.clear();
    bells = 0;
    use_stdio_edit_console();
    edit_console.get_screen_size = screen_40x24;
    user_text.clear();
    f_ = frame{};
    entry_check(&f_);
    run_module_init(&f_, &editor_commands_module);  // the loop reads its status atoms
    init_edit_buffers();
    ASSERT_EQ(call(ROW_bi_e_create_1_161, {new_int(1000)}), SUCCEED);
    ASSERT_EQ(call(ROW_bi_e_init_1_108, {new_int(10)}), SUCCEED);
  }
  void TearDown() override {
    provide_builtin_entry(ROW_bi_d_keyin_1_230, saved_keyin_);
    provide_builtin_entry(ROW_bi_d_keypeek_1_232, saved_keypeek_);
    provide_builtin_entry(ROW_bi_ttyput_1_67, saved_ttyput_);
    provide_builtin_entry(ROW_bi_d_scroll_2_228, saved_scroll_);
    provide_builtin_entry(ROW_bi_d_clear_0_220, saved_clear_);
    reset_edit_buffers();
    reset_registers();
    use_stdio_edit_console();
    close_all_streams();
    EngineTest::TearDown();
  }
  step call(int row, std::initializer_list<cell*> args) {
    return call_builtin(&f_, kernel_builtin_rows[row].entry, args);
  }
  // One key as the loop runs it: SUCCEED, FAIL, or the error code raised.
  int press(int key) {
    integer_registers[1] = integer_registers[0];
    integer_registers[0] = key;
    int result = FAIL;
    int error = code_of([&] { result = static_cast<int>(dispatch_editor_key(&f_, key)); });
    return error ? error : result;
  }
  static void insert(const std::string& codes) {
    for (char c : codes) insert_code(static_cast<unsigned char>(c));
  }
  static std::string text() {
    edit_buffer* b = current_edit_buffer();
    std::string s;
    uint32_t at = cursor_offset(b), mark = b->mark;
    while (step_cursor_back()) {
    }
    b->mark = b->store_end;
    for (int c; (c = read_edit_char()) != EDIT_EOF_CODE;) s.push_back(static_cast<char>(c));
    while (cursor_offset(b) > at) step_cursor_back();
    b->mark = mark;
    return s;
  }
  static std::string killed() {
    std::string s;
    for (uint32_t i = 0; i < edit_kill.count; i++) s.push_back(static_cast<char>(edit_kill.code[i]));
    return s;
  }

  frame f_{};
  pred_fn saved_keyin_ = nullptr, saved_keypeek_ = nullptr, saved_ttyput_ = nullptr, saved_scroll_ = nullptr,
          saved_clear_ = nullptr;
};

constexpr int C_A = 1, C_B = 2, C_D = 4, C_E = 5, C_F = 6, C_H = 8, TAB = 9, C_K = 11, C_M = 13,
              C_N = 14, C_O = 15, C_P = 16, C_W = 23, C_Y = 25, UNDO_KEY = 31;

// Key sequences from a cursor offset: the text, cursor and kill buffer after them. "^" in a
// text stands for the line end.
TEST_F(EditCommandTest, KeySequences) {
  struct key_case {
    std::string text;
    uint32_t from;
    std::vector<int> keys;
    std::string after;
    uint32_t at;
    std::string kill;
  } cases[] = {
      {"ab^cd^ef", 3, {C_K, C_K}, "ab^ef", 3, "cd^"},            // the line and its end
      {"ab^cd^ef", 3, {C_K, C_K, C_Y}, "ab^cd^ef", 6, "cd^"},    // and back
      {"ab^cd^ef", 3, {C_K, C_F, C_K}, "ab^^", 4, "ef"},         // C-F ends the run
      {"abcdefgh^ab^abcdefgh", 6, {C_N, C_N}, "abcdefgh^ab^abcdefgh", 18, ""},  // column 7 kept
      {"abcdefgh^ab^abcdefgh", 18, {C_P, C_N}, "abcdefgh^ab^abcdefgh", 18, ""},
      {"abcdefgh^ab^abcdefgh", 6, {UNDO_KEY, C_N}, "abcdefgh^ab^abcdefgh", 14, ""},  // column 3
      {"ab", 1, {C_O}, "a^b", 1, ""},
      {"ab", 1, {TAB, C_M}, "a\t^b", 3, ""},
      {"abc^def", 5, {C_A}, "abc^def", 4, ""},
      {"abc^def", 1, {C_E}, "abc^def", 3, ""},
      {"abc", 2, {C_H, C_B, C_D}, "c", 0, ""},
      {"abcdef", 1, {C_W}, "bcdef", 0, "a"},                      // mark at the start
  };
  for (const key_case& c : cases) {
    SCOPED_TRACE(c.text + " from " + std::to_string(c.from));
    reset_registers();
    ASSERT_EQ(call(ROW_bi_e_new_0_134, {}), SUCCEED);
    ASSERT_EQ(call(ROW_bi_e_kill_0_155, {}), SUCCEED);
    std::string t = c.text;
    for (char& ch : t)
      if (ch == '^') ch = EDIT_LINE_END;
    insert(t);
    ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(0)}), SUCCEED);
    ASSERT_EQ(call(ROW_bi_e_mark_0_148, {}), SUCCEED);
    ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(c.from)}), SUCCEED);
    for (int k : c.keys) EXPECT_EQ(press(k), SUCCEED) << "key " << k;
    std::string after = c.after;
    for (char& ch : after)
      if (ch == '^') ch = EDIT_LINE_END;
    std::string kill = c.kill;
    for (char& ch : kill)
      if (ch == '^') ch = EDIT_LINE_END;
    EXPECT_EQ(text(), after);
    EXPECT_EQ(cursor_offset(current_edit_buffer()), c.at);
    EXPECT_EQ(killed(), kill);
  }
}

// C-C goes round to the next buffer with a store and opens its window; C-L recenters and
// redraws; a key without a command raises 199; a printable key inserts itself.
TEST_F(EditCommandTest, BuffersRecenterAndUndefinedKeys) {
  EXPECT_EQ(press(3), SUCCEED);
  EXPECT_EQ(editor.current_buffer, 0) << "no other buffer has a store";
  ASSERT_EQ(call(ROW_bi_e_edit_2_106, {new_var(), new_int(5)}), SUCCEED);
  ASSERT_EQ(call(ROW_bi_e_create_1_161, {new_int(100)}), SUCCEED);
  ASSERT_EQ(call(ROW_bi_e_edit_2_106, {new_var(), new_int(0)}), SUCCEED);
  user_text.clear();
  EXPECT_EQ(press(3), SUCCEED);
  EXPECT_EQ(editor.current_buffer, 5);
  EXPECT_EQ(user_text, "Orvel-Prolog2 Editor (Version 1.0) - 5") << "its window opened";
  EXPECT_EQ(press(3), SUCCEED);
  EXPECT_EQ(editor.current_buffer, 0);

  insert(std::string(8, EDIT_LINE_END));
  ASSERT_EQ(current_edit_buffer()->cursor_row, 9);
  EXPECT_EQ(press(12), SUCCEED);
  EXPECT_EQ(current_edit_buffer()->cursor_row, 5) << "half of 10 rows";

  EXPECT_EQ(press('x'), SUCCEED);
  EXPECT_EQ(text_length(current_edit_buffer()), 9u);
  for (int key : {0, 7, 10, 20, 21}) EXPECT_EQ(press(key), EDITOR_UNDEFINED_COMMAND) << key;
  EXPECT_STREQ(editor_error_text(199), "Undefined command");
  EXPECT_STREQ(editor_error_text(255), "end");
  EXPECT_STREQ(editor_error_text(2), "Unexpected error occurs");
}

// Searches typed on the echo line of a 40-column window, on the text xabyab: the keys typed
// (the command's key first), where the cursor ends, and what the echo line was given.
TEST_F(EditCommandTest, TypedSearches) {
  constexpr int C_G = 7, C_Q = 17, C_R = 18, C_S = 19, ESC = 27, BS = 8;
  insert("xabyab");
  struct search_case {
    uint32_t from;
    std::vector<int> typed;
    int result;
    uint32_t at;
    std::string echoed;
    int bells;
  } cases[] = {
      {0, {C_S, 'a', 'b', ESC}, SUCCEED, 3, "Search:ab$", 0},
      {3, {C_S, C_S}, SUCCEED, 6, "Search:ab$", 0},                      // the last text again
      {6, {C_R, 'a', 'b', ESC}, SUCCEED, 4, "Reverse Search:ab$", 0},
      {2, {C_S, 'x', 'y', 'z', ESC}, SUCCEED, 2, "Search:xyz$Fail Search:xyz$", 0},
      {0, {C_S, 'a', BS, 'y', ESC}, SUCCEED, 4, "Search:a\b \by$", 0},
      {0, {C_S, BS, 1, 'b', ESC}, SUCCEED, 3, "Search:b$", 2},            // nothing to erase; ^A refused
      {0, {C_S, C_Q, 1, ESC}, SUCCEED, 0, "Search:^A$Fail Search:^A$", 0},  // C-Q takes ^A
      {0, {C_S, 'a', C_G}, FAIL, 0, "Search:a", 1},
      {0, {C_Q, 1}, SUCCEED, 1, "", 0},                                   // C-Q inserts any key
  };
  for (const search_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << ", " << c.typed.size() << " keys, " << c.echoed);
    ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(c.from)}), SUCCEED);
    keys.assign(c.typed.begin() + 1, c.typed.end());
    user_text.clear();
    bells = 0;
    EXPECT_EQ(press(c.typed[0]), c.result);
    EXPECT_EQ(cursor_offset(current_edit_buffer()), c.at);
    EXPECT_EQ(user_text, c.echoed);
    EXPECT_EQ(bells, c.bells);
    EXPECT_TRUE(keys.empty());
  }
  EXPECT_EQ(text(), "\x01xabyab") << "only C-Q changed the text";
}

// The prefix keys on a window of 10 rows: C-X takes the key after it upper-cased, ESC as
// typed; the leaving commands set the console's scrolling region and abort (255).
TEST_F(EditCommandTest, PrefixKeys) {
  constexpr int C_X = 24, ESC = 27;
  insert("abcdef");
  ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(4)}), SUCCEED);
  ASSERT_EQ(call(ROW_bi_e_mark_0_148, {}), SUCCEED);
  ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(1)}), SUCCEED);
  struct prefix_case {
    std::vector<int> typed;
    int result;
    std::string echoed;
    uint32_t at, mark;
    int scroll_first;
  } cases[] = {
      {{C_X, 24}, SUCCEED, "C-X ^X", 4, 1, 0},     // cursor and mark exchanged
      {{C_X, 8}, SUCCEED, "C-X ^H", 0, 6, 0},      // the whole text is the region
      {{C_X, 26}, 255, "C-X ^Z", 0, 6, 1},         // leave: the whole console scrolls
      {{C_X, 'z'}, 255, "C-X Z", 0, 6, 12},        // leave, the window kept above row 12
      {{C_X, 'q'}, EDITOR_UNDEFINED_COMMAND, "C-X Q", 0, 6, 0},
      {{ESC, 'f'}, EDITOR_UNDEFINED_COMMAND, "M-f", 0, 6, 0},
  };
  for (const prefix_case& c : cases) {
    SCOPED_TRACE(c.echoed);
    keys.assign(c.typed.begin() + 1, c.typed.end());
    user_text.clear();
    scroll_first = 0;
    EXPECT_EQ(press(c.typed[0]), c.result);
    EXPECT_EQ(user_text, c.echoed);
    edit_buffer* b = current_edit_buffer();
    EXPECT_EQ(cursor_offset(b), c.at);
    EXPECT_EQ(slot_offset(b, b->mark), c.mark);
    EXPECT_EQ(scroll_first, c.scroll_first);
  }
}

// The loop on the keys a, b, C-J (no command), C-D at the end (fails), C-X C-Z: the text
// typed, one message and one bell, and the session's end by the abort.
TEST_F(EditCommandTest, CommandLoopRunsUntilLeaving) {
  keys.assign({'a', 'b', 10, 4, 24, 26});
  user_text.clear();
  EXPECT_EQ(code_of([&] { run_editor_command_loop(&f_); }), 0) << "ended by the loop itself";
  EXPECT_EQ(text(), "ab");
  EXPECT_EQ(user_text, "Undefined commandC-X ^Z");
  EXPECT_EQ(bells, 1);
  EXPECT_EQ(scroll_first, 1);
  EXPECT_EQ(integer_registers[0], 24);
  EXPECT_EQ(integer_registers[1], 4);
}

// A buffer without a store asks for its size until the answer is an integer; an empty
// answer gives up; a buffer with a store asks nothing. The console is cleared each time.
TEST_F(EditCommandTest, PreparingABuffer) {
  ASSERT_EQ(call(ROW_bi_e_edit_2_106, {new_var(), new_int(2)}), SUCCEED);
  atom_registers[2] = ATOM_ON;
  keys.assign({'a', 'b', 'c', 13, '2', '0', '0', '0', 13});
  user_text.clear();
  EXPECT_TRUE(prepare_edit_buffer(&f_));
  EXPECT_EQ(user_text, "Edit Buffer size:abcEdit Buffer size:2000");
  EXPECT_EQ(bells, 1);
  EXPECT_EQ(current_edit_buffer()->store.size, 2000u);
  EXPECT_EQ(atom_registers[2], static_cast<word>(ATOM_NIL)) << "no file in the new buffer";

  user_text.clear();
  EXPECT_TRUE(prepare_edit_buffer(&f_));
  EXPECT_EQ(user_text, "") << "it has a store";

  ASSERT_EQ(call(ROW_bi_e_edit_2_106, {new_var(), new_int(3)}), SUCCEED);
  keys.assign({13});
  EXPECT_FALSE(prepare_edit_buffer(&f_));
  EXPECT_EQ(current_edit_buffer()->store.slot, nullptr);
  EXPECT_EQ(clears, 3);
}

}  // namespace
