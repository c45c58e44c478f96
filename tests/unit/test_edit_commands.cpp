// The editor's key commands: key sequences run as the command loop runs them (the key in
// register 0, the one before in register 1), with the text, the cursor and the kill buffer
// they leave.
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adapters.h"
#include "builtin_table.h"
#include "edit_buffer.h"
#include "edit_commands.h"
#include "edit_console.h"
#include "edit_key_fixture.h"
#include "edit_preds.h"
#include "editor_module.h"
#include "errors.h"
#include "plat_save.h"
#include "proc_table.h"
#include "registers.h"
#include "startup_registration.h"
#include "stream_kinds.h"
#include "term_builder.h"
#include "test_support.h"

namespace {

using namespace edit_key_test;

void screen_40x24(int* w, int* h) {
  *w = 40;
  *h = 24;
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

class EditCommandTest : public EditKeyTest {
 protected:
  void SetUp() override {
    EditKeyTest::SetUp();
    replace_row(ROW_bi_d_scroll_2_228, fake_scroll);
    replace_row(ROW_bi_d_clear_0_220, fake_clear);
    clears = 0;
    scroll_first = 0;
    edit_console.get_screen_size = screen_40x24;
    run_module_init(&f_, &editor_commands_module);  // the loop reads its status atoms
    init_edit_buffers();
    ASSERT_EQ(call(ROW_bi_e_create_1_161, {new_int(1000)}), SUCCEED);
    ASSERT_EQ(call(ROW_bi_e_init_1_108, {new_int(10)}), SUCCEED);
  }
  static std::string killed() {
    std::string s;
    for (uint32_t i = 0; i < edit_kill.count; i++) s.push_back(static_cast<char>(edit_kill.code[i]));
    return s;
  }
  // A case's text with "^" standing for the line end.
  static std::string lines(std::string s) {
    for (char& ch : s)
      if (ch == '^') ch = EDIT_LINE_END;
    return s;
  }
  // The case's text inserted, the mark at its start and the cursor at from.
  void place_text(const std::string& text, uint32_t from) {
    insert(lines(text));
    ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(0)}), SUCCEED);
    ASSERT_EQ(call(ROW_bi_e_mark_0_148, {}), SUCCEED);
    ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(from)}), SUCCEED);
  }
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
    ASSERT_NO_FATAL_FAILURE(place_text(c.text, c.from));
    for (int k : c.keys) EXPECT_EQ(press(k), SUCCEED) << "key " << k;
    EXPECT_EQ(text(), lines(c.after));
    EXPECT_EQ(cursor_offset(current_edit_buffer()), c.at);
    EXPECT_EQ(killed(), lines(c.kill));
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

// The search text is kept as an atom, which never holds a zero byte: a code 0 typed after C-Q
// (alone, or after a lead byte as a double-byte code) is name/2's error 9, and the last
// search's text stays for the next C-S C-S.
TEST_F(EditCommandTest, SearchTextWithCodeZeroIsRefused) {
  constexpr int C_Q = 17, C_S = 19, ESC = 27;
  insert("xabyab");
  keys = {'a', 'b', ESC};
  ASSERT_EQ(press(C_S), SUCCEED);
  word last = atom_registers[10];
  for (const std::vector<int>& typed : {std::vector<int>{'a', C_Q, 0, ESC}, std::vector<int>{C_Q, 0x8100, ESC}}) {
    keys.assign(typed.begin(), typed.end());
    EXPECT_EQ(press(C_S), ERR_TYPE);
    EXPECT_EQ(atom_registers[10], last);
    EXPECT_TRUE(keys.empty());
  }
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
      {{ESC, 'z'}, EDITOR_UNDEFINED_COMMAND, "M-z", 0, 6, 0},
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

// The module's data once initialised: its predicates, a status told from an error code of the
// same value word, the code list of the last special key, and the control keys with commands.
TEST_F(EditCommandTest, ModuleData) {
  for (const char* name : {"edit", "editall"})
    EXPECT_NE(find_live_proc(intern_atom(nullptr, name), 0), nullptr) << name;
  EXPECT_NE(find_live_proc(intern_atom(nullptr, "edit"), 1), nullptr);
  word succ = editor_atom(EA_SUCC);
  EXPECT_EQ(succ, static_cast<word>(ATOM_SUCC));
  EXPECT_EQ(editor_status_of(atom_cell(succ)), STATUS_SUCCEEDED);
  EXPECT_EQ(editor_status_of(atom_cell(editor_atom(EA_FAIL))), STATUS_FAILED);
  EXPECT_EQ(editor_status_of(int_cell(succ)), STATUS_ERROR) << "an error code, not the atom";
  EXPECT_EQ(editor_status_of(int_cell(255)), STATUS_SESSION_END);
  const cell* esc_less = bound_key_codes(BOUND_KEY_COUNT - 1);
  ASSERT_TRUE(is_list(*esc_less));
  const cell* pair = ptr_of(*esc_less);
  EXPECT_EQ(int_of(pair[0]), 27);
  ASSERT_TRUE(is_list(pair[1]));
  EXPECT_EQ(int_of(ptr_of(pair[1])[0]), 60);
  EXPECT_EQ(atom_of(ptr_of(pair[1])[1]), static_cast<word>(ATOM_NIL));
  int commands = 0;
  for (int key = 0; key < 32; key++) commands += editor_key_command(key) != CMD_NONE;
  EXPECT_EQ(commands, 25);
  EXPECT_EQ(editor_key_command(30), CMD_ROW_UP);
  EXPECT_TRUE(ctlx_key_bound('S'));
  EXPECT_FALSE(ctlx_key_bound(19)) << "C-S comes after the table";
  EXPECT_TRUE(meta_key_bound('W'));
}

// The commands after ESC, typed as the loop runs them (each key taken in turn, the ones a
// command reads itself taken by it): the text, cursor, mark and kill buffer they leave, and
// the result of the last command. "^" in a text stands for the line end. Every case starts
// with the mark at the start and the kill buffer holding "old".
TEST_F(EditCommandTest, MetaKeySequences) {
  constexpr int ESC = 27, BS = 8;
  struct meta_case {
    std::string text;
    uint32_t from;
    std::vector<int> typed;
    std::string after;
    uint32_t at, mark;
    std::string kill;
    int result;
  } cases[] = {
      {"hELLO", 0, {ESC, 'c'}, "Hello", 5, 5, "old", SUCCEED},  // the mark goes with the codes
      {"12ab", 0, {ESC, 'c'}, "12Ab", 4, 0, "old", SUCCEED},        // digits stepped over
      {"x ..", 1, {ESC, 'c'}, "x ..", 4, 0, "old", SUCCEED},        // no letter: stepped over
      {"ab cD ef", 2, {ESC, 'u'}, "ab CD ef", 5, 0, "old", SUCCEED},
      {"AB CD EF", 0, {ESC, 'l', ESC, 'l'}, "ab cd EF", 5, 5, "old", SUCCEED},
      {"ab cd ef", 0, {ESC, 'f', ESC, 'f'}, "ab cd ef", 5, 0, "old", SUCCEED},
      {"ab cd ef", 7, {ESC, 'b', ESC, 'b'}, "ab cd ef", 3, 0, "old", SUCCEED},
      {"ab cd ef", 0, {ESC, 'd', ESC, 'd'}, " ef", 0, 0, "ab cd", SUCCEED},
      {"ab cd ef", 0, {ESC, 'd', ESC, 'd', 25}, "ab cd ef", 5, 5, "ab cd", SUCCEED},  // C-Y
      {"ab^cd ef", 0, {11, 11, ESC, 'd'}, " ef", 0, 0, "ab^cd", SUCCEED},  // after C-K C-K
      {"ab cd ef", 0, {ESC, 'd', 6, ESC, 'd'}, "  ef", 1, 0, "cd", SUCCEED},  // C-F between
      {"ab cd ef", 0, {ESC, 'd', 5, ESC, BS}, " cd ", 4, 0, "ab", SUCCEED},  // BS keeps no kill
      {"ab cd", 4, {ESC, BS}, "ab d", 3, 0, "old", SUCCEED},         // from inside the word
      {"a.^bc.^", 4, {ESC, 'a'}, "a.^bc.^", 3, 0, "old", SUCCEED},
      {"a.^^^bc", 6, {ESC, 'a'}, "a.^^^bc", 5, 0, "old", SUCCEED},  // over the blank lines
      {"a.^bc.^", 3, {ESC, 'a'}, "a.^bc.^", 0, 0, "old", FAIL},    // the first clause
      {"ab.^cd.^", 1, {ESC, 'a'}, "ab.^cd.^", 0, 0, "old", FAIL},
      {"ab. c.^d", 0, {ESC, 'e'}, "ab. c.^d", 7, 0, "old", SUCCEED},
      {"ab. c.d", 0, {ESC, 'e'}, "ab. c.d", 7, 0, "old", FAIL},    // no full stop at a line end
      {"abcdef", 3, {ESC, '<'}, "abcdef", 0, 3, "old", SUCCEED},
      {"abcdef", 3, {ESC, '>'}, "abcdef", 6, 3, "old", SUCCEED},
      {"abcdef", 3, {ESC, ' '}, "abcdef", 3, 3, "old", SUCCEED},
      {"abcdef", 3, {ESC, 'v'}, "abcef", 3, 0, "old", SUCCEED},
      {"abcdef", 6, {ESC, 'v'}, "abcdef", 6, 0, "old", FAIL},
      // Replacing: the cursor goes back where the command began.
      {"ab ab ab", 0, {ESC, 'q', 'a', 'b', ESC, 'X', ESC, ' ', BS, '!'}, "X ab X", 0, 1, "old", SUCCEED},
      {"zab ab ab", 1, {ESC, 'q', 'a', 'b', ESC, 'X', ESC, BS, ' ', BS}, "zab X ab", 1, 0, "old", SUCCEED},
      {"ab ab ab", 1, {ESC, 'r', 'a', 'b', ESC, 'X', 'Y', ESC}, "ab XY XY", 1, 0, "old", SUCCEED},
      {"a a", 0, {ESC, 'r', 'a', ESC, 'a', 'a', ESC}, "aa aa", 0, 2, "old", SUCCEED},  // ends
      {"ab ab", 0, {ESC, 'r', 'a', 'b', ESC, ESC}, " ", 0, 0, "old", SUCCEED},  // to nothing
      {"ab ab", 0, {ESC, 'q', 'a', 'b', ESC, ESC, ' ', 'z'}, "z ab", 1, 1, "old", SUCCEED},
      // Any other key ends the replace and runs as the next command: z inserted at the start.
      {"ab ab", 0, {ESC, 'q', 'a', 'b', ESC, 'X', ESC, 'z'}, "zab ab", 1, 1, "old", SUCCEED},
      {"ab ab", 0, {ESC, 'q', ESC}, "ab ab", 0, 0, "old", FAIL},   // an empty pattern
      {"ab ab", 0, {ESC, 'q', 'a', 7}, "ab ab", 0, 0, "old", FAIL},  // given up with C-G
  };
  for (const meta_case& c : cases) {
    std::string typed;
    for (int k : c.typed) typed += k == ESC ? std::string("ESC ") : k < 32 ? "^" + std::to_string(k) + " " : std::string(1, static_cast<char>(k)) + " ";
    SCOPED_TRACE(c.text + " from " + std::to_string(c.from) + ": " + typed);
    reset_registers();
    ASSERT_EQ(call(ROW_bi_e_new_0_134, {}), SUCCEED);
    ASSERT_EQ(call(ROW_bi_e_kill_0_155, {}), SUCCEED);
    insert("old");
    ASSERT_EQ(call(ROW_bi_e_backward_1_115, {new_int(3)}), SUCCEED);
    ASSERT_EQ(call(ROW_bi_e_kill_1_154, {new_int(3)}), SUCCEED);
    ASSERT_EQ(call(ROW_bi_e_delete_1_153, {new_int(3)}), SUCCEED);
    ASSERT_NO_FATAL_FAILURE(place_text(c.text, c.from));
    keys.assign(c.typed.begin(), c.typed.end());
    int result = SUCCEED;
    while (!keys.empty()) {
      EXPECT_EQ(result, SUCCEED) << "only the last command may fail";
      int k = keys.front();
      keys.pop_front();
      result = press(k);
    }
    EXPECT_EQ(result, c.result);
    edit_buffer* b = current_edit_buffer();
    EXPECT_EQ(text(), lines(c.after));
    EXPECT_EQ(cursor_offset(b), c.at);
    EXPECT_EQ(slot_offset(b, b->mark), c.mark);
    EXPECT_EQ(killed(), lines(c.kill));
  }
}

// What the replace shows and asks: the two texts on the echo line, each followed by "$", and
// a bell at each match it asks about; the empty pattern rings once and reads nothing more.
TEST_F(EditCommandTest, ReplaceEchoAndBells) {
  constexpr int ESC = 27;
  insert("ab ab");
  ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(0)}), SUCCEED);
  struct echo_case {
    std::vector<int> typed;
    std::string echoed;
    int bells;
    size_t left;
  } cases[] = {
      {{'q', 'a', 'b', ESC, 'c', ESC, 8, 8}, "M-qQuery replace$ab$c$", 2, 0},
      {{'r', 'z', ESC, 'c', ESC}, "M-rReplace$z$c$", 0, 0},
      {{'q', ESC, 'x', ESC}, "M-qQuery replace$", 1, 2},
  };
  for (const echo_case& c : cases) {
    SCOPED_TRACE(c.echoed);
    keys.assign(c.typed.begin(), c.typed.end());
    user_text.clear();
    bells = 0;
    press(ESC);
    // The echo line also gets the window redrawn at each question: keep only its echo.
    EXPECT_NE(user_text.find(c.echoed), std::string::npos) << user_text;
    EXPECT_EQ(bells, c.bells);
    EXPECT_EQ(keys.size(), c.left);
    EXPECT_EQ(text(), "ab ab");
  }
}

// The window commands on a 24-row console (window 10 rows): ESC + and ESC - by one row, a
// one-row window kept, the console rows below the old window blanked; ESC W all but the title
// and echo lines; ESC N and ESC T with their messages; ESC M shows the mark until a key.
int cleared_rows[4], cleared_count;
int cursor_row_asked;
step fake_cursor(frame* f) {
  entry_check(f);
  cursor_row_asked = static_cast<int>(int_of(deref(*arg_cell(f, 2, 1))));
  return SUCCEED;
}
step fake_cleol(frame* f) {
  entry_check(f);
  if (cleared_count < 4) cleared_rows[cleared_count++] = cursor_row_asked;
  return SUCCEED;
}
step fake_screen(frame* f) {
  entry_check(f);
  return unify_integer(arg_cell(f, 2, 0), 40) && unify_integer(arg_cell(f, 2, 1), 24) ? SUCCEED : FAIL;
}

TEST_F(EditCommandTest, MetaWindowAndMark) {
  constexpr int ESC = 27;
  replace_row(ROW_bi_d_cursor_2_224, fake_cursor);
  replace_row(ROW_bi_d_cleol_0_221, fake_cleol);
  replace_row(ROW_bi_d_screen_2_227, fake_screen);
  auto meta = [&](int key) {
    keys.assign({key});
    return press(ESC);
  };
  edit_buffer* b = current_edit_buffer();
  EXPECT_EQ(meta('+'), SUCCEED);
  EXPECT_EQ(b->window_height, 11);
  cleared_count = 0;
  EXPECT_EQ(meta('-'), SUCCEED);
  EXPECT_EQ(b->window_height, 10);
  ASSERT_EQ(cleared_count, 2);
  EXPECT_EQ(cleared_rows[0], 12);
  EXPECT_EQ(cleared_rows[1], 13);
  EXPECT_EQ(meta('w'), SUCCEED);
  EXPECT_EQ(b->window_height, 22);
  ASSERT_EQ(call(ROW_bi_e_init_1_108, {new_int(1)}), SUCCEED);
  cleared_count = 0;
  EXPECT_EQ(meta('-'), SUCCEED);
  EXPECT_EQ(b->window_height, 1) << "a window keeps one row";
  ASSERT_EQ(cleared_count, 2);
  EXPECT_EQ(cleared_rows[0], 2);
  EXPECT_EQ(cleared_rows[1], 3);
  ASSERT_EQ(call(ROW_bi_e_init_1_108, {new_int(10)}), SUCCEED);

  insert(std::string(30, EDIT_LINE_END));
  ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(0)}), SUCCEED);
  user_text.clear();
  EXPECT_EQ(meta('n'), SUCCEED);
  EXPECT_GT(cursor_offset(b), 0u);
  EXPECT_NE(user_text.find("Next"), std::string::npos);
  user_text.clear();
  EXPECT_EQ(meta('t'), SUCCEED);
  EXPECT_NE(user_text.find("Previous"), std::string::npos);

  ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(4)}), SUCCEED);
  ASSERT_EQ(call(ROW_bi_e_mark_0_148, {}), SUCCEED);
  ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(20)}), SUCCEED);
  keys.assign({'m', 'k'});
  user_text.clear();
  EXPECT_EQ(press(ESC), SUCCEED);
  EXPECT_TRUE(keys.empty()) << "the key after the message is read";
  EXPECT_NE(user_text.find("Hit Any key"), std::string::npos);
  EXPECT_EQ(cursor_offset(b), 20u);
  EXPECT_EQ(slot_offset(b, b->mark), 4u);
  for (int key : {int{'g'}, int{'x'}, int{'z'}, int{'Z'}, 1, int{'.'}}) EXPECT_EQ(meta(key), EDITOR_UNDEFINED_COMMAND) << key;

}

// C-X C-L where the compile cannot succeed, in a folder of its own with a stand-in compiler
// first on PATH that leaves a trace, exits with a status and writes nothing. A byte-code file
// left from before is deleted before the compiler runs, so nothing is loaded; a source that
// cannot be written, or an old byte-code file that cannot go, stops the command before the
// compiler. The cursor and the mark are put back in every case. C-X l and C-X L are no
// commands.
TEST_F(EditCommandTest, CompileThatCannotLoad) {
  namespace fs = std::filesystem;
  constexpr int C_X = 24;
  fs::path dir = fs::temp_directory_path() / ("orvel_edit_compile" + std::to_string(sizeof(void*)) + "_" +
                                              std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "bin");
  fs::path old_cwd = fs::current_path();
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  fs::current_path(dir);
  setenv("PATH", (dir / "bin").c_str(), 1);
  file_error_switch = 1;  // the session's nofileerrors
  auto stub = [&](int status) {
    std::ofstream(dir / "bin" / "orvelpc") << "#!/bin/sh\necho \"$@\" >> ran\nexit " << status << "\n";
    fs::permissions(dir / "bin" / "orvelpc", fs::perms::owner_all);
  };
  auto read = [&](const char* name) {
    std::ifstream in(dir / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  insert("cp(1).");
  ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(2)}), SUCCEED);
  ASSERT_EQ(call(ROW_bi_e_mark_0_148, {}), SUCCEED);
  ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(4)}), SUCCEED);
  struct compile_case {
    const char* what;
    int status;        // the stand-in's exit status
    bool stale;        // a byte-code file there before
    bool stale_stays;  // ... one that cannot be deleted (a folder with a file in it)
    bool unwritable;   // the source cannot be written
    std::string ran;   // the stand-in's arguments, when it ran
  } cases[] = {
      {"compiler fails, stale file", 1, true, false, false, "-p tmp0000.00 /byte /no_module /NOM\n"},
      {"compiler writes nothing", 0, false, false, false, "-p tmp0000.00 /byte /no_module /NOM\n"},
      {"stale file stays", 0, true, true, false, ""},
      {"source not written", 0, false, false, true, ""},
  };
  for (const compile_case& c : cases) {
    SCOPED_TRACE(c.what);
    stub(c.status);
    fs::remove(dir / "ran");
    fs::remove(dir / "tmp0000.00");
    if (c.stale_stays) {
      fs::create_directories(dir / "tmp0000.b");
      std::ofstream(dir / "tmp0000.b" / "x") << "x";
    } else if (c.stale) {
      std::ofstream(dir / "tmp0000.b") << "module(tmp0000,0,0,0,0,0,[stale,0,0]).\n";
    }
    plat_save_forced_failure = c.unwritable ? PLAT_SAVE_STEP_CREATE : PLAT_SAVE_STEP_NONE;
    keys.assign({12});
    bells = 0;
    user_text.clear();
    EXPECT_EQ(press(C_X), FAIL);
    plat_save_forced_failure = PLAT_SAVE_STEP_NONE;
    EXPECT_GE(bells, 1);
    EXPECT_EQ(read("ran"), c.ran);
    EXPECT_EQ(fs::exists(dir / "tmp0000.b"), c.stale_stays);
    EXPECT_EQ(read("tmp0000.00"), c.unwritable ? "" : "cp(1).");
    EXPECT_EQ(user_text.find("Loading"), std::string::npos) << user_text;
    edit_buffer* b = current_edit_buffer();
    EXPECT_EQ(cursor_offset(b), 4u);
    EXPECT_EQ(slot_offset(b, b->mark), 2u);
    fs::remove_all(dir / "tmp0000.b");
  }
  for (int key : {int{'l'}, int{'L'}}) {
    keys.assign({key});
    EXPECT_EQ(press(C_X), EDITOR_UNDEFINED_COMMAND);
  }
  file_error_switch = 0;
  setenv("PATH", old_path.c_str(), 1);
  fs::current_path(old_cwd);
  fs::remove_all(dir);
}

}  // namespace
